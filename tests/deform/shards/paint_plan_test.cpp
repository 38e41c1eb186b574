// What a renderer's fast paths depend on: the operations the object's class
// replaces, not the class's name.  A class that replaces nothing of the
// pixel work keeps the inlined span loops and the banded painting; one that
// replaces a pixel operation gets that operation called.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deform/raster/raster.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/shard_renderer.h"
#include "deform/shards/smooth_shard_renderer.h"

namespace {

using Deform::TRaster;
using Deform::TShardList;
using Deform::TShardRenderer;
using Deform::TSmoothShardRenderer;

// Each renderer class below shows the plan its object would paint with.
template <class Base>
class TShowsPlan : public Base {
public:
    using Base::Base;
    using typename Base::TPaintPlan;
    // Base is a template parameter, so PlanPaint has to be looked up through this->. The plan
    // comes back by value.
    TPaintPlan Plan() const { return this->PlanPaint(); }
};

// The override hands straight on to Base, so what is tested is the mere fact of overriding. The
// cases expect the same plan as with no override.
template <class Base>
class TReplacesPrepare : public TShowsPlan<Base> {
public:
    using TShowsPlan<Base>::TShowsPlan;
    void Prepare(TShardList& list) override { Base::Prepare(list); }
};

// Replacing PlotPixel must clear ownPlotter and bands, even though this override plots just as
// Base does.
template <class Base>
class TReplacesPlotPixel : public TShowsPlan<Base> {
public:
    using TShowsPlan<Base>::TShowsPlan;
    void PlotPixel(int32_t x, int32_t y, const TShardVertex& s, int32_t level,
                   int32_t reserved) override
    {
        Base::PlotPixel(x, y, s, level, reserved);
    }
};

// ownPlotter stays true here, since PlotPixel is untouched, yet bands must go false.
template <class Base>
class TReplacesFillSpan : public TShowsPlan<Base> {
public:
    using TShowsPlan<Base>::TShowsPlan;
    void FillSpan(int32_t row, TEdgeWalker& left, TEdgeWalker& right) override
    {
        Base::FillSpan(row, left, right);
    }
};

// Tied to the smooth renderer, the one the cases replace DetailLevel on. It must clear
// ownDetailLevel and bands and leave ownPlotter set.
class TReplacesDetailLevel : public TShowsPlan<TSmoothShardRenderer> {
public:
    using TShowsPlan<TSmoothShardRenderer>::TShowsPlan;
    int32_t DetailLevel(const TShardVertex& span, const TShardVertex& left,
                        const TShardVertex& right) override
    {
        return TSmoothShardRenderer::DetailLevel(span, left, right);
    }
};

// A class two steps away from the library's that replaces nothing.
class TGrandchild : public TReplacesPrepare<TShardRenderer> {
public:
    using TReplacesPrepare<TShardRenderer>::TReplacesPrepare;
};

using TPlan = TShowsPlan<TShardRenderer>::TPaintPlan;

struct TPlanCase {
    std::string what;
    std::function<TPlan(TRaster&, TRaster&)> plan;
    bool ownPlotter, ownDetailLevel, bands;
};

template <class R>
std::function<TPlan(TRaster&, TRaster&)> PlanOf()
{
    // The renderer is a temporary that is gone once the call returns, so the plan has to be a
    // copy. The plan type of R must convert to TPlan, the plain renderer's, or this does not
    // compile.
    return [](TRaster& s, TRaster& d) { return R(s, d, false).Plan(); };
}

TEST(PaintPlan, FollowsWhatTheClassReplaces)
{
    // The flags stand in the order ownPlotter, ownDetailLevel, bands. Plain rows expect
    // ownDetailLevel false even with nothing replaced and can still expect bands, so that flag
    // alone does not rule banding out.
    const std::vector<TPlanCase> cases = {
        {"plain, nothing replaced", PlanOf<TShowsPlan<TShardRenderer>>(), true, false, true},
        {"plain, Prepare replaced", PlanOf<TReplacesPrepare<TShardRenderer>>(), true, false, true},
        {"plain, two classes down", PlanOf<TGrandchild>(), true, false, true},
        {"plain, PlotPixel replaced", PlanOf<TReplacesPlotPixel<TShardRenderer>>(), false, false,
         false},
        {"plain, FillSpan replaced", PlanOf<TReplacesFillSpan<TShardRenderer>>(), true, false,
         false},
        {"smooth, nothing replaced", PlanOf<TShowsPlan<TSmoothShardRenderer>>(), true, true, true},
        {"smooth, Prepare replaced", PlanOf<TReplacesPrepare<TSmoothShardRenderer>>(), true, true,
         true},
        {"smooth, PlotPixel replaced", PlanOf<TReplacesPlotPixel<TSmoothShardRenderer>>(), false,
         true, false},
        {"smooth, FillSpan replaced", PlanOf<TReplacesFillSpan<TSmoothShardRenderer>>(), true, true,
         false},
        {"smooth, DetailLevel replaced", PlanOf<TReplacesDetailLevel>(), true, false, false},
    };
    // Two separate buffers, each of 16 rows of 64 bytes. If they overlapped, bands would be false
    // whatever the class replaces.
    std::vector<uint8_t> a(16 * 16 * 4), b(16 * 16 * 4);
    TRaster source(16, 16, 4, 64, a.data(), false, false);
    TRaster destination(16, 16, 4, 64, b.data(), false, false);
    for (const TPlanCase& c : cases) {
        const TPlan p = c.plan(source, destination);
        EXPECT_EQ(p.ownPlotter, c.ownPlotter) << c.what;
        EXPECT_EQ(p.ownDetailLevel, c.ownDetailLevel) << c.what;
        EXPECT_EQ(p.bands, c.bands) << c.what;
        EXPECT_TRUE(p.directRasters) << c.what;
        EXPECT_FALSE(p.active) << c.what;
    }
}

TEST(PaintPlan, RastersThatShareMemoryAreNotPaintedInBands)
{
    std::vector<uint8_t> a(32 * 16 * 4);
    TRaster whole(32, 16, 4, 128, a.data(), false, false);
    // Starts 16 pixels of 4 bytes into the row. Left rows use bytes 0 to 63 of each 128 and right
    // rows 64 to 127, so no pixel is shared, but the address ranges overlap and the plan must not
    // call them disjoint.
    TRaster rightHalf(16, 16, 4, 128, a.data() + 64, false, false);
    TRaster leftHalf(16, 16, 4, 128, a.data(), false, false);
    struct {
        const char* what;
        TRaster& source;
        TRaster& destination;
        bool disjoint;
    } const cases[] = {
        {"the same raster", whole, whole, false},
        {"interleaved rows", leftHalf, rightHalf, false},
        {"one inside the other", whole, rightHalf, false},
    };
    for (const auto& c : cases) {
        const auto p = TShowsPlan<TShardRenderer>(c.source, c.destination, false).Plan();
        EXPECT_EQ(p.disjointRasters, c.disjoint) << c.what;
        // TShowsPlan replaces nothing, so it is the shared memory that has to turn bands off here.
        EXPECT_FALSE(p.bands) << c.what;
    }
}

}  // namespace
