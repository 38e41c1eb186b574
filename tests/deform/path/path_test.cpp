/*
 * Exercises a path kept as a growing array of vertices, each with an anchor, an in handle, an out
 * handle and a flag. Builder calls append vertices, and one slot past the last vertex stays free
 * as scratch space, which is what sets the capacity figures used here. Neighbouring vertices form
 * cubic Bezier segments, and a position on the path is one float: its whole part picks the
 * segment, its fraction the Bezier parameter. PointAt turns such a parameter into a point, and
 * FindParameter goes the other way by an approximate search. Coordinates are mostly small whole
 * numbers, so results are exact in float and can be compared without a tolerance.
 */
#include "deform/path/path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/deform_matchers.h"

namespace {

using Deform::TPath;
using deform_test::SameBits;
using deform_test::Vertex;

TEST(PathConstruction, StartsEmptyWithTwentySlots)
{
    TPath path;
    EXPECT_EQ(path.GetCount(), 0);
    EXPECT_EQ(path.GetCapacity(), 20);
    EXPECT_FALSE(path.IsClosed());
    EXPECT_EQ(path.GetControlBounds(), EmptyRect);
    EXPECT_EQ(path.FindParameter(TPoint(1, 1)), 0.0f);
}

// The rule is that capacity stays above the count, so slot [count] can always be written. With 19
// vertices slot 19 is still free and 20 is enough; the twentieth vertex takes it, so storage grows
// to 40 at once and not at the next append.
TEST(PathGrowth, GrowsByTwentyWhenTheScratchSlotIsTheLast)
{
    // Vertex count after the call -> capacity.
    struct Step {
        int32_t count, capacity;
    };
    // Counts must ascend: the path is shared by all steps, and each step adds only the vertices
    // still lacking.
    const Step steps[] = {{1, 20}, {19, 20}, {20, 40}, {21, 40}, {39, 40}, {40, 60}, {41, 60}};
    TPath path;
    int32_t added = 0;
    for (const Step& s : steps) {
        while (added < s.count) {
            if (added == 0)
                path.MoveTo(TPoint(0, 0));
            else
                path.LineTo(TPoint(float(added), float(-added)), 2);
            ++added;
        }
        SCOPED_TRACE(::testing::Message() << s.count << " vertices");
        EXPECT_EQ(path.GetCount(), s.count);
        EXPECT_EQ(path.GetCapacity(), s.capacity);
    }
    // Every vertex survived the two reallocations.
    for (int32_t i = 1; i < added; ++i) {
        // The loop begins at 1 because vertex 0 came from MoveTo and carries flag 1, not 2.
        TPathVertex v = Vertex(path, i);
        EXPECT_TRUE(SameBits(v.anchor, TPoint(float(i), float(-i)))) << i;
        EXPECT_EQ(v.flag, 2) << i;
    }
    // Clear keeps the storage.
    path.Clear();
    EXPECT_EQ(path.GetCount(), 0);
    EXPECT_EQ(path.GetCapacity(), 60);
}

TEST(PathBuilding, MoveLineAndCurveFillTheirVertices)
{
    TPath path;
    path.MoveTo(TPoint(1, 2));
    path.LineTo(TPoint(3, 4), 7);
    // The arguments are spread over two vertices: (5, 6) becomes the out handle of vertex 1, while
    // (7, 8) and (9, 10) become the in handle and anchor of vertex 2.
    path.CurveTo(TPoint(5, 6), TPoint(7, 8), TPoint(9, 10), 9);
    ASSERT_EQ(path.GetCount(), 3);

    TPathVertex v0 = Vertex(path, 0);
    EXPECT_TRUE(SameBits(v0.anchor, TPoint(1, 2)));
    EXPECT_TRUE(SameBits(v0.inHandle, TPoint(1, 2)));
    EXPECT_TRUE(SameBits(v0.outHandle, TPoint(1, 2)));
    EXPECT_EQ(v0.flag, 1);  // MoveTo always stores 1

    // CurveTo moved only the previous vertex's out handle.
    TPathVertex v1 = Vertex(path, 1);
    EXPECT_TRUE(SameBits(v1.anchor, TPoint(3, 4)));
    EXPECT_TRUE(SameBits(v1.inHandle, TPoint(3, 4)));
    EXPECT_TRUE(SameBits(v1.outHandle, TPoint(5, 6)));
    EXPECT_EQ(v1.flag, 7);

    TPathVertex v2 = Vertex(path, 2);
    EXPECT_TRUE(SameBits(v2.anchor, TPoint(9, 10)));
    EXPECT_TRUE(SameBits(v2.inHandle, TPoint(7, 8)));
    EXPECT_TRUE(SameBits(v2.outHandle, TPoint(9, 10)));
    EXPECT_EQ(v2.flag, 9);

    // GetVertex returns the output it filled.
    TPathVertex out;
    EXPECT_EQ(&path.GetVertex(out, 1), &out);
}

TEST(PathBuilding, HandleShortcuts)
{
    TPath path;
    path.MoveTo(TPoint(0, 0));
    // Only the new vertex's in handle is given; the out handle of the start stays on its anchor.
    path.CurveToSecondHandle(TPoint(1, 1), TPoint(2, 0), 3);
    // The mirror case: (3, -1) goes to the previous vertex's out handle, and the new in handle
    // falls on the end point.
    path.CurveToFirstHandle(TPoint(3, -1), TPoint(4, 0), 4);
    ASSERT_EQ(path.GetCount(), 3);
    EXPECT_TRUE(SameBits(Vertex(path, 0).outHandle, TPoint(0, 0)));  // on the start
    EXPECT_TRUE(SameBits(Vertex(path, 1).inHandle, TPoint(1, 1)));
    EXPECT_TRUE(SameBits(Vertex(path, 1).outHandle, TPoint(3, -1)));
    EXPECT_TRUE(SameBits(Vertex(path, 2).inHandle, TPoint(4, 0)));  // on the end
    EXPECT_EQ(Vertex(path, 2).flag, 4);
}

// With no previous vertex to take the first handle, the curve has no start. The call then acts
// like MoveTo on the end point: both handles are dropped and the flag is 1, not the 5 passed in.
TEST(PathBuilding, CurveOnAnEmptyPathStartsIt)
{
    {
        TPath path;
        path.CurveTo(TPoint(1, 1), TPoint(2, 2), TPoint(3, 4), 5);
        ASSERT_EQ(path.GetCount(), 1);
        TPathVertex v = Vertex(path, 0);
        EXPECT_TRUE(SameBits(v.anchor, TPoint(3, 4)));
        EXPECT_TRUE(SameBits(v.inHandle, TPoint(3, 4)));
        EXPECT_TRUE(SameBits(v.outHandle, TPoint(3, 4)));
        EXPECT_EQ(v.flag, 1);
    }
    {
        TPath path;
        path.CurveToSecondHandle(TPoint(2, 2), TPoint(3, 4), 5);
        ASSERT_EQ(path.GetCount(), 1);
        EXPECT_TRUE(SameBits(Vertex(path, 0).anchor, TPoint(3, 4)));
    }
}

// The numbers after the index are anchor, in handle and out handle as x, y pairs, then the flag. A
// negative index does nothing, one below the count overwrites, and a larger one appends at the
// count, so no gap can arise.
TEST(PathBuilding, SetVertexOverwritesAppendsOrIgnores)
{
    TPath path;
    path.MoveTo(TPoint(0, 0));
    path.SetVertex(-1, 9, 9, 9, 9, 9, 9, 9);  // ignored
    EXPECT_EQ(path.GetCount(), 1);

    path.SetVertex(0, 1, 2, 3, 4, 5, 6, 7);  // overwrite
    TPathVertex v = Vertex(path, 0);
    EXPECT_TRUE(SameBits(v.anchor, TPoint(1, 2)));
    EXPECT_TRUE(SameBits(v.inHandle, TPoint(3, 4)));
    EXPECT_TRUE(SameBits(v.outHandle, TPoint(5, 6)));
    EXPECT_EQ(v.flag, 7);

    path.SetVertex(5, 10, 11, 12, 13, 14, 15, 16);  // appends at index 1
    ASSERT_EQ(path.GetCount(), 2);
    v = Vertex(path, 1);
    EXPECT_TRUE(SameBits(v.anchor, TPoint(10, 11)));
    EXPECT_TRUE(SameBits(v.outHandle, TPoint(14, 15)));
    EXPECT_EQ(v.flag, 16);

    // Appending through SetVertex grows the array like the other builders.
    for (int32_t i = 2; i < 25; ++i) path.SetVertex(i, float(i), 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(path.GetCount(), 25);
    EXPECT_EQ(path.GetCapacity(), 40);
    EXPECT_EQ(Vertex(path, 24).anchor.x, 24.0f);
}

// SetCurrentPoint puts the anchor and both handles in the slot past the last vertex without
// counting it. CommitVertex then makes that slot a real vertex, so the point has to be set first.
TEST(PathBuilding, SetCurrentPointWritesOnlyTheScratchVertex)
{
    TPath path;
    path.MoveTo(TPoint(0, 0));
    path.SetCurrentPoint(TPoint(5, 5));
    EXPECT_EQ(path.GetCount(), 1);
    path.CommitVertex();
    ASSERT_EQ(path.GetCount(), 2);
    TPathVertex v = Vertex(path, 1);
    EXPECT_TRUE(SameBits(v.anchor, TPoint(5, 5)));
    EXPECT_TRUE(SameBits(v.inHandle, TPoint(5, 5)));
    EXPECT_TRUE(SameBits(v.outHandle, TPoint(5, 5)));
}

TEST(PathBuilding, AddSquare)
{
    TPath path;
    // The second argument is half the side: 5 - 2 = 3 and 5 + 2 = 7. The fifth vertex repeats the
    // first to bring the outline back to its start.
    path.AddSquare(TPoint(5, 5), 2);
    const TPoint anchors[5] = {{3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}};
    ASSERT_EQ(path.GetCount(), 5);
    for (int32_t i = 0; i < 5; ++i) EXPECT_TRUE(SameBits(Vertex(path, i).anchor, anchors[i])) << i;
    EXPECT_EQ(Vertex(path, 0).flag, 1);
    EXPECT_EQ(Vertex(path, 4).flag, 1);
    EXPECT_EQ(path.GetControlBounds(), TRect(3, 3, 7, 7));
}

class PathCopy : public ::testing::Test {
protected:
    static TPath Filled(int32_t n)
    {
        TPath p;
        for (int32_t i = 0; i < n; ++i) {
            if (i == 0)
                p.MoveTo(TPoint(0, 0));
            else
                p.CurveTo(TPoint(float(i), 1), TPoint(float(i), 2), TPoint(float(i), 3), 4);
        }
        return p;
    }
    // A failed ASSERT leaves only this helper, which keeps the loop from reading past the shorter
    // path; the calling test carries on.
    static void ExpectSameVertices(const TPath& a, const TPath& b)
    {
        ASSERT_EQ(a.GetCount(), b.GetCount());
        for (int32_t i = 0; i < a.GetCount(); ++i) {
            TPathVertex va = Vertex(a, i);
            TPathVertex vb = Vertex(b, i);
            EXPECT_TRUE(SameBits(va.anchor, vb.anchor)) << i;
            EXPECT_TRUE(SameBits(va.inHandle, vb.inHandle)) << i;
            EXPECT_TRUE(SameBits(va.outHandle, vb.outHandle)) << i;
            EXPECT_EQ(va.flag, vb.flag) << i;
        }
    }
};

// A copy sizes its storage from the count, as (count / 20 + 1) * 20 in whole numbers: 19 gives 20
// and 20 gives 40. The target's earlier capacity plays no part.
TEST_F(PathCopy, CapacityIsTheNextMultipleOfTwentyAboveTheCount)
{
    struct Case {
        int32_t count, capacity;
    };
    const Case cases[] = {{0, 20}, {1, 20}, {19, 20}, {20, 40}, {39, 40}, {40, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " vertices");
        TPath original = Filled(c.count);
        TPath copy(original);
        EXPECT_EQ(copy.GetCapacity(), c.capacity);
        ExpectSameVertices(copy, original);

        // 45 vertices need 60 slots, so assigning a one-vertex path must bring the capacity down
        // to 20.
        TPath assigned = Filled(45);  // larger storage is replaced
        assigned = original;
        EXPECT_EQ(assigned.GetCapacity(), c.capacity);
        ExpectSameVertices(assigned, original);
        // The copy can still grow from its fresh capacity.
        assigned.LineTo(TPoint(-1, -1), 0);
        // This includes the empty case, where LineTo has no vertex to start from and still adds
        // one.
        EXPECT_EQ(assigned.GetCount(), c.count + 1);
    }
}

TEST_F(PathCopy, CopiesAreDeepAndSelfAssignmentIsANoOp)
{
    TPath original = Filled(5);
    TPath copy(original);
    copy.SetVertex(2, 100, 100, 100, 100, 100, 100, 0);
    EXPECT_EQ(Vertex(original, 2).anchor.x, 2.0f);
    original.Clear();
    EXPECT_EQ(copy.GetCount(), 5);

    TPath self = Filled(7);
    TPath& alias = self;
    // Source and target are the same object here, so an assignment that released its storage
    // before copying would lose the seven vertices.
    self = alias;
    self.Assign(self);
    EXPECT_EQ(self.GetCount(), 7);
    ExpectSameVertices(self, Filled(7));
}

// A subclass sees copies made through its virtual operations.
class ClosedPath : public TPath {
public:
    ClosedPath() { closed = true; }
};

// Copying a ClosedPath into a TPath keeps only the base part, and the flag lives there. Assignment
// has to carry it both ways: an open source must also reset a target that was closed.
TEST_F(PathCopy, CopiesTheClosedFlag)
{
    ClosedPath source;
    source.MoveTo(TPoint(1, 1));
    TPath copy(source);
    EXPECT_TRUE(copy.IsClosed());
    TPath assigned;
    assigned = source;
    EXPECT_TRUE(assigned.IsClosed());
    TPath open;
    assigned = open;
    EXPECT_FALSE(assigned.IsClosed());
}

// A segment's control points are the anchor and out handle of one vertex, then the in handle and
// anchor of the next. The sums below come to (44, 7) at 1.5 and (7.25, 7.875) at 0.25, all exact
// in float.
TEST(PathPointAt, AnchorsAndBezierWeights)
{
    TPath path;
    path.MoveTo(TPoint(0, 0));
    path.CurveTo(TPoint(8, 16), TPoint(24, 8), TPoint(32, 0), 1);
    path.CurveTo(TPoint(40, 0), TPoint(48, 16), TPoint(56, 8), 1);

    // Integer parameters give the anchors exactly; the last is the end.
    EXPECT_TRUE(SameBits(path.PointAt(0), TPoint(0, 0)));
    EXPECT_TRUE(SameBits(path.PointAt(1), TPoint(32, 0)));
    EXPECT_TRUE(SameBits(path.PointAt(2), TPoint(56, 8)));
    // u = 0.5 on segment 1: (P0 + 3 P1 + 3 P2 + P3) / 8.
    EXPECT_TRUE(SameBits(path.PointAt(1.5f),
                         TPoint((32 + 3 * 40 + 3 * 48 + 56) / 8.0f, (0 + 0 + 3 * 16 + 8) / 8.0f)));
    // u = 0.25 on segment 0: weights 27/64, 27/64, 9/64, 1/64.
    EXPECT_TRUE(SameBits(path.PointAt(0.25f),
                         TPoint((27 * 8 + 9 * 24 + 32) / 64.0f, (27 * 16 + 9 * 8) / 64.0f)));
}

// LineTo leaves both handles on the anchors, so P1 = P0 and P2 = P3. The point therefore moves
// slowly near the ends and faster in the middle, although the track is straight.
TEST(PathPointAt, StraightSegmentIsNotUniformInTheParameter)
{
    TPath path;
    path.MoveTo(TPoint(0, 0));
    path.LineTo(TPoint(10, 0), 1);
    EXPECT_TRUE(SameBits(path.PointAt(0.5f), TPoint(5, 0)));
    // x(u) = 10 (3u^2 - 2u^3): 1.5625 at u = 0.25, not 2.5.
    EXPECT_TRUE(SameBits(path.PointAt(0.25f), TPoint(1.5625f, 0)));
}

TEST(PathFindParameter, SearchesThirtyChordsPerSegment)
{
    TPath path;
    path.MoveTo(TPoint(0, 0));
    path.LineTo(TPoint(10, 0), 1);
    // Between the samples 12/30 and 13/30 of x(u) = 10 (3u^2 - 2u^3).
    const float t = path.FindParameter(TPoint(4, 3));
    // The nearest point on the line is x = 4. The samples are x = 3.52 at 12/30 and about 4.00593
    // at 13/30, so it lies 0.48 / 0.48593 = 0.9878 along that chord, and (12 + 0.9878) / 30 gives
    // 0.43293.
    EXPECT_NEAR(t, 0.43293f, 5e-6f);
    EXPECT_GT(t, 12.0f / 30);
    EXPECT_LT(t, 13.0f / 30);

    // The ends and a vertex in the middle of a longer path.  A chord's start
    // is found as its float sample minus 1/30 in double, so the first vertex
    // comes out as float(1/30) - 1/30, about 1.7e-9, not as 0.
    path.LineTo(TPoint(10, 10), 1);
    // This repeats the mixed float and double arithmetic so that the results can be compared
    // exactly; a plain 0 would not match.
    const float start = static_cast<float>(static_cast<double>(1.0f / 30) - 1.0 / 30);
    // Points beyond either end are held to that end, and three vertices make 2 the last parameter.
    // The point (12, -2) lies outside the corner, so vertex 1 is nearest.
    EXPECT_EQ(path.FindParameter(TPoint(-5, -5)), start);
    EXPECT_EQ(path.FindParameter(TPoint(10, 20)), 2.0f);
    EXPECT_EQ(path.FindParameter(TPoint(12, -2)), 1.0f);
}

TEST(PathFindParameter, FewerThanTwoVerticesGiveZero)
{
    TPath path;
    EXPECT_EQ(path.FindParameter(TPoint(3, 3)), 0.0f);
    path.MoveTo(TPoint(7, 7));
    EXPECT_EQ(path.FindParameter(TPoint(3, 3)), 0.0f);
}

// Both the first and the last chord touch the point at distance 0. The search must replace its
// best match only for a strictly smaller distance, or the result would be 4.
TEST(PathFindParameter, EarlierChordWinsATie)
{
    // The square returns to its start: (3, 3) is both parameter 0 (the
    // start of the first chord) and 4.
    TPath path;
    path.AddSquare(TPoint(5, 5), 2);
    const float start = static_cast<float>(static_cast<double>(1.0f / 30) - 1.0 / 30);
    EXPECT_EQ(path.FindParameter(TPoint(3, 3)), start);
}

// The bounds cover the control points, not the tighter extent of the curve. Here -3 and 5 come
// from the first handle, 12 and -4 from the second, and neither handle lies on the curve.
TEST(PathControlBounds, IncludesEveryHandle)
{
    TPath path;
    path.MoveTo(TPoint(0, 0));
    path.CurveTo(TPoint(-3, 5), TPoint(12, -4), TPoint(10, 1), 1);
    EXPECT_EQ(path.GetControlBounds(), TRect(-3, -4, 12, 5));

    // A single vertex gives a rectangle of zero size at its anchor, unlike a path with no
    // vertices, which gives EmptyRect.
    TPath single;
    single.MoveTo(TPoint(2, 3));
    EXPECT_EQ(single.GetControlBounds(), TRect(2, 3, 2, 3));
}

}  // namespace
