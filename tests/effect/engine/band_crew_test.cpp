// Bands of a channel relaxed on several threads at once: the bytes of the
// worker that runs them in order, the host's calls as before, aborts while
// band threads run, and exhausted memory at every allocation of a worker
// with band threads.
#include "effect/engine/band_crew.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_kernels.h"
#include "effect/engine/engine_memory.h"
#include "effect/engine/fixed_point.h"
#include "engine_test_support.h"

namespace {

using quellor::BlurEngine;
using quellor::EngineKernels;
using quellor::kModeEdgeOnly;
using quellor::kModeNormal;
using quellor::kModeOverlayEdge;
using quellor::Traits16;
using quellor::Traits8;
using quellor_test::CountingHeap;
using quellor_test::Dispatch;
using quellor_test::Layer;
using quellor_test::RecordingHost;
using quellor_test::TestCard;

constexpr uint8_t kUnwritten = 0xA5;

struct Settings {
    double radius;
    double threshold;
    int32_t iterations;
    int32_t mode;
};

template <class Traits>
struct Outcome {
    Layer<typename Traits::Pixel> output;
    int32_t result;
};

// `input` through an engine of thread budget `budget`, into an output
// filled with `fill`.
template <class Traits>
Outcome<Traits> RunWith(const Layer<typename Traits::Pixel>& input, const Settings& s,
                        int32_t budget, RecordingHost& host, typename Traits::Pixel fill = 0,
                        const EngineKernels& kernels = EngineKernels::Detected())
{
    Layer<typename Traits::Pixel> output(input.width, input.height, fill);
    const BlurEngine<Traits> engine(input.InRows(), output.OutRows(), input.height, input.width, 4,
                                    s.radius, s.threshold, s.iterations, s.mode, kernels, budget);
    const int32_t result = engine.Run(host.Context());
    return {std::move(output), result};
}

// Group loads and stores of 8-bit layers done here, in plain loops with the
// kernels' bits, that note which threads load and can hold them: while
// holding, every thread but the worker of thread index 0 waits in its first
// load until the gate opens.
class WatchedLoads {
public:
    static const EngineKernels& Kernels()
    {
        static const EngineKernels kernels{nullptr, nullptr, nullptr, &Load,
                                           &Store,  nullptr, nullptr};
        return kernels;
    }

    // Starts watching: no thread seen, none held unless `hold`; held
    // threads go on once `openAt` of them wait (0: once Open is called).
    static void Reset(bool hold, int32_t openAt = 0)
    {
        const std::lock_guard<std::mutex> lock(state_.mutex);
        state_.generation += 1;
        state_.loaders = 0;
        state_.hold = hold;
        state_.open = false;
        state_.arrived = 0;
        state_.openAt = openAt;
    }
    static int32_t Loaders()
    {
        const std::lock_guard<std::mutex> lock(state_.mutex);
        return state_.loaders;
    }
    // Waits until `count` threads wait at the gate.
    static void AwaitArrivals(int32_t count)
    {
        std::unique_lock<std::mutex> lock(state_.mutex);
        state_.changed.wait(lock, [count] { return state_.arrived >= count; });
    }
    static void Open()
    {
        const std::lock_guard<std::mutex> lock(state_.mutex);
        state_.open = true;
        state_.changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int32_t generation = 0;  // of the latest Reset
        int32_t loaders = 0;     // threads that loaded since
        bool hold = false;
        bool open = false;
        int32_t arrived = 0;
        int32_t openAt = 0;
    };

    static void Note()
    {
        // Counted by a mark of the thread's own: a thread's id may be
        // reused by a later one.
        thread_local int32_t seen = -1;
        std::unique_lock<std::mutex> lock(state_.mutex);
        if (seen == state_.generation) return;
        seen = state_.generation;
        state_.loaders += 1;
        if (!state_.hold || quellor_test::CurrentThreadIndex() == 0) return;
        state_.arrived += 1;
        if (state_.arrived == state_.openAt) state_.open = true;
        state_.changed.notify_all();
        state_.changed.wait(lock, [] { return state_.open; });
    }

    static uint32_t Load(const uint8_t* const rows[8], int32_t channel, int32_t width,
                         uint8_t* source, int16_t* work, uint8_t first)
    {
        Note();
        uint32_t differs = 0;
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t o = rows[r][x * 4 + channel];
                const std::ptrdiff_t cell = std::ptrdiff_t{x + r} * 8 + r;
                source[cell] = o;
                work[cell] = static_cast<int16_t>(quellor::ToWork(o));
                differs |= static_cast<uint32_t>(o ^ first);
            }
        return differs;
    }

    static void Store(const int16_t* work, int32_t width, uint8_t* const rows[8], int32_t channel)
    {
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t x = 0; x < width; ++x) {
                const int32_t v = quellor::FromWork(work[std::ptrdiff_t{x + r} * 8 + r]);
                rows[r][x * 4 + channel] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }

    static State state_;
};

WatchedLoads::State WatchedLoads::state_;

template <class T>
class BandCrew : public ::testing::Test {
};
using Depths = ::testing::Types<Traits8, Traits16>;
TYPED_TEST_SUITE(BandCrew, Depths);

// Heights of one band, two (the second a single row, or two), and many,
// in every mode, budgets from none to spare to more than there are bands, the
// host running its workers at once or in turn: always the bytes of the
// bands in order.
TYPED_TEST(BandCrew, GivesTheBytesOfTheBandsInOrder)
{
    using Pixel = typename TypeParam::Pixel;
    const Settings settings[] = {
        {3, 25, 5, kModeNormal},
        {1, 40, 40, kModeEdgeOnly},
        {2.5, 12, 5, kModeOverlayEdge},
    };
    const int32_t heights[] = {255, 256, 257, 510, 511, 766};
    for (int32_t i = 0; i < 6; ++i) {
        const int32_t height = heights[i];
        const auto input = TestCard<Pixel>(17, height, TypeParam::kMaxValue, height);
        // Each height in two of the modes, each mode with four heights.
        for (const Settings& s : {settings[i % 3], settings[(i + 1) % 3]}) {
            RecordingHost inOrder(Dispatch::kOneThreadIndexed);
            const auto expected = RunWith<TypeParam>(input, s, 1, inOrder);
            ASSERT_EQ(expected.result, 0);
            for (auto [budget, dispatch] :
                 {std::pair{2, Dispatch::kThreads}, std::pair{5, Dispatch::kThreads},
                  std::pair{16, Dispatch::kThreads}, std::pair{7, Dispatch::kOneThreadIndexed}}) {
                RecordingHost host(dispatch);
                const auto run = RunWith<TypeParam>(input, s, budget, host);
                EXPECT_EQ(run.result, 0);
                EXPECT_EQ(run.output.pixels, expected.output.pixels)
                    << "height " << height << ", mode " << s.mode << ", budget " << budget;
                EXPECT_EQ(host.violations.load(), 0);
            }
        }
    }
}

// The worker of thread index 0 makes the same host calls in the same order
// while the others relax their bands on threads of their own; a host that
// runs every worker as thread 0, and a budget of one thread, keep the
// render on the host's threads.
TEST(BandCrewHost, ThreadZeroCallsAndThreadCounts)
{
    const auto input = TestCard<uint8_t>(16, 765, 255, 3);  // three full bands
    const Settings s{3, 25, 5, kModeOverlayEdge};
    const EngineKernels& kernels = WatchedLoads::Kernels();

    WatchedLoads::Reset(false);
    RecordingHost alone(Dispatch::kThreads);
    const auto expected = RunWith<Traits8>(input, s, 1, alone, 0, kernels);
    ASSERT_EQ(expected.result, 0);
    EXPECT_EQ(WatchedLoads::Loaders(), 4);  // the host's four threads only

    // Budget 10: three threads for each of the three other workers, each
    // held in its first band until all nine have one.
    WatchedLoads::Reset(true, 9);
    RecordingHost crews(Dispatch::kThreads);
    const auto run = RunWith<Traits8>(input, s, 10, crews, 0, kernels);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output.pixels, expected.output.pixels);
    EXPECT_EQ(WatchedLoads::Loaders(), 1 + 9);
    EXPECT_EQ(crews.callLog, alone.callLog);
    EXPECT_EQ(crews.violations.load(), 0);
    EXPECT_FALSE(alone.callLog.empty());

    for (auto [dispatch, budget] : {std::pair{Dispatch::kOneThreadIndexZero, 16},
                                    std::pair{Dispatch::kOneThreadIndexed, 1}}) {
        WatchedLoads::Reset(false);
        RecordingHost host(dispatch);
        const auto one = RunWith<Traits8>(input, s, budget, host, 0, kernels);
        EXPECT_EQ(one.result, 0);
        EXPECT_EQ(one.output.pixels, expected.output.pixels);
        EXPECT_EQ(WatchedLoads::Loaders(), 1) << budget;
    }
}

// The engine heap for the abort test: the worker of thread index 0 gives
// its blocks back only once it has stopped with the host's code and shared
// it; then the held band threads may go on.
class OpensOnThreadZeroRelease {
public:
    OpensOnThreadZeroRelease() { previous_ = quellor::SetEngineAllocator({&Allocate, &Release}); }
    ~OpensOnThreadZeroRelease() { quellor::SetEngineAllocator(previous_); }
    OpensOnThreadZeroRelease(const OpensOnThreadZeroRelease&) = delete;
    OpensOnThreadZeroRelease& operator=(const OpensOnThreadZeroRelease&) = delete;

private:
    static void* Allocate(std::size_t size) { return std::malloc(size); }
    static void Release(void* block)
    {
        if (quellor_test::CurrentThreadIndex() == 0) WatchedLoads::Open();
        std::free(block);
    }

    quellor::EngineAllocator previous_;
};

// An abort while every band thread of the three other workers is inside a
// band: the host answers only once all nine have begun loading, and they go
// on only after thread 0 has stopped.  Each stops at its next poll, before
// it stores a row, and every worker returns the host's code.
TEST(BandCrewAbort, StopsEveryBandThread)
{
    const auto input = TestCard<uint8_t>(16, 765, 255, 9);  // three full bands
    const Settings s{3, 25, 40, kModeOverlayEdge};
    for (int32_t abortAt : {3, 150}) {
        WatchedLoads::Reset(true);
        OpensOnThreadZeroRelease heap;
        RecordingHost host(Dispatch::kThreads);
        host.AbortAt(abortAt, 11);
        host.onAbortCall = [abortAt](int32_t call) {
            // Budget 10: each of the three crews has three threads.
            if (call == abortAt) WatchedLoads::AwaitArrivals(9);
        };
        const auto run = RunWith<Traits8>(input, s, 10, host, kUnwritten, WatchedLoads::Kernels());
        EXPECT_EQ(run.result, 11) << abortAt;
        EXPECT_EQ(host.workerResults, (std::vector<int32_t>{11, 11, 11, 11})) << abortAt;
        EXPECT_EQ(host.abortCalls, abortAt);
        EXPECT_EQ(host.violations.load(), 0);
        for (int32_t c = 1; c < 4; ++c)
            EXPECT_EQ(quellor_test::SamplesOtherThan(run.output, c, kUnwritten), 0)
                << "channel " << c << ", abort at " << abortAt;
    }
}

// Exhausted memory at every allocation of a worker with band threads: 4
// comes back, that channel is untouched, the others are exact and nothing
// leaks; the heap sees every block of every band thread.
TYPED_TEST(BandCrew, OutOfMemoryAtEveryAllocation)
{
    using Pixel = typename TypeParam::Pixel;
    // Two bands, the fewest rows that have them; no stage, so that a run is
    // little more than its allocations.  Budget 7: two threads a worker.
    const auto input = TestCard<Pixel>(3, 256, TypeParam::kMaxValue);
    const Settings s{0.4, 25, 5, kModeNormal};
    const int32_t budget = 7;
    const Pixel unwritten = static_cast<Pixel>(kUnwritten);
    RecordingHost inOrder;
    const auto expected = RunWith<TypeParam>(input, s, 1, inOrder);

    // Per band driver: three sets of 256 row blocks and their arrays, and
    // the table; worker 0 has one, each other worker an array of two.
    const int64_t driver = 3 * (256 + 1) + 1;
    const int64_t crew = 1 + 2 * driver;
    {
        CountingHeap heap;
        RecordingHost host;
        const auto run = RunWith<TypeParam>(input, s, budget, host);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.output.pixels, expected.output.pixels);
        ASSERT_EQ(CountingHeap::Allocations(), driver + 3 * crew);
        EXPECT_EQ(CountingHeap::Live(), 0);
    }
    // Worker 1's allocations: all of them on 8 bits; on 16 bits, whose
    // tables are cleared block by block under this heap, its first, the
    // table of each driver and its last.
    std::vector<int64_t> failures;
    if (sizeof(Pixel) == 1) {
        for (int64_t k = driver + 1; k <= driver + crew; ++k) failures.push_back(k);
    } else {
        failures = {driver + 1, driver + 1 + 2 * 257 + 1, driver + 1 + driver + 2 * 257 + 1,
                    driver + crew};
    }
    for (int64_t k : failures) {
        CountingHeap heap(k);
        RecordingHost host;
        const auto run = RunWith<TypeParam>(input, s, budget, host, unwritten);
        ASSERT_EQ(run.result, 4) << k;
        ASSERT_EQ(CountingHeap::Live(), 0) << k;
        EXPECT_EQ(host.workerResults, (std::vector<int32_t>{0, 4, 0, 0})) << k;
        for (int32_t y = 0; y < input.height; ++y)
            for (int32_t x = 0; x < input.width; ++x)
                for (int32_t c = 0; c < 4; ++c)
                    ASSERT_EQ(run.output.At(x, y, c),
                              c == 1 ? unwritten : expected.output.At(x, y, c))
                        << "allocation " << k << " at " << x << "," << y << "," << c;
    }
}

}  // namespace
