// Dragging a patch point: the least-norm update, the smooth curve edit and
// its falloff weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "deform/deformers/deform.h"
#include "support/deform_matchers.h"

namespace {

using Deform::TDeform;
using deform_test::Bits;
using deform_test::ExpectPoint;
using deform_test::JitteredNet;

float Length(const TPoint& p) { return std::sqrt(p.x * p.x + p.y * p.y); }

TEST(Falloff, WeightsAtTheEndsAndTheMiddle)
{
    struct Case {
        const char* name;
        int n;
        float t;
        float want[4];     // nodes 0 ... n
        double tolerance;  // 0: bit-exact
    };
    const Case cases[] = {
        // At t = 0 the first control point's weights at the nodes.
        {"cubic t = 0", 3, 0.0f, {1.0f, 8.0f / 27.0f, 1.0f / 27.0f, 0.0f}, 0},
        // The last weight falls short of 1: 2/3 is taken in float there.
        {"cubic t = 1", 3, 1.0f, {0.0f, 1.0f / 27.0f, 8.0f / 27.0f, 0.99999994f}, 0},
        {"quadratic t = 0", 2, 0.0f, {1.0f, 0.25f, 0.0f}, 0},
        {"quadratic t = 0.5", 2, 0.5f, {0.0f, 1.0f, 0.0f}, 0},
        {"quadratic t = 1", 2, 1.0f, {0.0f, 0.25f, 1.0f}, 0},
        // Halfway between the end and the first inner node of a cubic: the
        // linear blends give 1/2, (8/27 + 1) / 2 and 3/4 * 1/27 + 1/4.
        {"cubic t = 1/6", 3, 1.0f / 6.0f, {0.5f, 35.0f / 54.0f, 10.0f / 36.0f, 0.0f}, 1e-6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (int node = 0; node <= k.n; ++node) {
            SCOPED_TRACE(testing::Message() << "node " << node);
            const float w = TDeform::FalloffWeight(node, k.t, k.n);
            if (k.tolerance > 0)
                EXPECT_NEAR(w, k.want[node], k.tolerance);
            else
                EXPECT_EQ(Bits(w), Bits(k.want[node])) << w << " vs " << k.want[node];
        }
    }
}

TEST(Falloff, NodeOutsideTheCurveGivesMinusOne)
{
    EXPECT_EQ(TDeform::FalloffWeight(-1, 0.5f, 3), -1.0f);
    EXPECT_EQ(TDeform::FalloffWeight(4, 0.5f, 3), -1.0f);
    EXPECT_EQ(TDeform::FalloffWeight(3, 0.5f, 2), -1.0f);
}

TEST(EditCurve, LineMovesBothEndsFullyAtItsMiddle)
{
    TPoint p0(0, 0);
    TPoint p1(10, 4);
    TPoint* const curve[4] = {&p0, &p1, nullptr, nullptr};
    TDeform::EditCurve(curve, 1, 0.5f, TPoint(3, -2));
    ExpectPoint(p0, 3, -2);
    ExpectPoint(p1, 13, 2);
}

TEST(EditCurve, DraggingAnEndMovesOnlyThatControlPoint)
{
    // At t = 0 the node shifts are those of moving P0 alone, so
    // re-interpolation recovers the net with only P0 moved (up to rounding).
    for (int n = 2; n <= 3; ++n) {
        SCOPED_TRACE(testing::Message() << "degree " << n);
        TPoint p[4] = {TPoint(0, 0), TPoint(20, 30), TPoint(50, -10), TPoint(80, 5)};
        const TPoint original[4] = {p[0], p[1], p[2], p[3]};
        TPoint* const curve[4] = {&p[0], &p[1], &p[2], &p[3]};
        TDeform::EditCurve(curve, n, 0.0f, TPoint(6, -4));
        EXPECT_NEAR(p[0].x, original[0].x + 6.0f, 1e-4);
        EXPECT_NEAR(p[0].y, original[0].y - 4.0f, 1e-4);
        for (int i = 1; i <= n; ++i) {
            EXPECT_NEAR(p[i].x, original[i].x, 1e-4);
            EXPECT_NEAR(p[i].y, original[i].y, 1e-4);
        }
    }
}

TEST(Drag, WorkedValues)
{
    // 2 x 2 at the centre: every weight is 0.5 and both sums of squares
    // are 0.5, so each corner takes the whole displacement.
    TDeform square(TRect(0, 0, 90, 60), 2, 2);
    const float half = 0.5f;
    square.Drag(half, half, TPoint(49, 30));
    ExpectPoint(square.points[0][0], 4, 0);
    ExpectPoint(square.points[0][1], 94, 0);
    ExpectPoint(square.points[1][0], 4, 60);
    ExpectPoint(square.points[1][1], 94, 60);

    // At (0, 0) only the first control point moves, by the whole
    // displacement.
    std::mt19937 rng(601);
    const TDeform net = JitteredNet(rng, 4, 4, 12.0f);
    TDeform dragged = net;
    const float zero = 0.0f;
    const TPoint target(-7.5f, 3.25f);
    dragged.Drag(zero, zero, target);
    const TPoint d = target - net.points[0][0];
    const TPoint moved = net.points[0][0] + d;
    ExpectPoint(dragged.points[0][0], moved.x, moved.y);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (r == 0 && c == 0) continue;
            ExpectPoint(dragged.points[r][c], net.points[r][c].x, net.points[r][c].y);
        }
    }
}

TEST(Drag, LandsThePatchPointOnItsTarget)
{
    std::mt19937 rng(602);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> offset(-20.0f, 20.0f);
    for (int trial = 0; trial < 200; ++trial) {
        const int columns = 2 + trial % 3;
        const int rows = 2 + (trial / 3) % 3;
        TDeform net = JitteredNet(rng, columns, rows, 12.0f);
        const float u = unit(rng);
        const float v = unit(rng);
        const TPoint start = net.Evaluate(u, v);
        const TPoint target = start + TPoint(offset(rng), offset(rng));
        net.Drag(u, v, target);
        const TPoint landed = net.Evaluate(u, v);
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << ": " << columns << " x " << rows << " at (" << u
                     << ", " << v << ") to (" << target.x << ", " << target.y << ")");
        EXPECT_NEAR(landed.x, target.x, 1e-3);
        EXPECT_NEAR(landed.y, target.y, 1e-3);
    }
}

TEST(DragSmooth, OnTwoByTwoBehavesAsDrag)
{
    std::mt19937 rng(603);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
        const TDeform net = JitteredNet(rng, 2, 2, 12.0f);
        const float u = unit(rng);
        const float v = unit(rng);
        const TPoint target(unit(rng) * 90.0f, unit(rng) * 60.0f);
        TDeform smooth = net;
        smooth.DragSmooth(u, v, target);
        TDeform plain = net;
        plain.Drag(u, v, target);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                EXPECT_NEAR(smooth.points[r][c].x, plain.points[r][c].x, 1e-3);
                EXPECT_NEAR(smooth.points[r][c].y, plain.points[r][c].y, 1e-3);
            }
        }
    }
}

TEST(DragSmooth, MovesTowardsTheTargetWithoutLandingBetweenNodes)
{
    // Between the nodes the falloff weights carry only part of the
    // displacement: on a cubic at t = 1/2 the two inner nodes take about
    // 0.76 of it and the curve point follows by 9/8 of that, so the point
    // stops short of the target, on the way to it.
    struct Case {
        int columns;
        int rows;
        float u;
        float v;
    };
    const Case cases[] = {{4, 4, 0.5f, 0.5f}, {4, 2, 0.5f, 0.25f}, {3, 3, 0.3f, 0.7f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.columns << " x " << k.rows << " at (" << k.u << ", " << k.v << ")");
        TDeform net(TRect(0, 0, 90, 60), k.columns, k.rows);
        const TPoint start = net.Evaluate(k.u, k.v);
        const TPoint target = start + TPoint(12, -8);
        net.DragSmooth(k.u, k.v, target);
        const TPoint landed = net.Evaluate(k.u, k.v);
        const TPoint moved = landed - start;
        const TPoint wanted = target - start;
        const float remaining = Length(target - landed);
        EXPECT_GT(remaining, 0.05f * Length(wanted));
        EXPECT_LT(remaining, 0.75f * Length(wanted));
        // The move is along the displacement.
        EXPECT_NEAR(moved.x * wanted.y - moved.y * wanted.x, 0.0f, 1e-2);
        EXPECT_GT(moved.x * wanted.x + moved.y * wanted.y, 0.0f);
    }
}

TEST(DragSmooth, DraggingACornerLandsOnTheTarget)
{
    // At a corner the falloff moves only the corner control point, fully.
    std::mt19937 rng(604);
    TDeform net = JitteredNet(rng, 4, 4, 12.0f);
    const float zero = 0.0f;
    const float one = 1.0f;
    const TPoint target = net.points[3][0] + TPoint(5, 7);
    net.DragSmooth(zero, one, target);
    const TPoint landed = net.Evaluate(0.0f, 1.0f);
    EXPECT_NEAR(landed.x, target.x, 1e-3);
    EXPECT_NEAR(landed.y, target.y, 1e-3);
}

}  // namespace
