// Whole runs of the engine through a recording host: results against the
// reference, degenerate layers, threads, progress, abort and exhausted
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_memory.h"
#include "engine_test_support.h"
#include "reference_blur.h"

namespace {

using quellor::BlurEngine;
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

constexpr uint8_t kUnwritten8 = 0xA5;

struct Settings {
    double radius = 3;
    double threshold = 25;
    int32_t iterations = 40;
    int32_t mode = kModeNormal;
};

template <class Traits>
struct RunOutcome {
    Layer<typename Traits::Pixel> output;
    int32_t result;
};

// Runs the engine on `input` into an output pre-filled with `fill`.
template <class Traits>
RunOutcome<Traits> RunEngine(const Layer<typename Traits::Pixel>& input, const Settings& s,
                             RecordingHost& host, typename Traits::Pixel fill = 0)
{
    Layer<typename Traits::Pixel> output(input.width, input.height, fill);
    const BlurEngine<Traits> engine(input.InRows(), output.OutRows(), input.height, input.width, 4,
                                    s.radius, s.threshold, s.iterations, s.mode);
    const int32_t result = engine.Run(host.Context());
    return {std::move(output), result};
}

template <class Traits>
Layer<typename Traits::Pixel> Reference(const Layer<typename Traits::Pixel>& input,
                                        const Settings& s)
{
    const BlurEngine<Traits> engine(input.InRows(), nullptr, input.height, input.width, 4, s.radius,
                                    s.threshold, s.iterations, s.mode);
    return quellor_test::ReferenceBlur<Traits>(engine).Smooth(input);
}

// Input with its border rows and columns replaced by their inner neighbours.
template <class Pixel>
Layer<Pixel> Mirrored(const Layer<Pixel>& input, bool columns)
{
    Layer<Pixel> out = input;
    const int32_t w = input.width;
    const int32_t h = input.height;
    const auto inner = [](int32_t i, int32_t n) { return i == 0 ? 1 : i == n - 1 ? n - 2 : i; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 4; ++c)
                out.At(x, y, c) = input.At(columns ? inner(x, w) : x, inner(y, h), c);
    return out;
}

template <class T>
class EngineRun : public ::testing::Test {
};
using Depths = ::testing::Types<Traits8, Traits16>;
TYPED_TEST_SUITE(EngineRun, Depths);

// The engine against the plain reference over a spread of parameters.
TYPED_TEST(EngineRun, MatchesReference)
{
    const struct {
        int32_t width, height;
        Settings settings;
        const char* why;
    } cases[] = {
        {9, 7, {3, 25, 40, kModeNormal}, "defaults, one band"},
        {12, 10, {1, 8, 5, kModeNormal}, "draft sweeps, two stages"},
        {8, 9, {0.5, 60, 40, kModeNormal}, "a single stage"},
        {6, 5, {7.3, 100, 40, kModeNormal}, "margin beyond the layer"},
        {3, 6, {2, 30, 40, kModeNormal}, "one inner column"},
        {2, 6, {2, 30, 40, kModeNormal}, "no inner column: only the column mirrors"},
    };
    for (const auto& c : cases) {
        const auto input =
            TestCard<typename TypeParam::Pixel>(c.width, c.height, TypeParam::kMaxValue, c.width);
        RecordingHost host;
        const auto run = RunEngine<TypeParam>(input, c.settings, host);
        EXPECT_EQ(run.result, 0) << c.why;
        EXPECT_EQ(run.output.pixels, Reference<TypeParam>(input, c.settings).pixels) << c.why;
        EXPECT_NE(run.output.pixels, input.pixels) << c.why;
    }
}

// The blur keeps a step larger than the threshold and smooths the noise on
// either side of it.
TEST(EngineRunEffect, KeepsEdgesSmoothsNoise)
{
    Layer<uint8_t> input(16, 12, 0);
    uint32_t noise = 1;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int32_t jitter = static_cast<int32_t>((noise >> 16) % 7) - 3;
            for (int32_t c = 0; c < 4; ++c)
                input.At(x, y, c) = static_cast<uint8_t>((x < 8 ? 60 : 200) + jitter);
        }
    RecordingHost host;
    const auto run = RunEngine<Traits8>(input, Settings{}, host);
    ASSERT_EQ(run.result, 0);
    int32_t spreadIn = 0;
    int32_t spreadOut = 0;
    for (int32_t y = 2; y < 10; ++y) {
        EXPECT_LT(run.output.At(6, y, 1), 90) << y;  // the step survives
        EXPECT_GT(run.output.At(9, y, 1), 170) << y;
        spreadIn = std::max(spreadIn, std::abs(input.At(3, y, 1) - input.At(4, y, 1)));
        spreadOut = std::max(spreadOut, std::abs(run.output.At(3, y, 1) - run.output.At(4, y, 1)));
    }
    EXPECT_LT(spreadOut, spreadIn);
}

// Threshold 0: every pixel keeps its input value, borders mirrored, exactly
// as with a tiny positive threshold.
TYPED_TEST(EngineRun, ThresholdZeroKeepsInput)
{
    const auto input = TestCard<typename TypeParam::Pixel>(7, 6, TypeParam::kMaxValue);
    for (double threshold : {0.0, 1e-6}) {
        RecordingHost host;
        const auto run = RunEngine<TypeParam>(input, {3, threshold, 40, kModeNormal}, host);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output.pixels, Mirrored(input, true).pixels) << threshold;
    }
}

// Below radius 0.5 no stage runs: only the first and last rows copy their
// neighbours.
TYPED_TEST(EngineRun, SmallRadiusRunsNoStage)
{
    const auto input = TestCard<typename TypeParam::Pixel>(7, 6, TypeParam::kMaxValue);
    for (double radius : {0.49, 0.1, 0.0}) {
        RecordingHost host;
        const auto run = RunEngine<TypeParam>(input, {radius, 25, 40, kModeNormal}, host);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output.pixels, Mirrored(input, false).pixels) << radius;
        EXPECT_EQ(host.abortCalls, 1) << radius;  // only the poll after the band
    }
}

// Layers too small for the sweeps.
TYPED_TEST(EngineRun, DegenerateLayers)
{
    using Pixel = typename TypeParam::Pixel;
    for (int32_t mode : {kModeNormal, kModeEdgeOnly}) {
        // Narrower than two pixels, or a single row: passed through.
        for (auto [w, h] : {std::pair{1, 6}, std::pair{6, 1}, std::pair{1, 1}}) {
            const auto input = TestCard<Pixel>(w, h, TypeParam::kMaxValue);
            RecordingHost host;
            const auto run = RunEngine<TypeParam>(input, {3, 25, 40, mode}, host);
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.output.pixels, input.pixels) << w << "x" << h << " mode " << mode;
        }
        // Two rows: both become the second row.
        const auto input = TestCard<Pixel>(5, 2, TypeParam::kMaxValue);
        RecordingHost host;
        const auto run = RunEngine<TypeParam>(input, {3, 25, 40, kModeNormal}, host);
        for (int32_t x = 0; x < 5; ++x)
            for (int32_t c = 0; c < 4; ++c) {
                EXPECT_EQ(run.output.At(x, 0, c), input.At(x, 1, c));
                EXPECT_EQ(run.output.At(x, 1, c), input.At(x, 1, c));
            }
    }
}

// Height 0: iterate still runs once with count 4, the result is 0 and the
// host sees no progress.  Width 0: nothing is written.
TYPED_TEST(EngineRun, EmptyLayers)
{
    using Pixel = typename TypeParam::Pixel;
    {
        RecordingHost host;
        const BlurEngine<TypeParam> engine(nullptr, nullptr, 0, 10, 4, 3, 25, 40, kModeEdgeOnly);
        EXPECT_EQ(engine.Run(host.Context()), 0);
        EXPECT_EQ(host.iterateCalls, 1);
        EXPECT_EQ(host.iterateCount, 4);
        EXPECT_TRUE(host.progressCalls.empty());
        EXPECT_EQ(host.abortCalls, 0);
    }
    {
        std::vector<Pixel> sentinel(8, static_cast<Pixel>(kUnwritten8));
        std::vector<Pixel*> rows(3, sentinel.data() + 2);
        RecordingHost host;
        const BlurEngine<TypeParam> engine(rows.data(), rows.data(), 3, 0, 4, 3, 25, 40,
                                           kModeEdgeOnly);
        EXPECT_EQ(engine.Run(host.Context()), 0);
        EXPECT_EQ(sentinel, std::vector<Pixel>(8, static_cast<Pixel>(kUnwritten8)));
        EXPECT_EQ(host.progressCalls, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    }
}

// Four workers on four threads give the same bytes as one after another,
// in every mode, and only thread 0 talks to the host.
TYPED_TEST(EngineRun, ThreadsGiveTheSameOutput)
{
    const auto input = TestCard<typename TypeParam::Pixel>(11, 270, TypeParam::kMaxValue, 5);
    for (int32_t mode : {kModeNormal, kModeEdgeOnly, kModeOverlayEdge}) {
        const Settings settings{2, 25, 5, mode};
        RecordingHost serial(Dispatch::kOneThreadIndexed);
        const auto one = RunEngine<TypeParam>(input, settings, serial);
        RecordingHost parallel(Dispatch::kThreads);
        const auto four = RunEngine<TypeParam>(input, settings, parallel);
        EXPECT_EQ(one.result, 0);
        EXPECT_EQ(four.result, 0);
        EXPECT_EQ(one.output.pixels, four.output.pixels) << mode;
        EXPECT_EQ(parallel.violations.load(), 0);
        EXPECT_EQ(parallel.progressCalls, serial.progressCalls);
    }
}

// Progress: (1, n) ... (n, n) from the thread-0 worker; a host that runs
// every worker as thread 0 sees the sequence once per channel.
TEST(EngineProgress, Sequences)
{
    const auto input = TestCard<uint8_t>(6, 600, 255);  // three bands
    const std::vector<std::pair<int32_t, int32_t>> once = {{1, 3}, {2, 3}, {3, 3}};
    {
        RecordingHost host(Dispatch::kOneThreadIndexed);
        EXPECT_EQ(RunEngine<Traits8>(input, {1, 25, 5, kModeNormal}, host).result, 0);
        EXPECT_EQ(host.progressCalls, once);
    }
    {
        RecordingHost host(Dispatch::kOneThreadIndexZero);
        EXPECT_EQ(RunEngine<Traits8>(input, {1, 25, 5, kModeNormal}, host).result, 0);
        std::vector<std::pair<int32_t, int32_t>> four;
        for (int i = 0; i < 4; ++i) four.insert(four.end(), once.begin(), once.end());
        EXPECT_EQ(host.progressCalls, four);
    }
}

// A non-zero progress answer stops the thread-0 worker after that band with
// that code; it is not an abort, so the other workers finish.
TEST(EngineProgress, ProgressCodeStopsOnlyItsWorker)
{
    const auto input = TestCard<uint8_t>(6, 300, 255);
    RecordingHost host(Dispatch::kOneThreadIndexed);
    host.FailProgressAt(1, 5);
    const auto run = RunEngine<Traits8>(input, {1, 25, 5, kModeEdgeOnly}, host, kUnwritten8);
    EXPECT_EQ(run.result, 5);
    EXPECT_EQ(host.workerResults, (std::vector<int32_t>{5, 0, 0, 0}));
    const auto expected = Reference<Traits8>(input, {1, 25, 5, kModeNormal});
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            // Band 0 of channel 0 is written, band 1 is not: rows up to 254
            // have their final values, row 255 band 0's, the rest nothing.
            // No edges are painted after a failed run.
            if (y != 255) {
                ASSERT_EQ(run.output.At(x, y, 0), y < 255 ? expected.At(x, y, 0) : kUnwritten8);
            }
            for (int32_t c = 1; c < 4; ++c) ASSERT_EQ(run.output.At(x, y, c), expected.At(x, y, c));
        }
}

// An abort seen by thread 0 is shared: the later workers stop at their
// first poll without writing and without asking the host.
TEST(EngineAbort, SharedAbortStopsEveryWorker)
{
    const auto input = TestCard<uint8_t>(6, 20, 255);
    for (int32_t abortAt : {1, 2, 30}) {
        RecordingHost host(Dispatch::kOneThreadIndexed);
        host.AbortAt(abortAt, 7);
        const auto run = RunEngine<Traits8>(input, {3, 25, 40, kModeEdgeOnly}, host, kUnwritten8);
        EXPECT_EQ(run.result, 7);
        EXPECT_EQ(host.workerResults, (std::vector<int32_t>{7, 7, 7, 7}));
        EXPECT_EQ(host.abortCalls, abortAt);
        EXPECT_EQ(run.output.pixels, Layer<uint8_t>(6, 20, kUnwritten8).pixels) << abortAt;
    }
    // On threads the code comes back as well, and only thread 0 asks.
    RecordingHost host(Dispatch::kThreads);
    host.AbortAt(1, 9);
    EXPECT_EQ(RunEngine<Traits8>(input, {3, 25, 40, kModeNormal}, host).result, 9);
    EXPECT_EQ(host.workerResults[0], 9);
    EXPECT_EQ(host.violations.load(), 0);
}

// The engine heap for the abort tests on threads: while installed, the
// workers of thread index 1 and up wait in their first block until the
// worker of thread index 0 gives back its blocks, which it does only after
// it has stopped with the host's abort code and shared it.  The waiting
// workers have started their channels and are certain not to have finished
// them when the abort is raised, whatever the machine's schedule.
class HeldWorkersHeap {
public:
    HeldWorkersHeap()
    {
        gate_.open = false;
        previous_ = quellor::SetEngineAllocator({&Allocate, &Release});
    }
    ~HeldWorkersHeap() { quellor::SetEngineAllocator(previous_); }
    HeldWorkersHeap(const HeldWorkersHeap&) = delete;
    HeldWorkersHeap& operator=(const HeldWorkersHeap&) = delete;

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };

    static void* Allocate(std::size_t size)
    {
        if (quellor_test::CurrentThreadIndex() > 0) {
            std::unique_lock<std::mutex> lock(gate_.mutex);
            gate_.opened.wait(lock, [] { return gate_.open; });
        }
        return std::malloc(size);
    }
    static void Release(void* block)
    {
        if (quellor_test::CurrentThreadIndex() == 0) {
            const std::lock_guard<std::mutex> lock(gate_.mutex);
            gate_.open = true;
            gate_.opened.notify_all();
        }
        std::free(block);
    }

    static Gate gate_;
    quellor::EngineAllocator previous_;
};

HeldWorkersHeap::Gate HeldWorkersHeap::gate_;

// An abort raised while all four workers run their channels, on real
// threads: thread 0 is deep in its band when its host answers, the others
// are held (above) until it has stopped.  Every worker stops with the
// host's code, the held ones at their first poll, before they write a
// pixel; only thread 0 asks the host, and the thread sanitizer sees the
// shared word used without a race.
TEST(EngineAbort, AbortWhileFourWorkersRunStopsThemAll)
{
    const auto input = TestCard<uint8_t>(48, 900, 255);
    for (int32_t abortAt : {40, 200}) {
        HeldWorkersHeap heap;
        RecordingHost host(Dispatch::kThreads);
        host.AbortAt(abortAt, 11);
        const auto run =
            RunEngine<Traits8>(input, {3, 25, 40, kModeOverlayEdge}, host, kUnwritten8);
        EXPECT_EQ(run.result, 11) << abortAt;
        EXPECT_EQ(host.workerResults, (std::vector<int32_t>{11, 11, 11, 11})) << abortAt;
        EXPECT_EQ(host.abortCalls, abortAt);
        EXPECT_EQ(host.violations.load(), 0);
        for (int32_t c = 1; c < 4; ++c)
            EXPECT_EQ(quellor_test::SamplesOtherThan(run.output, c, kUnwritten8), 0)
                << "channel " << c << ", abort at " << abortAt;
    }
}

// The same abort with the workers left to the machine's schedule, where
// the others may be anywhere in their channels when thread 0 stops: each
// one ends with the host's code if it was still running, or with 0 and its
// channel complete and exact if it had finished.  The run's result is the
// code, and only thread 0 asks the host.
TEST(EngineAbort, AbortAmongFreeRunningWorkersEndsEachAsSpecified)
{
    const auto input = TestCard<uint8_t>(48, 900, 255);
    const Settings settings{3, 25, 40, kModeOverlayEdge};
    Settings normal = settings;
    normal.mode = kModeNormal;  // an aborted run paints no edges
    const auto expected = Reference<Traits8>(input, normal);
    for (int32_t abortAt : {40, 200}) {
        RecordingHost host(Dispatch::kThreads);
        host.AbortAt(abortAt, 11);
        const auto run = RunEngine<Traits8>(input, settings, host, kUnwritten8);
        EXPECT_EQ(run.result, 11) << abortAt;
        ASSERT_EQ(host.workerResults.size(), 4u);
        EXPECT_EQ(host.workerResults[0], 11) << abortAt;
        EXPECT_EQ(host.abortCalls, abortAt);
        EXPECT_EQ(host.violations.load(), 0);
        for (int32_t c = 1; c < 4; ++c) {
            const int32_t result = host.workerResults[c];
            EXPECT_TRUE(result == 11 || result == 0) << "channel " << c << ": " << result;
            if (result != 0) continue;
            int32_t wrong = 0;
            for (int32_t y = 0; y < input.height; ++y)
                for (int32_t x = 0; x < input.width; ++x)
                    wrong += run.output.At(x, y, c) != expected.At(x, y, c) ? 1 : 0;
            EXPECT_EQ(wrong, 0) << "finished channel " << c << ", abort at " << abortAt;
        }
    }
}

// Exhausted memory at each allocation in turn: 4 comes back, nothing leaks,
// the worker that failed writes nothing and the others finish.
TYPED_TEST(EngineRun, OutOfMemoryAtEveryAllocation)
{
    using Pixel = typename TypeParam::Pixel;
    const auto input = TestCard<Pixel>(6, 5, TypeParam::kMaxValue);
    // On 16 bits a radius without stages keeps the runs cheap: the memory
    // plan is the same.
    const Settings settings{sizeof(Pixel) == 1 ? 3.0 : 0.4, 25, 5, kModeOverlayEdge};
    Settings normal = settings;
    normal.mode = kModeNormal;
    const auto expected = Reference<TypeParam>(input, normal);
    const Pixel unwritten = static_cast<Pixel>(kUnwritten8);

    int64_t total = 0;
    {
        CountingHeap heap;
        RecordingHost host;
        ASSERT_EQ(RunEngine<TypeParam>(input, settings, host).result, 0);
        total = CountingHeap::Allocations();
        EXPECT_EQ(CountingHeap::Live(), 0);
    }
    // Per worker: three row sets of min(258 + 2r, 5) = 5 rows plus their
    // arrays, and the table.
    ASSERT_EQ(total, 4 * (3 * (5 + 1) + 1));

    for (int64_t k = 1; k <= total; ++k) {
        CountingHeap heap(k);
        RecordingHost host;
        const auto run = RunEngine<TypeParam>(input, settings, host, unwritten);
        EXPECT_EQ(run.result, 4) << k;
        EXPECT_EQ(CountingHeap::Live(), 0) << k;
        const int32_t failed = static_cast<int32_t>((k - 1) / (total / 4));
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x)
                for (int32_t c = 0; c < 4; ++c)
                    ASSERT_EQ(run.output.At(x, y, c),
                              c == failed ? unwritten : expected.At(x, y, c))
                        << "allocation " << k << " at " << x << "," << y << "," << c;
    }
}

// The same on threads: whichever worker gets the failure leaves its channel
// untouched and nothing leaks.
TEST(EngineOutOfMemory, OnThreads)
{
    const auto input = TestCard<uint8_t>(6, 5, 255);
    const Settings settings{3, 25, 5, kModeNormal};
    const auto expected = Reference<Traits8>(input, settings);
    for (int64_t k : {1, 7, 19, 20, 40, 76}) {
        CountingHeap heap(k);
        RecordingHost host(Dispatch::kThreads);
        const auto run = RunEngine<Traits8>(input, settings, host, kUnwritten8);
        EXPECT_EQ(run.result, 4) << k;
        EXPECT_EQ(CountingHeap::Live(), 0) << k;
        int32_t untouched = 0;
        for (int32_t c = 0; c < 4; ++c) {
            bool allUnwritten = true;
            bool allExpected = true;
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 6; ++x) {
                    allUnwritten &= run.output.At(x, y, c) == kUnwritten8;
                    allExpected &= run.output.At(x, y, c) == expected.At(x, y, c);
                }
            EXPECT_TRUE(allUnwritten || allExpected) << "channel " << c << ", allocation " << k;
            untouched += allUnwritten ? 1 : 0;
        }
        EXPECT_EQ(untouched, 1) << k;
    }
}

}  // namespace
