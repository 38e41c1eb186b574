#include "deform/raster/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using Deform::TRaster;

// Pixel memory for an attached raster, with a guard row after the last one
// so that writes past the raster's pixels show up as changed guard bytes.
template <typename T>
struct TBlock {
    TBlock(int32_t w, int32_t h, int32_t c)
        : width(w), height(h), channels(c), memory(size_t(w) * (h + 1) * c, T(0x5A))
    {
    }
    T* Pixel(int32_t x, int32_t y) { return &memory[(size_t(y) * width + x) * channels]; }
    int32_t RowBytes() const { return int32_t(sizeof(T)) * width * channels; }
    bool GuardIntact() const
    {
        for (size_t i = size_t(width) * height * channels; i < memory.size(); ++i)
            if (memory[i] != T(0x5A)) return false;
        return true;
    }
    int32_t width, height, channels;
    std::vector<T> memory;
};

// Pixel (x, y) = (alpha, x, y, x + y), so every read names its source.
template <typename T>
TBlock<T> Numbered(int32_t w, int32_t h, T alpha)
{
    TBlock<T> b(w, h, 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            T* p = b.Pixel(x, y);
            p[0] = alpha;
            p[1] = T(x);
            p[2] = T(y);
            p[3] = T(x + y);
        }
    return b;
}

TEST(Raster, DefaultConstructedHasNoPixelsAndSoundFields)
{
    TRaster r;
    TRect b;
    EXPECT_EQ(r.GetBounds(b), TRect(0, 0, 0, 0));
    EXPECT_EQ(r.GetData(), nullptr);
    EXPECT_EQ(r.pixels.channels, 4);
    EXPECT_FALSE(r.pixels.deep);
    EXPECT_FALSE(r.hasAlpha);
    EXPECT_EQ(r.levels, 2);
    EXPECT_FALSE(r.deep);
    EXPECT_FALSE(r.transparentOutside);
    EXPECT_FALSE(r.gridOn);
    // Every accessor copes with the missing pixels.
    uint8_t out[4] = {9, 9, 9, 9};
    r.Sample8(0, 0, out, 1);
    r.Fetch8(0, 0, out);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(r.PixelAddress8(0, 0), nullptr);
    EXPECT_EQ(r.GetAlpha8(0, 0, 0), 255);
    r.Clear();
    r.SetAlpha8(0, 0, 1);
}

TEST(Raster, FullConstructorAttachesWithoutOwning)
{
    TBlock<uint8_t> b(7, 3, 4);
    TRaster r(7, 3, 4, b.RowBytes(), b.memory.data(), false, true);
    TRect rect;
    EXPECT_EQ(r.GetBounds(rect), TRect(0, 0, 7, 3));
    EXPECT_EQ(r.GetPixelRect(rect), TRect(0, 0, 7, 3));
    EXPECT_TRUE(r.hasAlpha);
    EXPECT_TRUE(r.transparentOutside);
    EXPECT_FALSE(r.pixels.owned);
    EXPECT_EQ(r.maxX, 6);
    EXPECT_EQ(r.maxY, 2);
    EXPECT_EQ(r.GetData(), b.memory.data());
    EXPECT_EQ(r.PixelAddress8(2, 1), b.Pixel(2, 1));
    EXPECT_EQ(r.PixelAddress16(2, 1), nullptr);
    TPoint s;
    EXPECT_EQ(r.GetScale(s).x, 1.0f);
    EXPECT_EQ(s.y, 1.0f);
    EXPECT_EQ(r.GetWidth(1), 7);
    EXPECT_EQ(r.GetHeight(0), 3);
    TRaster three(7, 3, 3, 21, b.memory.data(), false, false);
    EXPECT_FALSE(three.hasAlpha);
}

TEST(Raster, MoreThanFourChannelsAreRefused)
{
    std::vector<uint8_t> m(5 * 4);
    EXPECT_THROW(TRaster(4, 1, 5, 20, m.data(), false, false), std::invalid_argument);
}

TEST(Raster, ZeroChannelsOrZeroSizeMeansNoPixels)
{
    // Nothing to address: Clear and the samplers must not touch the memory.
    uint8_t guard[4] = {1, 2, 3, 4};
    TRaster none(3, 3, 0, 0, guard, false, false);
    TRaster empty(0, 3, 4, 0, guard, false, false);
    for (TRaster* r : {&none, &empty}) {
        EXPECT_FALSE(r->HasPixels());
        r->Clear();
        uint8_t out[4] = {9, 9, 9, 9};
        r->Sample8(0, 0, out, 0);
        EXPECT_EQ(out[0], 9);
        EXPECT_EQ(r->PixelAddress8(0, 0), nullptr);
    }
    EXPECT_EQ(guard[0], 1);
}

TEST(Raster, KiloPixels)
{
    struct {
        int32_t w, h, expected;
    } cases[] = {
        {1000, 1000, 1001},                   // 1000000 / 1000 + 1
        {10, 10, 1},                          // truncation
        {0, 0, 1},                            // nothing still counts one
        {100000, 100000, 10000001},           // the product passes int32 and must not wrap
        {2000000000, 2000000000, INT32_MAX},  // saturates instead of turning negative
    };
    for (const auto& c : cases) {
        TRaster r(c.w, c.h, 4, 0, nullptr, false, false);
        EXPECT_EQ(r.GetKiloPixels(), c.expected) << c.w << " x " << c.h;
    }
}

TEST(Raster, LevelOneBlockStaysInsideAtTheRightEdge)
{
    // On a 5-pixel-wide raster, x = 2 at level 1 would start at column 4;
    // the block is moved left to columns 3 and 4.
    auto b = Numbered<uint8_t>(5, 4, 200);
    TRaster r(5, 4, 4, b.RowBytes(), b.memory.data(), false, false);
    uint8_t out[4];
    r.Sample8(2, 0, out, 1);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], (3 + 4 + 3 + 4) / 4);  // columns 3 and 4
    EXPECT_EQ(out[2], (0 + 0 + 1 + 1) / 4);  // rows 0 and 1
    r.Sample8(1, 1, out, 1);                 // block (2, 2) ... (3, 3)
    EXPECT_EQ(out[1], (2 + 3 + 2 + 3) / 4);
    EXPECT_EQ(out[2], (2 + 2 + 3 + 3) / 4);
    EXPECT_EQ(out[3], (4 + 5 + 5 + 6) / 4);
    EXPECT_EQ(r.GetAlpha8(2, 1, 1), 200);
}

TEST(Raster, LevelOneOnOnePixelRastersReadsOnlyThatPixel)
{
    // A 1-pixel-wide or -high raster has no 2 x 2 block inside it; every
    // pixel of the block is clamped, so the sample is the edge pixels
    // themselves and nothing past the memory is read (ASan checks that).
    struct {
        int32_t w, h;
    } shapes[] = {{1, 1}, {1, 3}, {3, 1}};
    for (const auto& s : shapes) {
        auto b8 = Numbered<uint8_t>(s.w, s.h, 255);
        std::vector<uint8_t> exact8(b8.memory.begin(), b8.memory.begin() + s.w * s.h * 4);
        TRaster r8(s.w, s.h, 4, b8.RowBytes(), exact8.data(), false, false);
        auto b16 = Numbered<uint16_t>(s.w, s.h, 32768);
        std::vector<uint16_t> exact16(b16.memory.begin(), b16.memory.begin() + s.w * s.h * 4);
        TRaster r16(s.w, s.h, 4, b16.RowBytes(), exact16.data(), true, false);
        uint8_t o8[4];
        uint16_t o16[4];
        for (int32_t y = -1; y <= s.h; ++y)
            for (int32_t x = -1; x <= s.w; ++x) {
                r8.Sample8(x, y, o8, 1);
                r16.Sample16(x, y, o16, 1);
                EXPECT_EQ(o8[0], 255);
                EXPECT_EQ(o16[0], 32768);
                EXPECT_LT(o8[1], s.w);
                EXPECT_LT(o8[2], s.h);
                EXPECT_EQ(r8.GetAlpha8(x, y, 1), 255);
                EXPECT_EQ(r16.GetAlpha16(x, y, 1), 32768);
            }
    }
}

template <typename T>
class RasterDepth : public ::testing::Test {
};
using Depths = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(RasterDepth, Depths);

template <typename T>
void SampleAt(const TRaster& r, int32_t x, int32_t y, T* out, int32_t level);
template <>
void SampleAt<uint8_t>(const TRaster& r, int32_t x, int32_t y, uint8_t* out, int32_t level)
{
    r.Sample8(x, y, out, level);
}
template <>
void SampleAt<uint16_t>(const TRaster& r, int32_t x, int32_t y, uint16_t* out, int32_t level)
{
    r.Sample16(x, y, out, level);
}

TYPED_TEST(RasterDepth, TransparentOutsideZeroesOnlyTheAlpha)
{
    using T = TypeParam;
    const bool deep = sizeof(T) == 2;
    const T alpha = deep ? 32768 : 255;
    auto b = Numbered<T>(4, 4, alpha);
    TRaster plain(4, 4, 4, b.RowBytes(), b.memory.data(), deep, false);
    TRaster clear(4, 4, 4, b.RowBytes(), b.memory.data(), deep, true);
    T out[4];
    // x = -1: colour of column 0, alpha 0 only with transparentOutside.
    SampleAt<T>(plain, -1, 2, out, 0);
    EXPECT_EQ(out[0], alpha);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 2);
    SampleAt<T>(clear, -1, 2, out, 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 2);
    // Inside, both are the same; at level 1 the test uses the doubled
    // coordinate: x = 2 is column 4, already outside a 4-wide raster.
    SampleAt<T>(clear, 3, 3, out, 0);
    EXPECT_EQ(out[0], alpha);
    SampleAt<T>(clear, 1, 1, out, 1);
    EXPECT_EQ(out[0], alpha);
    SampleAt<T>(clear, 2, 1, out, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2);  // block at columns 2 and 3
    if (deep) {
        EXPECT_EQ(clear.GetAlpha16(-1, 0, 0), 0);
        EXPECT_EQ(clear.GetAlpha16(2, 1, 1), 0);
        EXPECT_EQ(plain.GetAlpha16(-1, 0, 0), 32768);
    } else {
        EXPECT_EQ(clear.GetAlpha8(0, 4, 0), 0);
        EXPECT_EQ(plain.GetAlpha8(0, 4, 0), 255);
        uint8_t f[4];
        clear.Fetch8(4, 1, f);
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(f[1], 3);
        plain.Fetch8(4, 1, f);
        EXPECT_EQ(f[0], 255);
    }
}

TYPED_TEST(RasterDepth, ClearWritesTransparentWhiteIntoItsOwnChannels)
{
    using T = TypeParam;
    const bool deep = sizeof(T) == 2;
    const T full = deep ? 32768 : 255;
    for (int32_t channels = 1; channels <= 4; ++channels) {
        TBlock<T> b(3, 2, channels);
        TRaster r(3, 2, channels, b.RowBytes(), b.memory.data(), deep, false);
        r.Clear();
        // A four-channel write on a narrower raster would reach the guard.
        EXPECT_TRUE(b.GuardIntact()) << channels << " channels";
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                const T* p = b.Pixel(x, y);
                EXPECT_EQ(p[0], 0);
                for (int32_t k = 1; k < channels; ++k) EXPECT_EQ(p[k], full);
            }
    }
    TBlock<T> b(5, 5, 4);
    TRaster r(5, 5, 4, b.RowBytes(), b.memory.data(), deep, false);
    r.Clear();
    T out[4];
    SampleAt<T>(r, 1, 1, out, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], full);
    EXPECT_EQ(out[2], full);
    EXPECT_EQ(out[3], full);
}

TEST(Raster, SetBoundsKeepsTheRectangleButAddressesFromZero)
{
    TRaster r;
    r.SetBounds(TRect(10, 20, 110, 70));
    TRect b;
    EXPECT_EQ(r.GetPixelRect(b), TRect(0, 0, 100, 50));
    EXPECT_EQ(r.GetBounds(b), TRect(10, 20, 110, 70));
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(r.height, 50);
    EXPECT_EQ(r.maxX, 99);
    EXPECT_EQ(r.maxY, 49);
    EXPECT_TRUE(r.pixels.owned);
    EXPECT_EQ(r.GetRowBytes(), 400);
    r.Clear();
    EXPECT_EQ(r.PixelAddress8(99, 49)[3], 255);
    // Fractional sizes truncate.
    r.SetBounds(TRect(0.5f, 0, 3.9f, 2.99f));
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.height, 2);
}

TEST(Raster, SetBoundsAddsAnAlphaChannelUpToFour)
{
    struct {
        int32_t channels, expected;
    } cases[] = {{1, 2}, {3, 4}, {4, 4}};
    for (const auto& c : cases) {
        std::vector<uint16_t> m(size_t(2) * 2 * c.channels, 77);
        const std::vector<uint16_t> before = m;
        TRaster r(2, 2, c.channels, 4 * c.channels, m.data(), true, true);
        r.SetBounds(TRect(0, 0, 6, 5));
        EXPECT_EQ(r.channels, c.expected);
        EXPECT_EQ(r.pixels.channels, c.expected);
        EXPECT_TRUE(r.deep);
        EXPECT_TRUE(r.transparentOutside);
        EXPECT_EQ(r.hasAlpha, c.channels > 3);  // unchanged by SetBounds
        EXPECT_EQ(m, before);                   // attached memory left alone
        EXPECT_NE(r.GetData(), static_cast<void*>(m.data()));
    }
}

TEST(Raster, InvertedBoundsLeaveNoPixels)
{
    TRaster r;
    r.SetBounds(TRect(10, 0, 0, 10));
    EXPECT_FALSE(r.HasPixels());
    EXPECT_EQ(r.PixelAddress8(0, 0), nullptr);
    uint8_t out[4] = {1, 2, 3, 4};
    r.Sample8(0, 0, out, 0);
    EXPECT_EQ(out[0], 1);
    r.Clear();
}

TEST(Raster, AlphaWithoutAlphaChannelIsFull)
{
    std::vector<uint16_t> m(3 * 4 * 4, 5);
    TRaster r(4, 4, 3, 24, m.data(), true, false);
    EXPECT_EQ(r.GetAlpha16(1, 1, 0), 65535);
    EXPECT_EQ(r.GetAlpha8(1, 1, 0), 255);  // wrong depth as well
    r.SetAlpha16(1, 1, 9);
    EXPECT_EQ(m[(1 * 4 + 1) * 3], 5);  // no alpha: nothing written
}

TEST(Raster, SetAlphaOnlyInside)
{
    auto b = Numbered<uint8_t>(3, 3, 1);
    TRaster r(3, 3, 4, b.RowBytes(), b.memory.data(), false, false);
    r.SetAlpha8(2, 2, 99);
    r.SetAlpha8(3, 0, 98);
    r.SetAlpha8(-1, 0, 97);
    r.SetAlpha16(0, 0, 96);  // wrong depth
    EXPECT_EQ(b.Pixel(2, 2)[0], 99);
    EXPECT_EQ(b.Pixel(2, 0)[0], 1);
    EXPECT_EQ(b.Pixel(0, 0)[0], 1);
    EXPECT_TRUE(b.GuardIntact());
}

TEST(Raster, NegativeRowBytesAddressesBottomUpMemory)
{
    // Rows stored last row first: data points at the start of the last
    // stored row.
    auto b = Numbered<uint8_t>(2, 3, 255);
    TRaster r(2, 3, 4, -b.RowBytes(), b.Pixel(0, 2), false, false);
    uint8_t out[4];
    r.Fetch8(1, 0, out);
    EXPECT_EQ(out[2], 2);
    r.Fetch8(1, 2, out);
    EXPECT_EQ(out[2], 0);
}

TEST(Raster, GridOverlayTintsGridLines)
{
    auto b = Numbered<uint8_t>(8, 8, 10);
    TRaster r(8, 8, 4, b.RowBytes(), b.memory.data(), false, false);
    const uint8_t white[3] = {0xFF, 0x0F, 0xF0};
    r.SetGrid(true, 1, white);  // period 4
    EXPECT_EQ(r.gridMask, 3);
    uint8_t out[4];
    r.Fetch8(4, 1, out);  // column 4 is on a grid line
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], (4 & 0xFF) | 0x80);
    EXPECT_EQ(out[2], (1 & 0x0F) | 0x80);
    EXPECT_EQ(out[3], (5 & 0xF0) | 0x80);
    r.Fetch8(5, 1, out);  // off the grid
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 5);
    // Level 1 at (2, 0): block columns 4, 5 and rows 0, 1, all but (5, 1) on
    // a grid line.
    r.Sample8(2, 0, out, 1);
    EXPECT_EQ(out[0], (255 * 3 + 10) / 4);
    EXPECT_EQ(out[1], ((4 | 0x80) + (5 | 0x80) + (4 | 0x80) + 5) / 4);
    r.SetGrid(false, 7, nullptr);  // off: mask and colour kept
    EXPECT_EQ(r.gridMask, 3);
    r.Fetch8(4, 1, out);
    EXPECT_EQ(out[0], 10);
    // Extreme periods stay defined.
    r.SetGrid(true, 40, white);
    EXPECT_EQ(r.gridMask, 0x7FFFFFFF);
    r.SetGrid(true, -3, white);
    EXPECT_EQ(r.gridMask, 1);
}

TEST(Raster, GridColourOnSixteenBits)
{
    auto b = Numbered<uint16_t>(4, 4, 100);
    TRaster r(4, 4, 4, b.RowBytes(), b.memory.data(), true, false);
    const uint16_t colour[3] = {0x7FFF, 0x0001, 0x0000};
    r.SetGrid(true, 0, colour);
    uint16_t out[4];
    r.Sample16(0, 3, out, 0);  // column 0 is on a line
    EXPECT_EQ(out[0], 32768);
    EXPECT_EQ(out[1], 0x4000);
    EXPECT_EQ(out[2], (3 & 1) | 0x4000);
    EXPECT_EQ(out[3], 0x4000);
}

TEST(Raster, ClampHelpers)
{
    TRaster r(5, 3, 4, 20, nullptr, false, false);
    struct {
        int32_t x, y, level, cx, cy;
    } cases[] = {
        {2, 1, 0, 2, 1},    // inside
        {9, 9, 0, 4, 2},    // past the far edges
        {9, 9, 1, 3, 1},    // level 1 keeps room for the block
        {-4, -1, 1, 0, 0},  // raised to 0
    };
    for (const auto& c : cases) {
        int32_t cx, cy;
        r.ClampToLevel(c.x, c.y, c.level, cx, cy);
        EXPECT_EQ(cx, c.cx);
        EXPECT_EQ(cy, c.cy);
    }
    int32_t cx, cy;
    r.ClampToPixels(7, -2, cx, cy);
    EXPECT_EQ(cx, 4);
    EXPECT_EQ(cy, 0);
}

TEST(PixelBuffer, AllocatesOwnsAndReallocates)
{
    TPixelBuffer b(3, 2, 4, true);
    EXPECT_TRUE(b.owned);
    EXPECT_EQ(b.rowBytes, 24);
    ASSERT_NE(b.data, nullptr);
    std::memset(b.data, 0, 48);  // the whole block is addressable
    b.Reallocate(2, 2, 2);
    EXPECT_TRUE(b.deep);
    EXPECT_EQ(b.rowBytes, 8);
    uint8_t mine[4];
    b.Attach(1, 1, 4, 4, mine, false);
    EXPECT_FALSE(b.owned);
    EXPECT_EQ(b.data, mine);
    TPixelBuffer empty(0, 5, 4, false);
    EXPECT_EQ(empty.data, nullptr);
}

}  // namespace
