// The fast shard renderers against their slow twins (reference_renderers.h)
// on seeded random rasters, meshes and triangles: every destination bit,
// every shard's spent edge budget and every result code must agree.  A
// failure names the seed that reproduces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"
#include "deform/progress.h"
#include "deform/raster/raster.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/shard_renderer.h"
#include "deform/shards/smooth_shard_renderer.h"
#include "reference_renderers.h"

namespace {

using Deform::TRaster;
using Deform::TShardList;

// Pixel memory with a raster over it; rows may carry padding.
struct Buffer {
    Buffer(int32_t w, int32_t h, int32_t c, bool deep, int32_t padBytes, bool outside)
        : bytes(size_t(h) * size_t(w * c * (deep ? 2 : 1) + padBytes) + 1)
    {
        const int32_t rowBytes = w * c * (deep ? 2 : 1) + padBytes;
        raster = std::make_unique<TRaster>(w, h, c, rowBytes, bytes.data(), deep, outside);
    }
    std::vector<uint8_t> bytes;
    std::unique_ptr<TRaster> raster;
};

// Random channel values; 16-bit values reach past full scale now and then,
// since the samplers must treat what memory holds, not what it should hold.
void Randomise(Buffer& b, std::mt19937& rng, bool opaque)
{
    const bool deep = b.raster->deep;
    const int32_t c = b.raster->channels;
    for (size_t i = 0; i + (deep ? 1 : 0) < b.bytes.size(); i += deep ? 2 : 1) {
        uint32_t v = rng();
        if (deep) {
            uint16_t e = uint16_t(v % 8 == 0 ? v >> 16 : (v >> 8) % 32769);
            std::memcpy(&b.bytes[i], &e, 2);
        } else {
            b.bytes[i] = uint8_t(v >> 8);
        }
    }
    if (!opaque || !b.raster->hasAlpha) return;
    const int32_t rowBytes = b.raster->GetRowBytes();
    for (int32_t y = 0; y < b.raster->height; ++y)
        for (int32_t x = 0; x < b.raster->width; ++x) {
            uint8_t* p = &b.bytes[size_t(y) * rowBytes + size_t(x) * c * (deep ? 2 : 1)];
            if (deep) {
                const uint16_t full = 32768;
                std::memcpy(p, &full, 2);
            } else {
                p[0] = 255;
            }
        }
}

// One random configuration: the rasters, the way the shards are made and
// how they are drawn.
struct Case {
    uint32_t seed;
    int32_t maxSize;  // largest source and destination side
};

enum class Mesh { Preset, Net, Triangles };

float Uniform(std::mt19937& rng, float lo, float hi)
{
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}

int32_t Pick(std::mt19937& rng, int32_t lo, int32_t hi)
{
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// Fills list with the shards of the case: the same seed always gives the
// same list.
void MakeShards(std::mt19937& rng, Mesh mesh, const TRaster& source, const TRaster& destination,
                bool smooth, TShardList& list)
{
    const float sw = float(source.width), sh = float(source.height);
    const float dw = float(destination.width), dh = float(destination.height);
    // Deformers paint into a scratch raster, since BuildShards clears it.
    std::vector<uint8_t> scratchBytes(size_t(destination.width) * destination.height * 8);
    TRaster scratch(destination.width, destination.height, destination.channels,
                    destination.width * destination.channels * (destination.deep ? 2 : 1),
                    scratchBytes.data(), destination.deep, false);
    switch (mesh) {
        case Mesh::Preset: {
            const TRect r(Uniform(rng, -4, 4), Uniform(rng, -4, 4), Uniform(rng, sw / 2, dw),
                          Uniform(rng, sh / 2, dh));
            std::unique_ptr<Deform::TDeform> d;
            switch (Pick(rng, 0, 2)) {
                case 0: {
                    auto f = std::make_unique<Deform::TFlagDeform>(r);
                    f->SetVertical(Pick(rng, 0, 1) == 1);
                    d = std::move(f);
                    break;
                }
                case 1: {
                    auto f = std::make_unique<Deform::TRiseDeform>(r);
                    f->SetVertical(Pick(rng, 0, 1) == 1);
                    d = std::move(f);
                    break;
                }
                default: {
                    auto f = std::make_unique<Deform::TArcDeform>(r);
                    f->SetVertical(Pick(rng, 0, 1) == 1);
                    d = std::move(f);
                    break;
                }
            }
            d->SetAmount(Uniform(rng, -1, 1), 0);
            d->BuildShards(*const_cast<TRaster*>(&source), scratch, list, smooth,
                           Uniform(rng, 0.25f, 2.5f));
            break;
        }
        case Mesh::Net: {
            const int32_t columns = Pick(rng, 2, 4), rows = Pick(rng, 2, 4);
            Deform::TDeform d(TRect(0, 0, sw, sh), columns, rows);
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < columns; ++c) {
                    // Wild control points fold and overlap the mesh.
                    const float spread = Pick(rng, 0, 3) == 0 ? dw : dw / 6;
                    d.SetPoint(c, r,
                               TPoint(Uniform(rng, 0, dw) + Uniform(rng, -spread, spread),
                                      Uniform(rng, 0, dh)));
                }
            d.BuildShards(*const_cast<TRaster*>(&source), scratch, list, smooth, 1);
            break;
        }
        case Mesh::Triangles: {
            const int32_t n = Pick(rng, 1, 12);
            for (int32_t i = 0; i < n; ++i) {
                TShardVertex v[3];
                for (TShardVertex& p : v) {
                    p.x = Uniform(rng, -8, dw + 8);
                    p.y = Uniform(rng, -8, dh + 8);
                    p.sx = Uniform(rng, -6, sw + 6);
                    p.sy = Uniform(rng, -6, sh + 6);
                    // Pixel centres, edges and vertices on exact halves.
                    if (Pick(rng, 0, 3) == 0) p.x = std::floor(p.x) + 0.5f;
                    if (Pick(rng, 0, 3) == 0) p.y = std::floor(p.y) + 0.5f;
                    // Strong minification, for the detail levels.
                    if (Pick(rng, 0, 4) == 0) p.sx *= 6;
                }
                if (Pick(rng, 0, 5) == 0) v[1].y = v[0].y;  // a horizontal edge
                TShard* s = new TShard(v[0], v[1], v[2], Pick(rng, 0, 15));
                s->corner = Pick(rng, 0, 2);
                list.Add(s);
            }
            break;
        }
    }
}

// Stops after a given number of steps (never when it is negative).
struct TStoppingProgress : Deform::TProgress {
    explicit TStoppingProgress(int32_t n) : stopAt(n) {}
    int32_t Step() override
    {
        Deform::TProgress::Step();
        return count == stopAt ? 9 : 0;
    }
    int32_t stopAt;
};

std::string Describe(uint32_t seed, bool deep, bool accumulate, bool smooth, Mesh mesh)
{
    return "seed " + std::to_string(seed) + (deep ? " 16-bit" : " 8-bit") +
           (accumulate ? " accumulate" : "") + (smooth ? " smooth" : " plain") + " mesh " +
           std::to_string(int(mesh));
}

// Renders one random configuration with the fast renderer and its twin and
// compares everything.  Counts the configurations that drew anything, so
// that the callers can tell that the comparison was not vacuous.
void CompareOnce(uint32_t seed, int32_t maxSize, int32_t& drew)
{
    std::mt19937 rng(seed);
    const bool smooth = Pick(rng, 0, 1) == 1;
    const bool deep = Pick(rng, 0, 1) == 1;
    const bool accumulate = !deep && Pick(rng, 0, 2) == 0;
    const Mesh mesh = Mesh(Pick(rng, 0, 2));
    SCOPED_TRACE(Describe(seed, deep, accumulate, smooth, mesh));

    // Mostly four channels; now and then fewer.
    const int32_t channels = Pick(rng, 0, 4) == 0 ? Pick(rng, 1, 3) : 4;
    const int32_t sw = Pick(rng, 1, maxSize), sh = Pick(rng, 1, maxSize);
    const int32_t dw = Pick(rng, 1, maxSize), dh = Pick(rng, 1, maxSize);
    const int32_t pad = Pick(rng, 0, 2) == 0 ? Pick(rng, 1, 9) * 2 : 0;
    const bool outside = Pick(rng, 0, 3) != 0;
    Buffer source(sw, sh, channels, deep, pad, outside);
    Randomise(source, rng, Pick(rng, 0, 2) == 0);
    if (Pick(rng, 0, 3) == 0) {
        const uint16_t colour[3] = {uint16_t(rng() % 32769), uint16_t(rng() % 32769),
                                    uint16_t(rng() % 32769)};
        const uint8_t colour8[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        source.raster->SetGrid(true, Pick(rng, 0, 2),
                               deep ? static_cast<const void*>(colour) : colour8);
    }
    if (smooth && Pick(rng, 0, 5) == 0) source.raster->levels = Pick(rng, 1, 3);

    const bool destinationDeep = deep || accumulate;
    Buffer fastDestination(dw, dh, channels, destinationDeep, pad, false);
    Randomise(fastDestination, rng, false);
    Buffer twinDestination(dw, dh, channels, destinationDeep, pad, false);
    twinDestination.bytes = fastDestination.bytes;
    const std::vector<uint8_t> before = fastDestination.bytes;

    TShardList fastList(0), twinList(0);
    const uint32_t meshSeed = rng();
    {
        std::mt19937 a(meshSeed), b(meshSeed);
        MakeShards(a, mesh, *source.raster, *fastDestination.raster, smooth, fastList);
        MakeShards(b, mesh, *source.raster, *twinDestination.raster, smooth, twinList);
    }
    ASSERT_EQ(fastList.GetCount(), twinList.GetCount());

    // How the list is drawn: Render, Render stopped after some steps, or
    // RenderRange with a random stride and facing filter.
    const int32_t how = Pick(rng, 0, 3);
    int32_t fastCode = 0, twinCode = 0;
    ShardTwin::ReferenceRenderer twin(*source.raster, *twinDestination.raster, accumulate, smooth);
    std::unique_ptr<Deform::TShardRenderer> fast;
    if (smooth)
        fast = std::make_unique<Deform::TSmoothShardRenderer>(*source.raster,
                                                              *fastDestination.raster, accumulate);
    else
        fast = std::make_unique<Deform::TShardRenderer>(*source.raster, *fastDestination.raster,
                                                        accumulate);
    if (how <= 1) {
        const int32_t stopAt = how == 0 ? -1 : Pick(rng, 1, std::max(1, fastList.GetCount()));
        TStoppingProgress fastProgress(stopAt), twinProgress(stopAt);
        const bool withProgress = how == 1 || Pick(rng, 0, 1) == 1;
        fastCode = fast->Render(fastList, withProgress ? &fastProgress : nullptr);
        twinCode = twin.Render(twinList, withProgress ? &twinProgress : nullptr);
        EXPECT_EQ(fastProgress.count, twinProgress.count);
        EXPECT_EQ(fastProgress.total, twinProgress.total);
        // A second Render of the same list draws only what is new.
        if (how == 0) {
            fastCode = fast->Render(fastList, nullptr);
            twinCode = twin.Render(twinList, nullptr);
        }
    } else {
        fastList.SortByDepth();
        twinList.SortByDepth();
        const int32_t first = Pick(rng, 0, 3), stride = Pick(rng, 1, 3);
        const int32_t end = Pick(rng, first, std::max(first, fastList.GetCount() + 1));
        const int16_t facing = int16_t(Pick(rng, -1, 2));
        const int32_t stopAt = how == 2 ? -1 : Pick(rng, 1, 4);
        TStoppingProgress fastProgress(stopAt), twinProgress(stopAt);
        fastCode = fast->RenderRange(fastList, first, end, &fastProgress, stride, facing);
        twinCode = twin.RenderRange(twinList, first, end, &twinProgress, stride, facing);
        EXPECT_EQ(fastProgress.count, twinProgress.count);
    }
    EXPECT_EQ(fastCode, twinCode);
    ASSERT_EQ(fastList.GetCount(), twinList.GetCount());
    for (int32_t i = 0; i < fastList.GetCount(); ++i)
        ASSERT_EQ(fastList.GetShard(i)->edgesLeft, twinList.GetShard(i)->edgesLeft)
            << "shard " << i;
    if (fastDestination.bytes != before) ++drew;
    const std::vector<uint8_t>& got = fastDestination.bytes;
    const std::vector<uint8_t>& want = twinDestination.bytes;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(int(got[i]), int(want[i])) << "destination byte " << i << " of " << got.size();
    }
}

TEST(RendererTwinTest, SmallRandomCasesMatchBitForBit)
{
    // Sides of 1 to 24 pixels: one- and two-pixel rasters, clamped edges,
    // shards far larger than the rasters.
    int32_t drew = 0;
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        CompareOnce(seed, 24, drew);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    EXPECT_GT(drew, 800);
}

TEST(RendererTwinTest, LargerRandomCasesMatchBitForBit)
{
    // Up to 300 pixels: meshes of many shards, rows wider than any band or
    // block the fast path works in.
    int32_t drew = 0;
    for (uint32_t seed = 5001; seed <= 5060; ++seed) {
        CompareOnce(seed, 300, drew);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    EXPECT_GT(drew, 40);
}

// The warp as the command lays it out, on a frame large enough that every
// fast loop runs in its interior, both depths, plain and smooth.
TEST(RendererTwinTest, PresetWarpsOfAFrameMatchBitForBit)
{
    struct {
        int32_t shape;  // 0 flag, 1 rise, 2 arc
        float amount;
        bool vertical;
    } const cases[] = {
        {0, 0.5f, false},  // the benchmark's flag
        {1, -0.7f, true},  // a vertical rise, downwards
        {2, 0.9f, false},  // a strong arc: minified and magnified parts
    };
    const int32_t w = 640, h = 360;
    for (const auto& c : cases) {
        for (bool deep : {false, true}) {
            for (bool smooth : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "shape " << c.shape << (deep ? " 16" : " 8")
                                                  << (smooth ? " smooth" : " plain"));
                std::mt19937 rng(uint32_t(c.shape * 4 + deep * 2 + smooth));
                Buffer source(w, h, 4, deep, 0, true);
                Randomise(source, rng, false);
                const TRect r(0, 0, float(w), float(h));
                std::unique_ptr<Deform::TDeform> d;
                if (c.shape == 0) {
                    auto f = std::make_unique<Deform::TFlagDeform>(r);
                    f->SetVertical(c.vertical);
                    d = std::move(f);
                } else if (c.shape == 1) {
                    auto f = std::make_unique<Deform::TRiseDeform>(r);
                    f->SetVertical(c.vertical);
                    d = std::move(f);
                } else {
                    auto f = std::make_unique<Deform::TArcDeform>(r);
                    f->SetVertical(c.vertical);
                    d = std::move(f);
                }
                d->SetAmount(c.amount, 0);
                const TRect b = d->GetBounds();
                const float left = std::floor(b.left), top = std::floor(b.top);
                d->Offset(TPoint(left, top), TPoint(0, 0));
                const int32_t dw = int32_t(std::ceil(b.right) - left);
                const int32_t dh = int32_t(std::ceil(b.bottom) - top);
                Buffer fastDestination(dw, dh, 4, deep, 0, false);
                Buffer twinDestination(dw, dh, 4, deep, 0, false);

                d->RenderShards(*source.raster, *fastDestination.raster, smooth, 1, nullptr);
                TShardList list(0);
                d->BuildShards(*source.raster, *twinDestination.raster, list, smooth, 1);
                ShardTwin::ReferenceRenderer twin(*source.raster, *twinDestination.raster, false,
                                                  smooth);
                twin.Render(list, nullptr);
                ASSERT_TRUE(fastDestination.bytes == twinDestination.bytes);
                EXPECT_NE(std::count(fastDestination.bytes.begin(), fastDestination.bytes.end(), 0),
                          ptrdiff_t(fastDestination.bytes.size()));
            }
        }
    }
}

}  // namespace
