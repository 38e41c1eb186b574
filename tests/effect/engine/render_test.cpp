// The render command: engine arguments from the host's records, row tables,
// depth selection, and results passed through.
#include "effect/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "effect/engine/blur_engine.h"
#include "effect/engine/thread_budget.h"
#include "engine_test_support.h"

namespace {

using quellor::PrepareRender;
using quellor::Render;
using quellor::RenderArguments;
using quellor::RenderThreadBudget;
using quellor_test::CountingHeap;
using quellor_test::Dispatch;
using quellor_test::Layer;
using quellor_test::RecordingHost;
using quellor_test::TestCard;

// The four parameters of a render: input layer, Radius, Threshold, Mode.
struct Params {
    Params(double radius, double threshold, int32_t mode)
    {
        std::memset(records, 0, sizeof(records));
        records[1].u.slider.value = radius;
        records[2].u.slider.value = threshold;
        records[3].u.popup.value = mode;
        for (int i = 0; i < 4; ++i) list[i] = &records[i];
    }
    ParamRecord records[4];
    ParamRecord* list[4];
};

template <class Pixel>
LayerRecord RecordOf(Layer<Pixel>& layer, uint32_t flags)
{
    LayerRecord record{};
    record.flags = flags;
    record.pixels = layer.pixels.data();
    record.rowBytes = static_cast<int32_t>(layer.width * 4 * sizeof(Pixel));
    record.width = layer.width;
    record.height = layer.height;
    return record;
}

TEST(PrepareRender, DownsamplingQualityAndDepth)
{
    const struct {
        int32_t numerator;
        uint32_t denominator;
        int32_t quality;
        uint32_t flags;
        double radius, threshold;
        int32_t iterations;
        bool deep;
    } cases[] = {
        {1, 1, 1, 0, 3.0, 25.0, 40, false},  // full resolution, high quality
        {1, 2, 1, 1, 1.5, 12.5, 40, true},   // half resolution
        {1, 4, 0, 1, 0.75, 6.25, 5, true},   // quarter, draft
        {1, 0xFFFFFFFFu, 2, 0, 3.0 / 4294967295.0, 25.0 / 4294967295.0, 5, false},  // not -1
        {1, 0x80000000u, -1, 0xFFFFFFFEu, 3.0 / 2147483648.0, 25.0 / 2147483648.0, 5, false},
        {3, 2, 1, 0xFFFFFFFFu, 4.5, 37.5, 40, true},
        {0, 1, 1, 0, 0.0, 0.0, 40, false},
    };
    Params params(3, 25, 2);
    for (const auto& c : cases) {
        HostContext host{};
        host.downsample = {c.numerator, c.denominator};
        host.renderQuality = c.quality;
        LayerRecord output{};
        output.flags = c.flags;
        const RenderArguments args = PrepareRender(output, host, params.list);
        EXPECT_EQ(args.radius, c.radius) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(args.threshold, c.threshold) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(args.iterations, c.iterations) << c.quality;
        EXPECT_EQ(args.deep, c.deep) << c.flags;
        EXPECT_EQ(args.mode, 2);
    }
}

// What the engine itself gives for these arguments.
template <class Engine>
Layer<typename Engine::Pixel> Direct(const Layer<typename Engine::Pixel>& input, double radius,
                                     double threshold, int32_t iterations, int32_t mode)
{
    Layer<typename Engine::Pixel> output(input.width, input.height, 0);
    const Engine engine(input.InRows(), output.OutRows(), input.height, input.width, 4, radius,
                        threshold, iterations, mode);
    RecordingHost host;
    EXPECT_EQ(engine.Run(host.Context()), 0);
    return output;
}

// Bit 0 of the output's flags picks the 16-bit engine; the down-sampled
// radius and threshold and the quality's sweep count reach it.
TEST(Render, RunsTheEngineOfTheOutputsDepth)
{
    {
        Layer<uint16_t> input = TestCard<uint16_t>(8, 7, 32768);
        Layer<uint16_t> output(8, 7, 0);
        Params params(3, 25, 3);
        params.records[0].u.layer = RecordOf(input, 1);
        LayerRecord out = RecordOf(output, 1);
        RecordingHost host;
        host.Context()->downsample = {1, 2};
        host.Context()->renderQuality = 0;
        EXPECT_EQ(Render(&out, host.Context(), params.list), 0);
        EXPECT_EQ(output.pixels, Direct<quellor::BlurEngine16>(input, 1.5, 12.5, 5, 3).pixels);
    }
    {
        Layer<uint8_t> input = TestCard<uint8_t>(8, 7, 255);
        Layer<uint8_t> output(8, 7, 0);
        Params params(3, 25, 1);
        params.records[0].u.layer = RecordOf(input, 0);
        LayerRecord out = RecordOf(output, 0x2);
        RecordingHost host;
        EXPECT_EQ(Render(&out, host.Context(), params.list), 0);
        EXPECT_EQ(output.pixels, Direct<quellor::BlurEngine8>(input, 3, 25, 40, 1).pixels);
    }
}

// Rows are found through the signed row stride, so a layer stored bottom
// up renders like one stored top down; padding bytes stay untouched.
TEST(Render, NegativeAndPaddedRowStrides)
{
    const int32_t w = 6;
    const int32_t h = 5;
    Layer<uint8_t> input = TestCard<uint8_t>(w, h, 255);
    const int32_t stride = w * 4 + 8;  // 8 padding bytes per row
    std::vector<uint8_t> flippedIn(static_cast<size_t>(stride) * h, 0x33);
    std::vector<uint8_t> flippedOut(static_cast<size_t>(stride) * h, 0x33);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&flippedIn[static_cast<size_t>(h - 1 - y) * stride], input.rows[y], w * 4);

    Params params(3, 25, 3);
    LayerRecord in{0, &flippedIn[static_cast<size_t>(h - 1) * stride], -stride, w, h};
    params.records[0].u.layer = in;
    LayerRecord out{0, &flippedOut[static_cast<size_t>(h - 1) * stride], -stride, w, h};
    RecordingHost host;
    ASSERT_EQ(Render(&out, host.Context(), params.list), 0);

    const Layer<uint8_t> expected = Direct<quellor::BlurEngine8>(input, 3, 25, 40, 3);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = &flippedOut[static_cast<size_t>(h - 1 - y) * stride];
        EXPECT_EQ(std::memcmp(row, expected.rows[y], w * 4), 0) << y;
        for (int32_t i = w * 4; i < stride; ++i) EXPECT_EQ(row[i], 0x33);
    }
}

// A host that renders a layer into itself gets the bands in order: a band
// then reads rows the band before it wrote.
TEST(Render, ThreadBudgetOfOverlappingLayers)
{
    Layer<uint16_t> a(6, 5);
    Layer<uint16_t> b(6, 5);
    const LayerRecord ra = RecordOf(a, 1);
    const LayerRecord rb = RecordOf(b, 1);
    EXPECT_EQ(RenderThreadBudget(ra, rb), quellor::ProcessThreadBudget());
    EXPECT_EQ(RenderThreadBudget(ra, ra), 1);
    // The output one row further down, or starting at the input's last
    // pixel.
    LayerRecord shifted = ra;
    shifted.pixels = a.rows[1];
    EXPECT_EQ(RenderThreadBudget(ra, shifted), 1);
    LayerRecord corner = ra;
    corner.pixels = a.rows[4] + 5 * 4;
    EXPECT_EQ(RenderThreadBudget(ra, corner), 1);
    corner.pixels = a.rows[4] + 6 * 4;  // just past it
    EXPECT_EQ(RenderThreadBudget(ra, corner), quellor::ProcessThreadBudget());
    // Bottom-up rows are found at their addresses too.
    LayerRecord flipped = rb;
    flipped.pixels = b.rows[4];
    flipped.rowBytes = -rb.rowBytes;
    EXPECT_EQ(RenderThreadBudget(rb, flipped), 1);
    EXPECT_EQ(RenderThreadBudget(ra, flipped), quellor::ProcessThreadBudget());
}

// The engine's result comes back unchanged, and both tables are freed on
// every path: success, abort, empty layer, and each failed allocation.
TEST(Render, ResultsAndTables)
{
    Layer<uint8_t> input = TestCard<uint8_t>(6, 5, 255);
    Params params(3, 25, 1);
    params.records[0].u.layer = RecordOf(input, 0);
    {
        CountingHeap heap;
        Layer<uint8_t> output(6, 5, 0);
        LayerRecord out = RecordOf(output, 0);
        RecordingHost host;
        host.AbortAt(1, 12345);
        EXPECT_EQ(Render(&out, host.Context(), params.list), 12345);
        EXPECT_EQ(CountingHeap::Live(), 0);
    }
    {
        CountingHeap heap;
        Layer<uint8_t> output(6, 0, 0);
        LayerRecord out = RecordOf(output, 0);
        RecordingHost host;
        EXPECT_EQ(Render(&out, host.Context(), params.list), 0);
        EXPECT_EQ(host.iterateCalls, 1);
        EXPECT_EQ(CountingHeap::Live(), 0);
    }
    int64_t total = 0;
    {
        CountingHeap heap;
        Layer<uint8_t> output(6, 5, 0);
        LayerRecord out = RecordOf(output, 0);
        RecordingHost host;
        EXPECT_EQ(Render(&out, host.Context(), params.list), 0);
        total = CountingHeap::Allocations();
    }
    ASSERT_EQ(total, 2 + 4 * 19);  // two row tables, then the engine's workers
    for (int64_t k = 1; k <= total; ++k) {
        CountingHeap heap(k);
        Layer<uint8_t> output(6, 5, 0xA5);
        LayerRecord out = RecordOf(output, 0);
        RecordingHost host(Dispatch::kThreads);
        EXPECT_EQ(Render(&out, host.Context(), params.list), 4) << k;
        EXPECT_EQ(CountingHeap::Live(), 0) << k;
        if (k <= 2) {
            EXPECT_EQ(output.pixels, Layer<uint8_t>(6, 5, 0xA5).pixels) << k;
            EXPECT_EQ(host.iterateCalls, 0) << k;
        }
    }
}

}  // namespace
