// Bands of the colour channels relaxed on several threads at once, each
// thread taking any channel's bands: the bytes of the workers that run
// them in order, the host's calls as before, a channel's bands run by other
// workers' threads, aborts while band threads run (other channels' bands
// too), and exhausted memory at every allocation of a worker with band
// threads and while threads run other channels' bands.
#include "effect/engine/band_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "effect/engine/band_geometry.h"
#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_kernels.h"
#include "effect/engine/engine_memory.h"
#include "effect/engine/fixed_point.h"
#include "effect/engine/stage_tables.h"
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

// One group load: by the worker of thread index `thread` (-1: a helper),
// of `channel`, the group's first layer row (when watched); whether it is
// the thread's first load, and its first of a channel other than its
// worker's.
struct LoadEvent {
    int32_t thread;
    int32_t channel;
    int32_t row;
    bool first;
    bool firstForeign;
};

// Group loads and stores of 8-bit layers done here, in plain loops with the
// kernels' bits, that note which threads load and can hold them: while
// holding, every thread but the worker of thread index 0 waits in its first
// load until the gate opens.  A script may hold threads by its own rules.
class WatchedLoads {
public:
    static const EngineKernels& Kernels()
    {
        static const EngineKernels kernels = [] {
            EngineKernels only{};
            only.loadGroup8 = &Load;
            only.storeGroup8 = &Store;
            return only;
        }();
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
        state_.base = nullptr;
        state_.events.clear();
        state_.script = nullptr;
    }
    // Rows of the loads are counted in `input`'s rows from now on.
    static void Watch(const Layer<uint8_t>& input)
    {
        const std::lock_guard<std::mutex> lock(state_.mutex);
        state_.base = input.pixels.data();
        state_.rowBytes = std::ptrdiff_t{input.width} * quellor_test::kChannels;
    }
    // Runs `script` on the loading thread after every load is noted.
    static void Script(std::function<void(const LoadEvent&)> script)
    {
        const std::lock_guard<std::mutex> lock(state_.mutex);
        state_.script = std::move(script);
    }
    static std::vector<LoadEvent> Events()
    {
        const std::lock_guard<std::mutex> lock(state_.mutex);
        return state_.events;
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
        const uint8_t* base = nullptr;  // of the watched input's pixels
        std::ptrdiff_t rowBytes = 1;
        std::vector<LoadEvent> events;
        std::function<void(const LoadEvent&)> script;
    };

    static void Note(const uint8_t* row0, int32_t channel)
    {
        // Counted by a mark of the thread's own: a thread's id may be
        // reused by a later one.
        thread_local int32_t seen = -1;
        thread_local int32_t seenForeign = -1;
        const int32_t thread = quellor_test::CurrentThreadIndex();
        LoadEvent event{thread, channel, -1, false, false};
        std::function<void(const LoadEvent&)> script;
        {
            std::unique_lock<std::mutex> lock(state_.mutex);
            if (state_.base != nullptr)
                event.row = static_cast<int32_t>((row0 - state_.base) / state_.rowBytes);
            event.first = seen != state_.generation;
            seen = state_.generation;
            if (thread > 0 && channel != thread && seenForeign != state_.generation) {
                seenForeign = state_.generation;
                event.firstForeign = true;
            }
            state_.events.push_back(event);
            script = state_.script;
            if (event.first) {
                state_.loaders += 1;
                if (state_.hold && thread != 0) {
                    state_.arrived += 1;
                    if (state_.arrived == state_.openAt) state_.open = true;
                    state_.changed.notify_all();
                    state_.changed.wait(lock, [] { return state_.open; });
                }
            }
        }
        if (script) script(event);
    }

    static uint32_t Load(const uint8_t* const rows[8], int32_t channel, int32_t width,
                         uint8_t* source, int16_t* work, uint8_t first)
    {
        Note(rows[0], channel);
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

// Counts that scripts raise and await across threads.
class Signals {
public:
    void Raise(int32_t id)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        counts_[id] += 1;
        changed_.notify_all();
    }
    void Await(int32_t id, int32_t count = 1)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return counts_[id] >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t counts_[8] = {};
};

// The engine heap with a script: `fail(thread, n)` is asked before the
// n-th allocation (1-based) of the calling thread (its worker's thread
// index, -1 for a helper) and fails it when true; `release(thread)` is told
// of every block given back.  Counts the blocks live.
class ScriptedHeap {
public:
    using Fail = std::function<bool(int32_t thread, int64_t n)>;
    using Release = std::function<void(int32_t thread)>;

    ScriptedHeap(Fail fail, Release release)
    {
        fail_ = std::move(fail);
        release_ = std::move(release);
        live_ = 0;
        generation_ += 1;
        previous_ = quellor::SetEngineAllocator({&Allocate, &Free});
    }
    ~ScriptedHeap()
    {
        quellor::SetEngineAllocator(previous_);
        fail_ = nullptr;
        release_ = nullptr;
    }
    ScriptedHeap(const ScriptedHeap&) = delete;
    ScriptedHeap& operator=(const ScriptedHeap&) = delete;

    static int64_t Live() { return live_.load(); }

private:
    static void* Allocate(std::size_t size)
    {
        thread_local int32_t generation = -1;
        thread_local int64_t count = 0;
        if (generation != generation_.load()) {
            generation = generation_.load();
            count = 0;
        }
        count += 1;
        if (fail_ && fail_(quellor_test::CurrentThreadIndex(), count)) return nullptr;
        void* block = std::malloc(size);
        if (block != nullptr) live_ += 1;
        return block;
    }
    static void Free(void* block)
    {
        live_ -= 1;
        if (release_) release_(quellor_test::CurrentThreadIndex());
        std::free(block);
    }

    // Set before a render starts and cleared after it has returned.
    static Fail fail_;
    static Release release_;
    static std::atomic<int64_t> live_;
    static std::atomic<int32_t> generation_;
    quellor::EngineAllocator previous_;
};

ScriptedHeap::Fail ScriptedHeap::fail_;
ScriptedHeap::Release ScriptedHeap::release_;
std::atomic<int64_t> ScriptedHeap::live_{0};
std::atomic<int32_t> ScriptedHeap::generation_{0};

// Whether every band's own rows of channel `c` in `run` are either those of
// `expected` or all `unwritten`: a band stores all its rows or none.
bool BandsWholeOrUnwritten(const Layer<uint8_t>& run, const Layer<uint8_t>& expected, int32_t c,
                           double radius, uint8_t unwritten)
{
    const int32_t margin = quellor::BandMargin(radius, run.height);
    for (int32_t k = 0; k < quellor::BandCount(run.height); ++k) {
        const quellor::Band band = quellor::BandOwnRows(k, run.height, margin);
        bool whole = true;
        bool blank = true;
        for (int32_t y = band.first; y < band.end; ++y)
            for (int32_t x = 0; x < run.width; ++x) {
                whole = whole && run.At(x, y, c) == expected.At(x, y, c);
                blank = blank && run.At(x, y, c) == unwritten;
            }
        if (!whole && !blank) return false;
    }
    return true;
}

// Whether channel `c` of `run` is that of `expected`.
bool SameChannel(const Layer<uint8_t>& run, const Layer<uint8_t>& expected, int32_t c)
{
    for (int32_t y = 0; y < run.height; ++y)
        for (int32_t x = 0; x < run.width; ++x)
            if (run.At(x, y, c) != expected.At(x, y, c)) return false;
    return true;
}

// Whether the worker of thread index `thread` loaded a band of another
// channel.
bool LoadedForeign(const std::vector<LoadEvent>& events, int32_t thread)
{
    for (const LoadEvent& e : events)
        if (e.thread == thread && e.channel != thread) return true;
    return false;
}

template <class T>
class BandBoard : public ::testing::Test {
};
using Depths = ::testing::Types<Traits8, Traits16>;
TYPED_TEST_SUITE(BandBoard, Depths);

// Heights of one band, two (the second a single row, or two), and many,
// in every mode, budgets from none to spare to more than there are bands, the
// host running its workers at once or in turn: always the bytes of the
// bands in order.
TYPED_TEST(BandBoard, GivesTheBytesOfTheBandsInOrder)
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

// The board's drivers read stage tables that the first band thread to
// reach a stage builds: on 16 bits radius 1 at threshold 100 takes the
// 64-bit table for its first stage, radius 100 has the most stages whose
// tables are shared (8), radius 150 one more, so that every driver has a
// table of its own again.  Always the bytes of the bands in order.
TYPED_TEST(BandBoard, StageTablesSharedOrOwnGiveTheBytesOfTheBandsInOrder)
{
    using Pixel = typename TypeParam::Pixel;
    const auto input = TestCard<Pixel>(19, 511, TypeParam::kMaxValue, 12);
    const struct {
        Settings settings;
        int32_t stages;
    } cases[] = {{{1, 100, 40, kModeNormal}, 2},
                 {{100, 25, 5, kModeOverlayEdge}, 8},
                 {{150, 25, 5, kModeNormal}, 9}};
    for (const auto& c : cases) {
        const Settings& s = c.settings;
        Layer<Pixel> unused(1, 1, 0);
        const BlurEngine<TypeParam> engine(unused.InRows(), unused.OutRows(), 1, 1, 4, s.radius,
                                           s.threshold, s.iterations, s.mode);
        ASSERT_EQ(quellor::StageTables<TypeParam>::StageCount(engine), c.stages) << s.radius;
        RecordingHost inOrder(Dispatch::kOneThreadIndexed);
        const auto expected = RunWith<TypeParam>(input, s, 1, inOrder);
        ASSERT_EQ(expected.result, 0);
        for (int32_t budget : {5, 16}) {
            RecordingHost host(Dispatch::kThreads);
            const auto run = RunWith<TypeParam>(input, s, budget, host);
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.output.pixels, expected.output.pixels)
                << "radius " << s.radius << ", budget " << budget;
        }
    }
}

// The worker of thread index 0 makes the same host calls in the same order
// while the others relax their bands on threads of their own; a host that
// runs every worker as thread 0, and a budget of one thread, keep the
// render on the host's threads.
TEST(BandBoardHost, ThreadZeroCallsAndThreadCounts)
{
    const auto input = TestCard<uint8_t>(16, 765, 255, 3);  // three full bands
    const Settings s{3, 25, 5, kModeOverlayEdge};
    const EngineKernels& kernels = WatchedLoads::Kernels();

    WatchedLoads::Reset(false);
    RecordingHost alone(Dispatch::kThreads);
    const auto expected = RunWith<Traits8>(input, s, 1, alone, 0, kernels);
    ASSERT_EQ(expected.result, 0);
    EXPECT_EQ(WatchedLoads::Loaders(), 4);  // the host's four threads only

    // Budget 10: the three other workers and six helpers, one thread for
    // each band of the three channels, each held in its first band until
    // all nine have one.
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

// An abort while every band thread is inside a band: the host answers only
// once all nine have begun loading, and they go on only after thread 0 has
// stopped.  Each stops at its next poll, before
// it stores a row, and every worker returns the host's code.
TEST(BandBoardAbort, StopsEveryBandThread)
{
    const auto input = TestCard<uint8_t>(16, 765, 255, 9);  // three full bands
    const Settings s{3, 25, 40, kModeOverlayEdge};
    for (int32_t abortAt : {3, 150}) {
        WatchedLoads::Reset(true);
        OpensOnThreadZeroRelease heap;
        RecordingHost host(Dispatch::kThreads);
        host.AbortAt(abortAt, 11);
        host.onAbortCall = [abortAt](int32_t call) {
            // Budget 10: three workers and six helpers.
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

// A channel's bands run by other threads: the worker of thread index 3 is
// held in its first band (of its channel; the others wait for it to be
// posted) until the workers 1 and 2 have returned, which they do only once
// every band has been begun; so the other workers' threads and the helpers
// run channel 3's other bands, and every byte is that of the bands in
// order.
TEST(BandBoardShare, RunsAChannelsBandsOnOtherThreads)
{
    const auto input = TestCard<uint8_t>(16, 1020, 255, 5);  // four full bands
    const Settings s{3, 25, 5, kModeNormal};
    RecordingHost inOrder;
    const auto expected = RunWith<Traits8>(input, s, 1, inOrder);
    ASSERT_EQ(expected.result, 0);
    const int32_t bandZeroEnd = quellor::BandAt(0, input.height, 3).readEnd;

    for (int32_t budget : {6, 15}) {
        enum { kLeadThree, kReturned };
        Signals signals;
        std::atomic<bool> released[4] = {};
        WatchedLoads::Reset(false);
        WatchedLoads::Watch(input);
        WatchedLoads::Script([&signals](const LoadEvent& e) {
            if (!e.first) return;
            if (e.thread == 3) {
                signals.Raise(kLeadThree);
                signals.Await(kReturned, 2);
            } else if (e.thread == 1 || e.thread == 2) {
                signals.Await(kLeadThree);
            }
        });
        // A worker gives its blocks back as it returns.
        ScriptedHeap heap(nullptr, [&](int32_t thread) {
            if ((thread == 1 || thread == 2) && !released[thread].exchange(true))
                signals.Raise(kReturned);
        });
        RecordingHost host(Dispatch::kThreads);
        const auto run = RunWith<Traits8>(input, s, budget, host, 0, WatchedLoads::Kernels());
        EXPECT_EQ(run.result, 0) << budget;
        EXPECT_EQ(run.output.pixels, expected.output.pixels) << budget;
        EXPECT_EQ(host.violations.load(), 0);
        EXPECT_EQ(ScriptedHeap::Live(), 0);

        // Thread 3 read only band 0 of its channel; others read the rest.
        bool othersRead = false;
        for (const LoadEvent& e : WatchedLoads::Events()) {
            if (e.thread == 3) {
                EXPECT_EQ(e.channel, 3) << budget;
                EXPECT_LT(e.row, bandZeroEnd) << budget;
            }
            othersRead = othersRead || (e.thread != 3 && e.channel == 3 && e.row >= bandZeroEnd);
        }
        EXPECT_TRUE(othersRead) << budget;
        WatchedLoads::Script(nullptr);
    }
}

// An abort while the workers 1 and 2 each run a band of another channel:
// the worker 3 and the helper are held in their first band, so the other
// two take every other band, and each is held in its first band of another
// channel; the host answers only once all four are held, and they go on
// once thread 0 has stopped.  Every band is stored whole or not at all, a
// worker that returns 0 has its channel whole, and the workers whose bands
// were stopped return the host's code.
TEST(BandBoardAbort, StopsThreadsInOtherChannelsBands)
{
    const auto input = TestCard<uint8_t>(16, 1020, 255, 13);  // four full bands
    const Settings s{3, 25, 40, kModeNormal};
    RecordingHost inOrder;
    const auto expected = RunWith<Traits8>(input, s, 1, inOrder);
    for (int32_t abortAt : {3, 150}) {
        enum { kFirstLoads, kHeld, kOpen };
        Signals signals;
        WatchedLoads::Reset(false);
        WatchedLoads::Script([&signals](const LoadEvent& e) {
            const bool lead = e.thread >= 1 && e.thread <= 3;
            if (e.first && lead) signals.Raise(kFirstLoads);
            if (e.first && (e.thread == 3 || e.thread == -1)) {
                signals.Raise(kHeld);
                signals.Await(kOpen);
            } else if (e.first && lead) {
                signals.Await(kFirstLoads, 3);  // every colour channel posted
            } else if (e.firstForeign) {
                signals.Raise(kHeld);
                signals.Await(kOpen);
            }
        });
        // Thread 0 gives its blocks back once it has stopped.
        ScriptedHeap heap(nullptr, [&signals](int32_t thread) {
            if (thread == 0) signals.Raise(kOpen);
        });
        RecordingHost host(Dispatch::kThreads);
        host.AbortAt(abortAt, 11);
        host.onAbortCall = [&signals, abortAt](int32_t call) {
            if (call == abortAt) signals.Await(kHeld, 4);
        };
        // Budget 5: one helper until thread 0 has returned.
        const auto run = RunWith<Traits8>(input, s, 5, host, kUnwritten, WatchedLoads::Kernels());
        EXPECT_EQ(run.result, 11) << abortAt;
        ASSERT_EQ(host.workerResults.size(), 4u);
        EXPECT_EQ(host.workerResults[0], 11);
        EXPECT_EQ(host.workerResults[3], 11);
        EXPECT_EQ(host.abortCalls, abortAt);
        EXPECT_EQ(host.violations.load(), 0);
        EXPECT_EQ(ScriptedHeap::Live(), 0);
        const std::vector<LoadEvent> events = WatchedLoads::Events();
        for (int32_t c = 1; c < 4; ++c) {
            EXPECT_TRUE(BandsWholeOrUnwritten(run.output, expected.output, c, s.radius, kUnwritten))
                << "channel " << c << ", abort at " << abortAt;
            if (c < 3) {
                EXPECT_TRUE(LoadedForeign(events, c)) << c;
                const int32_t result = host.workerResults[c];
                EXPECT_TRUE(result == 0 || result == 11) << result;
                if (result == 0) {
                    EXPECT_TRUE(SameChannel(run.output, expected.output, c)) << c;
                }
            }
        }
        WatchedLoads::Script(nullptr);
    }
}

// Exhausted memory at every allocation of a worker with band threads: 4
// comes back, that channel is untouched, the others are exact and nothing
// leaks; the heap sees every block of every band thread.  With stages, the
// first worker on the board allocates the shared stage tables too; when
// one of those fails, the next worker allocates them anew.
TYPED_TEST(BandBoard, OutOfMemoryAtEveryAllocation)
{
    using Pixel = typename TypeParam::Pixel;
    // Two bands, the fewest rows that have them; radius 0.4 runs no stage,
    // so that a run is little more than its allocations, radius 1 two.
    // Budget 7: three helpers.
    const auto input = TestCard<Pixel>(3, 256, TypeParam::kMaxValue);
    const int32_t budget = 7;
    const Pixel unwritten = static_cast<Pixel>(kUnwritten);
    for (const Settings& s : {Settings{0.4, 25, 5, kModeNormal}, Settings{1, 25, 5, kModeNormal}}) {
        SCOPED_TRACE(::testing::Message() << "radius " << s.radius);
        RecordingHost inOrder;
        const auto expected = RunWith<TypeParam>(input, s, 1, inOrder);
        const int64_t stages = s.radius < 0.5 ? 0 : 2;

        // Per band driver: three sets of 256 row blocks and their arrays,
        // and the table of thread 0's, which runs its bands in order.  Every
        // other worker's driver and each helper's read the board's tables,
        // which the first of them allocates after its driver, one block a
        // stage; each then allocates its share of the helpers: an array of
        // one, and its driver.
        const int64_t boardDriver = 3 * (256 + 1);
        const int64_t driver = boardDriver + 1;
        const int64_t crew = boardDriver + 1 + boardDriver;
        {
            CountingHeap heap;
            RecordingHost host;
            const auto run = RunWith<TypeParam>(input, s, budget, host);
            ASSERT_EQ(run.result, 0);
            EXPECT_EQ(run.output.pixels, expected.output.pixels);
            ASSERT_EQ(CountingHeap::Allocations(), driver + stages + 3 * crew);
            EXPECT_EQ(CountingHeap::Live(), 0);
        }
        // Worker 1's allocations: all of them on 8 bits; on 16 bits, whose
        // tables are cleared block by block under this heap, the first and
        // last of each driver, one in between, the tables and the helpers'
        // array.
        const int64_t own = driver + 1;                    // worker 1's first
        const int64_t array = own + boardDriver + stages;  // its share's
        std::vector<int64_t> failures;
        if (sizeof(Pixel) == 1) {
            for (int64_t k = own; k < own + crew + stages; ++k) failures.push_back(k);
        } else {
            for (int64_t first : {own, array + 1})
                failures.insert(failures.end(), {first, first + 300, first + boardDriver - 1});
            for (int64_t k = 0; k <= stages; ++k) failures.push_back(own + boardDriver + k);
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
}

// Memory that runs out for the worker 3 while the worker 1 runs a band of
// channel 2: the worker 2 and the helpers are held in their first band, so
// the worker 1 takes channel 2's other bands, and worker 3's first or last
// allocation fails once it is inside one.  4 comes back from worker 3
// alone, its channel untouched; the others are exact and nothing leaks.
TEST(BandBoardMemory, RunsOutWhileAThreadRunsAnotherChannelsBand)
{
    const auto input = TestCard<uint8_t>(16, 1020, 255, 21);  // four full bands
    const Settings s{3, 25, 5, kModeNormal};
    RecordingHost inOrder;
    const auto expected = RunWith<Traits8>(input, s, 1, inOrder);
    // The blocks of a band driver on the board: three sets of row blocks
    // and their arrays (the stage tables are the board's, which the workers
    // 1 and 2 have allocated by then).
    const int64_t driver = 3 * (quellor::RowBufferCount(s.radius, input.height) + 1);
    for (int64_t failAt : {int64_t{1}, driver}) {
        enum { kTwoPosted, kForeign, kFailed };
        Signals signals;
        WatchedLoads::Reset(false);
        WatchedLoads::Script([&signals](const LoadEvent& e) {
            if (e.first && e.thread == 1) {
                signals.Await(kTwoPosted);
            } else if (e.first && e.thread == 2) {
                signals.Raise(kTwoPosted);
                signals.Await(kForeign);
            } else if (e.first && e.thread == -1) {
                signals.Await(kFailed);
            } else if (e.firstForeign) {
                signals.Raise(kForeign);
                signals.Await(kFailed);
            }
        });
        ScriptedHeap heap(
            [&signals, failAt](int32_t thread, int64_t n) {
                if (thread != 3 || n != failAt) return false;
                signals.Await(kForeign);
                signals.Raise(kFailed);
                return true;
            },
            nullptr);
        RecordingHost host(Dispatch::kThreads);
        const auto run = RunWith<Traits8>(input, s, 5, host, kUnwritten, WatchedLoads::Kernels());
        EXPECT_EQ(run.result, 4) << failAt;
        EXPECT_EQ(host.workerResults, (std::vector<int32_t>{0, 0, 0, 4})) << failAt;
        EXPECT_EQ(ScriptedHeap::Live(), 0) << failAt;
        EXPECT_TRUE(LoadedForeign(WatchedLoads::Events(), 1));
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_TRUE(SameChannel(run.output, expected.output, c)) << c << ", " << failAt;
        EXPECT_EQ(quellor_test::SamplesOtherThan(run.output, 3, kUnwritten), 0) << failAt;
        WatchedLoads::Script(nullptr);
    }
}

}  // namespace
