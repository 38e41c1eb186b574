// TShardVertex and TShard: one textured triangle of a deformed image.
//
// Each vertex carries a destination position (x, y: where the point lands
// after deformation, in destination pixels, rows growing downwards) and a
// source position (sx, sy: where its colour is read, in source pixels).
// Edge k of a shard always runs from vertices[k] to vertices[(k + 1) % 3].
#ifndef DEFORM_SHARDS_SHARD_H
#define DEFORM_SHARDS_SHARD_H

#include <cstdint>

struct TShardVertex {
    float x;   // destination x
    float y;   // destination y
    float sx;  // source x
    float sy;  // source y
};

// Bits of TShard::borderEdges: the edge lies on that border of the source
// rectangle and gets a skirt.
constexpr int32_t ShardBorderLeft = 1;
constexpr int32_t ShardBorderRight = 2;
constexpr int32_t ShardBorderTop = 4;
constexpr int32_t ShardBorderBottom = 8;

struct TShard {
    // Stores the vertices in this order and borderEdges; edgesLeft = 3,
    // foldEdge = -1, corner = 0; computes top, frontFacing and sortKey.
    // Does not validate input (NaN positions make the shard back-facing).
    TShard(const TShardVertex& a, const TShardVertex& b, const TShardVertex& c,
           int32_t borderEdges);

    // The neighbour test of fold marking, with this shard first: along
    // direction 0 the two corner vertices share sx exactly and one shard's
    // interval [vertices[0].sy, vertices[2].sy] contains the other's; along
    // any other direction they share sy and the intervals are
    // [vertices[0].sx, vertices[1].sx].
    bool IsGridNeighbour(int32_t direction, const TShard& other) const;

    TShardVertex vertices[3];
    int32_t top;          // vertex with the smallest y; the lowest index among ties
    int32_t corner = 0;   // vertex whose source position is the grid key; 0 ... 2
    int32_t edgesLeft;    // edges the scan converter may still take
    bool frontFacing;     // the destination triangle turns the front-facing way (or is flat)
    int32_t borderEdges;  // ShardBorder* bits
    int32_t foldEdge;     // -1, or the edge across which the neighbour faces the other way
    float sortKey;        // distance of the source centroid from (0, 0)
};

#endif  // DEFORM_SHARDS_SHARD_H
