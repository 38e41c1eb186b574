// Bernstein weights, binomial table, Factorial, patch evaluation and the
// row and column curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "deform/deformers/deform.h"
#include "deform/path/path.h"
#include "support/deform_matchers.h"

namespace {

using Deform::BernsteinWeight;
using Deform::TDeform;
using deform_test::Bits;
using deform_test::ExpectPoint;
using deform_test::Vertex;

// A random net of the given size over a random rectangle, every control
// point moved off the even layout.
TDeform RandomNet(std::mt19937& rng, int columns, int rows)
{
    std::uniform_real_distribution<float> coord(-200, 200);
    std::uniform_real_distribution<float> size(1, 300);
    const float l = coord(rng), t = coord(rng);
    TDeform d(TRect(l, t, l + size(rng), t + size(rng)), columns, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) d.points[r][c] = TPoint(coord(rng), coord(rng));
    return d;
}

TEST(Bernstein, ClosedFormsOfLowDegrees)
{
    struct Case {
        float t;
        int i, n;
        float expected;
    };
    const Case cases[] = {
        {0.25f, 0, 1, 0.75f},     {0.25f, 1, 1, 0.25f},
        {0.25f, 7, 1, 0.25f},  // degree 1: any i other than 0 gives t
        {0.25f, 0, 2, 0.5625f},   {0.25f, 1, 2, 0.375f},
        {0.25f, 2, 2, 0.0625f},   {0.25f, 0, 3, 0.421875f},
        {0.25f, 1, 3, 0.421875f},  // 3 * 0.75^2 * 0.25
        {0.25f, 2, 3, 0.140625f}, {0.25f, 3, 3, 0.015625f},
        {0.5f, 2, 4, 0.375f},  // C(4, 2) / 16, through the table
        {0.5f, 0, 4, 0.0625f},    {1.0f, 3, 3, 1.0f},
        {0.0f, 0, 3, 1.0f},       {0.0f, 1, 3, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bits(BernsteinWeight(c.t, c.i, c.n)), Bits(c.expected))
            << "t " << c.t << " i " << c.i << " n " << c.n;
}

// Independent references of the rounding points: the float s = 1 - t, the
// degree-2 middle weight in double, degree 3 left to right in float, and
// higher degrees as three float factors.
float ReferenceWeight(float t, int i, int n)
{
    const float s = 1.0f - t;
    if (n == 2 && i == 1)
        return static_cast<float>(2.0 * (1.0 - static_cast<double>(t)) * static_cast<double>(t));
    if (n == 3 && i == 1) return ((3.0f * s) * s) * t;
    if (n == 3 && i == 2) return ((3.0f * s) * t) * t;
    double c = 1;
    for (int k = 1; k <= i; ++k) c = c * (n - i + k) / k;
    return (static_cast<float>(c) * static_cast<float>(std::pow(double(t), i))) *
           static_cast<float>(std::pow(double(s), n - i));
}

TEST(Bernstein, RoundingPointsOnRandomParameters)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-0.5f, 1.5f);
    int differsFromFloatForm = 0;
    for (int k = 0; k < 20000; ++k) {
        const float t = dist(rng);
        const float s = 1.0f - t;
        for (const int n : {2, 3, 5, 7}) {
            for (const int i : {1, 2}) {
                const float w = BernsteinWeight(t, i, n);
                EXPECT_EQ(Bits(w), Bits(ReferenceWeight(t, i, n)))
                    << "t " << t << " i " << i << " n " << n;
            }
        }
        if (BernsteinWeight(t, 1, 2) != 2.0f * s * t) ++differsFromFloatForm;
    }
    // The double reading of 2 (1 - t) t is observable.
    EXPECT_GT(differsFromFloatForm, 0);
}

TEST(Bernstein, BinomialTable)
{
    EXPECT_EQ(Deform::BinomialTableEntry(1, 0), 1u);
    EXPECT_EQ(Deform::BinomialTableEntry(1, 1), 1u);
    EXPECT_EQ(Deform::BinomialTableEntry(1, 2), 0u);
    EXPECT_EQ(Deform::BinomialTableEntry(2, 1), 2u);
    EXPECT_EQ(Deform::BinomialTableEntry(31, 15), 300540195u);
    EXPECT_EQ(Deform::BinomialTableEntry(31, 31), 1u);
    EXPECT_EQ(Deform::BinomialTableEntry(30, 31), 0u);
}

// The table is built on first use; concurrent first uses must not race
// (this matters under the thread sanitizer).
TEST(Bernstein, ConcurrentFirstUse)
{
    std::vector<std::thread> threads;
    std::vector<float> results(8);
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&results, k] {
            Deform::BuildBinomialTable();
            results[k] = BernsteinWeight(0.5f, 3, 6);
        });
    for (std::thread& t : threads) t.join();
    for (float r : results) EXPECT_EQ(r, 0.3125f);  // C(6, 3) / 64
}

TEST(Bernstein, Factorial)
{
    EXPECT_EQ(Deform::Factorial(0), 1);
    EXPECT_EQ(Deform::Factorial(1), 1);
    EXPECT_EQ(Deform::Factorial(5), 120);
    EXPECT_EQ(Deform::Factorial(12), 479001600);
    EXPECT_EQ(Deform::Factorial(13), 2147483647);
    EXPECT_EQ(Deform::Factorial(20), 2147483647);
    EXPECT_EQ(Deform::Factorial(-1), 1);
    EXPECT_EQ(Deform::Factorial(-100), 1);
}

TEST(PatchEvaluation, CornersHitTheCornerControlPoints)
{
    std::mt19937 rng(11);
    for (int k = 0; k < 200; ++k) {
        const int columns = 2 + k % 3, rows = 2 + (k / 3) % 3;
        const TDeform d = RandomNet(rng, columns, rows);
        SCOPED_TRACE(testing::Message() << "net " << k << " " << columns << "x" << rows);
        ExpectPoint(d.Evaluate(0, 0), d.points[0][0]);
        ExpectPoint(d.Evaluate(1, 0), d.points[0][columns - 1]);
        ExpectPoint(d.Evaluate(0, 1), d.points[rows - 1][0]);
        ExpectPoint(d.Evaluate(1, 1), d.points[rows - 1][columns - 1]);
    }
}

TEST(PatchEvaluation, EvenNetIsTheIdentity)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0, 1);
    std::uniform_real_distribution<float> coord(-500, 500);
    std::uniform_real_distribution<float> size(1, 1000);
    for (int k = 0; k < 300; ++k) {
        const int columns = 2 + k % 3, rows = 2 + (k / 3) % 3;
        const float l = coord(rng), t = coord(rng);
        const TRect rect(l, t, l + size(rng), t + size(rng));
        const TDeform d(rect, columns, rows);
        const float u = unit(rng), v = unit(rng);
        const TPoint p = rect.PointAt(u, v);
        // Up to float rounding of the weights and sums.
        const float tol = 1e-4f * (std::fabs(l) + std::fabs(t) + 1000);
        const TPoint e = d.Evaluate(u, v);
        EXPECT_NEAR(e.x, p.x, tol) << "net " << k;
        EXPECT_NEAR(e.y, p.y, tol) << "net " << k;
        const TPoint q = d.Transform(p);
        EXPECT_NEAR(q.x, p.x, tol) << "net " << k;
        EXPECT_NEAR(q.y, p.y, tol) << "net " << k;
    }
}

TEST(PatchEvaluation, EvaluateSumsInOrder)
{
    std::mt19937 rng(17);
    const TDeform d = RandomNet(rng, 4, 3);
    const float u = 0.3f, v = 0.6f;
    // Column pass at v, then the curve at u, each sum in increasing index.
    TPoint curve[4];
    for (int c = 0; c < 4; ++c) {
        TPoint sum(0, 0);
        for (int r = 0; r < 3; ++r) sum = sum + BernsteinWeight(v, r, 2) * d.points[r][c];
        curve[c] = sum;
    }
    TPoint expected(0, 0);
    for (int c = 0; c < 4; ++c) expected = expected + BernsteinWeight(u, c, 3) * curve[c];
    ExpectPoint(d.Evaluate(u, v), expected);

    // v = 0 reads the first row exactly; u = 0 has no shortcut but its
    // weights 1, 0, 0, 0 give the left column's curve all the same.
    TPoint top(0, 0);
    for (int c = 0; c < 4; ++c) top = top + BernsteinWeight(0.3f, c, 3) * d.points[0][c];
    ExpectPoint(d.Evaluate(0.3f, 0), top);
    TPoint left(0, 0);
    for (int r = 0; r < 3; ++r) left = left + BernsteinWeight(0.3f, r, 2) * d.points[r][0];
    ExpectPoint(d.Evaluate(0, 0.3f), left);
}

TEST(PatchEvaluation, TransformExtrapolatesOutsideTheRectangle)
{
    TDeform d(TRect(0, 0, 100, 50), 3, 2);
    // Bend the top edge up in the middle: x(u) stays linear, y(u) is
    // -40 * 2u(1 - u) along the top.
    d.points[0][1] = TPoint(50, -40);
    const TPoint p = d.Transform(TPoint(-50, 0));  // u = -0.5
    EXPECT_FLOAT_EQ(p.x, -50);
    EXPECT_FLOAT_EQ(p.y, -40 * 2 * -0.5f * 1.5f);  // +60, not the edge point
}

TEST(PatchEvaluation, RaiseQuadraticToCubic)
{
    TPoint curve[4] = {TPoint(0, 0), TPoint(30, 90), TPoint(90, 0), TPoint(-1, -1)};
    TDeform::RaiseQuadratic(curve);
    const float third = static_cast<float>(1 / 3.0);
    const float twoThirds = static_cast<float>(2 / 3.0);
    ExpectPoint(curve[0], TPoint(0, 0));
    ExpectPoint(curve[1], (1.0f - third) * TPoint(30, 90) + third * TPoint(0, 0));
    ExpectPoint(curve[2], (1.0f - twoThirds) * TPoint(90, 0) + twoThirds * TPoint(30, 90));
    ExpectPoint(curve[3], TPoint(90, 0));
    EXPECT_FLOAT_EQ(curve[1].x, 20);
    EXPECT_FLOAT_EQ(curve[1].y, 60);
    EXPECT_FLOAT_EQ(curve[2].x, 50);
    EXPECT_FLOAT_EQ(curve[2].y, 60);
}

TEST(PatchEvaluation, RowAndColumnCurvesReplaceThePath)
{
    std::mt19937 rng(23);
    struct Case {
        int columns, rows;
    };
    const Case cases[] = {{2, 3}, {3, 4}, {4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
        const TDeform d = RandomNet(rng, c.columns, c.rows);
        Deform::TPath path;
        path.AddSquare(TPoint(5, 5), 2);  // earlier content must go
        const float v = 0.4f;
        d.GetRowCurve(path, v);
        TPoint curve[4];
        d.ColumnPass(v, curve);
        if (c.columns == 3) TDeform::RaiseQuadratic(curve);
        ASSERT_EQ(path.GetCount(), 2);
        ExpectPoint(Vertex(path, 0).anchor, curve[0]);
        EXPECT_EQ(Vertex(path, 1).flag, 1);
        if (c.columns == 2) {
            // A LineTo: the handles lie on the anchors.
            ExpectPoint(Vertex(path, 0).outHandle, curve[0]);
            ExpectPoint(Vertex(path, 1).inHandle, curve[1]);
            ExpectPoint(Vertex(path, 1).anchor, curve[1]);
        } else {
            ExpectPoint(Vertex(path, 0).outHandle, curve[1]);
            ExpectPoint(Vertex(path, 1).inHandle, curve[2]);
            ExpectPoint(Vertex(path, 1).anchor, curve[3]);
        }
        // The path's parameter runs with the patch's along the curve.
        const TPoint mid = path.PointAt(0.5f);
        const TPoint s = d.Evaluate(0.5f, v);
        EXPECT_NEAR(mid.x, s.x, 1e-3f);
        EXPECT_NEAR(mid.y, s.y, 1e-3f);

        d.GetColumnCurve(path, 0.7f);
        ASSERT_EQ(path.GetCount(), 2);
        // A straight segment's handles lie on its anchors, so its path
        // parameter is not uniform; only curved segments are compared off
        // the middle.
        const float t2 = c.rows == 2 ? 0.5f : 0.25f;
        const TPoint s2 = d.Evaluate(0.7f, t2);
        const TPoint q2 = path.PointAt(t2);
        EXPECT_NEAR(q2.x, s2.x, 1e-3f);
        EXPECT_NEAR(q2.y, s2.y, 1e-3f);
        // The passes are exact at the parameter ends.
        d.GetColumnCurve(path, 1.0f);
        ExpectPoint(Vertex(path, 0).anchor, d.points[0][c.columns - 1]);
        ExpectPoint(Vertex(path, 1).anchor, d.points[c.rows - 1][c.columns - 1]);
    }
}

TEST(PatchEvaluation, OutputCurveWithOtherCountsLeavesOnlyTheStart)
{
    Deform::TPath path;
    path.AddSquare(TPoint(5, 5), 2);
    TPoint curve[4] = {TPoint(1, 2), TPoint(3, 4), TPoint(5, 6), TPoint(7, 8)};
    TDeform::OutputCurve(path, curve, 1);
    ASSERT_EQ(path.GetCount(), 1);
    ExpectPoint(Vertex(path, 0).anchor, TPoint(1, 2));
}

}  // namespace
