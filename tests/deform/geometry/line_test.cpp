/*
 * Checks component access on a point, projection onto an infinite line, the cross product and the
 * distance to a bounded segment. The line cases and the segment cases share a shape on purpose:
 * the same kind of point past an end keeps its foot beyond it on a line but is held to the end on
 * a segment. Float results are compared through Bits, so a result one rounding step away already
 * fails.
 */
#include "deform/geometry/line.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/deform_matchers.h"

namespace {

using deform_test::Bits;

// Comparing addresses shows that Component returns a reference into the point itself, which is why
// the assignment below reaches y.
TEST(PointComponent, OneIsYEverythingElseIsX)
{
    TPoint p(3, 4);
    EXPECT_EQ(&p.Component(0), &p.x);
    EXPECT_EQ(&p.Component(1), &p.y);
    EXPECT_EQ(&p.Component(7), &p.x);
    EXPECT_EQ(&p.Component(-1), &p.x);
    p.Component(1) = 9;
    EXPECT_EQ(p.y, 9.0f);
    const TPoint& c = p;
    EXPECT_EQ(&c.Component(1), &p.y);
    EXPECT_EQ(&c.Component(2), &p.x);
}

TEST(PointLine, ProjectOntoLineAndDistanceToLine)
{
    struct Case {
        const char* what;
        TPoint p, a, b;
        TPoint foot;
        float distance;
    };
    // For the diagonal, (0,2) has parameter 4/8 = 0.5 along (2,2), so its foot is (1,1). Equal
    // line points make that point the foot: (4,5) to (1,1) is sqrt(9 + 16) = 5.
    const Case cases[] = {
        {"above the middle", {5, 5}, {0, 0}, {10, 0}, {5, 0}, 5},
        // The whole line, not the segment: no clamping to the ends.
        {"past the end", {20, 5}, {0, 0}, {10, 0}, {20, 0}, 5},
        {"before the start", {-4, -3}, {0, 0}, {10, 0}, {-4, 0}, 3},
        {"diagonal", {0, 2}, {0, 0}, {2, 2}, {1, 1}, std::sqrt(2.0f)},
        {"on the line", {3, 3}, {1, 1}, {2, 2}, {3, 3}, 0},
        {"degenerate line", {4, 5}, {1, 1}, {1, 1}, {1, 1}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ProjectOntoLine overwrites its point, so it gets a copy and c.p stays intact for
        // DistanceToLine.
        TPoint q = c.p;
        q.ProjectOntoLine(c.a, c.b);
        EXPECT_EQ(Bits(q.x), Bits(c.foot.x));
        EXPECT_EQ(Bits(q.y), Bits(c.foot.y));
        EXPECT_EQ(Bits(c.p.DistanceToLine(c.a, c.b)), Bits(c.distance));
    }
}

TEST(Cross, SignAndDoublePrecision)
{
    EXPECT_EQ(Deform::Cross(TPoint(1, 0), TPoint(0, 1)), 1.0);
    EXPECT_EQ(Deform::Cross(TPoint(0, 1), TPoint(1, 0)), -1.0);
    EXPECT_EQ(Deform::Cross(TPoint(2, 4), TPoint(1, 2)), 0.0);  // parallel
    // The products of floats are exact in double: (2^24 + 2)(2^24 - 2) -
    // 2^48 is -4, which products rounded to float would lose.
    const float big = 16777216.0f;
    EXPECT_EQ(Deform::Cross(TPoint(big + 2, big), TPoint(big, big - 2)), -4.0);
}

TEST(SegmentDistance, NearestPointOfTheSegment)
{
    struct Case {
        const char* what;
        TPoint q, from, to;
        float t, distance;
    };
    // t runs from 0 at from to 1 at to, so reversing the segment turns 0.4 into 0.6.
    const Case cases[] = {
        {"before the start", {-5, 3}, {0, 0}, {10, 0}, 0, std::sqrt(34.0f)},
        {"past the end", {15, 0}, {0, 0}, {10, 0}, 1, 5},
        {"above the middle", {4, 3}, {0, 0}, {10, 0}, 0.4f, 3},
        {"on the start", {0, 0}, {0, 0}, {10, 0}, 0, 0},
        {"on the end", {10, 0}, {0, 0}, {10, 0}, 1, 0},
        {"zero-length segment", {3, 4}, {0, 0}, {0, 0}, 0, 5},
        {"reversed segment", {4, 3}, {10, 0}, {0, 0}, 0.6f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No distance is negative, so -1 exposes a call that leaves d unwritten.
        float d = -1;
        float t = Deform::SegmentDistance(c.q, c.from, c.to, d);
        EXPECT_EQ(Bits(t), Bits(c.t));
        EXPECT_EQ(Bits(d), Bits(c.distance));
    }
    // sqrt(34) as the text gives it.
    float d;
    Deform::SegmentDistance(TPoint(-5, 3), TPoint(0, 0), TPoint(10, 0), d);
    EXPECT_NEAR(d, 5.8309519f, 1e-6f);
}

}  // namespace
