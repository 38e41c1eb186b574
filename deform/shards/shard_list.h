// Deform::TShardList: the growable list that owns the shards of a mesh.
//
// Besides storage it orders the shards for painting (front-facing first,
// then nearest the source origin first) and by grid (for finding the
// neighbour across a grid line), marks fold edges between neighbours that
// face different ways, and adds skirts: strips two destination pixels wide
// outside every border edge, so that a smooth renderer can fade the border
// out.  Sorts use the C library's qsort over the pointer array; it is not
// stable, so shards that compare equal may end in any order.
//
// The list owns every shard it holds and deletes it in Clear and in its
// destructor.  Not copyable.  Indices are trusted unless said otherwise.
#ifndef DEFORM_SHARDS_SHARD_LIST_H
#define DEFORM_SHARDS_SHARD_LIST_H

#include <cstdint>
#include <memory>

#include "deform/shards/shard.h"

namespace Deform {

class TShardList {
public:
    // count 0; capacity initialCapacity when that is more than 200,
    // otherwise 200.  Throws std::bad_alloc.
    explicit TShardList(int32_t initialCapacity);
    TShardList(const TShardList&) = delete;
    TShardList& operator=(const TShardList&) = delete;
    // The only virtual slot.  Deletes every shard.
    virtual ~TShardList();

    // Appends shard and takes ownership of it.  When the list is full the
    // capacity first grows by 200; the storage under it grows at least
    // twofold, so appending stays amortised constant time however many
    // shards a mesh has.  If that growth throws std::bad_alloc, the shard
    // is deleted and the list is unchanged.
    void Add(TShard* shard);
    // Deletes every shard; count 0, capacity unchanged.
    void Clear();
    // Painter's order: front-facing shards first, then ascending sortKey.
    void SortByDepth();
    // Grid order along direction 0 (by vertices[corner].sx, then
    // vertices[0].sy) or any other direction (by vertices[corner].sy, then
    // vertices[0].sx).
    void SortByGrid(int32_t direction);
    // SortByGrid(direction), then each run of shards that are grid
    // neighbours of the run's first shard is compared with that first
    // shard: when the two face different ways, each gets foldEdge =
    // corner - (direction == 0 ? 0 : 1).
    void MarkFolds(int32_t direction);
    // MarkFolds(0), then MarkFolds(1).
    void MarkAllFolds();
    // For every shard present before the call, in list order, and each of
    // its border bits in the order left, right, top, bottom: appends two
    // skirt shards (borderEdges 0, corner 0) covering the strip between the
    // border edge and its copy two destination pixels further out, with
    // source positions extrapolated along the same direction.  A border
    // edge of zero destination length gets no skirt.
    void AddSkirts();

    int32_t GetCount() const { return count; }
    int32_t GetCapacity() const { return capacity; }
    // The shard at index i (list order), or null when i is outside
    // 0 ... count - 1.  The list keeps ownership.
    TShard* GetShard(int32_t i) const { return i >= 0 && i < count ? items[i] : nullptr; }

private:
    int32_t count = 0;
    int32_t capacity = 0;              // what the growth rule of 200 gives
    int32_t slots = 0;                 // the allocated length of items, >= capacity
    std::unique_ptr<TShard*[]> items;  // slots from count on hold nothing
};

}  // namespace Deform

#endif  // DEFORM_SHARDS_SHARD_LIST_H
