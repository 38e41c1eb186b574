#include "deform/shards/shard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TShardVertex At(float x, float y, float sx = 0, float sy = 0) { return TShardVertex{x, y, sx, sy}; }

TEST(Shard, ConstructorStoresAndInitialises)
{
    const TShard s(At(1, 2, 3, 4), At(5, 6, 7, 8), At(9, 10, 11, 12), 6);
    EXPECT_EQ(s.vertices[0].sx, 3);
    EXPECT_EQ(s.vertices[1].y, 6);
    EXPECT_EQ(s.vertices[2].sy, 12);
    EXPECT_EQ(s.borderEdges, 6);
    EXPECT_EQ(s.edgesLeft, 3);
    EXPECT_EQ(s.foldEdge, -1);
    EXPECT_EQ(s.corner, 0);  // a defined default, so grid order can read it
}

TEST(Shard, TopAndFacing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        const char* what;
        TShardVertex a, b, c;
        int32_t top;
        bool front;
    } cases[] = {
        // Ties at y = 0 keep vertex 0; cross of (10, 0) and (0, 10) is 100.
        {"clockwise on screen", At(0, 0), At(10, 0), At(0, 10), 0, true},
        // The same points the other way round: -100.
        {"reversed", At(0, 0), At(0, 10), At(10, 0), 0, false},
        // Rotations of the first triangle keep its facing whichever vertex
        // is on top.
        {"rotated, top is vertex 1", At(0, 10), At(0, 0), At(10, 0), 1, true},
        {"rotated, top is vertex 2", At(10, 0), At(0, 10), At(0, 0), 0, true},
        {"reversed, top is vertex 2", At(0, 10), At(10, 0), At(0, 0), 1, false},
        {"single top, vertex 2", At(0, 5), At(3, 9), At(1, 1), 2, false},
        {"single top, vertex 1", At(0, 5), At(3, 1), At(0, 9), 1, true},
        {"degenerate counts as front", At(0, 0), At(1, 1), At(2, 2), 0, true},
        {"NaN is back-facing", At(0, 0), At(nan, 1), At(2, 2), 0, false},
    };
    for (const auto& c : cases) {
        const TShard s(c.a, c.b, c.c, 0);
        EXPECT_EQ(s.top, c.top) << c.what;
        EXPECT_EQ(s.frontFacing, c.front) << c.what;
    }
}

TEST(Shard, SortKeyRoundsTheSumOfSquaresFirst)
{
    // Centroid (1, 4/3): 4/3 rounds up to 1.33333337f, the sum of squares
    // to float, and the root gives 1.66666675f, not the float nearest 5/3
    // (1.66666663f).
    const TShard s(At(0, 0, 3, 0), At(0, 0, 0, 4), At(0, 0, 0, 0), 0);
    EXPECT_EQ(Bits(s.sortKey), Bits(1.66666675f));
    EXPECT_NE(Bits(s.sortKey), Bits(5.0f / 3.0f));
    const TShard origin(At(0, 0), At(1, 0), At(0, 1), 0);
    EXPECT_EQ(origin.sortKey, 0.0f);
    const TShard far(At(0, 0, 30, 40), At(0, 0, 30, 40), At(0, 0, 30, 40), 0);
    EXPECT_EQ(far.sortKey, 50.0f);
}

TEST(Shard, GridNeighbours)
{
    // Upper triangles (C0, C2, C3) of unit cells have corner 1 (the top
    // right), lower ones (C0, C3, C1) corner 2 (the bottom left).
    auto upper = [](float l, float t, float r, float b) {
        TShard s(At(l, t, l, t), At(r, t, r, t), At(r, b, r, b), 0);
        s.corner = 1;
        return s;
    };
    auto lower = [](float l, float t, float r, float b) {
        TShard s(At(l, t, l, t), At(r, b, r, b), At(l, b, l, b), 0);
        s.corner = 2;
        return s;
    };
    const TShard leftUpper = upper(0, 0, 1, 1);
    const TShard rightLower = lower(1, 0, 2, 1);
    const TShard rightLowerHalf = lower(1, 0, 2, 0.5f);
    const TShard farLower = lower(2, 0, 3, 1);
    // Along direction 0: both keys sx = 1 and the sy intervals contain one
    // another, either way round.
    EXPECT_TRUE(leftUpper.IsGridNeighbour(0, rightLower));
    EXPECT_TRUE(rightLower.IsGridNeighbour(0, leftUpper));
    EXPECT_TRUE(leftUpper.IsGridNeighbour(0, rightLowerHalf));
    EXPECT_TRUE(rightLowerHalf.IsGridNeighbour(0, leftUpper));
    EXPECT_FALSE(leftUpper.IsGridNeighbour(0, farLower));
    // Along direction 1 the keys are sy of the corner vertex: an upper
    // triangle's corner is at its top, a lower one's at its bottom.
    const TShard below = upper(0, 1, 1, 2);
    const TShard aboveLower = lower(0, 0, 1, 1);
    EXPECT_TRUE(aboveLower.IsGridNeighbour(1, below));
    EXPECT_FALSE(aboveLower.IsGridNeighbour(1, leftUpper));
    // Overlapping intervals that do not contain one another are not
    // neighbours.
    const TShard shifted = lower(1, 0.5f, 2, 1.5f);
    EXPECT_FALSE(leftUpper.IsGridNeighbour(0, shifted));
}

}  // namespace
