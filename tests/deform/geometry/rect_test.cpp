/*
 * Exercises the rectangle type from its constants and construction through predicates and in-place
 * operations to mapping between frames. Much of it fixes what happens to rectangles that are
 * empty, inverted or hold a NaN, since the operations differ there: some test for emptiness first,
 * others work on the bare edges. Operations that modify their object run on a local copy, so the
 * case tables stay constant. SameBits and Bits make the comparisons exact, which also pins where
 * rounding takes place.
 */
#include "deform/geometry/rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "support/deform_matchers.h"

namespace {

using deform_test::Bits;
using deform_test::SameBits;

// Ordered comparisons with NaN are false, so the cases using it show which way each test falls
// when a comparison fails.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copied while this file's globals are initialised; if InfiniteRect were filled in by a later
// initialiser, the copy would differ from it.
const TRect gInfiniteCopy = InfiniteRect;

TEST(RectConstants, HaveTheirBitPatternsBeforeDynamicInitialisation)
{
    EXPECT_TRUE(SameBits(EmptyRect, TRect(0, 0, 0, 0)));
    // The two patterns differ only in the sign bit, so the rectangle is symmetric about the
    // origin.
    EXPECT_EQ(Bits(InfiniteRect.left), 0xD01502F9u);
    EXPECT_EQ(Bits(InfiniteRect.top), 0xD01502F9u);
    EXPECT_EQ(Bits(InfiniteRect.right), 0x501502F9u);
    EXPECT_EQ(Bits(InfiniteRect.bottom), 0x501502F9u);
    EXPECT_EQ(InfiniteRect.right, 10000000000.0f);
    EXPECT_TRUE(SameBits(gInfiniteCopy, InfiniteRect));
    EXPECT_TRUE(EmptyRect.IsEmpty());
}

TEST(RectConstruction, FromTwoPointsOrders)
{
    // Either diagonal order gives the same rectangle, because x and y are sorted independently:
    // (3,1) and (1,2) swap in x but not in y.
    EXPECT_TRUE(SameBits(TRect(TPoint(3, 1), TPoint(1, 2)), TRect(1, 1, 3, 2)));
    EXPECT_TRUE(SameBits(TRect(TPoint(1, 2), TPoint(3, 1)), TRect(1, 1, 3, 2)));
    TRect point(TPoint(1, 1), TPoint(1, 1));
    EXPECT_TRUE(SameBits(point, TRect(1, 1, 1, 1)));
    EXPECT_TRUE(point.IsEmpty());
}

TEST(RectConstruction, SettersAndCorners)
{
    TRect r(0, 0, 0, 0);
    r.SetCorners(TPoint(5, 6), TPoint(1, 2));  // not ordered
    EXPECT_TRUE(SameBits(r, TRect(5, 6, 1, 2)));
    r.SetToPoint(TPoint(7, 8));
    EXPECT_TRUE(SameBits(r, TRect(7, 8, 7, 8)));
    // Each corner setter writes just its two edges. From (1,2,9,10), the top right (11,0) gives
    // (1,0,11,10), and the bottom left (-1,12) then gives (-1,0,11,12).
    r.SetTopLeft(TPoint(1, 2));
    r.SetBottomRight(TPoint(9, 10));
    EXPECT_TRUE(SameBits(r, TRect(1, 2, 9, 10)));
    r.SetTopRight(TPoint(11, 0));
    r.SetBottomLeft(TPoint(-1, 12));
    EXPECT_TRUE(SameBits(r, TRect(-1, 0, 11, 12)));
    EXPECT_TRUE(SameBits(r.TopLeft(), TPoint(-1, 0)));
    EXPECT_TRUE(SameBits(r.TopRight(), TPoint(11, 0)));
    EXPECT_TRUE(SameBits(r.BottomLeft(), TPoint(-1, 12)));
    EXPECT_TRUE(SameBits(r.BottomRight(), TPoint(11, 12)));
    EXPECT_EQ(r.Width(), 12.0f);
    EXPECT_EQ(r.Height(), 12.0f);
    EXPECT_TRUE(SameBits(TRect(4, 3, 1, 1).Size(), TPoint(-3, -2)));  // inverted: negative
}

TEST(RectMeasures, CentreAndPointAtAreEvaluatedInDouble)
{
    EXPECT_TRUE(SameBits(TRect(0, 0, 4, 2).Centre(), TPoint(2, 1)));
    // right + left overflows a float; the double sum does not.
    EXPECT_TRUE(SameBits(TRect(3e38f, 3e38f, 3e38f, 3e38f).Centre(), TPoint(3e38f, 3e38f)));

    // The arguments are fractions of width and height from the top left: 10 + 0.25 * 20 = 15 and
    // 20 + 0.5 * 40 = 40. They are not limited to 0 ... 1.
    TRect r(10, 20, 30, 60);
    EXPECT_TRUE(SameBits(r.PointAt(0, 0), TPoint(10, 20)));
    EXPECT_TRUE(SameBits(r.PointAt(1, 1), TPoint(30, 60)));
    EXPECT_TRUE(SameBits(r.PointAt(0.25f, 0.5f), TPoint(15, 40)));
    EXPECT_TRUE(SameBits(r.PointAt(-1, 2), TPoint(-10, 100)));  // extrapolates
    // One rounding at the end: float steps would give 2.7299998.
    EXPECT_TRUE(SameBits(TRect(3, 3, 0.3f, 0.3f).PointAt(0.1f, 0.1f), TPoint(2.73f, 2.73f)));
}

// Non-empty requires left < right and top < bottom to hold. Testing for right <= left instead
// would let a NaN edge pass as non-empty.
TEST(RectPredicates, IsEmpty)
{
    struct Case {
        TRect r;
        bool empty;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, true},     // a point
        {{0, 0, 1, 0}, true},     // zero height
        {{0, 0, 1, 1}, false},    // unit square
        {{1, 0, 0, 1}, true},     // inverted horizontally
        {{0, 1, 1, 0}, true},     // inverted vertically
        {{kNaN, 0, 1, 1}, true},  // NaN never compares
        {{0, 0, 1, kNaN}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom);
        EXPECT_EQ(c.r.IsEmpty(), c.empty);
    }
}

// With the left and top edges inside and the right and bottom ones outside, a point on the border
// shared by two adjacent rectangles belongs to just one of them.
TEST(RectPredicates, ContainsPointIsHalfOpen)
{
    const TRect unit(0, 0, 1, 1);
    struct Case {
        TPoint p;
        bool inside;
    };
    const Case cases[] = {
        {{0, 0}, true},         // top-left corner is inside
        {{1, 1}, false},        // bottom-right corner is outside
        {{0.5f, 1}, false},     // bottom edge is outside
        {{1, 0.5f}, false},     // right edge is outside
        {{0.5f, 0}, true},      // top edge is inside
        {{-0.0f, 0.5f}, true},  // -0 equals the left edge
        {{kNaN, 0.5f}, false},  // NaN is never inside
        {{0.5f, kNaN}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.p.x << ", " << c.p.y << ")");
        EXPECT_EQ(unit.Contains(c.p), c.inside);
    }
    // An inverted rectangle contains nothing.
    EXPECT_FALSE(TRect(1, 1, 0, 0).Contains(TPoint(0.5f, 0.5f)));
}

// Each edge is compared only with the same edge of the other rectangle, equality allowed. The
// inverted one passes because its left 0.75 >= 0 and its right 0.25 <= 1.
TEST(RectPredicates, ContainsRectIsClosedAndIgnoresEmptiness)
{
    const TRect unit(0, 0, 1, 1);
    EXPECT_TRUE(unit.Contains(unit));
    EXPECT_TRUE(unit.Contains(TRect(0.5f, 0.5f, 0.5f, 0.5f)));      // an empty rect inside
    EXPECT_TRUE(unit.Contains(TRect(0.75f, 0.75f, 0.25f, 0.25f)));  // inverted, inside
    EXPECT_FALSE(unit.Contains(TRect(0, 0, 1.5f, 1)));
    EXPECT_FALSE(unit.Contains(TRect(-0.5f, 0, 1, 1)));
    EXPECT_FALSE(unit.Contains(TRect(0, 0, 1, kNaN)));
    EXPECT_TRUE(InfiniteRect.Contains(unit));
}

// Touching edges do not count as a hit, and an empty or inverted rectangle hits nothing, even
// where its edges span the square. The loop checks both orders because the relation must be
// symmetric.
TEST(RectPredicates, Intersects)
{
    const TRect unit(0, 0, 1, 1);
    struct Case {
        const char* what;
        TRect r;
        bool hit;
    };
    const Case cases[] = {
        {"shared right edge", {1, 0, 2, 1}, false},
        {"shared bottom edge", {0, 1, 1, 2}, false},
        {"shared corner", {1, 1, 2, 2}, false},
        {"overlap", {0.5f, 0.5f, 2, 2}, true},
        {"inside", {0.25f, 0.25f, 0.75f, 0.75f}, true},
        {"containing", {-1, -1, 2, 2}, true},
        {"empty inside", {0.5f, 0.5f, 0.5f, 0.5f}, false},
        {"inverted across", {2, 2, -1, -1}, false},
        {"disjoint", {3, 3, 4, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unit.Intersects(c.r), c.hit);
        EXPECT_EQ(c.r.Intersects(unit), c.hit);
    }
}

TEST(RectPredicates, EqualityAndSameSize)
{
    EXPECT_TRUE(TRect(1, 2, 3, 4) == TRect(1, 2, 3, 4));
    EXPECT_FALSE(TRect(1, 2, 3, 4) != TRect(1, 2, 3, 4));
    EXPECT_TRUE(TRect(1, 2, 3, 4) != TRect(1, 2, 3, 5));
    EXPECT_TRUE(TRect(0.0f, 0, 0, 0) == TRect(-0.0f, 0, 0, 0));
    // A NaN edge makes a rectangle unequal even to itself, and != must stay the exact negation of
    // ==.
    const TRect withNaN(kNaN, 0, 1, 1);
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN != withNaN);

    EXPECT_TRUE(TRect(0, 0, 2, 3).SameSize(TRect(10, 20, 12, 23)));
    EXPECT_FALSE(TRect(0, 0, 2, 3).SameSize(TRect(0, 0, 3, 2)));
    // In float both widths round to 1e8; the double differences are
    // 99999999 and 1e8.
    EXPECT_FALSE(TRect(1, 0, 1e8f, 1).SameSize(TRect(0, 0, 1e8f, 1)));
}

TEST(RectOperations, Include)
{
    struct Case {
        const char* what;
        TRect start;
        TPoint p;
        TRect expected;
    };
    // Each edge moves on its own comparison. For the inverted rectangle, left drops from 1 to 0.5
    // and right rises from 0 to 0.5; an else between the two tests would skip the second move. A
    // NaN fails them and leaves the edges alone.
    const Case cases[] = {
        {"grows left-down and right", {0, 0, 1, 1}, {5, -1}, {0, -1, 5, 1}},
        {"inside changes nothing", {0, 0, 1, 1}, {0.5f, 0.5f}, {0, 0, 1, 1}},
        {"NaN changes nothing", {0, 0, 1, 1}, {kNaN, kNaN}, {0, 0, 1, 1}},
        {"grows from a single point", {2, 2, 2, 2}, {0, 5}, {0, 2, 2, 5}},
        // No emptiness test: an inverted rectangle moves both edges.
        {"inverted moves both edges", {1, 1, 0, 0}, {0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRect r = c.start;
        r.Include(c.p);
        EXPECT_TRUE(SameBits(r, c.expected));
    }
}

TEST(RectOperations, UnionAndIntersect)
{
    struct Case {
        const char* what;
        TRect a, b;
        TRect unionAB, intersectAB;
    };
    // Union takes the smaller left and top and the larger right and bottom; Intersect does the
    // reverse. For the disjoint squares that gives left 2 and right 1, which IsEmpty reports as
    // empty. Only an operand that is empty beforehand makes Intersect collapse to a point.
    const Case cases[] = {
        {"empty with square",
         {5, 5, 5, 5},
         {0, 0, 1, 1},
         // Intersect collapses onto the empty rectangle's own corner.
         {0, 0, 1, 1},
         {5, 5, 5, 5}},
        {"square with empty",
         {0, 0, 1, 1},
         {5, 5, 5, 5},
         // Union ignores the empty one; Intersect collapses onto (1, 1).
         {0, 0, 1, 1},
         {1, 1, 1, 1}},
        {"disjoint",
         {0, 0, 1, 1},
         {2, 2, 3, 3},
         // Intersect leaves an inverted rectangle, not collapsed.
         {0, 0, 3, 3},
         {2, 2, 1, 1}},
        {"overlap", {0, 0, 2, 2}, {1, -1, 3, 1}, {0, -1, 3, 2}, {1, 0, 2, 1}},
        {"nested", {0, 0, 4, 4}, {1, 1, 2, 2}, {0, 0, 4, 4}, {1, 1, 2, 2}},
        {"inverted counts as empty", {0, 0, 1, 1}, {3, 3, 2, 2}, {0, 0, 1, 1}, {1, 1, 1, 1}},
        {"empty with empty",
         {1, 2, 1, 2},
         {7, 7, 3, 3},
         // Union takes the other one as it is.
         {7, 7, 3, 3},
         {1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRect u = c.a;
        u.Union(c.b);
        EXPECT_TRUE(SameBits(u, c.unionAB));
        TRect i = c.a;
        i.Intersect(c.b);
        EXPECT_TRUE(SameBits(i, c.intersectAB));
    }
}

TEST(RectOperations, OffsetInsetNormalize)
{
    TRect r(1, 2, 3, 4);
    r.Offset(TPoint(10, 20));
    EXPECT_TRUE(SameBits(r, TRect(11, 22, 13, 24)));
    r += TPoint(-1, -2);
    EXPECT_TRUE(SameBits(r, TRect(10, 20, 12, 22)));
    // Inset moves opposite edges by the same amount, so the size changes by twice that: 0.5
    // shrinks the width from 2 to 1, and -1 grows the height from 2 to 4.
    r.Inset(TPoint(0.5f, -1));
    EXPECT_TRUE(SameBits(r, TRect(10.5f, 19, 11.5f, 23)));

    TRect n(3, 4, 1, 2);
    n.Normalize();
    EXPECT_TRUE(SameBits(n, TRect(1, 2, 3, 4)));
    // Only x is inverted here, so just left and right may swap; y is already in order.
    TRect half(3, 2, 1, 4);
    half.Normalize();
    EXPECT_TRUE(SameBits(half, TRect(1, 2, 3, 4)));
}

TEST(RectOperations, ClampPoint)
{
    struct Case {
        const char* what;
        TRect r;
        TPoint p;
        TPoint expected;
    };
    // An inverted axis has no valid range, so the point gets its midpoint, (4 + 2) / 2 = 3, while
    // the other axis is clamped as usual. In the huge case the sum 4e38 exceeds the largest float,
    // although the midpoint 2e38 fits.
    const Case cases[] = {
        {"outside on both axes", {0, 0, 2, 2}, {5, -3}, {2, 0}},
        {"inside", {0, 0, 2, 2}, {1, 1.5f}, {1, 1.5f}},
        {"closed: right edge stays", {0, 0, 2, 2}, {2, 2}, {2, 2}},
        {"inverted x takes the midpoint", {4, 0, 2, 2}, {5, -3}, {3, 0}},
        {"inverted y takes the midpoint", {0, 6, 2, 2}, {-1, 0}, {0, 4}},
        // The midpoint's sum is formed in double, so it does not overflow.
        {"inverted huge", {3e38f, 3e38f, 1e38f, 1e38f}, {0, 0}, {2e38f, 2e38f}},
        {"NaN stays", {0, 0, 2, 2}, {kNaN, 1}, {kNaN, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPoint p = c.p;
        c.r.ClampPoint(p);
        EXPECT_TRUE(SameBits(p, c.expected));
    }
}

TEST(RectOperations, ResizeAndCentreOn)
{
    TRect r(0, 0, 4, 2);
    // Resize keeps the centre (2,1) and lays half the new size, 3 and 0.5, on either side.
    // CentreOn does the opposite, keeping the size 6 by 1 and moving the centre.
    r.Resize(TPoint(6, 1));
    EXPECT_TRUE(SameBits(r, TRect(-1, 0.5f, 5, 1.5f)));
    r.CentreOn(TPoint(10, 10));
    EXPECT_TRUE(SameBits(r, TRect(7, 9.5f, 13, 10.5f)));
    EXPECT_TRUE(SameBits(r.Centre(), TPoint(10, 10)));
}

TEST(RectMap, MapsBetweenFrames)
{
    const TRect source(0, 0, 4, 4);
    TRect r(1, 1, 2, 2);
    // The rectangle keeps its relative place in the source: 1/4 and 2/4 of the way across become
    // 10 + 0.25 * 8 = 12 and 10 + 0.5 * 8 = 14.
    source.Map(r, TRect(10, 10, 18, 18));
    EXPECT_TRUE(SameBits(r, TRect(12, 12, 14, 14)));

    // A flipped target mirrors; the result is ordered again.
    TRect m(1, 1, 2, 2);
    // Across a width of -8 the x edges map to 8 - 2 = 6 and 8 - 4 = 4, which must be swapped to
    // give left 4 and right 6; y maps unchanged.
    source.Map(m, TRect(8, 0, 0, 4));
    EXPECT_TRUE(SameBits(m, TRect(4, 1, 6, 2)));

    // A source of zero width divides by zero, unchecked.
    TRect z(1, 1, 2, 2);
    // Only the x edges are examined, because the source height of 4 still maps y normally.
    TRect(0, 0, 0, 4).Map(z, TRect(10, 10, 18, 18));
    EXPECT_FALSE(std::isfinite(z.left) && std::isfinite(z.right));
}

}  // namespace
