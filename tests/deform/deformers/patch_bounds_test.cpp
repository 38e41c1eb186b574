// Control-net bounds and the closed-form bounds of the deformed patch.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "deform/deformers/deform.h"
#include "support/deform_matchers.h"

namespace {

using Deform::BernsteinWeight;
using Deform::TDeform;
using deform_test::ExpectRect;

TEST(PatchBounds, EvenNetBoundsAreTheRectangle)
{
    TDeform d(TRect(0, 0, 90, 60), 4, 4);
    ExpectRect(d.GetControlBounds(), 0, 0, 90, 60);
    ExpectRect(d.GetBounds(), 0, 0, 90, 60);
}

TEST(PatchBounds, CurvedTopEdgeReachesItsPeakOnly)
{
    TDeform d(TRect(0, 0, 90, 60), 4, 4);
    d.points[0][0] = TPoint(0, 0);
    d.points[0][1] = TPoint(30, -30);
    d.points[0][2] = TPoint(60, -30);
    d.points[0][3] = TPoint(90, 0);
    ExpectRect(d.GetControlBounds(), 0, -30, 90, 60);
    // The top curve's y has a linear derivative with its root at t = 0.5.
    ExpectRect(d.GetBounds(), 0, -22.5f, 90, 60);
}

TEST(PatchBounds, TwoByTwoIsTheBoxOfItsCorners)
{
    TDeform d(TRect(0, 0, 10, 10), 2, 2);
    d.points[0][0] = TPoint(3, -4);
    d.points[0][1] = TPoint(12, 1);
    d.points[1][0] = TPoint(-2, 9);
    d.points[1][1] = TPoint(8, 15);
    ExpectRect(d.GetBounds(), -2, -4, 12, 15);
    ExpectRect(d.GetControlBounds(), -2, -4, 12, 15);
}

TEST(PatchBounds, QuadraticRowsCubicColumnsAndInteriorPoints)
{
    // 3 columns x 4 rows: top and bottom are quadratics, left and right
    // cubics, and column 1 has the interior points of rows 1 and 2.
    TDeform d(TRect(0, 0, 90, 60), 3, 4);
    d.points[0][1] = TPoint(45, -40);  // top quadratic peaks at -20
    d.points[3][1] = TPoint(45, 100);  // bottom quadratic dips to 80
    d.points[1][0] = TPoint(-30, 20);  // left cubic bulges out
    d.points[2][0] = TPoint(-30, 40);
    ExpectRect(d.GetBounds(), -22.5f, -20, 90, 80);
    // An interior point outside the boundary curves is included as is.
    d.points[2][1] = TPoint(200, 30);
    ExpectRect(d.GetBounds(), -22.5f, -20, 200, 80);
    // On a 2-column net the interior is not looked at (there is none).
    TDeform thin(TRect(0, 0, 10, 60), 2, 4);
    thin.points[1][1] = TPoint(30, 20);
    thin.points[2][1] = TPoint(30, 40);
    ExpectRect(thin.GetBounds(), 0, 0, 25, 60);  // 10 + 0.75 * 20
}

TEST(PatchBounds, QuadraticHasNoFallbackForSmallCurvature)
{
    // a = P0 - 2 P1 + P2 within 0.001 of zero: no extremum searched, even
    // though the middle control point lies outside the end points' box.
    const TRect box = TDeform::QuadraticBounds(TPoint(0, 0), TPoint(5, 0.0004f), TPoint(10, 0));
    ExpectRect(box, 0, 0, 10, 0);
}

// Evaluates a cubic with the library's own weights.
TPoint Cubic(const TPoint p[4], float t)
{
    TPoint sum(0, 0);
    for (int k = 0; k < 4; ++k) sum = sum + BernsteinWeight(t, k, 3) * p[k];
    return sum;
}

TEST(PatchBounds, CubicBoundsAreTightOnRandomCurves)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> coord(-100, 100);
    for (int k = 0; k < 500; ++k) {
        TPoint p[4];
        for (TPoint& q : p) q = TPoint(coord(rng), coord(rng));
        const TRect box = TDeform::CubicBounds(p[0], p[1], p[2], p[3]);
        // Every sample lies inside (up to rounding) ...
        TRect sampled(p[0], p[3]);
        for (int s = 1; s < 2000; ++s) {
            const TPoint q = Cubic(p, s / 2000.0f);
            sampled.Include(q);
            EXPECT_GE(q.x, box.left - 1e-3f) << "curve " << k;
            EXPECT_LE(q.x, box.right + 1e-3f) << "curve " << k;
            EXPECT_GE(q.y, box.top - 1e-3f) << "curve " << k;
            EXPECT_LE(q.y, box.bottom + 1e-3f) << "curve " << k;
        }
        // ... and the box is no larger than the curve.
        EXPECT_NEAR(box.left, sampled.left, 0.01f) << "curve " << k;
        EXPECT_NEAR(box.right, sampled.right, 0.01f) << "curve " << k;
        EXPECT_NEAR(box.top, sampled.top, 0.01f) << "curve " << k;
        EXPECT_NEAR(box.bottom, sampled.bottom, 0.01f) << "curve " << k;
    }
}

TEST(PatchBounds, BoundsContainTheRandomPatch)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> coord(-100, 100);
    for (int k = 0; k < 100; ++k) {
        const int columns = 2 + k % 3, rows = 2 + (k / 3) % 3;
        TDeform d(TRect(0, 0, 100, 100), columns, rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) d.points[r][c] = TPoint(coord(rng), coord(rng));
        const TRect box = d.GetBounds();
        const TRect control = d.GetControlBounds();
        EXPECT_TRUE(control.Contains(box)) << "net " << k;
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                const TPoint q = d.Evaluate(i / 20.0f, j / 20.0f);
                EXPECT_GE(q.x, box.left - 1e-3f) << "net " << k;
                EXPECT_LE(q.x, box.right + 1e-3f) << "net " << k;
                EXPECT_GE(q.y, box.top - 1e-3f) << "net " << k;
                EXPECT_LE(q.y, box.bottom + 1e-3f) << "net " << k;
            }
        }
    }
}

}  // namespace
