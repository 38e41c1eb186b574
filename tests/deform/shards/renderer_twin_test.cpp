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
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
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
#include "deform/shards/vector_span_kernels.h"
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

// Stops after a given number of steps (never when it is negative), and
// counts the calls that come from another thread than the one that made it.
struct TStoppingProgress : Deform::TProgress {
    explicit TStoppingProgress(int32_t n) : stopAt(n) {}
    void SetTotal(int32_t n) override
    {
        Count();
        Deform::TProgress::SetTotal(n);
    }
    int32_t Step() override
    {
        Count();
        Deform::TProgress::Step();
        return count == stopAt ? 9 : 0;
    }
    int32_t CheckAbort() override
    {
        Count();
        return 0;
    }
    void Count()
    {
        if (std::this_thread::get_id() != owner) ++foreignCalls;
    }
    int32_t stopAt;
    std::thread::id owner = std::this_thread::get_id();
    int32_t foreignCalls = 0;
};

std::string Describe(uint32_t seed, bool deep, bool accumulate, bool smooth, Mesh mesh)
{
    return "seed " + std::to_string(seed) + (deep ? " 16-bit" : " 8-bit") +
           (accumulate ? " accumulate" : "") + (smooth ? " smooth" : " plain") + " mesh " +
           std::to_string(int(mesh));
}

// Renderers derived from the library's that replace only the list
// preparation (with the same one): the pixel operations stay the library's,
// and so do the inlined span loops.
class TDerivedPlain : public Deform::TShardRenderer {
public:
    using TShardRenderer::TShardRenderer;
    void Prepare(TShardList& list) override { TShardRenderer::Prepare(list); }
};
class TDerivedSmooth : public Deform::TSmoothShardRenderer {
public:
    using TSmoothShardRenderer::TSmoothShardRenderer;
    void Prepare(TShardList& list) override { TSmoothShardRenderer::Prepare(list); }
};

// Renderers derived from the library's that replace only PlotPixel, with
// one that records every call and then plots as the library does: they
// must be called for every pixel the renderer paints, with its sample and
// level, in painting order.
template <class Base>
class TRecordingPlotter : public Base {
public:
    template <class... A>
    explicit TRecordingPlotter(A&&... a) : Base(std::forward<A>(a)...)
    {
    }
    void PlotPixel(int32_t x, int32_t y, const TShardVertex& sample, int32_t level,
                   int32_t reserved) override
    {
        EXPECT_EQ(std::this_thread::get_id(), owner);
        plots.push_back(ShardTwin::ReferenceRenderer::Plot{x, y, sample.sx, sample.sy, level});
        Base::PlotPixel(x, y, sample, level, reserved);
    }
    std::vector<ShardTwin::ReferenceRenderer::Plot> plots;
    std::thread::id owner = std::this_thread::get_id();
};

// Renders one random configuration with the fast renderer and its twin and
// compares everything.  Counts the configurations that drew anything, so
// that the callers can tell that the comparison was not vacuous.
// `threads` is what the renderer is told it may paint on.
void CompareOnce(uint32_t seed, int32_t maxSize, int32_t& drew, const Deform::TSpanKernels& kernels,
                 int32_t threads = 1)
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
    // Held by its own type: the renderers have no virtual destructor.  One
    // seed in four draws with a class derived from the renderer that keeps
    // its pixel operations, one in four with one that replaces PlotPixel.
    std::optional<Deform::TSmoothShardRenderer> smoothRenderer;
    std::optional<Deform::TShardRenderer> plainRenderer;
    std::optional<TDerivedSmooth> derivedSmooth;
    std::optional<TDerivedPlain> derivedPlain;
    std::optional<TRecordingPlotter<Deform::TSmoothShardRenderer>> recordingSmooth;
    std::optional<TRecordingPlotter<Deform::TShardRenderer>> recordingPlain;
    std::vector<ShardTwin::ReferenceRenderer::Plot>* fastPlots = nullptr;
    std::vector<ShardTwin::ReferenceRenderer::Plot> twinPlots;
    Deform::TShardRenderer* chosen = nullptr;
    if (seed % 4 == 0) {
        chosen = smooth
                     ? static_cast<Deform::TShardRenderer*>(&derivedSmooth.emplace(
                           *source.raster, *fastDestination.raster, accumulate, kernels))
                     : &derivedPlain.emplace(*source.raster, *fastDestination.raster, accumulate);
    } else if (seed % 4 == 1) {
        if (smooth) {
            chosen = &recordingSmooth.emplace(*source.raster, *fastDestination.raster, accumulate,
                                              kernels);
            fastPlots = &recordingSmooth->plots;
        } else {
            chosen = &recordingPlain.emplace(*source.raster, *fastDestination.raster, accumulate);
            fastPlots = &recordingPlain->plots;
        }
        twin.plots = &twinPlots;
    } else
        chosen = smooth
                     ? static_cast<Deform::TShardRenderer*>(&smoothRenderer.emplace(
                           *source.raster, *fastDestination.raster, accumulate, kernels))
                     : &plainRenderer.emplace(*source.raster, *fastDestination.raster, accumulate);
    Deform::TShardRenderer& fast = *chosen;
    fast.SetThreads(threads);
    if (how <= 1) {
        const int32_t stopAt = how == 0 ? -1 : Pick(rng, 1, std::max(1, fastList.GetCount()));
        TStoppingProgress fastProgress(stopAt), twinProgress(stopAt);
        const bool withProgress = how == 1 || Pick(rng, 0, 1) == 1;
        fastCode = fast.Render(fastList, withProgress ? &fastProgress : nullptr);
        twinCode = twin.Render(twinList, withProgress ? &twinProgress : nullptr);
        EXPECT_EQ(fastProgress.count, twinProgress.count);
        EXPECT_EQ(fastProgress.total, twinProgress.total);
        EXPECT_EQ(fastProgress.foreignCalls, 0);
        // A second Render of the same list draws only what is new.
        if (how == 0) {
            fastCode = fast.Render(fastList, nullptr);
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
        fastCode = fast.RenderRange(fastList, first, end, &fastProgress, stride, facing);
        twinCode = twin.RenderRange(twinList, first, end, &twinProgress, stride, facing);
        EXPECT_EQ(fastProgress.count, twinProgress.count);
    }
    EXPECT_EQ(fastCode, twinCode);
    if (fastPlots) {
        ASSERT_EQ(fastPlots->size(), twinPlots.size());
        for (size_t i = 0; i < twinPlots.size(); ++i) {
            const auto &got = (*fastPlots)[i], &want = twinPlots[i];
            ASSERT_TRUE(got == want)
                << "plot " << i << ": (" << got.x << ", " << got.y << ") at (" << got.sx << ", "
                << got.sy << ") level " << got.level << ", the twin plots (" << want.x << ", "
                << want.y << ") at (" << want.sx << ", " << want.sy << ") level " << want.level;
        }
    }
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

// RenderShards starts by clearing the destination; a frame of several
// megabytes is cleared with streaming stores from the first 16-byte
// boundary on.  Every pixel byte must read transparent white, whatever the
// alignment of the rows, and the padding between rows must stay as it was.
TEST(RendererTwinTest, ClearOfALargeFrameWritesTransparentWhiteOnly)
{
    struct {
        bool deep;
        int32_t width, height;
        size_t offset;     // bytes from an aligned block to pixel 0
        int32_t padBytes;  // after each row
    } const cases[] = {
        {false, 1501, 1400, 0, 0},  // 8 bits, aligned, rows of 6004 bytes
        {false, 1501, 1400, 3, 5},  // 8 bits, every row at another phase
        {true, 1051, 1000, 0, 0},   // 16 bits, aligned
        {true, 1051, 1000, 6, 2},   // 16 bits, rows off the pixel grid of 16 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.deep ? "16" : "8") << " offset " << c.offset << " pad " << c.padBytes);
        const int32_t e = c.deep ? 2 : 1;
        const int32_t rowBytes = c.width * 4 * e + c.padBytes;
        std::vector<uint8_t> bytes(size_t(rowBytes) * c.height + 64, 0x5A);
        uint8_t* base = bytes.data() + (16 - reinterpret_cast<uintptr_t>(bytes.data()) % 16) % 16;
        TRaster raster(c.width, c.height, 4, rowBytes, base + c.offset, c.deep, false);
        raster.Clear();
        uint8_t pixel[8];
        const uint16_t deepPixel[4] = {0, 32768, 32768, 32768};
        const uint8_t flatPixel[4] = {0, 255, 255, 255};
        std::memcpy(pixel, c.deep ? static_cast<const void*>(deepPixel) : flatPixel, size_t(4 * e));
        for (size_t i = 0; i < bytes.size(); ++i) {
            const ptrdiff_t at = ptrdiff_t(bytes.data() + i - (base + c.offset));
            const bool inPixels =
                at >= 0 && at / rowBytes < c.height && at % rowBytes < ptrdiff_t(c.width) * 4 * e;
            const int want = inPixels ? pixel[(at % rowBytes) % (4 * e)] : 0x5A;
            ASSERT_EQ(int(bytes[i]), want) << "byte " << at << " from pixel 0";
        }
    }
}

}  // namespace

namespace Deform {

// A table prints by name in a failing case.
void PrintTo(const TSpanKernels* kernels, std::ostream* os)
{
    *os << (kernels == &TSpanKernels::Scalar() ? "scalar span kernels" : "detected span kernels");
}

}  // namespace Deform

namespace {

// Every comparison runs with the processor's vector code and with the
// scalar table, so the scalar plotters stay tested on a processor that has
// the vector kernels.  On a processor without them both test the scalar
// plotters.
class RendererTwinModes : public ::testing::TestWithParam<const Deform::TSpanKernels*> {
protected:
    const Deform::TSpanKernels& kernels = *GetParam();
};

INSTANTIATE_TEST_SUITE_P(
    SpanKernels, RendererTwinModes,
    ::testing::Values(&Deform::TSpanKernels::Detected(), &Deform::TSpanKernels::Scalar()),
    [](const ::testing::TestParamInfo<const Deform::TSpanKernels*>& info) {
        return std::string(info.param == &Deform::TSpanKernels::Scalar() ? "Scalar" : "Vector");
    });

TEST_P(RendererTwinModes, SmallRandomCasesMatchBitForBit)
{
    // Sides of 1 to 24 pixels: one- and two-pixel rasters, clamped edges,
    // shards far larger than the rasters.
    int32_t drew = 0;
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        CompareOnce(seed, 24, drew, kernels);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    EXPECT_GT(drew, 800);
}

TEST_P(RendererTwinModes, LargerRandomCasesMatchBitForBit)
{
    // Up to 300 pixels: meshes of many shards, rows wider than any band or
    // block the fast path works in.
    int32_t drew = 0;
    for (uint32_t seed = 5001; seed <= 5060; ++seed) {
        CompareOnce(seed, 300, drew, kernels);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    EXPECT_GT(drew, 40);
}

// The same seeds painted on several threads: bands of rows as few as 16,
// every shard crossing several of them, walks resumed at each; aborts
// after some steps; the progress object's calls all on the calling thread.
TEST_P(RendererTwinModes, LargerRandomCasesMatchBitForBitOnThreads)
{
    for (int32_t threads : {2, 7}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        int32_t drew = 0;
        for (uint32_t seed = 5001; seed <= 5060; ++seed) {
            CompareOnce(seed, 300, drew, kernels, threads);
            if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
        }
        EXPECT_GT(drew, 40);
    }
}

// Spans of every length from 1 to 41 pixels, starting at every column
// phase, so that the eight-pixel kernels see every tail length; the source
// positions run off the source on all sides, so the pixels they hand back
// to the scalar plotter fall on every lane.  Sources with transparent
// pixels (alpha 0 keeps the colour) and 16-bit values past full scale
// (colour sums beyond 2^31) reach the kernels' remaining special cases.
TEST_P(RendererTwinModes, SpansOfEveryLengthMatchBitForBit)
{
    struct {
        bool deep;
        bool accumulate;
        bool outside;     // the source's transparentOutside
        int32_t content;  // 0 random, 1 opaque, 2 transparent blocks
    } const cases[] = {
        {false, false, true, 0},   // 8 bits, random alpha
        {false, false, false, 2},  // 8 bits, transparent pixels inside
        {false, true, true, 1},    // 8 bits added into 16 bits
        {false, true, false, 2},   // the same with transparent pixels
        {true, false, true, 0},    // 16 bits, values past full scale now and then
        {true, false, false, 2},   // 16 bits with transparent pixels
    };
    const int32_t sw = 23, sh = 17, dw = 53, dh = 46;
    for (const auto& c : cases) {
        for (bool smooth : {true, false}) {
            for (int32_t shift = 0; shift < 8; ++shift) {
                SCOPED_TRACE(::testing::Message()
                             << (c.deep ? "16" : "8") << (c.accumulate ? " accumulate" : "")
                             << " content " << c.content << (smooth ? " smooth" : " plain")
                             << " shift " << shift);
                std::mt19937 rng(uint32_t(100 + shift + 8 * c.content));
                Buffer source(sw, sh, 4, c.deep, 0, c.outside);
                Randomise(source, rng, c.content != 0);
                if (c.content == 2) {
                    // Transparent blocks of 5 x 4 pixels: samples inside
                    // them interpolate alpha 0.
                    const int32_t e = c.deep ? 2 : 1;
                    for (int32_t y = 0; y < sh; ++y)
                        for (int32_t x = 0; x < sw; ++x)
                            if ((x / 5) % 2 == 1 && (y / 4) % 2 == 0)
                                std::memset(&source.bytes[size_t(y * sw + x) * 4 * e], 0,
                                            size_t(e));
                }
                const bool destinationDeep = c.deep || c.accumulate;
                Buffer fastDestination(dw, dh, 4, destinationDeep, 0, false);
                Randomise(fastDestination, rng, false);
                Buffer twinDestination(dw, dh, 4, destinationDeep, 0, false);
                twinDestination.bytes = fastDestination.bytes;

                // Two right triangles whose rows grow by one pixel each, one
                // growing to the right from column shift, one to the left;
                // their source positions reach 3 to 5 pixels past the source.
                TShardList fastList(0), twinList(0);
                const float x0 = float(shift) + 0.5f;
                const TShardVertex grow[3] = {{x0, 0.5f, -3.25f, -2.5f},
                                              {x0, 41.5f, -2.0f, 19.75f},
                                              {x0 + 41.0f, 41.5f, 27.5f, 21.0f}};
                const TShardVertex shrink[3] = {{x0 + 44.0f, 2.5f, 26.0f, -3.0f},
                                                {x0 + 3.0f, 44.5f, -4.0f, 19.0f},
                                                {x0 + 44.0f, 44.5f, 25.0f, 21.5f}};
                for (TShardList* list : {&fastList, &twinList}) {
                    list->Add(new TShard(grow[0], grow[1], grow[2], 0));
                    list->Add(new TShard(shrink[0], shrink[1], shrink[2], 0));
                }
                std::optional<Deform::TSmoothShardRenderer> smoothRenderer;
                std::optional<Deform::TShardRenderer> plainRenderer;
                Deform::TShardRenderer& fast =
                    smooth ? static_cast<Deform::TShardRenderer&>(smoothRenderer.emplace(
                                 *source.raster, *fastDestination.raster, c.accumulate, kernels))
                           : plainRenderer.emplace(*source.raster, *fastDestination.raster,
                                                   c.accumulate);
                ShardTwin::ReferenceRenderer twin(*source.raster, *twinDestination.raster,
                                                  c.accumulate, smooth);
                fast.RenderRange(fastList, 0, 2, nullptr, 1, -1);
                twin.RenderRange(twinList, 0, 2, nullptr, 1, -1);
                const std::vector<uint8_t>& got = fastDestination.bytes;
                const std::vector<uint8_t>& want = twinDestination.bytes;
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(int(got[i]), int(want[i])) << "destination byte " << i;
            }
        }
    }
}

// The warp as the command lays it out, on a frame large enough that every
// fast loop runs in its interior, both depths, plain and smooth.
TEST_P(RendererTwinModes, PresetWarpsOfAFrameMatchBitForBit)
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
                Buffer twinDestination(dw, dh, 4, deep, 0, false);
                TShardList list(0);
                d->BuildShards(*source.raster, *twinDestination.raster, list, smooth, 1);
                ShardTwin::ReferenceRenderer twin(*source.raster, *twinDestination.raster, false,
                                                  smooth);
                twin.Render(list, nullptr);

                // The rendering entry itself with the processor's vector
                // code; what it does, with the smooth renderer given the
                // scalar table, otherwise.  On one thread, and on several.
                for (int32_t threads : {1, 4}) {
                    SCOPED_TRACE(::testing::Message() << threads << " threads");
                    Buffer fastDestination(dw, dh, 4, deep, 0, false);
                    if (&kernels == &Deform::TSpanKernels::Detected() || !smooth) {
                        d->RenderShards(*source.raster, *fastDestination.raster, smooth, 1, nullptr,
                                        threads);
                    } else {
                        TShardList fastList(0);
                        d->BuildShards(*source.raster, *fastDestination.raster, fastList, smooth,
                                       1);
                        Deform::TSmoothShardRenderer renderer(
                            *source.raster, *fastDestination.raster, false, kernels);
                        renderer.SetThreads(threads);
                        renderer.Render(fastList, nullptr);
                    }
                    ASSERT_TRUE(fastDestination.bytes == twinDestination.bytes);
                    EXPECT_NE(
                        std::count(fastDestination.bytes.begin(), fastDestination.bytes.end(), 0),
                        ptrdiff_t(fastDestination.bytes.size()));
                }
            }
        }
    }
}

}  // namespace
