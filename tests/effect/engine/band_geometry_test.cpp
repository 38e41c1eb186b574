// Cutting a layer into bands, and what the band scheme does to the rows
// where bands meet.
#include "effect/engine/band_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effect/engine/blur_engine.h"
#include "engine_test_support.h"
#include "reference_blur.h"

namespace {

using quellor::Band;
using quellor::BandAt;
using quellor::BandCount;
using quellor::BandMargin;
using quellor::BandOwnRows;
using quellor::RowBufferCount;
using quellor_test::Layer;
using quellor_test::RecordingHost;

TEST(BandGeometry, BandCount)
{
    struct Case {
        int32_t height, bands;
    } cases[] = {
        {0, 0},    {-5, 0},
        {1, 1},    {255, 1},
        {256, 2},  {257, 2},
        {510, 2},  {511, 3},
        {1080, 5}, {INT32_MAX, 8421505},  // no overflow in height + 254
    };
    for (const Case& c : cases) EXPECT_EQ(BandCount(c.height), c.bands) << c.height;
}

TEST(BandGeometry, Margin)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double radius;
        int32_t height, margin;
    } cases[] = {
        {3.0, 100, 3},   {2.5, 100, 3},
        {0.3, 100, 1},   {3.0000001, 100, 3},  // rounded to single precision first: 3.0f
        {3.001, 100, 4}, {0.0, 100, 0},
        {-3.0, 100, 0},                     // a negative margin would leave output rows unread
        {nan, 100, 0},   {1e12, 100, 100},  // more than the layer reads the same rows
    };
    for (const Case& c : cases) EXPECT_EQ(BandMargin(c.radius, c.height), c.margin) << c.radius;
}

TEST(BandGeometry, Bands)
{
    struct Case {
        int32_t k, height, margin;
        Band band;  // a, e, lo, hi
    } cases[] = {
        {0, 100, 3, {0, 100, 0, 100}},      {0, 1000, 3, {0, 256, 0, 259}},
        {1, 1000, 3, {255, 511, 252, 514}}, {3, 1000, 3, {765, 1000, 762, 1000}},
        {1, 256, 1, {255, 256, 254, 256}},  // the two-row band of a 256-row layer
        {1, 256, 0, {255, 256, 255, 256}},  // without margin: a single row
        {1, 257, 1, {255, 257, 254, 257}},
    };
    for (const Case& c : cases) {
        const Band b = BandAt(c.k, c.height, c.margin);
        EXPECT_EQ(b.first, c.band.first) << c.k << "/" << c.height;
        EXPECT_EQ(b.end, c.band.end) << c.k << "/" << c.height;
        EXPECT_EQ(b.readFirst, c.band.readFirst) << c.k << "/" << c.height;
        EXPECT_EQ(b.readEnd, c.band.readEnd) << c.k << "/" << c.height;
    }
}

// Each row is the own row of exactly one band, the last that writes it;
// own rows read what the band reads.
TEST(BandGeometry, OwnRows)
{
    for (int32_t height : {1, 2, 255, 256, 257, 510, 511, 766})
        for (int32_t margin : {0, 3}) {
            std::vector<int32_t> owner(static_cast<size_t>(height), -1);
            for (int32_t k = 0; k < BandCount(height); ++k) {
                const Band all = BandAt(k, height, margin);
                const Band own = BandOwnRows(k, height, margin);
                EXPECT_EQ(own.first, all.first);
                EXPECT_EQ(own.readFirst, all.readFirst);
                EXPECT_EQ(own.readEnd, all.readEnd);
                for (int32_t y = own.first; y < own.end; ++y) {
                    ASSERT_EQ(owner[static_cast<size_t>(y)], -1) << height << ": row " << y;
                    owner[static_cast<size_t>(y)] = k;
                }
                for (int32_t y = all.first; y < all.end; ++y) {
                    const bool later = y >= own.end;
                    ASSERT_EQ(later, k + 1 < BandCount(height) && y >= (k + 1) * 255)
                        << height << ": row " << y;
                }
            }
            for (int32_t y = 0; y < height; ++y)
                ASSERT_GE(owner[static_cast<size_t>(y)], 0) << height << ": row " << y;
        }
}

TEST(BandGeometry, RowBufferCount)
{
    struct Case {
        double radius;
        int32_t height, rows;
    } cases[] = {
        {3.0, 1000, 264},                       // trunc(6 + 258)
        {2.7, 1000, 263},                       // trunc(263.4)
        {100.0, 1000, 458}, {3.0, 100, 100},    // never more than the layer
        {0.0, 0, 0},        {-3.0, 1000, 256},  // guarded: a band still has 256 rows
    };
    for (const Case& c : cases)
        EXPECT_EQ(RowBufferCount(c.radius, c.height), c.rows) << c.radius << "/" << c.height;
    // Every band fits.
    for (double r : {0.1, 0.5, 1.0, 2.5, 3.0, 7.3, 100.0})
        for (int32_t h : {1, 2, 255, 256, 257, 600}) {
            const int32_t margin = BandMargin(r, h);
            for (int32_t k = 0; k < BandCount(h); ++k)
                ASSERT_LE(BandAt(k, h, margin).RowCount(), RowBufferCount(r, h)) << r << "/" << h;
        }
}

template <class Engine>
Layer<typename Engine::Pixel> Smooth(const Layer<typename Engine::Pixel>& input, double radius,
                                     double threshold)
{
    Layer<typename Engine::Pixel> output(input.width, input.height, 0);
    const Engine engine(input.InRows(), output.OutRows(), input.height, input.width, 4, radius,
                        threshold, 5, 1);
    RecordingHost host;
    EXPECT_EQ(engine.Run(host.Context()), 0);
    return output;
}

// Around the 256-row boundary.  With margin 1 a 256-row layer ends in a band
// of rows 254 and 255 that both take row 255's input value, so the last row
// stays raw; 255 and 257 rows get a smoothed row there.
TEST(BandScheme, RowsAroundTheBoundary)
{
    for (int32_t height : {255, 256, 257}) {
        const Layer<uint8_t> input = quellor_test::TestCard<uint8_t>(6, height, 255, height);
        const Layer<uint8_t> out = Smooth<quellor::BlurEngine8>(input, 1.0, 25);
        const quellor::BlurEngine8 engine(input.InRows(), nullptr, height, 6, 4, 1.0, 25, 5, 1);
        const Layer<uint8_t> expected =
            quellor_test::ReferenceBlur<quellor::Traits8>(engine).Smooth(input);
        EXPECT_EQ(out.pixels, expected.pixels) << height;
        if (height == 256) {
            for (int32_t x = 0; x < 6; ++x)
                for (int32_t c = 0; c < 4; ++c)
                    ASSERT_EQ(out.At(x, 255, c), input.At(x, 255, c)) << x << "," << c;
        }
    }
}

// Each band is relaxed on its own rows only: the output of a tall layer is,
// row for row, that of the layers made of each band's rows, and the shared
// row 255 comes from the later band.
TEST(BandScheme, BandsAreIndependentAndTheLaterBandWins)
{
    const int32_t width = 5;
    const int32_t height = 300;
    const double radius = 2.5;  // margin 3
    const Layer<uint16_t> input = quellor_test::TestCard<uint16_t>(width, height, 32768);
    const Layer<uint16_t> whole = Smooth<quellor::BlurEngine16>(input, radius, 25);

    const auto rowsOf = [&](int32_t lo, int32_t hi) {
        Layer<uint16_t> part(width, hi - lo, 0);
        for (int32_t y = lo; y < hi; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int32_t c = 0; c < 4; ++c) part.At(x, y - lo, c) = input.At(x, y, c);
        return part;
    };
    // Band 0 reads rows 0 ... 258 and writes 0 ... 255; band 1 reads
    // 252 ... 299 and writes 255 ... 299.
    const Layer<uint16_t> first = Smooth<quellor::BlurEngine16>(rowsOf(0, 259), radius, 25);
    const Layer<uint16_t> second = Smooth<quellor::BlurEngine16>(rowsOf(252, 300), radius, 25);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 4; ++c) {
                const uint16_t expected = y < 255 ? first.At(x, y, c) : second.At(x, y - 252, c);
                ASSERT_EQ(whole.At(x, y, c), expected) << x << "," << y << "," << c;
            }
}

}  // namespace
