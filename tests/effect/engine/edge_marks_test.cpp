// Painting the edges of the smoothed image: threshold, channel sums, modes
// and the untouched last row and column.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "effect/engine/blur_engine.h"
#include "engine_test_support.h"

namespace {

using quellor::BlurEngine;
using quellor::BlurEngine16;
using quellor::BlurEngine8;
using quellor::kModeEdgeOnly;
using quellor::kModeNormal;
using quellor::kModeOverlayEdge;
using quellor_test::Layer;

template <class Engine>
void Mark(Layer<typename Engine::Pixel>& layer, int32_t mode, float threshold)
{
    const Engine engine(layer.InRows(), layer.OutRows(), layer.height, layer.width, 4, 3, 25, 40,
                        mode);
    engine.MarkEdges(layer.OutRows(), layer.height, threshold);
}

// A 3x2 layer of one grey whose pixel (1, 0) differs from pixel (0, 0) by
// the given amounts per channel: pixel (0, 0) sees it as its right
// neighbour.
template <class Pixel>
Layer<Pixel> RightStep(int32_t base, const int32_t (&step)[4])
{
    Layer<Pixel> layer(3, 2, static_cast<Pixel>(base));
    for (int32_t c = 0; c < 4; ++c) layer.At(1, 0, c) = static_cast<Pixel>(base + step[c]);
    return layer;
}

// Edge threshold 416.66666 (radius 3, threshold 25) rounds to T0 = 417; the
// sum must exceed it strictly.  On 16 bits the threshold is T0 * 16384, so
// the same differences scaled by 128 sit exactly at it.
TEST(MarkEdges, StrictThresholdAtBothDepths)
{
    const float threshold = BlurEngine8(nullptr, nullptr, 0, 0, 4, 3, 25, 40, 1).EdgeThreshold();
    struct Case {
        int32_t step[4];
        bool edge;
    } cases[] = {
        {{0, 20, 4, 1}, false},    // 400 + 16 + 1 = 417: equal is not an edge
        {{0, 20, 3, 3}, true},     // 400 + 9 + 9 = 418
        {{1, 20, 4, 1}, true},     // 417 plus one level of alpha
        {{0, -20, 4, -1}, false},  // the sign of a difference does not matter
    };
    for (const Case& c : cases) {
        Layer<uint8_t> l8 = RightStep<uint8_t>(100, c.step);
        Mark<BlurEngine8>(l8, kModeOverlayEdge, threshold);
        EXPECT_EQ(l8.At(0, 0, 1) == 255, c.edge) << c.step[0] << c.step[1] << c.step[2];
        const int32_t scaled[4] = {c.step[0] * 128, c.step[1] * 128, c.step[2] * 128,
                                   c.step[3] * 128};
        Layer<uint16_t> l16 = RightStep<uint16_t>(10000, scaled);
        Mark<BlurEngine16>(l16, kModeOverlayEdge, threshold);
        EXPECT_EQ(l16.At(0, 0, 1) == 32768, c.edge) << c.step[0] << c.step[1] << c.step[2];
    }
}

// Alpha differences count, and the edge pixel keeps its own alpha.
TEST(MarkEdges, AlphaCountsButIsNeverPainted)
{
    Layer<uint8_t> layer(2, 2, 50);
    layer.At(0, 1, 0) = 90;  // the lower neighbour differs in alpha only
    Mark<BlurEngine8>(layer, kModeEdgeOnly, 10.0f);
    EXPECT_EQ(layer.At(0, 0, 0), 50);
    for (int32_t c = 1; c < 4; ++c) EXPECT_EQ(layer.At(0, 0, c), 255);
}

// In "Edge Only" every examined non-edge turns black; the last row and the
// last column keep their smoothed colour.  "Overlay Edge" leaves non-edges
// alone.
TEST(MarkEdges, ModesAndUntouchedBorder)
{
    for (int32_t mode : {kModeEdgeOnly, kModeOverlayEdge, kModeNormal}) {
        Layer<uint8_t> layer(3, 3, 120);
        Mark<BlurEngine8>(layer, mode, 417.0f);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                const bool examined = x < 2 && y < 2;
                const int32_t colour = (examined && mode == kModeEdgeOnly) ? 0 : 120;
                EXPECT_EQ(layer.At(x, y, 0), 120);
                for (int32_t c = 1; c < 4; ++c)
                    EXPECT_EQ(layer.At(x, y, c), colour) << mode << ": " << x << "," << y;
            }
    }
}

// Below 0.5 the threshold is 0: any difference at all is an edge.  A NaN
// threshold (radius and threshold both 0) counts as 0 too.
TEST(MarkEdges, TinyThresholdMarksAnyDifference)
{
    for (float threshold : {0.4f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        Layer<uint16_t> layer(3, 2, 700);
        layer.At(1, 0, 3) = 701;
        Mark<BlurEngine16>(layer, kModeEdgeOnly, threshold);
        EXPECT_EQ(layer.At(0, 0, 1), 32768) << threshold;  // differs from its right neighbour
        EXPECT_EQ(layer.At(1, 0, 1), 32768) << threshold;  // differs from its right neighbour
        EXPECT_EQ(layer.At(2, 0, 1), 700) << threshold;    // last column
    }
}

// A full black-to-white step in the colour channels sums to 3 * 2^30 on 16
// bits, beyond 32-bit range; it must compare as that value.
TEST(MarkEdges, SixteenBitSumsDoNotWrap)
{
    const int32_t step[4] = {0, 32768, 32768, 32768};
    struct Case {
        float threshold;  // T0; T = T0 * 16384
        bool edge;
    } cases[] = {
        {416.66666f, true},  // the default T = 6832128
        {196607.0f, true},   // T = 3 * 2^30 - 16384
        {196608.0f, false},  // T = 3 * 2^30: equal
        {300000.0f, false},  // T beyond 2^32
    };
    for (const Case& c : cases) {
        Layer<uint16_t> layer = RightStep<uint16_t>(0, step);
        Mark<BlurEngine16>(layer, kModeEdgeOnly, c.threshold);
        EXPECT_EQ(layer.At(0, 0, 1), c.edge ? 32768 : 0) << c.threshold;
    }
}

// One row or one column: nothing is examined in any mode.
TEST(MarkEdges, SingleRowOrColumnIsLeftAlone)
{
    for (auto [w, h] : {std::pair{5, 1}, std::pair{1, 5}}) {
        Layer<uint8_t> layer = quellor_test::TestCard<uint8_t>(w, h, 255);
        const Layer<uint8_t> before = layer;
        Mark<BlurEngine8>(layer, kModeEdgeOnly, 0.0f);
        EXPECT_EQ(layer.pixels, before.pixels) << w << "x" << h;
    }
}

}  // namespace
