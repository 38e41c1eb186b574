// Transposition, the arc builder and the shape operations on a control net.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/deform.h"
#include "support/deform_matchers.h"

namespace {

using Deform::TArcDeform;
using Deform::TDeform;
using deform_test::ExpectNear;
using deform_test::ExpectPoint;
using deform_test::ExpectSameNet;

const TRect kRect(0, 0, 90, 60);

TEST(Transpose, SwapsTheRolesOfUAndV)
{
    std::mt19937 rng(801);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    for (int columns = 2; columns <= 4; ++columns) {
        for (int rows = 2; rows <= 4; ++rows) {
            SCOPED_TRACE(testing::Message() << columns << " x " << rows);
            TDeform net(TRect(1, 2, 30, 40), columns, rows);
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) net.points[r][c] = TPoint(coord(rng), coord(rng));
            }
            TDeform t = net;
            t.Transpose();
            EXPECT_EQ(t.columns, rows);
            EXPECT_EQ(t.rows, columns);
            EXPECT_EQ(t.rect, TRect(2, 1, 40, 30));
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c)
                    ExpectPoint(t.points[c][r], net.points[r][c].y, net.points[r][c].x);
            }
            // The transposed patch is the original one read across.
            const TPoint p = net.Evaluate(0.3f, 0.8f);
            const TPoint q = t.Evaluate(0.8f, 0.3f);
            EXPECT_NEAR(q.x, p.y, 1e-3);
            EXPECT_NEAR(q.y, p.x, 1e-3);
            t.Transpose();
            ExpectSameNet(t, net);
        }
    }
}

TEST(ArcBuilder, HalfCircleAndStraightRow)
{
    // |a| = 1 over the chord (0, 0) -> (90, 0): a half circle of radius 45
    // around the chord's middle, above it for a > 0 and below for a < 0.
    struct Case {
        double amount;
        float middleY;  // the row curve's point at t = 1/2
    };
    const Case cases[] = {{1.0, -45.0f}, {-1.0, 45.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << k.amount);
        TPoint row[4] = {TPoint(0, 0), TPoint(0, 0), TPoint(0, 0), TPoint(90, 0)};
        TDeform::BendRowIntoArc(row, k.amount);
        // The ends are rebuilt from the centre, so they match up to rounding.
        ExpectNear(row[0], 0, 0, 1e-5f);
        ExpectNear(row[3], 90, 0, 1e-5f);
        const TPoint middle = 0.125f * row[0] + 0.375f * row[1] + 0.375f * row[2] + 0.125f * row[3];
        ExpectNear(middle, 45, k.middleY, 1e-4f);
    }

    // Below the threshold the inner points are the thirds of the chord.
    TPoint row[4] = {TPoint(3, 6), TPoint(0, 0), TPoint(0, 0), TPoint(33, 6)};
    TDeform::BendRowIntoArc(row, -0.0009);
    ExpectNear(row[1], 13, 6, 1e-5f);
    ExpectNear(row[2], 23, 6, 1e-5f);
}

TEST(ArcBuilder, MiddleRisesByTheHalfAngleTangent)
{
    // The arc's middle lies (chord / 2) * tan(|a| * 45 degrees) from the
    // chord, which is what the arc amount from a handle inverts.
    for (double a : {0.1, 0.25, 0.5, 0.75, 0.9}) {
        SCOPED_TRACE(testing::Message() << "amount " << a);
        TPoint row[4] = {TPoint(10, 20), TPoint(0, 0), TPoint(0, 0), TPoint(110, 20)};
        TDeform::BendRowIntoArc(row, a);
        const TPoint middle = 0.125f * row[0] + 0.375f * row[1] + 0.375f * row[2] + 0.125f * row[3];
        const double rise = 50.0 * std::tan(a * 0.7853981633974483);
        EXPECT_NEAR(middle.x, 60.0f, 1e-4);
        EXPECT_NEAR(middle.y, 20.0 - rise, 1e-3);
        EXPECT_NEAR(TArcDeform::AmountFromHandle(TRect(10, 20, 110, 80), middle), a, 1e-5);
    }
}

TEST(EdgeShapes, FlagAndRiseRows)
{
    TDeform net(kRect, 4, 2);
    net.FlagTop(0.1);
    ExpectPoint(net.points[0][1], 30, 12);
    ExpectPoint(net.points[0][2], 60, -12);
    ExpectPoint(net.points[1][1], 30, 60);
    ExpectPoint(net.points[1][2], 60, 60);
    net.FlagBottom(0.1);
    ExpectPoint(net.points[1][1], 30, 72);
    ExpectPoint(net.points[1][2], 60, 48);
    ExpectPoint(net.points[0][1], 30, 12);

    TDeform rise(kRect, 4, 2);
    rise.RiseBottom(0.25);
    ExpectPoint(rise.points[1][0], 0, 30);
    ExpectPoint(rise.points[1][1], 30, 30);
    ExpectPoint(rise.points[0][0], 0, 0);
}

TEST(EdgeShapes, HandleFormsGiveTheWorkedAmounts)
{
    struct Case {
        const char* name;
        void (TDeform::*at)(const TPoint&);
        void (TDeform::*amount)(double);
        TPoint handle;
        double want;
    };
    const Case cases[] = {
        // 63.375 lies 3.375 = 0.28125 * 12 below the bottom edge.
        {"FlagBottomAt", &TDeform::FlagBottomAt, &TDeform::FlagBottom, TPoint(7, 63.375f), 0.1},
        {"FlagTopAt", &TDeform::FlagTopAt, &TDeform::FlagTop, TPoint(7, 3.375f), 0.1},
        // bottom - p.y = 30 over 2H = 120.
        {"RiseBottomAt", &TDeform::RiseBottomAt, &TDeform::RiseBottom, TPoint(0, 30), 0.25},
        {"RiseTopAt", &TDeform::RiseTopAt, &TDeform::RiseTop, TPoint(0, -30), 0.25},
        {"CounterFlagAt", &TDeform::CounterFlagAt, &TDeform::CounterFlag, TPoint(0, 3.375f), 0.1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TDeform byHandle(kRect, 4, 2);
        (byHandle.*k.at)(k.handle);
        TDeform byAmount(kRect, 4, 2);
        (byAmount.*k.amount)(k.want);
        ExpectSameNet(byHandle, byAmount);
    }
}

TEST(EdgeShapes, ArcTopAndBottomOnFourRows)
{
    // Amount 0: a straight arc and perpendicular ends one row spacing away,
    // the even layout up to rounding.
    TDeform flat(kRect, 4, 4);
    flat.points[1][0] = TPoint(-5, 99);  // overwritten by the reset
    flat.ArcTop(0.0);
    ExpectSameNet(flat, TDeform(kRect, 4, 4), 1e-4f);
    flat.ArcBottom(0.0);
    ExpectSameNet(flat, TDeform(kRect, 4, 4), 1e-4f);

    for (double a : {0.6, -0.4}) {
        SCOPED_TRACE(testing::Message() << "amount " << a);
        TArcDeform shaped(kRect);

        TDeform top(kRect, 4, 4);
        top.ArcTop(a);
        shaped.SetAmount(a, 0);
        for (int c = 0; c < 4; ++c)
            ExpectPoint(top.points[0][c], shaped.points[0][c].x, shaped.points[0][c].y);
        // The second row's ends sit one row spacing (20) from the arc's
        // ends, at right angles to the arc, towards the inside.
        for (int c : {0, 3}) {
            const int next = c == 0 ? 1 : 2;
            const TPoint step = top.points[1][c] - top.points[0][c];
            const TPoint along = top.points[0][next] - top.points[0][c];
            EXPECT_NEAR(std::hypot(step.x, step.y), 20.0f, 1e-4);
            EXPECT_NEAR(step.x * along.x + step.y * along.y, 0.0f, 1e-2);
            EXPECT_GT(step.y, 0.0f);
        }
        ExpectPoint(top.points[1][1], 30, 20);
        ExpectPoint(top.points[3][3], 90, 60);

        TDeform bottom(kRect, 4, 4);
        bottom.ArcBottom(a);
        shaped.SetAmount(-a, 0);
        for (int c = 0; c < 4; ++c)
            ExpectPoint(bottom.points[3][c], shaped.points[1][c].x, shaped.points[1][c].y);
        for (int c : {0, 3}) {
            const int next = c == 0 ? 1 : 2;
            const TPoint step = bottom.points[2][c] - bottom.points[3][c];
            const TPoint along = bottom.points[3][next] - bottom.points[3][c];
            EXPECT_NEAR(std::hypot(step.x, step.y), 20.0f, 1e-4);
            EXPECT_NEAR(step.x * along.x + step.y * along.y, 0.0f, 1e-2);
            EXPECT_LT(step.y, 0.0f);
        }

        // The handle forms find the amount back from the edge's middle.
        TDeform topAgain(kRect, 4, 4);
        topAgain.ArcTopAt(top.Evaluate(0.5f, 0.0f));
        ExpectSameNet(topAgain, top, 1e-3f);
        TDeform bottomAgain(kRect, 4, 4);
        bottomAgain.ArcBottomAt(bottom.Evaluate(0.5f, 1.0f));
        ExpectSameNet(bottomAgain, bottom, 1e-3f);
    }
}

TEST(EdgeShapes, PullInnerToCorners)
{
    TDeform net(kRect, 4, 4);
    net.PullInnerToCorners(0.5);
    ExpectPoint(net.points[1][1], 0, 0);
    ExpectPoint(net.points[1][2], 90, 0);
    ExpectPoint(net.points[2][1], 0, 60);
    ExpectPoint(net.points[2][2], 90, 60);
    // The outer ring is not touched.
    ExpectPoint(net.points[0][1], 30, 0);
    ExpectPoint(net.points[1][0], 0, 20);

    net.PullInnerToCorners(0.0);
    ExpectPoint(net.points[1][1], 30, 20);
    ExpectPoint(net.points[1][2], 60, 20);
    ExpectPoint(net.points[2][1], 30, 40);
    ExpectPoint(net.points[2][2], 60, 40);

    // The handle is the patch point at (1/2, 1/3): the handle form finds
    // the amount that puts it there.
    for (double a : {0.2, -0.3}) {
        SCOPED_TRACE(testing::Message() << "amount " << a);
        TDeform pulled(kRect, 4, 4);
        pulled.PullInnerToCorners(a);
        const TPoint handle = pulled.Evaluate(0.5f, 1.0f / 3.0f);
        TDeform again(kRect, 4, 4);
        again.points[0][0] = TPoint(50, 50);  // undone by the reset
        again.PullInnerToCornersAt(handle);
        ExpectSameNet(again, pulled, 1e-3f);
    }
}

TEST(NetShapes, AmountForms)
{
    struct Change {
        int row;
        int column;
        float x;
        float y;
    };
    struct Case {
        const char* name;
        int columns;
        int rows;
        void (TDeform::*apply)(double);
        double amount;
        Change changes[4];  // the control points that move; the rest stay
        int count;
    };
    const Case cases[] = {
        // e = 2H * 0.1 = 12; the bottom wave mirrors the top one.
        {"CounterFlag",
         4,
         2,
         &TDeform::CounterFlag,
         0.1,
         {{0, 1, 30, 12}, {0, 2, 60, -12}, {1, 1, 30, 48}, {1, 2, 60, 72}},
         4},
        // (H / 2) * 0.5 = 15 and (W / 2) * 0.5 = 22.5.
        {"PushEdgeMiddlesOut",
         3,
         3,
         &TDeform::PushEdgeMiddlesOut,
         0.5,
         {{0, 1, 45, -15}, {2, 1, 45, 75}, {1, 0, -22.5f, 30}, {1, 2, 112.5f, 30}},
         4},
        {"PushSideMiddlesIn",
         3,
         3,
         &TDeform::PushSideMiddlesIn,
         0.5,
         {{0, 1, 45, -15}, {2, 1, 45, 75}, {1, 0, 22.5f, 30}, {1, 2, 67.5f, 30}},
         4},
        // e = (H / 2) * 0.5 = 15.
        {"ShiftMiddlesOpposite",
         3,
         2,
         &TDeform::ShiftMiddlesOpposite,
         0.5,
         {{0, 1, 45, 15}, {1, 1, 45, 45}},
         2},
        // e = H * 0.5 = 30.
        {"ShiftMiddlesAlike",
         3,
         2,
         &TDeform::ShiftMiddlesAlike,
         0.5,
         {{0, 1, 45, 30}, {1, 1, 45, 90}},
         2},
        // e = 2H * 0.1 = 12 about the centre line y = 30.
        {"WaveMiddleRow", 4, 3, &TDeform::WaveMiddleRow, 0.1, {{1, 1, 30, 42}, {1, 2, 60, 18}}, 2},
        // a > 0: A = (W a, 0) = (9, 0), B = (0, H a) = (0, 6).
        {"RotateInnerPoints positive",
         4,
         4,
         &TDeform::RotateInnerPoints,
         0.1,
         {{1, 1, 39, 20}, {1, 2, 60, 26}, {2, 1, 30, 34}, {2, 2, 51, 40}},
         4},
        // a < 0: A = (0, -H a) = (0, 6), B = (W a, 0) = (-9, 0).
        {"RotateInnerPoints negative",
         4,
         4,
         &TDeform::RotateInnerPoints,
         -0.1,
         {{1, 1, 30, 26}, {1, 2, 51, 20}, {2, 1, 39, 40}, {2, 2, 60, 34}},
         4},
        // a = 0 takes the second case with A = B = (0, 0): the thirds.
        {"RotateInnerPoints zero",
         4,
         4,
         &TDeform::RotateInnerPoints,
         0.0,
         {{1, 1, 30, 20}, {1, 2, 60, 20}, {2, 1, 30, 40}, {2, 2, 60, 40}},
         4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const TDeform even(kRect, k.columns, k.rows);
        TDeform net = even;
        (net.*k.apply)(k.amount);
        TDeform want = even;
        for (int i = 0; i < k.count; ++i)
            want.points[k.changes[i].row][k.changes[i].column] =
                TPoint(k.changes[i].x, k.changes[i].y);
        ExpectSameNet(net, want);
    }
}

TEST(NetShapes, ArcRows)
{
    struct Case {
        const char* name;
        void (TDeform::*apply)(double);
        float topMiddle;  // y of the row curves' middles after amount 1
        float bottomMiddle;
    };
    const Case cases[] = {
        {"ArcRowsSame", &TDeform::ArcRowsSame, -45, 15},
        {"ArcRowsOpposite", &TDeform::ArcRowsOpposite, -45, 105},
        {"ArcTopRowOnly", &TDeform::ArcTopRowOnly, -45, 60},
        {"ArcBottomRowOnly", &TDeform::ArcBottomRowOnly, 0, 15},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TDeform net(kRect, 4, 2);
        net.points[0][0] = TPoint(-3, -3);  // undone by the reset
        (net.*k.apply)(1.0);
        ExpectNear(net.points[0][0], 0, 0, 1e-5f);
        ExpectNear(net.points[1][3], 90, 60, 1e-5f);
        ExpectNear(net.Evaluate(0.5f, 0.0f), 45, k.topMiddle, 1e-4f);
        ExpectNear(net.Evaluate(0.5f, 1.0f), 45, k.bottomMiddle, 1e-4f);
    }

    // The handle forms read the amount from the bent row's middle.
    struct HandleCase {
        const char* name;
        void (TDeform::*at)(const TPoint&);
        void (TDeform::*apply)(double);
        TPoint handle;
    };
    const HandleCase handles[] = {
        {"ArcRowsSameAt", &TDeform::ArcRowsSameAt, &TDeform::ArcRowsSame, TPoint(45, -45)},
        {"ArcRowsOppositeAt", &TDeform::ArcRowsOppositeAt, &TDeform::ArcRowsOpposite,
         TPoint(45, -45)},
        {"ArcTopRowOnlyAt", &TDeform::ArcTopRowOnlyAt, &TDeform::ArcTopRowOnly, TPoint(45, -45)},
        // Measured from the bottom edge: 45 above it is amount 1.
        {"ArcBottomRowOnlyAt", &TDeform::ArcBottomRowOnlyAt, &TDeform::ArcBottomRowOnly,
         TPoint(45, 15)},
    };
    for (const HandleCase& k : handles) {
        SCOPED_TRACE(k.name);
        TDeform byHandle(kRect, 4, 2);
        (byHandle.*k.at)(k.handle);
        TDeform byAmount(kRect, 4, 2);
        (byAmount.*k.apply)(1.0);
        ExpectSameNet(byHandle, byAmount);
    }
}

TEST(NetShapes, HandleFormsMoveThePatchPoint)
{
    // The middle shifts move the handle's patch point (the top edge's
    // middle) onto the handle: the middle control point has weight 1/2
    // there, so it moves twice as far.
    TDeform opposite(kRect, 3, 2);
    opposite.ShiftMiddlesOppositeAt(TPoint(45, 5), 0.5f, 0.0f);
    ExpectPoint(opposite.points[0][1], 45, 10);
    ExpectPoint(opposite.points[1][1], 45, 50);
    EXPECT_EQ(opposite.Evaluate(0.5f, 0.0f).y, 5.0f);

    TDeform alike(kRect, 3, 2);
    alike.ShiftMiddlesAlikeAt(TPoint(45, 5), 0.5f, 0.0f);
    ExpectPoint(alike.points[0][1], 45, 10);
    ExpectPoint(alike.points[1][1], 45, 70);

    // From the even net with the handle 10 above the top edge's middle:
    // amount = (0 - (0 - 20)) / 30 = 2/3, so the top middle goes to -20.
    TDeform out(kRect, 3, 3);
    out.PushEdgeMiddlesOutAt(TPoint(45, -10), 0.5f, 0.0f);
    ExpectPoint(out.points[0][1], 45, -20);
    ExpectPoint(out.points[2][1], 45, 80);
    ExpectPoint(out.points[1][0], -30, 30);
    TDeform in(kRect, 3, 3);
    in.PushSideMiddlesInAt(TPoint(45, -10), 0.5f, 0.0f);
    ExpectPoint(in.points[1][0], 30, 30);
    ExpectPoint(in.points[1][2], 60, 30);

    // The wave's handle form puts the patch point at (1/4, 1/2) on p.y.
    for (float y : {36.0f, 21.5f}) {
        SCOPED_TRACE(testing::Message() << "y " << y);
        TDeform wave(kRect, 4, 3);
        wave.WaveMiddleRowAt(TPoint(0, y));
        EXPECT_NEAR(wave.Evaluate(0.25f, 0.5f).y, y, 1e-4);
    }
    TDeform wave(kRect, 4, 3);
    // Amount 0.1 moves that point by 1/2 (row weight) * 0.28125 * 12.
    wave.WaveMiddleRowAt(TPoint(0, 30.0f + 0.5f * 0.28125f * 12.0f));
    ExpectNear(wave.points[1][1], 30, 42, 1e-4f);

    // 3 below the centre line (y grows downwards) is amount
    // (3 * -2) / 60 = -0.1.
    TDeform rotated(kRect, 4, 4);
    rotated.RotateInnerPointsAt(TPoint(0, 33));
    TDeform byAmount(kRect, 4, 4);
    byAmount.RotateInnerPoints(-0.1);
    ExpectSameNet(rotated, byAmount);
}

}  // namespace
