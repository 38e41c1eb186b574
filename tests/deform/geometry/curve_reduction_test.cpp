#include "deform/geometry/curve_reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "deform/geometry/numerics.h"
#include "support/deform_matchers.h"

namespace {

using Deform::BernsteinToChebyshev;
using Deform::ChebyshevToBernstein;
using deform_test::Bits;

// A curve array the way ReduceCurveDegree wants it: allocated with new[].
TPoint* NewCurve(const std::vector<TPoint>& pts)
{
    TPoint* a = new TPoint[pts.size()];
    for (size_t i = 0; i < pts.size(); ++i) a[i] = pts[i];
    return a;
}

// Each test starts and ends with an empty cache.
class CurveReduction : public ::testing::Test {
protected:
    void SetUp() override { Deform::FreeChebyshevMatrices(); }
    void TearDown() override { Deform::FreeChebyshevMatrices(); }
};

TEST_F(CurveReduction, ConversionMatricesForThreeCoefficients)
{
    Deform::PrepareChebyshevMatrices(3);
    Deform::PrepareChebyshevMatrices(2);
    ASSERT_NE(BernsteinToChebyshev, nullptr);
    ASSERT_NE(ChebyshevToBernstein, nullptr);

    const double toCheb[3][3] = {
        {3.0 / 8, -1.0 / 2, 1.0 / 8}, {1.0 / 4, 0, -1.0 / 4}, {3.0 / 8, 1.0 / 2, 1.0 / 8}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(BernsteinToChebyshev[3][i][j], toCheb[i][j]) << i << "," << j;

    const double toBern[2][2] = {{1, 1}, {-1, 1}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(ChebyshevToBernstein[2][i][j], toBern[i][j]) << i << "," << j;

    // Untouched entries stay null.
    EXPECT_EQ(BernsteinToChebyshev[4], nullptr);
    EXPECT_EQ(ChebyshevToBernstein[19], nullptr);
}

// The two conversions of one size are inverse to each other.  For n = 17
// to 19 the power-to-Chebyshev divisor 2^(2i - 1) passes 2^31; computed in
// 32 bits it would wrap negative or to zero and ruin these rows.
TEST_F(CurveReduction, ConversionsAreInverseForEverySize)
{
    for (int32_t n = 2; n <= 19; ++n) {
        SCOPED_TRACE(::testing::Message() << "n = " << n);
        Deform::PrepareChebyshevMatrices(n);
        ASSERT_NE(BernsteinToChebyshev[n], nullptr);
        double** product = Deform::NewMatrix(n);
        Deform::MultiplyMatrices(BernsteinToChebyshev[n], ChebyshevToBernstein[n], product, n);
        double worst = 0;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                worst = std::fmax(worst, std::fabs(product[i][j] - (i == j ? 1.0 : 0.0)));
        EXPECT_LT(worst, 1e-6);
        // A Bernstein basis sums to 1 = T*(0): every row's Chebyshev
        // coefficients other than the first sum to 0 over the rows.
        for (int32_t j = 1; j < n; ++j) {
            double s = 0;
            for (int32_t i = 0; i < n; ++i) s += BernsteinToChebyshev[n][i][j];
            EXPECT_NEAR(s, 0.0, 1e-9) << "column " << j;
        }
        Deform::DeleteMatrix(product);
    }
}

TEST_F(CurveReduction, CacheIsBuiltOnceAndFreedToNull)
{
    Deform::PrepareChebyshevMatrices(5);
    double** first = BernsteinToChebyshev[5];
    Deform::PrepareChebyshevMatrices(5);
    EXPECT_EQ(BernsteinToChebyshev[5], first);

    Deform::FreeChebyshevMatrices();
    EXPECT_EQ(BernsteinToChebyshev, nullptr);
    EXPECT_EQ(ChebyshevToBernstein, nullptr);
    Deform::FreeChebyshevMatrices();  // twice is harmless

    // Sizes outside 2 ... 19 would index past the tables: ignored.
    for (int32_t n : {-1, 0, 1, 20, 1000}) {
        Deform::PrepareChebyshevMatrices(n);
        if (BernsteinToChebyshev == nullptr) continue;
        for (int32_t i = 0; i < Deform::kChebyshevTableSize; ++i)
            EXPECT_EQ(BernsteinToChebyshev[i], nullptr) << "n = " << n;
    }
}

TEST_F(CurveReduction, OutOfRangeSizeChangesNothing)
{
    for (int32_t n : {2, 20, 0}) {
        SCOPED_TRACE(::testing::Message() << "n = " << n);
        const std::vector<TPoint> pts(25, TPoint(1, 2));
        TPoint* curve = NewCurve(pts);
        TPoint* before = curve;
        EXPECT_EQ(Deform::ReduceCurveDegree(&curve, n, 1, 0.01f), 1);
        EXPECT_EQ(curve, before);
        delete[] curve;
    }
}

// Two quadratic segments (0,0) (1,2) (2,0) and (2,0) (3,-2) (4,0), raised
// to cubics: their top Chebyshev coefficient is zero up to rounding, so
// they are reduced without a split back to the quadratics.
TEST_F(CurveReduction, DegreeRaisedCurveIsReducedWithoutSplitting)
{
    const TPoint quad[5] = {{0, 0}, {1, 2}, {2, 0}, {3, -2}, {4, 0}};
    std::vector<TPoint> cubic;
    for (int s = 0; s < 2; ++s) {
        const TPoint& p0 = quad[2 * s];
        const TPoint& p1 = quad[2 * s + 1];
        const TPoint& p2 = quad[2 * s + 2];
        if (s == 0) cubic.push_back(p0);
        cubic.push_back(TPoint((p0.x + 2 * p1.x) / 3, (p0.y + 2 * p1.y) / 3));
        cubic.push_back(TPoint((2 * p1.x + p2.x) / 3, (2 * p1.y + p2.y) / 3));
        cubic.push_back(p2);
    }
    ASSERT_EQ(cubic.size(), 7u);

    for (float tolerance : {1e-4f, 0.0f}) {
        SCOPED_TRACE(::testing::Message() << "tolerance " << tolerance);
        TPoint* curve = NewCurve(cubic);
        ASSERT_EQ(Deform::ReduceCurveDegree(&curve, 4, 2, tolerance), 2);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(curve[i].x, quad[i].x, 1e-5f) << i;
            EXPECT_NEAR(curve[i].y, quad[i].y, 1e-5f) << i;
        }
        // The ends are kept exactly.
        EXPECT_EQ(Bits(curve[0].x), Bits(0.0f));
        EXPECT_EQ(Bits(curve[0].y), Bits(0.0f));
        EXPECT_EQ(Bits(curve[4].x), Bits(4.0f));
        EXPECT_EQ(Bits(curve[4].y), Bits(0.0f));
        delete[] curve;
    }
}

// The parabola (0,0) (1,2) (2,0) has top coefficient (0, -1/2): against
// tolerance 0.01 it is halved, its halves (top 1/8) halved again, and the
// quarters (top 1/32 <= 0.04) reduced to the chords of their best uniform
// line fits, 1/32 above the parabola's quarter points.
TEST_F(CurveReduction, SplitsUntilTheTopCoefficientIsSmallEnough)
{
    TPoint* curve = NewCurve({{0, 0}, {1, 2}, {2, 0}});
    ASSERT_EQ(Deform::ReduceCurveDegree(&curve, 3, 1, 0.01f), 4);
    const TPoint expected[5] = {
        {0, 0},              // the first point, restored exactly
        {0.5f, 25.0f / 32},  // the quarter point 0.75 + 1/32
        {1, 33.0f / 32},     // the apex 1 + 1/32
        {1.5f, 25.0f / 32},
        {2, 0},  // the last end point, exactly
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Bits(curve[i].x), Bits(expected[i].x)) << i;
        EXPECT_EQ(Bits(curve[i].y), Bits(expected[i].y)) << i;
    }
    delete[] curve;
}

TEST_F(CurveReduction, ToleranceZeroNeverSplits)
{
    TPoint* curve = NewCurve({{0, 0}, {1, 2}, {2, 0}});
    TPoint* before = curve;
    ASSERT_EQ(Deform::ReduceCurveDegree(&curve, 3, 1, 0.0f), 1);
    EXPECT_EQ(curve, before);  // no reallocation
    EXPECT_EQ(Bits(curve[0].y), Bits(0.0f));
    EXPECT_EQ(Bits(curve[1].x), Bits(2.0f));
    EXPECT_EQ(Bits(curve[1].y), Bits(0.0f));
    delete[] curve;
}

// A split in the middle of a curve: a straight segment, the parabola, a
// straight segment.  The straight ones reduce exactly to their chords; the
// joint before the parabola becomes the start of its first quarter's line
// fit (1/32 above the old joint), the joint after it the exact start of the
// straight segment that follows.
TEST_F(CurveReduction, SplitInsideACurveKeepsItsNeighbours)
{
    TPoint* curve = NewCurve({{-2, 0}, {-1, 0}, {0, 0}, {1, 2}, {2, 0}, {3, 0}, {4, 0}});
    ASSERT_EQ(Deform::ReduceCurveDegree(&curve, 3, 3, 0.01f), 6);
    const float expectedY[7] = {0, 1.0f / 32, 25.0f / 32, 33.0f / 32, 25.0f / 32, 0, 0};
    const float expectedX[7] = {-2, 0, 0.5f, 1, 1.5f, 2, 4};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Bits(curve[i].x), Bits(expectedX[i])) << i;
        EXPECT_EQ(Bits(curve[i].y), Bits(expectedY[i])) << i;
    }
    delete[] curve;
}

}  // namespace
