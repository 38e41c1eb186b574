#include "deform/shards/shard_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Deform::TShardList;

TShardVertex At(float x, float y, float sx, float sy) { return TShardVertex{x, y, sx, sy}; }

// The two triangles of one undeformed grid cell, destination equal to
// source, made as the subdivision makes them: the upper one (top-left,
// top-right, bottom-right) with corner 1, the lower one (top-left,
// bottom-right, bottom-left) with corner 2.  flip mirrors the destination
// horizontally so that the cell faces backwards.
TShard* Upper(float l, float t, float r, float b, int32_t border = 0, bool flip = false)
{
    const float m = flip ? -1.0f : 1.0f;
    TShard* s = new TShard(At(m * l, t, l, t), At(m * r, t, r, t), At(m * r, b, r, b), border);
    s->corner = 1;
    return s;
}

TShard* Lower(float l, float t, float r, float b, int32_t border = 0, bool flip = false)
{
    const float m = flip ? -1.0f : 1.0f;
    TShard* s = new TShard(At(m * l, t, l, t), At(m * r, b, r, b), At(m * l, b, l, b), border);
    s->corner = 2;
    return s;
}

TEST(ShardList, InitialCapacityIsAtLeast200)
{
    struct {
        int32_t requested, capacity;
    } cases[] = {{0, 200}, {200, 200}, {-5, 200}, {201, 201}};
    for (const auto& c : cases) {
        TShardList list(c.requested);
        EXPECT_EQ(list.GetCapacity(), c.capacity) << c.requested;
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetShard(0), nullptr);
    }
}

TEST(ShardList, GrowsBy200AndKeepsOrder)
{
    TShardList list(0);
    std::vector<TShard*> added;
    for (int32_t i = 0; i < 200; ++i) {
        added.push_back(Upper(float(i), 0, float(i + 1), 1));
        list.Add(added.back());
    }
    EXPECT_EQ(list.GetCapacity(), 200);
    added.push_back(Upper(500, 0, 501, 1));
    list.Add(added.back());
    EXPECT_EQ(list.GetCapacity(), 400);
    ASSERT_EQ(list.GetCount(), 201);
    for (int32_t i = 0; i < 201; ++i) EXPECT_EQ(list.GetShard(i), added[size_t(i)]) << i;
    EXPECT_EQ(list.GetShard(201), nullptr);
    EXPECT_EQ(list.GetShard(-1), nullptr);
    // Clear deletes the shards (ASan would report a leak otherwise) and
    // keeps the array.
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 400);
    list.Add(Lower(0, 0, 1, 1));
    EXPECT_EQ(list.GetCount(), 1);
}

// The reported capacity is what growing by 200 at a time gives, however
// the storage under it grows; every pointer stays in place and in order.
TEST(ShardList, ReportedCapacityFollowsTheRuleOf200ForLongLists)
{
    for (const int32_t initial : {0, 201}) {
        TShardList list(initial);
        std::vector<TShard*> added;
        const int32_t start = initial > 200 ? initial : 200;
        for (int32_t i = 0; i < 5000; ++i) {
            added.push_back(Upper(float(i), 0, float(i + 1), 1));
            list.Add(added.back());
            const int32_t steps = i < start ? 0 : (i - start) / 200 + 1;
            ASSERT_EQ(list.GetCapacity(), start + 200 * steps) << initial << " " << i;
        }
        ASSERT_EQ(list.GetCount(), 5000);
        for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(list.GetShard(i), added[size_t(i)]) << i;
        list.Clear();
        EXPECT_EQ(list.GetCapacity(), start + 200 * ((5000 - 1 - start) / 200 + 1));
        // Refilling after Clear reuses the slots and keeps the count right.
        for (int32_t i = 0; i < 300; ++i) list.Add(Lower(0, 0, 1, 1));
        EXPECT_EQ(list.GetCount(), 300);
        EXPECT_EQ(list.GetShard(300), nullptr);
    }
}

TEST(ShardList, PainterOrderPutsFrontFacingFirstThenNearest)
{
    TShardList list(0);
    // Source centroids at distance 100, 1 and 10; the one at 1 faces back.
    auto make = [](float d, bool front) {
        const TShardVertex v0 = At(0, 0, d, 0);
        const TShardVertex v1 = At(10, 0, d, 0);
        const TShardVertex v2 = At(0, 10, d, 0);
        return front ? new TShard(v0, v1, v2, 0) : new TShard(v0, v2, v1, 0);
    };
    list.Add(make(1, false));
    list.Add(make(100, true));
    list.Add(make(10, true));
    list.SortByDepth();
    EXPECT_EQ(list.GetShard(0)->sortKey, 10);
    EXPECT_EQ(list.GetShard(1)->sortKey, 100);
    EXPECT_EQ(list.GetShard(2)->sortKey, 1);
    EXPECT_FALSE(list.GetShard(2)->frontFacing);
}

TEST(ShardList, GridOrder)
{
    TShardList list(0);
    // Corner keys sx: 2, 1, 1 (the last two split by vertex 0's sy).
    list.Add(Upper(1, 0, 2, 1));  // key 2, sy 0
    list.Add(Upper(0, 5, 1, 6));  // key 1, sy 5
    list.Add(Upper(0, 3, 1, 4));  // key 1, sy 3
    list.SortByGrid(0);
    EXPECT_EQ(list.GetShard(0)->vertices[0].sy, 3);
    EXPECT_EQ(list.GetShard(1)->vertices[0].sy, 5);
    EXPECT_EQ(list.GetShard(2)->vertices[0].sy, 0);
    // Direction 1 keys on the corner's sy (top edge for upper triangles),
    // then vertex 0's sx.
    list.SortByGrid(1);
    EXPECT_EQ(list.GetShard(0)->vertices[0].sy, 0);
    EXPECT_EQ(list.GetShard(1)->vertices[0].sy, 3);
    EXPECT_EQ(list.GetShard(2)->vertices[0].sy, 5);
}

TEST(ShardList, MarkFoldsAcrossGridLines)
{
    // Two cells side by side over x = 0 ... 1 ... 2; the right cell faces
    // back.  The grid line x = 1 is edge 1 of the left upper triangle
    // (top-right to bottom-right) and edge 2 of the right lower triangle
    // (bottom-left to top-left).
    TShardList list(0);
    TShard* leftUpper = Upper(0, 0, 1, 1);
    TShard* leftLower = Lower(0, 0, 1, 1);
    TShard* rightUpper = Upper(1, 0, 2, 1, 0, true);
    TShard* rightLower = Lower(1, 0, 2, 1, 0, true);
    ASSERT_TRUE(leftUpper->frontFacing);
    ASSERT_FALSE(rightLower->frontFacing);
    list.Add(leftUpper);
    list.Add(leftLower);
    list.Add(rightUpper);
    list.Add(rightLower);
    list.MarkFolds(0);
    EXPECT_EQ(leftUpper->foldEdge, 1);
    EXPECT_EQ(rightLower->foldEdge, 2);
    EXPECT_EQ(leftLower->foldEdge, -1);
    EXPECT_EQ(rightUpper->foldEdge, -1);
}

TEST(ShardList, MarkFoldsAcrossRowsUsesCornerMinusOne)
{
    // Two cells one above the other; the lower cell faces back.  The line
    // y = 1 is edge 1 of the upper cell's lower triangle (bottom-right to
    // bottom-left) and edge 0 of the lower cell's upper triangle.
    TShardList list(0);
    TShard* aboveLower = Lower(0, 0, 1, 1);
    TShard* belowUpper = Upper(0, 1, 1, 2, 0, true);
    list.Add(Upper(0, 0, 1, 1));
    list.Add(aboveLower);
    list.Add(belowUpper);
    list.Add(Lower(0, 1, 1, 2, 0, true));
    list.MarkAllFolds();
    EXPECT_EQ(aboveLower->foldEdge, 1);
    EXPECT_EQ(belowUpper->foldEdge, 0);
}

TEST(ShardList, MarkFoldsLeavesSameFacingNeighboursAlone)
{
    TShardList list(0);
    TShard* a = Upper(0, 0, 1, 1);
    TShard* b = Lower(1, 0, 2, 1);
    a->foldEdge = 7;  // whatever was there stays
    list.Add(a);
    list.Add(b);
    list.MarkAllFolds();
    EXPECT_EQ(a->foldEdge, 7);
    EXPECT_EQ(b->foldEdge, -1);
}

void ExpectVertex(const TShardVertex& v, float x, float y, float sx, float sy)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.sx, sx);
    EXPECT_EQ(v.sy, sy);
}

TEST(ShardList, SkirtGeometry)
{
    // Each border of a 10 x 10 cell whose source is twice its destination:
    // the strip is 2 destination pixels wide and reaches 4 source pixels
    // out.  Rows: the two new shards (Q0, Q2, Q3) and (Q0, Q1, Q2).
    struct {
        const char* what;
        bool upper;
        int32_t bit;
        TShardVertex first[3], second[3];
    } cases[] = {
        {"left",
         false,
         1,
         {At(-2, 0, -4, 0), At(0, 10, 0, 20), At(-2, 10, -4, 20)},
         {At(-2, 0, -4, 0), At(0, 0, 0, 0), At(0, 10, 0, 20)}},
        {"right",
         true,
         2,
         {At(10, 0, 20, 0), At(12, 10, 24, 20), At(10, 10, 20, 20)},
         {At(10, 0, 20, 0), At(12, 0, 24, 0), At(12, 10, 24, 20)}},
        {"top",
         true,
         4,
         {At(0, -2, 0, -4), At(10, 0, 20, 0), At(0, 0, 0, 0)},
         {At(0, -2, 0, -4), At(10, -2, 20, -4), At(10, 0, 20, 0)}},
        {"bottom",
         false,
         8,
         {At(0, 10, 0, 20), At(10, 12, 20, 24), At(0, 12, 0, 24)},
         {At(0, 10, 0, 20), At(10, 10, 20, 20), At(10, 12, 20, 24)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TShardList list(0);
        const TShardVertex tl = At(0, 0, 0, 0), tr = At(10, 0, 20, 0), br = At(10, 10, 20, 20),
                           bl = At(0, 10, 0, 20);
        list.Add(c.upper ? new TShard(tl, tr, br, c.bit) : new TShard(tl, br, bl, c.bit));
        list.AddSkirts();
        ASSERT_EQ(list.GetCount(), 3);
        for (int32_t k = 0; k < 3; ++k) {
            const TShardVertex& f = c.first[k];
            const TShardVertex& s = c.second[k];
            ExpectVertex(list.GetShard(1)->vertices[k], f.x, f.y, f.sx, f.sy);
            ExpectVertex(list.GetShard(2)->vertices[k], s.x, s.y, s.sx, s.sy);
        }
        for (int32_t i = 1; i < 3; ++i) {
            EXPECT_EQ(list.GetShard(i)->borderEdges, 0);
            EXPECT_EQ(list.GetShard(i)->edgesLeft, 3);
            EXPECT_EQ(list.GetShard(i)->corner, 0);
        }
    }
}

TEST(ShardList, SkirtsForEveryBitButNotForSkirts)
{
    TShardList list(0);
    list.Add(new TShard(At(0, 0, 0, 0), At(10, 0, 10, 0), At(0, 10, 0, 10), 15));
    list.Add(Upper(20, 0, 30, 10));  // no border: nothing
    list.AddSkirts();
    EXPECT_EQ(list.GetCount(), 2 + 8);
    list.AddSkirts();  // the skirts carry no border bits
    EXPECT_EQ(list.GetCount(), 2 + 8 + 8);
}

TEST(ShardList, ZeroLengthBorderEdgeGetsNoSkirt)
{
    // Vertices 1 and 2 coincide: the left rule measures P2 - P1 and gets
    // nothing; the right rule measures P1 - P0 and still adds its pair.
    TShardList list(0);
    list.Add(new TShard(At(0, 0, 0, 0), At(5, 5, 5, 5), At(5, 5, 5, 5), 1 | 2));
    list.AddSkirts();
    EXPECT_EQ(list.GetCount(), 3);
}

TEST(ShardList, SkirtsOutgrowTheArray)
{
    TShardList list(0);
    for (int32_t i = 0; i < 150; ++i) list.Add(Lower(float(i), 0, float(i + 1), 1, 1 | 8));
    list.AddSkirts();  // 600 new shards while the array moves three times
    EXPECT_EQ(list.GetCount(), 750);
    EXPECT_EQ(list.GetCapacity(), 800);
}

}  // namespace
