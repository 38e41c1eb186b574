#include "deform/shards/smooth_shard_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace {

using Deform::TProgress;
using Deform::TRaster;
using Deform::TShardList;
using Deform::TSmoothShardRenderer;

// Rasters of one depth over vectors; full intensity is 255 or 32768.
template <typename T>
struct TImage {
    static constexpr bool Deep = sizeof(T) == 2;
    static constexpr T Full = Deep ? 32768 : 255;
    TImage(int32_t w, int32_t h, T fill, bool transparentOutside = false)
        : width(w),
          memory(size_t(w) * h * 4, fill),
          raster(w, h, 4, w * 4 * int32_t(sizeof(T)), memory.data(), Deep, transparentOutside)
    {
    }
    T* At(int32_t x, int32_t y) { return &memory[(size_t(y) * width + x) * 4]; }
    void Set(int32_t x, int32_t y, T a, T c1, T c2, T c3)
    {
        T* p = At(x, y);
        p[0] = a;
        p[1] = c1;
        p[2] = c2;
        p[3] = c3;
    }
    int32_t width;
    std::vector<T> memory;
    TRaster raster;
};

// A source whose colours vary with position; its alpha is never 0, and
// full everywhere when opaque is set.
template <typename T>
void Pattern(TImage<T>& image, int32_t w, int32_t h, bool opaque)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.Set(x, y, T(TImage<T>::Full - (opaque ? 0 : (x + 3 * y) % 50)),
                      T((7 * x + y) % 251), T((x * y) % 199), T(TImage<T>::Full - x));
}

// Colour is weighted by alpha and divided by it again in float: exact for
// 8-bit channels (products below 2^24) and for full 16-bit alpha (a power
// of two), within one step for 16-bit channels of any other alpha.
template <typename T>
int32_t RoundTripError(bool opaque)
{
    return TImage<T>::Deep && !opaque ? 1 : 0;
}

template <typename T>
void ExpectCopy(const std::vector<T>& got, const std::vector<T>& expected, int32_t error)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Alpha is always exact; colour may be truncated one step down.
        const int32_t e = i % 4 == 0 ? 0 : error;
        ASSERT_LE(int32_t(expected[i]) - int32_t(got[i]), e) << "element " << i;
        ASSERT_GE(int32_t(expected[i]) - int32_t(got[i]), 0) << "element " << i;
    }
}

TShardVertex Sample(float sx, float sy) { return TShardVertex{0, 0, sx, sy}; }

template <typename T>
class SmoothDepth : public ::testing::Test {
};
using Depths = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(SmoothDepth, Depths);

TYPED_TEST(SmoothDepth, PixelCentreReproducesTheSourcePixel)
{
    using T = TypeParam;
    for (bool opaque : {false, true}) {
        TImage<T> source(32, 32, 0);
        Pattern(source, 32, 32, opaque);
        TImage<T> destination(32, 32, 0);
        TSmoothShardRenderer renderer(source.raster, destination.raster, false);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x)
                renderer.PlotPixel(x, y, Sample(float(x) + 0.5f, float(y) + 0.5f), 0, 255);
        ExpectCopy(destination.memory, source.memory, RoundTripError<T>(opaque));
    }
}

TYPED_TEST(SmoothDepth, PixelCornerMixesFourPixelsEqually)
{
    using T = TypeParam;
    const T F = TImage<T>::Full;
    const T unit = TImage<T>::Deep ? 10 : 1;
    TImage<T> source(32, 32, 0);
    source.Set(9, 19, F, T(0 * unit), T(4 * unit), T(8 * unit));
    source.Set(10, 19, F, T(100 * unit), T(4 * unit), T(8 * unit));
    source.Set(9, 20, F, T(200 * unit), T(4 * unit), T(8 * unit));
    source.Set(10, 20, F, T(40 * unit), T(8 * unit), T(8 * unit));
    TImage<T> destination(4, 4, 0);
    TSmoothShardRenderer renderer(source.raster, destination.raster, false);
    renderer.PlotPixel(0, 0, Sample(10, 20), 0, 255);
    const T* d = destination.At(0, 0);
    EXPECT_EQ(d[0], F);
    EXPECT_EQ(d[1], 85 * unit);  // (0 + 100 + 200 + 40) / 4
    EXPECT_EQ(d[2], 5 * unit);
    EXPECT_EQ(d[3], 8 * unit);
}

TYPED_TEST(SmoothDepth, TransparentNeighboursLeaveTheColour)
{
    using T = TypeParam;
    TImage<T> source(32, 32, 0);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) source.Set(x, y, 0, 200, 200, 200);
    TImage<T> destination(4, 4, 77);
    TSmoothShardRenderer renderer(source.raster, destination.raster, false);
    renderer.PlotPixel(2, 2, Sample(10.3f, 20.8f), 0, 255);
    const T* d = destination.At(2, 2);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 77);
    EXPECT_EQ(d[2], 77);
    EXPECT_EQ(d[3], 77);
}

TEST(SmoothShardRenderer, HalfTransparentEdgeKeepsTheOpaqueColour)
{
    // (11, 20.5) weighs (10, 20) and (11, 20) one half each; alpha 255 and
    // 0 give alpha 127, and the colour floor(floor(C * 127.5) / 127)
    // clamped to 255.
    struct {
        uint8_t colour, expected;
    } cases[] = {
        {200, 200},  // 25500 / 127 = 200.8
        {254, 255},  // 32385 / 127 = 255
        {255, 255},  // 32512 / 127 = 256, clamped
        {1, 1},
    };
    for (const auto& c : cases) {
        TImage<uint8_t> source(32, 32, 0);
        source.Set(10, 20, 255, c.colour, 0, 255);
        source.Set(11, 20, 0, 9, 9, 9);
        TImage<uint8_t> destination(2, 2, 0);
        TSmoothShardRenderer renderer(source.raster, destination.raster, false);
        renderer.PlotPixel(0, 0, Sample(11, 20.5f), 0, 255);
        const uint8_t* d = destination.At(0, 0);
        EXPECT_EQ(d[0], 127);
        EXPECT_EQ(d[1], c.expected) << int(c.colour);
        EXPECT_EQ(d[2], 0);
        EXPECT_EQ(d[3], 255);
    }
}

TEST(SmoothShardRenderer, EightBitSumsAboveInt16AreNotNegative)
{
    // Opaque white sums to 255 * 255 = 65025, past a signed 16-bit value.
    TImage<uint8_t> source(8, 8, 255);
    TImage<uint8_t> destination(2, 2, 0);
    TSmoothShardRenderer renderer(source.raster, destination.raster, false);
    renderer.PlotPixel(1, 1, Sample(3.25f, 4.75f), 0, 255);
    const uint8_t* d = destination.At(1, 1);
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 255);
    EXPECT_EQ(d[3], 255);
}

TEST(SmoothShardRenderer, AccumulatesEightBitsIntoSixteen)
{
    TImage<uint8_t> source(8, 8, 0);
    source.Set(3, 3, 255, 10, 20, 30);
    TImage<uint16_t> destination(2, 2, 1);
    TSmoothShardRenderer renderer(source.raster, destination.raster, true);
    renderer.PlotPixel(0, 1, Sample(3.5f, 3.5f), 0, 255);
    renderer.PlotPixel(0, 1, Sample(3.5f, 3.5f), 0, 255);
    const uint16_t* d = destination.At(0, 1);
    EXPECT_EQ(d[0], 1 + 2 * 255);
    EXPECT_EQ(d[1], 1 + 2 * 10);
    EXPECT_EQ(d[3], 1 + 2 * 30);
    // A transparent read adds nothing to the colour.
    renderer.PlotPixel(1, 1, Sample(0.5f, 0.5f), 0, 255);
    EXPECT_EQ(destination.At(1, 1)[0], 1);
    EXPECT_EQ(destination.At(1, 1)[1], 1);
}

TEST(SmoothShardRenderer, LevelOneReadsTheHalvedImage)
{
    TImage<uint8_t> source(16, 16, 0);
    Pattern(source, 16, 16, false);
    TImage<uint8_t> destination(2, 2, 0);
    TSmoothShardRenderer renderer(source.raster, destination.raster, false);
    // (3, 3) halves to (1.5, 1.5), the centre of level-1 pixel (1, 1).
    renderer.PlotPixel(0, 0, Sample(3, 3), 1, 255);
    uint8_t expected[4];
    source.raster.Sample8(1, 1, expected, 1);
    const uint8_t* d = destination.At(0, 0);
    EXPECT_EQ(d[0], expected[0]);
    // Colour divided back by the alpha it was weighted with.
    EXPECT_EQ(d[1], uint32_t(float(expected[1]) * float(expected[0])) / expected[0]);
}

TEST(SmoothShardRenderer, DetailLevel)
{
    TImage<uint8_t> source(4, 4, 0);
    TImage<uint8_t> destination(4, 4, 0);
    TSmoothShardRenderer renderer(source.raster, destination.raster, false);
    auto V = [](float x, float sx, float sy) { return TShardVertex{x, 0, sx, sy}; };
    struct {
        const char* what;
        TShardVertex span, left, right;
        int32_t level;
    } cases[] = {
        {"one source pixel per pixel", V(0, 1, 0), V(0, 0, 1), V(0, 1, 1), 0},
        {"two along the span and edges", V(0, 2, 0), V(0, 0, 2), V(0, 0, 2), 1},
        {"just under two", V(0, 1.99f, 0), V(0, 0, 1), V(0, 0, 1), 0},
        {"three rounds down to level 1", V(0, 3, 0), V(0, 0, 3), V(0, 0, 3), 1},
        {"four", V(0, 4, 0), V(0, 0, 4), V(0, 0, 4), 2},
        // Only the tighter edge counts: a wide left edge alone changes nothing.
        {"tighter edge wins", V(0, 1, 0), V(0, 0, 8), V(0, 0, 1), 0},
        {"span alone", V(0, 0, 8), V(0, 0, 1), V(0, 0, 1), 3},
        // dx/dy = 4 with source step (4, 0) per row is (1, 0) per column.
        {"shallow edge per column", V(0, 1, 0), V(4, 4, 0), V(-4, 4, 0), 0},
        {"steep edge per row", V(0, 1, 0), V(1, 4, 0), V(1, 4, 0), 2},
        {"huge footprint", V(0, 1e30f, 0), V(0, 0, 1e30f), V(0, 0, 1e30f), 30},
        {"a footprint of 2^60, saturated", V(0, 0x1p30f, 0), V(0, 0, 1), V(0, 0, 1), 30},
        {"just under 2^60", V(0, std::nextafter(0x1p30f, 0.0f), 0), V(0, 0, 1), V(0, 0, 1), 29},
        {"not a number", V(0, std::nanf(""), 0), V(0, 0, 1), V(0, 0, 1), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renderer.DetailLevel(c.span, c.left, c.right), c.level) << c.what;
    // At every power of two along the span and just under it: 2^L source
    // pixels a step is level L, a hair less L - 1.
    for (int32_t level = 1; level < 30; ++level) {
        const float n = std::ldexp(1.0f, level);
        EXPECT_EQ(renderer.DetailLevel(V(0, n, 0), V(0, 0, 1), V(0, 0, 1)), level) << n;
        EXPECT_EQ(renderer.DetailLevel(V(0, std::nextafter(n, 0.0f), 0), V(0, 0, 1), V(0, 0, 1)),
                  level - 1)
            << n;
    }
}

// Records the level of every plotted pixel.
class TLevelSpy : public TSmoothShardRenderer {
public:
    using TSmoothShardRenderer::TSmoothShardRenderer;
    void PlotPixel(int32_t x, int32_t y, const TShardVertex& sample, int32_t level,
                   int32_t reserved) override
    {
        levels.insert(level);
        reserveds.insert(reserved);
        TSmoothShardRenderer::PlotPixel(x, y, sample, level, reserved);
    }
    std::set<int32_t> levels, reserveds;
};

TEST(SmoothShardRenderer, SpanLevelIsLimitedByTheSourceLevels)
{
    struct {
        float minify;
        int32_t sourceLevels, level;
    } cases[] = {
        {1, 2, 0},
        {2, 2, 1},
        {4, 2, 1},  // DetailLevel says 2; a source of two levels gives 1
        {4, 1, 0},
    };
    for (const auto& c : cases) {
        TImage<uint8_t> source(64, 64, 255);
        source.raster.levels = c.sourceLevels;
        TImage<uint8_t> destination(16, 16, 0);
        TLevelSpy spy(source.raster, destination.raster, false);
        const float s = 16 * c.minify;
        TShard shard(TShardVertex{0, 0, 0, 0}, TShardVertex{16, 0, s, 0},
                     TShardVertex{16, 16, s, s}, 0);
        spy.RenderShard(shard);
        EXPECT_EQ(spy.levels, std::set<int32_t>{c.level}) << c.minify;
        EXPECT_EQ(spy.reserveds, std::set<int32_t>{255});
    }
}

struct TCountingProgress : TProgress {
    int32_t totalSet = -1;
    void SetTotal(int32_t n) override { totalSet = n; }
};

TEST(SmoothShardRenderer, PrepareAddsSkirtsSoOneShardDrawsFive)
{
    TImage<uint8_t> source(16, 16, 255);
    TImage<uint8_t> destination(16, 16, 0);
    TShardList list(0);
    // Vertex 2 to 1 and 1 to 0 both have length: borders 1 and 2 get skirts.
    list.Add(new TShard(TShardVertex{2, 2, 2, 2}, TShardVertex{10, 2, 10, 2},
                        TShardVertex{2, 10, 2, 10}, 1 | 2));
    TCountingProgress progress;
    TSmoothShardRenderer renderer(source.raster, destination.raster, false);
    EXPECT_EQ(renderer.Render(list, &progress), 0);
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_EQ(progress.totalSet, 5);
    EXPECT_EQ(progress.count, 5);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list.GetShard(i)->edgesLeft, 0);
    // A second Render adds (and draws) another set of skirts.
    EXPECT_EQ(renderer.Render(list, &progress), 0);
    EXPECT_EQ(list.GetCount(), 9);
}

TYPED_TEST(SmoothDepth, UndeformedMeshCopiesTheSource)
{
    // The two triangles of an undeformed 24 x 16 image with their border
    // bits: at pixel centres the bilinear weights are 1, 0, 0, 0 and the
    // level 0, so the copy is exact; the skirts fall outside and are
    // clipped.
    using T = TypeParam;
    for (bool opaque : {false, true}) {
        TImage<T> source(24, 16, 0, true);
        Pattern(source, 24, 16, opaque);
        TImage<T> destination(24, 16, 0);
        const TShardVertex c0{0, 0, 0, 0}, c1{0, 16, 0, 16}, c2{24, 0, 24, 0}, c3{24, 16, 24, 16};
        TShardList list(0);
        TShard* upper = new TShard(c0, c2, c3, 2 | 4);
        upper->corner = 1;
        TShard* lower = new TShard(c0, c3, c1, 1 | 8);
        lower->corner = 2;
        list.Add(upper);
        list.Add(lower);
        TSmoothShardRenderer renderer(source.raster, destination.raster, false);
        EXPECT_EQ(renderer.Render(list, nullptr), 0);
        EXPECT_EQ(list.GetCount(), 2 + 8);
        ExpectCopy(destination.memory, source.memory, RoundTripError<T>(opaque));
    }
}

TEST(SmoothShardRenderer, SkirtsFadeTheOutline)
{
    // An opaque 8 x 8 source with transparentOutside drawn at (4.75, 4.75)
    // in a 16 x 16 destination.  Column 4's centre (4.5) lies outside the
    // mesh, inside the left skirt, which samples source x = -0.25: a
    // quarter of pixel 0 and three quarters of the transparent outside,
    // alpha floor(255 / 4) = 63.  Column 3 reads only the outside; column
    // 2 lies beyond the two-pixel skirt and is not written.
    TImage<uint8_t> source(8, 8, 255, true);
    TImage<uint8_t> destination(16, 16, 9);
    TShardList list(0);
    const float o = 4.75f;
    const TShardVertex c0{o, o, 0, 0}, c1{o, o + 8, 0, 8}, c2{o + 8, o, 8, 0},
        c3{o + 8, o + 8, 8, 8};
    TShard* upper = new TShard(c0, c2, c3, 2 | 4);
    upper->corner = 1;
    TShard* lower = new TShard(c0, c3, c1, 1 | 8);
    lower->corner = 2;
    list.Add(upper);
    list.Add(lower);
    TSmoothShardRenderer renderer(source.raster, destination.raster, false);
    renderer.Render(list, nullptr);
    EXPECT_EQ(destination.At(8, 8)[0], 255);
    EXPECT_EQ(destination.At(4, 8)[0], 63);  // left skirt
    EXPECT_EQ(destination.At(4, 8)[1], 255);
    EXPECT_EQ(destination.At(8, 4)[0], 63);  // top skirt
    EXPECT_EQ(destination.At(3, 8)[0], 0);   // outside only: alpha 0, colour kept
    EXPECT_EQ(destination.At(3, 8)[1], 9);
    EXPECT_EQ(destination.At(2, 8)[0], 9);  // beyond the skirt
    // Right border: column 12 is inside, a quarter outside: 191.
    EXPECT_EQ(destination.At(12, 8)[0], 191);
    EXPECT_EQ(destination.At(13, 8)[0], 0);
}

}  // namespace
