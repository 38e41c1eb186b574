// TDeform construction, layout, accessors, scaling, offsets and handles.
#include <gtest/gtest.h>

#include <cstdint>

#include "deform/deformers/deform.h"
#include "support/deform_matchers.h"

namespace {

using Deform::TDeform;
using deform_test::Bits;
using deform_test::ExpectPoint;
using deform_test::ExpectRect;

// A default patch is a 4 x 4 net over an empty rectangle. Both extents are 0, below the tolerance
// of 0.125, so left and top move up by 0.125 while right and bottom move down by it. The net is
// laid out over that mirrored rectangle, which puts its first point at (0.125, 0.125) and its last
// at (-0.125, -0.125).
TEST(DeformBase, DefaultConstructionMirrorsTheEmptyRectangle)
{
    TDeform d;
    EXPECT_EQ(d.GetColumns(), 4);
    EXPECT_EQ(d.GetRows(), 4);
    EXPECT_EQ(Bits(d.GetTolerance()), Bits(0.125f));
    ExpectRect(d.GetRect(), 0.125f, 0.125f, -0.125f, -0.125f);
    ExpectPoint(d.points[0][0], 0.125f, 0.125f);
    ExpectPoint(d.points[3][3], -0.125f, -0.125f);
}

TEST(DeformBase, SizingConstructionLaysTheNetOutEvenly)
{
    TDeform d(TRect(0, 0, 100, 50), 4, 2);
    EXPECT_EQ(d.GetColumns(), 4);
    EXPECT_EQ(d.GetRows(), 2);
    ExpectRect(d.GetRect(), 0, 0, 100, 50);
    // The array is indexed [row][column], the reverse of the accessors' argument order.
    ExpectPoint(d.points[0][0], 0, 0);
    // One third in float times 100, rounded to float.
    ExpectPoint(d.points[0][1], 33.333336f, 0);
    ExpectPoint(d.points[0][2], 66.66667f, 0);
    ExpectPoint(d.points[1][3], 100, 50);
    // Accessors take (column, row).
    ExpectPoint(d.GetPoint(1, 0), 33.333336f, 0);
    ExpectPoint(d.GetPoint(3, 1), 100, 50);
}

// Each axis is handled on its own: when the absolute extent is strictly below the tolerance, the
// near edge gains the tolerance and the far edge loses it. For a width of 0.1, left goes from 0 to
// 0.125 and right from 0.1 to -0.025.
TEST(DeformBase, MinimalExtentRule)
{
    struct Case {
        const char* name;
        TRect in;
        TRect out;
    };
    const Case cases[] = {
        // Exactly the tolerance wide and high: kept.
        {"exact tolerance", TRect(0, 0, 0.125f, 0.125f), TRect(0, 0, 0.125f, 0.125f)},
        // Narrower than the tolerance: the edges cross over.
        {"width 0.1", TRect(0, 0, 0.1f, 10), TRect(0.125f, 0, 0.1f - 0.125f, 10)},
        // Zero height at y = 5: mirrored, 0.25 high.
        {"zero height", TRect(0, 5, 10, 5), TRect(0, 5.125f, 10, 4.875f)},
        // An inverted rectangle wider than the tolerance is left inverted.
        {"inverted wide", TRect(10, 0, 0, 10), TRect(10, 0, 0, 10)},
        // Inverted by less than the tolerance: |width| counts.
        {"inverted narrow", TRect(0.05f, 0, 0, 10), TRect(0.05f + 0.125f, 0, -0.125f, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On a 2 x 2 net points[1][1] is the corner opposite the first, so it must equal the
        // adjusted right and bottom.
        TDeform d(c.in, 2, 2);
        ExpectRect(d.GetRect(), c.out.left, c.out.top, c.out.right, c.out.bottom);
        // The net follows the adjusted rectangle.
        ExpectPoint(d.points[1][1], c.out.right, c.out.bottom);
    }
}

TEST(DeformBase, CopyKeepsToleranceAndNetWithoutRelayout)
{
    // The empty rectangle is mirrored to run from 0.125 to -0.125, an extent of 0.25. Under the
    // later tolerance of 2.5 that is again too narrow, so a copy that reapplied the extent rule
    // would change the rectangle, and one that laid out the net again would lose the point at (7,
    // 8).
    TDeform d(TRect(0, 0, 0, 0), 3, 2);
    d.SetTolerance(2.5f);
    d.SetPoint(1, 1, TPoint(7, 8));
    TDeform copy(d);
    EXPECT_EQ(Bits(copy.GetTolerance()), Bits(2.5f));
    EXPECT_EQ(copy.GetColumns(), 3);
    EXPECT_EQ(copy.GetRows(), 2);
    ExpectRect(copy.GetRect(), d.rect.left, d.rect.top, d.rect.right, d.rect.bottom);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            ExpectPoint(copy.GetPoint(c, r), d.points[r][c].x, d.points[r][c].y);
}

TEST(DeformBase, ResetRestoresTheEvenLayout)
{
    TDeform d(TRect(10, 20, 40, 80), 3, 4);
    const TDeform even(d);
    d.SetPoint(1, 2, TPoint(-5, -5));
    d.SetPoint(0, 0, TPoint(99, 99));
    d.Reset();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            ExpectPoint(d.points[r][c], even.points[r][c].x, even.points[r][c].y);
    // Column 1 of 3 lies halfway, 10 + 30 / 2 = 25, and row 2 of 4 lies two thirds down, 20 + 60 *
    // 2 / 3 = 60.
    ExpectPoint(d.points[2][1], 25, 60);
}

// The rectangle and the net are multiplied about the origin, while the tolerance shrinks as the
// patch grows. With factors (2, 4) the rectangle (1, 2, 11, 22) becomes (2, 8, 22, 88) and the
// tolerance 0.125 / 2 = 0.0625.
TEST(DeformBase, ScaleDividesToleranceByTheSmallerFactor)
{
    struct Case {
        TPoint factors;
        float tolerance;
    };
    const Case cases[] = {
        {TPoint(2, 4), 0.125f / 2},  // x smaller
        {TPoint(4, 2), 0.125f / 2},  // y smaller
        {TPoint(3, 3), 0.125f / 3},  // equal: by y, the same value
    };
    for (const Case& c : cases) {
        TDeform d(TRect(1, 2, 11, 22), 2, 2);
        d.Scale(c.factors);
        EXPECT_EQ(Bits(d.GetTolerance()), Bits(c.tolerance));
        const float fx = c.factors.x, fy = c.factors.y;
        ExpectRect(d.GetRect(), 1 * fx, 2 * fy, 11 * fx, 22 * fy);
        ExpectPoint(d.points[0][0], 1 * fx, 2 * fy);
        ExpectPoint(d.points[1][1], 11 * fx, 22 * fy);
    }
}

TEST(DeformBase, OffsetMovesPointsAndRectangleOppositeWays)
{
    TDeform d(TRect(0, 0, 10, 20), 2, 2);
    // The rectangle gains (1, 1) and the control points lose it: the far corner (10, 20) becomes
    // (11, 21) in the rectangle but (9, 19) in the net.
    d.Offset(TPoint(1, 1), TPoint(1, 1));
    ExpectRect(d.GetRect(), 1, 1, 11, 21);
    ExpectPoint(d.points[0][0], -1, -1);
    ExpectPoint(d.points[1][1], 9, 19);
    ExpectPoint(d.GetSourceRect().TopLeft(), 1, 1);
}

TEST(DeformBase, HandlesAreRowMajor)
{
    TDeform d(TRect(0, 0, 90, 60), 4, 3);
    EXPECT_EQ(d.GetHandleCount(), 12);
    // Index 5 on a 4-column net is row 1, column 1.
    ExpectPoint(d.GetHandle(5), d.points[1][1].x, d.points[1][1].y);
    // SetHandle takes the point first, then the index. Index 7 is 1 * 4 + 3, so row 1, column 3.
    d.SetHandle(TPoint(-1, -2), 7);
    ExpectPoint(d.points[1][3], -1, -2);
    ExpectPoint(d.GetHandle(7), -1, -2);
}

TEST(DeformBase, FindHandle)
{
    TDeform d(TRect(0, 0, 90, 60), 4, 2);
    // Control points at x = 0, 30, 60, 90 (float thirds), y = 0 and 60.
    EXPECT_EQ(d.FindHandle(TPoint(1, 1)), 0);
    // The nearest control point is (60, 60), in row 1, column 2: 1 * 4 + 2 = 6.
    EXPECT_EQ(d.FindHandle(TPoint(62, 55)), 6);
    // There is no distance limit: a point far outside still gets the nearest handle, here the last
    // corner.
    EXPECT_EQ(d.FindHandle(TPoint(1000, 1000)), 7);
    // Equally far from points[0][0] and points[1][0]: the earlier wins.
    EXPECT_EQ(d.FindHandle(TPoint(-5, 30)), 0);
    // Two coinciding control points: the earlier wins.
    d.SetPoint(3, 1, TPoint(0, 0));
    EXPECT_EQ(d.FindHandle(TPoint(0, 0)), 0);
    // These are handles 2 and 5, since SetPoint takes column before row. Both are 0.1 from the
    // query, so the lower index is returned.
    d.SetPoint(2, 0, TPoint(5, 5));
    d.SetPoint(1, 1, TPoint(5, 5));
    EXPECT_EQ(d.FindHandle(TPoint(5.1f, 5)), 2);
}

TEST(DeformBase, SetAmountDoesNothingInTheBase)
{
    TDeform d(TRect(0, 0, 90, 60), 4, 2);
    // The copy is a snapshot of the net to compare with after the call.
    const TDeform before(d);
    d.SetAmount(0.7, 12);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            ExpectPoint(d.points[r][c], before.points[r][c].x, before.points[r][c].y);
}

#ifdef DEFORM_TEST_HAS_SLOT_OF
// The virtual slot order is part of the interface.
using deform_test::SlotOf;

// Code compiled against the class calls virtual functions by their position, so adding, removing
// or moving one ahead of others shifts every later number and breaks callers that are not rebuilt.
// The checks run from slot 1 to slot 29 without a gap, so such a shift shows up from the changed
// place onwards.
TEST(DeformBase, VirtualSlotOrder)
{
    EXPECT_EQ(SlotOf(&TDeform::GetPoint), 1);
    EXPECT_EQ(SlotOf(&TDeform::SetPoint), 2);
    EXPECT_EQ(SlotOf(&TDeform::GetColumns), 3);
    EXPECT_EQ(SlotOf(&TDeform::GetRows), 4);
    EXPECT_EQ(SlotOf(&TDeform::GetRect), 5);
    EXPECT_EQ(SlotOf(&TDeform::Extend), 6);
    EXPECT_EQ(SlotOf(&TDeform::NewEdgeDeform), 7);
    EXPECT_EQ(SlotOf(&TDeform::Reset), 8);
    EXPECT_EQ(SlotOf(&TDeform::GetRowCurve), 9);
    EXPECT_EQ(SlotOf(&TDeform::GetColumnCurve), 10);
    EXPECT_EQ(SlotOf(&TDeform::Transform), 11);
    EXPECT_EQ(SlotOf(&TDeform::Offset), 12);
    EXPECT_EQ(SlotOf(&TDeform::SetTolerance), 13);
    EXPECT_EQ(SlotOf(&TDeform::GetTolerance), 14);
    EXPECT_EQ(SlotOf(&TDeform::GetSourceRect), 15);
    EXPECT_EQ(SlotOf(&TDeform::GetControlBounds), 16);
    EXPECT_EQ(SlotOf(&TDeform::GetBounds), 17);
    EXPECT_EQ(SlotOf(&TDeform::FindParameters), 18);
    // DragSmooth comes before Drag; swapping the two declarations would silently send callers
    // built earlier to the other function.
    EXPECT_EQ(SlotOf(&TDeform::DragSmooth), 19);
    EXPECT_EQ(SlotOf(&TDeform::Drag), 20);
    EXPECT_EQ(SlotOf(&TDeform::Evaluate), 21);
    EXPECT_EQ(SlotOf(&TDeform::SetAmount), 22);
    EXPECT_EQ(SlotOf(&TDeform::TaperRows), 23);
    EXPECT_EQ(SlotOf(&TDeform::TaperColumns), 24);
    EXPECT_EQ(SlotOf(&TDeform::Scale), 25);
    EXPECT_EQ(SlotOf(&TDeform::GetHandleCount), 26);
    EXPECT_EQ(SlotOf(&TDeform::FindHandle), 27);
    EXPECT_EQ(SlotOf(&TDeform::GetHandle), 28);
    EXPECT_EQ(SlotOf(&TDeform::SetHandle), 29);
}
#endif

}  // namespace
