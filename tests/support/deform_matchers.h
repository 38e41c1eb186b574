// Helpers shared by the tests of the Deform library: exact (bit-pattern)
// and tolerant comparisons of points, rectangles, shard vertices and
// control nets, seeded random nets, and the virtual slot of a member.
//
// Exact comparisons go by bit pattern, so they tell +0 from -0 and match a
// NaN with itself; the Expect* helpers print both sides on failure.
#ifndef TESTS_SUPPORT_DEFORM_MATCHERS_H
#define TESTS_SUPPORT_DEFORM_MATCHERS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "deform/deformers/deform.h"
#include "deform/geometry/point.h"
#include "deform/geometry/rect.h"
#include "deform/path/path.h"
#include "deform/shards/shard.h"

namespace deform_test {

inline uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Bitwise equality of both coordinates: EXPECT_TRUE(SameBits(got, want)).
inline ::testing::AssertionResult SameBits(const TPoint& got, const TPoint& want)
{
    if (Bits(got.x) == Bits(want.x) && Bits(got.y) == Bits(want.y))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.x << ", " << got.y << "), want (" << want.x << ", " << want.y << ")";
}

// Bitwise equality of all four edges.
inline ::testing::AssertionResult SameBits(const TRect& got, const TRect& want)
{
    if (Bits(got.left) == Bits(want.left) && Bits(got.top) == Bits(want.top) &&
        Bits(got.right) == Bits(want.right) && Bits(got.bottom) == Bits(want.bottom))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.left << ", " << got.top << ", " << got.right << ", " << got.bottom
           << "), want (" << want.left << ", " << want.top << ", " << want.right << ", "
           << want.bottom << ")";
}

// Exact comparison of both coordinates, one expectation each.
inline void ExpectPoint(const TPoint& p, float x, float y)
{
    EXPECT_EQ(Bits(p.x), Bits(x)) << "(" << p.x << ", " << p.y << ") vs (" << x << ", " << y << ")";
    EXPECT_EQ(Bits(p.y), Bits(y)) << "(" << p.x << ", " << p.y << ") vs (" << x << ", " << y << ")";
}

inline void ExpectPoint(const TPoint& p, const TPoint& q) { ExpectPoint(p, q.x, q.y); }

// Both coordinates within tolerance.
inline void ExpectNear(const TPoint& p, float x, float y, float tolerance)
{
    EXPECT_NEAR(p.x, x, tolerance) << "(" << p.x << ", " << p.y << ")";
    EXPECT_NEAR(p.y, y, tolerance) << "(" << p.x << ", " << p.y << ")";
}

// Exact comparison of the four edges, by bit pattern.
inline void ExpectRect(const TRect& r, float l, float t, float rt, float b)
{
    EXPECT_EQ(Bits(r.left), Bits(l)) << r.left << " vs " << l;
    EXPECT_EQ(Bits(r.top), Bits(t)) << r.top << " vs " << t;
    EXPECT_EQ(Bits(r.right), Bits(rt)) << r.right << " vs " << rt;
    EXPECT_EQ(Bits(r.bottom), Bits(b)) << r.bottom << " vs " << b;
}

// The four edges compared as floats (== : -0 equals +0).
inline void ExpectEqualRect(const TRect& r, const TRect& e)
{
    EXPECT_EQ(r.left, e.left);
    EXPECT_EQ(r.top, e.top);
    EXPECT_EQ(r.right, e.right);
    EXPECT_EQ(r.bottom, e.bottom);
}

// Same counts, rectangle (as floats) and used control points; the points
// exactly unless a tolerance is given.
inline void ExpectSameNet(const Deform::TDeform& a, const Deform::TDeform& b,
                          float tolerance = 0.0f)
{
    ASSERT_EQ(a.columns, b.columns);
    ASSERT_EQ(a.rows, b.rows);
    ExpectEqualRect(a.rect, b.rect);
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.columns; ++c) {
            SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c);
            if (tolerance > 0.0f)
                ExpectNear(a.points[r][c], b.points[r][c].x, b.points[r][c].y, tolerance);
            else
                ExpectPoint(a.points[r][c], b.points[r][c].x, b.points[r][c].y);
        }
    }
}

// Exact comparison of all four floats of a shard vertex.
inline void ExpectVertex(const TShardVertex& v, float x, float y, float sx, float sy)
{
    EXPECT_EQ(Bits(v.x), Bits(x)) << v.x << " vs " << x;
    EXPECT_EQ(Bits(v.y), Bits(y)) << v.y << " vs " << y;
    EXPECT_EQ(Bits(v.sx), Bits(sx)) << v.sx << " vs " << sx;
    EXPECT_EQ(Bits(v.sy), Bits(sy)) << v.sy << " vs " << sy;
}

// Vertex i of path, by value.
inline TPathVertex Vertex(const Deform::TPath& path, int32_t i)
{
    TPathVertex v;
    path.GetVertex(v, i);
    return v;
}

// A columns x rows net over (0, 0, 90, 60): the even layout with every
// used control point moved by up to jitter units in x and y, drawn from
// rng row by row.
inline Deform::TDeform JitteredNet(std::mt19937& rng, int columns, int rows, float jitter)
{
    Deform::TDeform d(TRect(0, 0, 90, 60), columns, rows);
    std::uniform_real_distribution<float> offset(-jitter, jitter);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            d.points[r][c] = d.points[r][c] + TPoint(offset(rng), offset(rng));
    }
    return d;
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define DEFORM_TEST_HAS_SLOT_OF 1
// The virtual slot of a member function.  Under the Itanium C++ ABI a
// pointer to a virtual member function holds 1 + the byte offset of its
// slot, and the destructor takes two slots (complete and deleting), so
// slot k (k >= 1) lies at byte offset 8 * (k + 1).
template <typename F>
std::ptrdiff_t SlotOf(F member)
{
    struct Raw {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(member) == sizeof(raw), "unexpected member pointer layout");
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.ptr - 1) / 8 - 1;
}
#endif

}  // namespace deform_test

#endif  // TESTS_SUPPORT_DEFORM_MATCHERS_H
