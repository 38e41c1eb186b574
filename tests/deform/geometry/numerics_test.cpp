/*
 * Pins the integer power, binomial, matrix and logarithm helpers to exact values, including their
 * answers for degenerate arguments. Exact equality matters because the order of floating-point
 * operations is part of what is tested, not just the mathematical value. The matrix test also
 * fixes the memory layout and pairs each NewMatrix with a DeleteMatrix.
 */
#include "deform/geometry/numerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using Deform::BinomialCoefficient;
using Deform::IntPower;

// The exponent comes first and the base second. Overflow keeps the low 32 bits: 2000^3 =
// 8000000000, less 2 * 2^32 = 8589934592, leaves -589934592.
TEST(IntPower, RepeatedMultiplicationWithWrap)
{
    struct Case {
        int32_t exponent, base, expected;
    };
    const Case cases[] = {
        {0, 7, 1},    // exponent 0
        {-3, 7, 1},   // exponent below 1
        {3, -1, -1},  // odd power of -1
        {4, -1, 1},   // even power of -1
        {10, 2, 1024},
        {3, 0, 0},
        {31, 2, INT32_MIN},     // wraps to the sign bit
        {32, 2, 0},             // wraps past it
        {3, 2000, -589934592},  // 8e9 modulo 2^32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.base << "^" << c.exponent);
        EXPECT_EQ(IntPower(c.exponent, c.base), c.expected);
    }
}

// k comes before n. For k = 2, n = 5 the product 3 * 4 * 5 = 60 is divided by 1 * 2 * 3 to give
// 10; with k >= n no factors remain and the result is 1.
TEST(BinomialCoefficient, ValuesAndDegenerateArguments)
{
    struct Case {
        int32_t k, n;
        double expected;
    };
    const Case cases[] = {
        {2, 5, 10}, {0, 5, 1},  {5, 5, 1},      {6, 5, 1},  // k >= n gives 1
        {-1, 5, 0},  // k < 0 <= n passes through the factor 0
        {-3, 0, 0}, {3, 7, 35}, {9, 18, 48620}, {0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "C(" << c.n << ", " << c.k << ")");
        EXPECT_EQ(BinomialCoefficient(c.k, c.n), c.expected);
    }
}

TEST(BinomialCoefficient, FixedOrderBeyondExactRange)
{
    // 23! / 2! overflows 2^53; the result is the product rounded in order,
    // then divided by 1 ... 21 in order.
    double v = 1.0;
    // Each step rounds, so merging or reordering these loops could change the last bits and break
    // the exact comparison. The true value is 23 * 22 / 2 = 253.
    for (int i = 3; i <= 23; ++i) v *= i;
    for (int i = 1; i <= 21; ++i) v /= i;
    EXPECT_EQ(BinomialCoefficient(2, 23), v);
    EXPECT_NEAR(BinomialCoefficient(2, 23), 253.0, 1e-9);
}

TEST(Matrix, LayoutAndProduct)
{
    double** a = Deform::NewMatrix(3);
    double** b = Deform::NewMatrix(3);
    double** z = Deform::NewMatrix(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i], a[0] + 3 * i);  // rows share one block
        for (int j = 0; j < 3; ++j) {
            a[i][j] = i * 3 + j + 1;         // 1 .. 9
            b[i][j] = (i == j) ? 2.0 : 0.0;  // 2 I
        }
    }
    // This entry adds column 0 of a to the doubled column 2, giving 7, 16 and 25. With b still 2
    // I, swapped factors would go unnoticed.
    b[0][2] = 1.0;
    Deform::MultiplyMatrices(a, b, z, 3);
    const double expected[3][3] = {{2, 4, 7}, {8, 10, 16}, {14, 16, 25}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(z[i][j], expected[i][j]) << i << "," << j;
    Deform::DeleteMatrix(a);
    Deform::DeleteMatrix(b);
    Deform::DeleteMatrix(z);
    Deform::DeleteMatrix(nullptr);

    double** one = Deform::NewMatrix(1);
    one[0][0] = 3;
    double** sq = Deform::NewMatrix(1);
    // One matrix may serve as both factors; the product goes to separate storage.
    Deform::MultiplyMatrices(one, one, sq, 1);
    EXPECT_EQ(sq[0][0], 9.0);
    Deform::DeleteMatrix(one);
    Deform::DeleteMatrix(sq);
}

TEST(Log2, NaturalLogarithmOverLn2)
{
    EXPECT_EQ(Deform::Log2(8.0), 3.0);
    EXPECT_EQ(Deform::Log2(1.0), 0.0);
    EXPECT_EQ(Deform::Log2(0.5), -1.0);
    // 50 is no power of two, so this pins the quotient's own rounding, which another logarithm
    // routine need not share.
    EXPECT_EQ(Deform::Log2(50.0), std::log(50.0) / 0.6931471805599453);
    EXPECT_TRUE(std::isinf(Deform::Log2(0.0)));
    EXPECT_TRUE(std::isnan(Deform::Log2(-1.0)));
}

}  // namespace
