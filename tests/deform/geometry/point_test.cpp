#include "deform/geometry/point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/deform_matchers.h"

namespace {

using deform_test::Bits;

// Exact comparison that also tells +0 from -0 and matches NaN with NaN.
#define EXPECT_POINT_BITS(p, ex, ey)            \
    do {                                        \
        TPoint q_ = (p);                        \
        EXPECT_EQ(Bits(q_.x), Bits(float(ex))); \
        EXPECT_EQ(Bits(q_.y), Bits(float(ey))); \
    } while (0)

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Initialised dynamically in this translation unit: the library's constants
// must already hold their values then.
const TPoint gNoPointCopy = NoPoint;
const TPoint gZeroPointCopy = ZeroPoint;

TEST(PointConstants, HaveTheirBitPatternsBeforeDynamicInitialisation)
{
    EXPECT_EQ(Bits(NoPoint.x), 0x56B7EB88u);
    EXPECT_EQ(Bits(NoPoint.y), 0x56B7EB88u);
    EXPECT_EQ(NoPoint.x, 101111113449472.0f);
    EXPECT_EQ(Bits(ZeroPoint.x), 0u);
    EXPECT_EQ(Bits(ZeroPoint.y), 0u);
    EXPECT_EQ(Bits(gNoPointCopy.x), 0x56B7EB88u);
    EXPECT_EQ(Bits(gNoPointCopy.y), 0x56B7EB88u);
    EXPECT_EQ(Bits(gZeroPointCopy.x), 0u);
}

TEST(PointArithmetic, ComponentwiseOperators)
{
    TPoint a(1.5f, -2.0f);
    TPoint b(0.5f, 4.0f);
    EXPECT_POINT_BITS(a + b, 2.0f, 2.0f);
    EXPECT_POINT_BITS(a - b, 1.0f, -6.0f);
    EXPECT_POINT_BITS(2.0f * a, 3.0f, -4.0f);
    EXPECT_POINT_BITS(a * 2.0f, 3.0f, -4.0f);
    EXPECT_POINT_BITS(a / b, 3.0f, -0.5f);
    EXPECT_POINT_BITS(a / 2.0f, 0.75f, -1.0f);
    // A zero divisor is not checked.
    TPoint z = a / TPoint(0.0f, 0.0f);
    EXPECT_TRUE(std::isinf(z.x));
    EXPECT_TRUE(std::isinf(z.y));
}

TEST(PointArithmetic, LerpRoundsEachStep)
{
    EXPECT_POINT_BITS(Lerp(0.25f, TPoint(0, 0), TPoint(4, 8)), 1.0f, 2.0f);
    EXPECT_POINT_BITS(Lerp(0.0f, TPoint(3, 5), TPoint(4, 8)), 3.0f, 5.0f);
    // b - a rounds to -1 first, so t = 1 lands on 0, not on b = 1e-8.
    EXPECT_POINT_BITS(Lerp(1.0f, TPoint(1.0f, 1.0f), TPoint(1e-8f, 1e-8f)), 0.0f, 0.0f);
}

TEST(PointArithmetic, SwapXY)
{
    TPoint p(1, 2);
    p.SwapXY();
    EXPECT_POINT_BITS(p, 2.0f, 1.0f);
}

TEST(PointDistance, ExactAndSpecialValues)
{
    EXPECT_EQ(Bits(TPoint(0, 0).Distance(TPoint(3, 4))), Bits(5.0f));
    EXPECT_EQ(Bits(TPoint(3, 4).Distance(TPoint(3, 4))), Bits(0.0f));
    EXPECT_TRUE(std::isnan(TPoint(kNaN, 0).Distance(TPoint(0, 0))));
    // The sum of squares is rounded to float before the square root, so a
    // distance of 1e20 overflows although it would fit a float.
    EXPECT_TRUE(std::isinf(TPoint(0, 0).Distance(TPoint(1e20f, 0))));
    // 1e19 squared is 1e38, still a float: the result is finite.
    EXPECT_TRUE(std::isfinite(TPoint(0, 0).Distance(TPoint(1e19f, 0))));
}

TEST(PointNormalize, ReturnsLengthAndScales)
{
    TPoint p(3, 4);
    EXPECT_EQ(Bits(p.Normalize()), Bits(5.0f));
    EXPECT_POINT_BITS(p, 0.6f, 0.8f);

    TPoint z(0, 0);
    EXPECT_EQ(Bits(z.Normalize()), Bits(0.0f));
    EXPECT_POINT_BITS(z, 0.0f, 0.0f);

    // A length that underflows to 0 in the float rounding leaves the point.
    TPoint tiny(1e-30f, 0.0f);
    EXPECT_EQ(tiny.Normalize(), 0.0f);
    EXPECT_POINT_BITS(tiny, 1e-30f, 0.0f);
}

TEST(PointProjectionParameter, FootOfThePerpendicular)
{
    struct Case {
        TPoint p, a, b;
        float expected;
    };
    const Case cases[] = {
        {{1, 1}, {0, 0}, {2, 0}, 0.5f},    // middle of the segment
        {{5, 5}, {0, 0}, {10, 0}, 0.5f},   // the line example
        {{-2, 7}, {0, 0}, {2, 0}, -1.0f},  // before a: not clamped
        {{6, -1}, {0, 0}, {2, 0}, 3.0f},   // past b: not clamped
        {{1, 1}, {3, 3}, {3, 3}, 0.0f},    // zero-length segment
        {{0, 4}, {0, 0}, {0, 8}, 0.5f},    // vertical line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "p=(" << c.p.x << "," << c.p.y << ")");
        EXPECT_EQ(Bits(c.p.ProjectionParameter(c.a, c.b)), Bits(c.expected));
    }
}

}  // namespace
