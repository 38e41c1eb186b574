#include "deform/shards/shard_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace Deform {

namespace {

constexpr int32_t GrowthStep = 200;

// qsort comparators over the pointer array: each element is a TShard*.

int CompareDepth(const void* pa, const void* pb)
{
    const TShard& a = **static_cast<TShard* const*>(pa);
    const TShard& b = **static_cast<TShard* const*>(pb);
    if (a.frontFacing != b.frontFacing) return a.frontFacing ? -1 : 1;
    if (a.sortKey < b.sortKey) return -1;
    if (a.sortKey == b.sortKey) return 0;
    return 1;  // also when either key is NaN
}

// Primary key from the corner vertex, secondary key from vertex 0.
template <int Direction>
int CompareGrid(const void* pa, const void* pb)
{
    const TShard& a = **static_cast<TShard* const*>(pa);
    const TShard& b = **static_cast<TShard* const*>(pb);
    float ka, kb, sa, sb;
    if (Direction == 0) {
        ka = a.vertices[a.corner].sx;
        kb = b.vertices[b.corner].sx;
        sa = a.vertices[0].sy;
        sb = b.vertices[0].sy;
    } else {
        ka = a.vertices[a.corner].sy;
        kb = b.vertices[b.corner].sy;
        sa = a.vertices[0].sx;
        sb = b.vertices[0].sx;
    }
    if (ka == kb) {
        if (sa == sb) return 0;
        ka = sa;
        kb = sb;
    }
    return ka < kb ? -1 : 1;  // +1 also for NaN
}

// One row of the skirt table: the quad Q0 ... Q3 as vertex indices of the
// shard, the two quad corners that move outwards, the edge A <- B whose
// direction they move in, and the source field extrapolated along it.
struct TSkirtRule {
    int32_t bit;
    int32_t quad[4];
    int32_t moved[2];
    int32_t from;  // A
    int32_t to;    // B
    bool sourceX;  // sx moves, else sy
};

// Lower triangles are (top-left, bottom-right, bottom-left), upper ones
// (top-left, top-right, bottom-right): the left border is P0-P2 pushed away
// from P1, the right border P1-P2 pushed away from P0, the top border
// P0-P1 pushed away from P2, the bottom border P2-P1 pushed away from P0.
constexpr TSkirtRule SkirtRules[4] = {
    {ShardBorderLeft, {0, 0, 2, 2}, {0, 3}, 2, 1, true},
    {ShardBorderRight, {1, 1, 2, 2}, {1, 2}, 1, 0, true},
    {ShardBorderTop, {0, 1, 1, 0}, {0, 1}, 1, 2, false},
    {ShardBorderBottom, {2, 1, 1, 2}, {3, 2}, 2, 0, false},
};

}  // namespace

TShardList::TShardList(int32_t initialCapacity)
    : capacity(initialCapacity > GrowthStep ? initialCapacity : GrowthStep),
      slots(capacity),
      items(new TShard*[size_t(slots)]())
{
}

TShardList::~TShardList() { Clear(); }

void TShardList::Add(TShard* shard)
{
    if (count == capacity) {
        if (capacity > std::numeric_limits<int32_t>::max() - GrowthStep) {
            delete shard;  // the list took ownership; nothing may leak
            throw std::bad_alloc();
        }
        // The reported capacity follows the rule of 200; the array under it
        // at least doubles, so filling a list of n shards copies fewer than
        // 2n pointers in all.
        const int32_t grownCapacity = capacity + GrowthStep;
        if (grownCapacity > slots) {
            const int64_t doubled = int64_t(slots) * 2;
            const int32_t grownSlots = doubled < std::numeric_limits<int32_t>::max()
                                           ? std::max(int32_t(doubled), grownCapacity)
                                           : std::numeric_limits<int32_t>::max();
            TShard** grown;
            try {
                grown = new TShard*[size_t(grownSlots)];
            } catch (...) {
                delete shard;
                throw;
            }
            std::copy(items.get(), items.get() + count, grown);
            std::fill(grown + count, grown + grownSlots, nullptr);
            items.reset(grown);
            slots = grownSlots;
        }
        capacity = grownCapacity;
    }
    items[count++] = shard;
}

void TShardList::Clear()
{
    for (int32_t i = 0; i < count; ++i) {
        delete items[i];
        items[i] = nullptr;
    }
    count = 0;
}

void TShardList::SortByDepth()
{
    if (count > 1) std::qsort(items.get(), size_t(count), sizeof(TShard*), CompareDepth);
}

void TShardList::SortByGrid(int32_t direction)
{
    if (count > 1)
        std::qsort(items.get(), size_t(count), sizeof(TShard*),
                   direction == 0 ? CompareGrid<0> : CompareGrid<1>);
}

void TShardList::MarkFolds(int32_t direction)
{
    SortByGrid(direction);
    const int32_t d = direction == 0 ? 0 : 1;
    int32_t i = 0;
    while (i < count) {
        TShard& first = *items[i];
        int32_t j = i + 1;
        while (j < count && first.IsGridNeighbour(direction, *items[j])) {
            TShard& other = *items[j];
            if (first.frontFacing != other.frontFacing) {
                first.foldEdge = first.corner - d;
                other.foldEdge = other.corner - d;
            }
            ++j;
        }
        i = j;
    }
}

void TShardList::MarkAllFolds()
{
    MarkFolds(0);
    MarkFolds(1);
}

void TShardList::AddSkirts()
{
    const int32_t n = count;  // skirts get no skirts of their own
    for (int32_t i = 0; i < n; ++i) {
        // Copies: Add may move the pointer array (the shards stay put, but
        // the copy keeps this loop independent of it).
        const int32_t border = items[i]->borderEdges;
        const TShardVertex P[3] = {items[i]->vertices[0], items[i]->vertices[1],
                                   items[i]->vertices[2]};
        for (const TSkirtRule& rule : SkirtRules) {
            if ((border & rule.bit) == 0) continue;
            const TShardVertex& A = P[rule.from];
            const TShardVertex& B = P[rule.to];
            float ex = A.x - B.x;
            float ey = A.y - B.y;
            const float len = std::sqrt(ex * ex + ey * ey);
            if (len == 0) continue;
            ex = ex / len;
            ey = ey / len;
            // The source position moves by the same fraction of the edge
            // as the destination does: 2 pixels out of len.
            const float t = rule.sourceX ? (A.sx - B.sx) * (2 / len) : (A.sy - B.sy) * (2 / len);
            TShardVertex Q[4];
            for (int32_t k = 0; k < 4; ++k) Q[k] = P[rule.quad[k]];
            for (int32_t m : rule.moved) {
                Q[m].x += 2 * ex;
                Q[m].y += 2 * ey;
                if (rule.sourceX)
                    Q[m].sx += t;
                else
                    Q[m].sy += t;
            }
            Add(new TShard(Q[0], Q[2], Q[3], 0));
            Add(new TShard(Q[0], Q[1], Q[2], 0));
        }
    }
}

}  // namespace Deform
