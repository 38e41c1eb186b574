#include "deform/shards/shard.h"

#include <cmath>

#include "deform/geometry/line.h"

TShard::TShard(const TShardVertex& a, const TShardVertex& b, const TShardVertex& c, int32_t border)
    : vertices{a, b, c}, edgesLeft(3), borderEdges(border), foldEdge(-1)
{
    // Top vertex: strict comparisons, so ties keep the lower index.
    top = 0;
    if (vertices[1].y < vertices[0].y) top = 1;
    if (vertices[2].y < vertices[top].y) top = 2;

    // Orientation from the two edges leaving the top vertex, forward
    // (next) and backward (prev) around the triangle.  The cross product is
    // formed in double and rounded to float once; flat triangles (exactly
    // 0) count as front-facing, NaN as back-facing.
    const int32_t prev = top == 0 ? 2 : top - 1;
    const int32_t next = top == 2 ? 0 : top + 1;
    const TPoint t(vertices[top].x, vertices[top].y);
    const TPoint toNext = TPoint(vertices[next].x, vertices[next].y) - t;
    const TPoint toPrev = TPoint(vertices[prev].x, vertices[prev].y) - t;
    const float cross = float(Deform::Cross(toNext, toPrev));
    frontFacing = cross >= 0;

    // Source centroid, the sums rounded to float in vertex order, and its
    // distance from the origin as TPoint::Distance forms it: the sum of
    // squares rounded to float before the square root.
    float cx = ((0.0f + vertices[0].sx) + vertices[1].sx) + vertices[2].sx;
    float cy = ((0.0f + vertices[0].sy) + vertices[1].sy) + vertices[2].sy;
    cx = cx / 3.0f;
    cy = cy / 3.0f;
    sortKey = TPoint(cx, cy).Distance(TPoint(0, 0));
}

bool TShard::IsGridNeighbour(int32_t direction, const TShard& other) const
{
    const TShardVertex& a = vertices[corner];
    const TShardVertex& b = other.vertices[other.corner];
    float a0, a1, b0, b1;
    if (direction == 0) {
        if (!(a.sx == b.sx)) return false;
        a0 = vertices[0].sy;
        a1 = vertices[2].sy;
        b0 = other.vertices[0].sy;
        b1 = other.vertices[2].sy;
    } else {
        if (!(a.sy == b.sy)) return false;
        a0 = vertices[0].sx;
        a1 = vertices[1].sx;
        b0 = other.vertices[0].sx;
        b1 = other.vertices[1].sx;
    }
    // One interval contains the other.
    return (a0 >= b0 && a1 <= b1) || (a0 <= b0 && a1 >= b1);
}
