// Subdivision deformer: construction, flatness tests, halving and shards.
#include "deform/shards/subdiv_deform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "deform/deformers/deform.h"
#include "deform/shards/shard.h"
#include "deform/shards/shard_list.h"
#include "support/deform_matchers.h"

namespace {

using Deform::TDeform;
using Deform::TShardList;
using Deform::TSubdivDeform;
using deform_test::Bits;
using deform_test::ExpectVertex;

void ExpectSameVertex(const TShardVertex& a, const TShardVertex& b)
{
    ExpectVertex(a, b.x, b.y, b.sx, b.sy);
}

std::vector<const TShard*> Shards(const TShardList& list)
{
    std::vector<const TShard*> out;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        out.push_back(list.GetShard(i));
    }
    return out;
}

// The summed source areas of the list's triangles, in double.
double SourceArea(const TShardList& list)
{
    double area = 0;
    for (const TShard* s : Shards(list)) {
        const TShardVertex* v = s->vertices;
        area += std::fabs((double(v[1].sx) - v[0].sx) * (double(v[2].sy) - v[0].sy) -
                          (double(v[2].sx) - v[0].sx) * (double(v[1].sy) - v[0].sy)) /
                2;
    }
    return area;
}

TEST(SubdivDeformTest, UndeformedTwoByTwoEmitsTwoShards)
{
    TSubdivDeform sub(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
    TShardList list(0);
    sub.Subdivide(list, 0, 0);
    ASSERT_EQ(list.GetCount(), 2);

    const TShard& upper = *list.GetShard(0);
    ExpectVertex(upper.vertices[0], 0, 0, 0, 0);
    ExpectVertex(upper.vertices[1], 100, 0, 100, 0);
    ExpectVertex(upper.vertices[2], 100, 50, 100, 50);
    EXPECT_EQ(upper.borderEdges, ShardBorderRight | ShardBorderTop);  // 6
    EXPECT_EQ(upper.corner, 1);

    const TShard& lower = *list.GetShard(1);
    ExpectVertex(lower.vertices[0], 0, 0, 0, 0);
    ExpectVertex(lower.vertices[1], 100, 50, 100, 50);
    ExpectVertex(lower.vertices[2], 0, 50, 0, 50);
    EXPECT_EQ(lower.borderEdges, ShardBorderLeft | ShardBorderBottom);  // 9
    EXPECT_EQ(lower.corner, 2);

    for (const TShard* s : {&upper, &lower}) {
        EXPECT_TRUE(s->frontFacing);
        EXPECT_EQ(s->foldEdge, -1);
    }
    EXPECT_TRUE(sub.flatU);
    EXPECT_TRUE(sub.flatV);
}

TEST(SubdivDeformTest, EveryUndeformedNetIsFlatAtOnce)
{
    struct Case {
        int columns, rows;
    };
    // Evenly laid out nets of every size: the float thirds and halves of
    // the layout stay far within the tolerance.
    const Case cases[] = {{2, 2}, {3, 3}, {4, 4}, {4, 2}, {2, 4}, {3, 4}, {4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.columns << " x " << c.rows);
        TSubdivDeform sub(TDeform(TRect(10, 20, 110, 70), c.columns, c.rows), false);
        TShardList list(0);
        sub.Subdivide(list, 0, 0);
        ASSERT_EQ(list.GetCount(), 2);
        ExpectVertex(list.GetShard(0)->vertices[0], 10, 20, 10, 20);
        ExpectVertex(list.GetShard(0)->vertices[2], 110, 70, 110, 70);
        ExpectVertex(list.GetShard(1)->vertices[2], 10, 70, 10, 70);
    }
}

// A 4 x 4 net over (0, 0, 90, 60) with its four inner points pulled out of
// line, so neither direction is flat.
TDeform BulgedNet()
{
    TDeform d(TRect(0, 0, 90, 60), 4, 4);
    d.points[1][1] = d.points[1][1] + TPoint(-6, -4);
    d.points[1][2] = d.points[1][2] + TPoint(6, -4);
    d.points[2][1] = d.points[2][1] + TPoint(-6, 4);
    d.points[2][2] = d.points[2][2] + TPoint(6, 4);
    return d;
}

TEST(SubdivDeformTest, FirstCutIsAlongVAndUpperHalfComesFirst)
{
    TSubdivDeform sub(BulgedNet(), false);
    TShardList list(0);
    sub.Subdivide(list, 0, 0);
    ASSERT_GT(list.GetCount(), 2);

    // The root is cut at v = 0.5 (sy = 30): every shard lies on one side,
    // and all shards of the upper half precede those of the lower half.
    // Within the upper half the next cut is along u (sx = 45): its left
    // quarter comes first.
    bool seenLower = false;
    int upperCount = 0;
    for (const TShard* s : Shards(list)) {
        float minSy = s->vertices[0].sy, maxSy = s->vertices[0].sy;
        for (const TShardVertex& v : s->vertices) {
            minSy = std::fmin(minSy, v.sy);
            maxSy = std::fmax(maxSy, v.sy);
        }
        bool upper = maxSy <= 30;
        ASSERT_TRUE(upper || minSy >= 30) << "shard crosses the first cut";
        if (upper) {
            ASSERT_FALSE(seenLower) << "an upper shard after a lower one";
            ++upperCount;
        } else {
            seenLower = true;
        }
    }
    EXPECT_TRUE(seenLower);
    ASSERT_GT(upperCount, 0);
    const TShard& firstShard = *list.GetShard(0);
    for (const TShardVertex& v : firstShard.vertices) {
        EXPECT_LE(v.sx, 45);
    }
}

TEST(SubdivDeformTest, ShardsTileTheSourceRectangle)
{
    // However the patch is cut, the pieces' source rectangles tile rect:
    // each piece gives two triangles of half its area.
    TSubdivDeform sub(BulgedNet(), false);
    TShardList list(0);
    sub.Subdivide(list, 0, 0);
    EXPECT_NEAR(SourceArea(list), 90.0 * 60.0, 1e-6);
    EXPECT_EQ(list.GetCount() % 2, 0);
}

TEST(SubdivDeformTest, SplitCorners)
{
    struct Case {
        int direction;
        // The cut vertex pair: first's corners[a], [b] become second's [c], [d].
        int a, b, c, d;
        TShardVertex cutA, cutB;
    };
    const Case cases[] = {
        // Along u: the left piece ends at x = 50, the right piece starts there.
        {0, 2, 3, 0, 1, {50, 0, 50, 0}, {50, 50, 50, 50}},
        // Along v: the upper piece ends at y = 25, the lower one starts there.
        {1, 1, 3, 0, 2, {0, 25, 0, 25}, {100, 25, 100, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "direction " << c.direction);
        TSubdivDeform parent(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
        parent.topStraight = parent.leftStraight = parent.bottomStraight = parent.rightStraight =
            parent.flatU = parent.flatV = true;
        TSubdivDeform* first = nullptr;
        TSubdivDeform* second = nullptr;
        parent.Split(c.direction, first, second, 0.5f);
        std::unique_ptr<TSubdivDeform> firstOwner(first), secondOwner(second);

        ExpectSameVertex(first->corners[c.a], c.cutA);
        ExpectSameVertex(first->corners[c.b], c.cutB);
        ExpectSameVertex(second->corners[c.c], c.cutA);
        ExpectSameVertex(second->corners[c.d], c.cutB);
        // The corners away from the cut are the parent's.
        ExpectSameVertex(first->corners[0], parent.corners[0]);
        ExpectSameVertex(second->corners[3], parent.corners[3]);

        // Only the flags of the two cut edges are cleared.
        if (c.direction == 0) {
            EXPECT_FALSE(first->rightStraight);
            EXPECT_FALSE(second->leftStraight);
            EXPECT_TRUE(first->leftStraight && second->rightStraight);
        } else {
            EXPECT_FALSE(first->bottomStraight);
            EXPECT_FALSE(second->topStraight);
            EXPECT_TRUE(first->topStraight && second->bottomStraight);
        }
        EXPECT_TRUE(first->flatU && first->flatV && second->flatU && second->flatV);
        EXPECT_EQ(first->rect, parent.rect);
        EXPECT_EQ(Bits(second->tolerance), Bits(parent.tolerance));
    }
}

TEST(SubdivDeformTest, SplitCutsEveryLineByDeCasteljau)
{
    // Top row (0, 0), (30, -30), (60, -30), (90, 0): at t = 0.5 the halves
    // meet at the curve's peak (45, -22.5).
    TDeform d(TRect(0, 0, 90, 60), 4, 2);
    d.points[0][1] = TPoint(30, -30);
    d.points[0][2] = TPoint(60, -30);
    TSubdivDeform parent(d, false);
    TSubdivDeform* first = nullptr;
    TSubdivDeform* second = nullptr;
    parent.Split(0, first, second, 0.5f);
    std::unique_ptr<TSubdivDeform> firstOwner(first), secondOwner(second);

    const TPoint left[4] = {{0, 0}, {15, -15}, {30, -22.5f}, {45, -22.5f}};
    const TPoint right[4] = {{45, -22.5f}, {60, -22.5f}, {75, -15}, {90, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(first->points[0][k].x, left[k].x) << k;
        EXPECT_EQ(first->points[0][k].y, left[k].y) << k;
        EXPECT_EQ(second->points[0][k].x, right[k].x) << k;
        EXPECT_EQ(second->points[0][k].y, right[k].y) << k;
    }
    // The top edge is not known to be straight: the cut corner is the
    // curve point, with the interpolated source position.
    ExpectVertex(first->corners[2], 45, -22.5f, 45, 0);
    ExpectVertex(first->corners[3], 45, 60, 45, 60);
}

TEST(SubdivDeformTest, StraightEdgeProjectsTheCutPointOntoIt)
{
    TSubdivDeform sub(TDeform(TRect(0, 0, 100, 50), 4, 2), false);
    struct Case {
        bool straight;
        float y;  // expected destination y
    };
    const Case cases[] = {{true, 0.0f}, {false, 0.01f}};
    for (const Case& c : cases) {
        TShardVertex corner = {50, 0.01f, -7, -7};
        sub.SetCornerSource(0.5f, c.straight, corner, 0, 2);
        ExpectVertex(corner, 50, c.y, 50, 0);
    }
    // A cut on a left edge from (0, 0) to (0, 50) interpolates sy.
    TShardVertex corner = {0.02f, 10, -7, -7};
    sub.SetCornerSource(0.25f, true, corner, 0, 1);
    ExpectVertex(corner, 0, 10, 0, 12.5f);
}

TEST(SubdivDeformTest, IsLineFlat)
{
    struct Case {
        const char* what;
        TPoint p[4];
        bool flat;
    };
    const float nan = std::nanf("");
    // Row 0 of a 4-column net with tolerance 0.125.
    const Case cases[] = {
        {"even straight line", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, true},
        {"inner point exactly one tolerance off", {{0, 0}, {10, 0.125f}, {20, 0}, {30, 0}}, true},
        {"inner point beyond the tolerance", {{0, 0}, {10, 0.25f}, {20, 0}, {30, 0}}, false},
        {"straight but unevenly spaced", {{0, 0}, {10, 0}, {15, 0}, {30, 0}}, false},
        {"end points coincide", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, true},
        {"NaN never exceeds", {{0, 0}, {nan, nan}, {20, 0}, {30, 0}}, true},
    };
    for (const Case& c : cases) {
        TDeform d(TRect(0, 0, 30, 10), 4, 2);
        for (int k = 0; k < 4; ++k) {
            d.points[0][k] = c.p[k];
        }
        TSubdivDeform sub(d, false);
        EXPECT_EQ(sub.IsLineFlat(0, 0), c.flat) << c.what;
    }

    // A line of two points is flat however its points lie.
    TDeform d(TRect(0, 0, 30, 10), 2, 2);
    d.points[0][1] = TPoint(1000, -333);
    TSubdivDeform sub(d, false);
    EXPECT_TRUE(sub.IsLineFlat(0, 0));
    EXPECT_TRUE(sub.IsLineFlat(1, 1));
}

TEST(SubdivDeformTest, LinesDisagree)
{
    struct Case {
        const char* what;
        // points[1][0] and points[1][1] of a 2 x 2 net over (0, 0, 100, 50)
        TPoint bottomLeft, bottomRight;
        bool disagree;
    };
    const Case cases[] = {
        {"rectangle", {0, 50}, {100, 50}, false},
        {"parallelogram", {20, 50}, {120, 50}, false},
        {"widths differ by exactly 2 * tolerance", {0, 50}, {100.25f, 50}, false},
        {"widths differ by more", {0, 50}, {100.5f, 50}, true},
        {"sides differ in length", {0, 50}, {100, 70}, true},
        {"trapezoid", {0, 50}, {150, 50}, true},
    };
    for (const Case& c : cases) {
        TDeform d(TRect(0, 0, 100, 50), 2, 2);
        d.points[1][0] = c.bottomLeft;
        d.points[1][1] = c.bottomRight;
        TSubdivDeform sub(d, false);
        EXPECT_EQ(sub.LinesDisagree(0), c.disagree) << c.what;
    }
}

TEST(SubdivDeformTest, UpdateFlatnessKeepsKnownStraightEdges)
{
    // A curved top row that is already known to be straight is not tested
    // again; the rows then disagree, so the piece is not flat along u.
    TDeform d(TRect(0, 0, 90, 60), 4, 2);
    d.points[0][1] = TPoint(30, -30);
    d.points[0][2] = TPoint(60, -30);
    TSubdivDeform sub(d, false);
    sub.topStraight = true;
    sub.UpdateFlatness(0);
    EXPECT_TRUE(sub.topStraight);
    EXPECT_TRUE(sub.bottomStraight);
    EXPECT_FALSE(sub.flatU);

    TSubdivDeform fresh(d, false);
    fresh.UpdateFlatness(0);
    EXPECT_FALSE(fresh.topStraight);
    EXPECT_TRUE(fresh.bottomStraight);
    EXPECT_FALSE(fresh.flatU);

    // Two-point lines: the flags are set outright from the agreement of the
    // lines, also back to false.
    TDeform trapezoid(TRect(0, 0, 100, 50), 2, 2);
    trapezoid.points[1][1] = TPoint(150, 50);
    TSubdivDeform two(trapezoid, false);
    two.topStraight = two.bottomStraight = two.flatU = true;
    two.UpdateFlatness(0);
    EXPECT_FALSE(two.topStraight || two.bottomStraight || two.flatU);
}

TEST(SubdivDeformTest, FoldAcrossTheDiagonal)
{
    struct Case {
        const char* what;
        TPoint bottomLeft;  // points[1][0] of a 2 x 2 net over (0, 0, 100, 50)
        int upperFold, lowerFold;
    };
    const Case cases[] = {
        {"unfolded", {0, 50}, -1, -1},
        // The bottom-left corner crosses to the same side of the diagonal
        // as the top-right one: the lower triangle turns over.
        {"folded", {60, 10}, 2, 0},
    };
    for (const Case& c : cases) {
        TDeform d(TRect(0, 0, 100, 50), 2, 2);
        d.points[1][0] = c.bottomLeft;
        TSubdivDeform sub(d, false);
        TShardList list(0);
        sub.EmitShards(list);
        ASSERT_EQ(list.GetCount(), 2);
        EXPECT_EQ(list.GetShard(0)->foldEdge, c.upperFold) << c.what;
        EXPECT_EQ(list.GetShard(1)->foldEdge, c.lowerFold) << c.what;
        EXPECT_EQ(list.GetShard(0)->frontFacing != list.GetShard(1)->frontFacing, c.upperFold != -1)
            << c.what;
    }
}

TEST(SubdivDeformTest, InnerPiecesHaveNoBorderBits)
{
    // Cut an undeformed net into quarters by hand: only edges whose source
    // coordinate equals an edge of rect are border edges.
    TSubdivDeform root(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
    TSubdivDeform *left = nullptr, *right = nullptr;
    root.Split(0, left, right, 0.5f);
    std::unique_ptr<TSubdivDeform> l(left), r(right);
    TShardList list(0);
    left->EmitShards(list);   // upper: top only; lower: left and bottom
    right->EmitShards(list);  // upper: right and top; lower: bottom only
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetShard(0)->borderEdges, ShardBorderTop);
    EXPECT_EQ(list.GetShard(1)->borderEdges, ShardBorderLeft | ShardBorderBottom);
    EXPECT_EQ(list.GetShard(2)->borderEdges, ShardBorderRight | ShardBorderTop);
    EXPECT_EQ(list.GetShard(3)->borderEdges, ShardBorderBottom);
}

TEST(SubdivDeformTest, ConstructionWithAndWithoutSnap)
{
    // A 2 x 2 net over (10, 20, 110, 70) whose deformed bounds start at
    // (-3.5, 7.2): snapping moves rect to the origin and the control points
    // by (+4, -7).
    TDeform d(TRect(10, 20, 110, 70), 2, 2);
    d.points[0][0] = TPoint(-3.5f, 7.2f);

    TSubdivDeform snapped(d, true);
    EXPECT_EQ(snapped.rect, TRect(0, 0, 100, 50));
    ExpectVertex(snapped.corners[0], 0.5f, 7.2f - 7.0f, 0, 0);
    ExpectVertex(snapped.corners[1], 14, 63, 0, 50);
    ExpectVertex(snapped.corners[2], 114, 13, 100, 0);
    ExpectVertex(snapped.corners[3], 114, 63, 100, 50);
    EXPECT_EQ(snapped.points[1][1].x, 114);
    EXPECT_EQ(snapped.points[1][1].y, 63);

    TSubdivDeform plain(d, false);
    EXPECT_EQ(plain.rect, TRect(10, 20, 110, 70));
    ExpectVertex(plain.corners[0], -3.5f, 7.2f, 10, 20);
    ExpectVertex(plain.corners[3], 110, 70, 110, 70);

    for (const TSubdivDeform* s : {&snapped, &plain}) {
        EXPECT_FALSE(s->topStraight || s->leftStraight || s->bottomStraight || s->rightStraight ||
                     s->flatU || s->flatV);
        EXPECT_EQ(s->columns, 2);
        EXPECT_EQ(s->rows, 2);
    }

    // A copy keeps the flags and corners.
    snapped.flatU = true;
    snapped.rightStraight = true;
    TSubdivDeform copy(snapped);
    EXPECT_TRUE(copy.flatU && copy.rightStraight);
    EXPECT_FALSE(copy.flatV);
    ExpectSameVertex(copy.corners[1], snapped.corners[1]);
}

TEST(SubdivDeformTest, ZeroToleranceEndsAtTheDepthLimit)
{
    // With tolerance 0 the float noise of the halving keeps pieces from
    // ever being flat; the depth limit ends the recursion with a bounded
    // number of shards that still tile the source.
    TDeform d = BulgedNet();
    d.SetTolerance(0);
    TSubdivDeform sub(d, false);
    TShardList list(0);
    sub.Subdivide(list, 0, 0);
    const int64_t most = int64_t(2) << TSubdivDeform::MaxSubdivideDepth;
    EXPECT_GT(list.GetCount(), 2);
    EXPECT_LE(list.GetCount(), most);
    EXPECT_NEAR(SourceArea(list), 90.0 * 60.0, 1e-3);
}

// With a view, a piece that lies wholly outside it or has shrunk to a
// speck is emitted as it is; everything else is cut as without a view.
TEST(SubdivDeformTest, ViewStopsCuttingOutsideAndAtSpecks)
{
    struct Case {
        const char* what;
        float tolerance;
        float scale;  // destination geometry times this
        TRect view;
        bool sameAsWithoutView;
        int32_t shards;  // when not the same
    };
    const Case cases[] = {
        {"covering the patch", 0.125f, 1, TRect(0, 0, 90, 60), true, 0},
        {"covering the patch, tolerance 0", 0, 1, TRect(-10, -10, 100, 70), true, 0},
        {"far to the right, tolerance 0", 0, 1, TRect(1000, 0, 1010, 60), false, 2},
        {"just beyond the margin", 0, 1, TRect(-20, -20, -10.5f, -10.5f), false, 2},
        {"patch scaled to a point, tolerance 0", 0, 0, TRect(-5, -5, 5, 5), false, 2},
    };
    for (const Case& c : cases) {
        TDeform d = BulgedNet();
        d.SetTolerance(c.tolerance);
        TSubdivDeform plain(d, false), viewed(d, false);
        plain.ScaleBy(TPoint(1, 1), c.scale);
        viewed.ScaleBy(TPoint(1, 1), c.scale);
        TShardList all(0), seen(0);
        plain.Subdivide(all, 0, 0);
        viewed.Subdivide(seen, 0, 0, c.view);
        if (!c.sameAsWithoutView) {
            EXPECT_EQ(seen.GetCount(), c.shards) << c.what;
            EXPECT_NEAR(SourceArea(seen), 90.0 * 60.0, 1e-3) << c.what;
            continue;
        }
        ASSERT_EQ(seen.GetCount(), all.GetCount()) << c.what;
        for (int32_t i = 0; i < all.GetCount(); ++i)
            for (int k = 0; k < 3; ++k)
                ExpectSameVertex(seen.GetShard(i)->vertices[k], all.GetShard(i)->vertices[k]);
    }
}

// A view over part of the patch: the pieces that reach it are cut exactly
// as without a view, in the same order; the others are fewer.
TEST(SubdivDeformTest, ViewKeepsThePiecesThatReachIt)
{
    TDeform d = BulgedNet();
    d.SetTolerance(0.01f);
    TSubdivDeform plain(d, false), viewed(d, false);
    TShardList all(0), seen(0);
    plain.Subdivide(all, 0, 0);
    const TRect view(0, 0, 20, 15);
    viewed.Subdivide(seen, 0, 0, view);
    EXPECT_LT(seen.GetCount(), all.GetCount() / 2);
    // Shards that touch the view (by their destination box) appear in both
    // lists, in the same order.
    auto touches = [&](const TShard& s) {
        TRect box(TPoint(s.vertices[0].x, s.vertices[0].y),
                  TPoint(s.vertices[1].x, s.vertices[1].y));
        box.Include(TPoint(s.vertices[2].x, s.vertices[2].y));
        return box.right >= view.left && box.left <= view.right && box.bottom >= view.top &&
               box.top <= view.bottom;
    };
    std::vector<const TShard*> a, b;
    for (const TShard* s : Shards(all))
        if (touches(*s)) a.push_back(s);
    for (const TShard* s : Shards(seen))
        if (touches(*s)) b.push_back(s);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 2u);
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k) ExpectSameVertex(a[i]->vertices[k], b[i]->vertices[k]);
}

}  // namespace
