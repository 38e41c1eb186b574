// Nets found by fuzzing that once bought seconds to minutes of work for a
// destination of a few pixels: a 4 x 3 net with a point near the float
// limit, rendered into an empty destination (and, the same net, into a
// 40 x 40 one, where hundreds of its shards start a billion rows up), and
// a 4 x 2 net reaching 2.4e34 pixels down through a 24 x 4 destination.
// Each was cut to the depth limit everywhere (2^17 shards, appended 200
// slots at a time).  Now only the pieces that can reach the destination
// are cut, and no deeper than a small destination allows, so the shard
// count stays small; and the render must still end, touch nothing outside
// the destination and leave the source alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "deform/deformers/deform.h"
#include "deform/raster/raster.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/subdiv_deform.h"

namespace {

struct HostileCase {
    const char* name;
    int32_t columns, rows;
    TRect rect;
    float tolerance;
    std::vector<TPoint> points;  // row by row
    int32_t sourceWidth, sourceHeight;
    int32_t destinationWidth, destinationHeight;
    bool smooth;
    float amount;
    int32_t mostShards;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kCases[] = {
    {"point near the float limit, empty destination",
     4,
     3,
     TRect(-0.875f, -6, -1.125f, 41),
     3.1362278e+36f,
     {TPoint(-2.00718579e+38f, -1.2622889e+09f), TPoint(0, 0), TPoint(0, 0), TPoint(0, 0),
      TPoint(0, 0), TPoint(0, 0), TPoint(0, 0), TPoint(0, 0), TPoint(-0.875f, 41),
      TPoint(-0.958333313f, 41), TPoint(-1.04166663f, 41), TPoint(-1.125f, 41)},
     1,
     1,
     0,
     0,
     false,
     1,
     2 << Deform::TSubdivDeform::MinViewDepth},
    {"net far taller than a small destination",
     4,
     2,
     TRect(0.125f, -5.70198523e-29f, -0.125f, 1.94254209e+34f),
     4.60639578e+32f,
     {TPoint(0.125f, -5.70198523e-29f), TPoint(0.0416666642f, 5.02775606e+33f),
      TPoint(-0.0416666716f, -5.02775606e+33f), TPoint(-0.125f, -5.70198523e-29f),
      TPoint(0.125f, 1.94254209e+34f), TPoint(0.0416666642f, 2.44531757e+34f),
      TPoint(-0.0416666716f, 1.43976648e+34f), TPoint(-0.125f, 1.94254209e+34f)},
     8,
     1,
     24,
     4,
     true,
     0,
     2 << Deform::TSubdivDeform::MinViewDepth},
    {"point near the float limit, small destination",
     4,
     3,
     TRect(-0.875f, -6, -1.125f, 41),
     3.1362278e+36f,
     {TPoint(-2.00718579e+38f, -1.2622889e+09f), TPoint(0, 0), TPoint(0, 0), TPoint(0, 0),
      TPoint(0, 0), TPoint(0, 0), TPoint(0, 0), TPoint(0, 0), TPoint(-0.875f, 41),
      TPoint(-0.958333313f, 41), TPoint(-1.04166663f, 41), TPoint(-1.125f, 41)},
     1,
     1,
     40,
     40,
     false,
     1,
     2 << Deform::TSubdivDeform::MinViewDepth},
};

class HostileGeometryCost : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileGeometryCost, FewShardsAndTheRenderStaysInside)
{
    const HostileCase& c = GetParam();
    Deform::TDeform deform(c.rect, c.columns, c.rows);
    for (int32_t r = 0; r < c.rows; ++r)
        for (int32_t k = 0; k < c.columns; ++k)
            deform.SetPoint(k, r, c.points[size_t(r * c.columns + k)]);
    deform.SetTolerance(c.tolerance);

    // Guard bytes after every row and after the last one.
    constexpr int32_t kPad = 5;
    constexpr uint8_t kGuard = 0xA5;
    const int32_t sourceStride = c.sourceWidth * 4 + kPad;
    std::vector<uint8_t> sourcePixels(size_t(sourceStride * c.sourceHeight) + 1);
    for (size_t i = 0; i < sourcePixels.size(); ++i) sourcePixels[i] = uint8_t(i * 37 + 11);
    const std::vector<uint8_t> sourceBefore = sourcePixels;
    const int32_t destinationStride = c.destinationWidth * 4 + kPad;
    std::vector<uint8_t> destinationPixels(size_t(destinationStride * c.destinationHeight) + 1,
                                           kGuard);
    Deform::TRaster source(c.sourceWidth, c.sourceHeight, 4, sourceStride, sourcePixels.data(),
                           false, false);
    Deform::TRaster destination(c.destinationWidth, c.destinationHeight, 4, destinationStride,
                                destinationPixels.data(), false, false);

    Deform::TShardList list(0);
    deform.BuildShards(source, destination, list, c.smooth, c.amount);
    EXPECT_LE(list.GetCount(), c.mostShards);

    deform.RenderShards(source, destination, c.smooth, c.amount, nullptr);
    EXPECT_EQ(sourcePixels, sourceBefore);
    for (size_t i = 0; i < destinationPixels.size(); ++i) {
        const bool pixel = i / size_t(destinationStride) < size_t(c.destinationHeight) &&
                           i % size_t(destinationStride) < size_t(c.destinationWidth * 4);
        if (!pixel) {
            ASSERT_EQ(destinationPixels[i], kGuard) << "byte " << i;
        }
    }
}

std::string CaseName(const ::testing::TestParamInfo<HostileCase>& info)
{
    const char* const names[] = {"PointNearFloatLimit", "NetFarTallerThanDestination",
                                 "PointNearFloatLimitSmallDestination"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(FoundByFuzzing, HostileGeometryCost, ::testing::ValuesIn(kCases),
                         CaseName);

// A 2 x 4 net whose points span the whole float range, found by fuzzing:
// every piece's control box kept holding the query point, so the inverse
// search walked a tree 65 levels deep (over a minute under the sanitizers).
// It has a budget of cuts now and ends, either finding a parameter pair or
// falling back to the borders.
TEST(HostileGeometryQueries, InverseSearchOfAnOverflowingNetEnds)
{
    Deform::TDeform deform(
        TRect(3.58182257e-39f, 1.57816078e+31f, 2.26673269e+38f, 1.57816078e+31f), 2, 4);
    const TPoint points[8] = {
        TPoint(3.58182257e-39f, 1.57816078e+31f), TPoint(1.38797349e+22f, -2.26673248e+38f),
        TPoint(3.58182257e-39f, 1.57816078e+31f), TPoint(3.02231025e+38f, -2.26673248e+38f),
        TPoint(3.58182257e-39f, 1.57816078e+31f), TPoint(3.02231025e+38f, 2.26673289e+38f),
        TPoint(3.58182257e-39f, 1.57816078e+31f), TPoint(1.38797349e+22f, 2.26673289e+38f)};
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t k = 0; k < 2; ++k) deform.SetPoint(k, r, points[r * 2 + k]);
    deform.SetTolerance(1e-6f);
    std::unique_ptr<Deform::TSubdivDeform> subdiv(deform.NewSubdivDeform());
    const TPoint p(6.44597294e-44f, 4.14880334e-39f);
    float u = 0, v = 0;
    if (!subdiv->FindParameters(p, u, v)) {
        EXPECT_EQ(u, -1.0f);
        EXPECT_EQ(v, -1.0f);
    }
    float distance = -1;
    (void)subdiv->InverseTransform(p, distance);
    EXPECT_FALSE(distance < 0);
}

}  // namespace
