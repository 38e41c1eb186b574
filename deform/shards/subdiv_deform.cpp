// Deform::TSubdivDeform: construction, flatness tests, halving and shard
// production.
#include "deform/shards/subdiv_deform.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "deform/shards/shard.h"
#include "deform/shards/shard_list.h"

namespace Deform {

namespace {

// floor(value) as a whole number of float, through a 32-bit integer as the
// snap rule states.  Beyond the int32 range the conversion would be
// undefined; there the floored value is already whole and is kept as it
// is.  A NaN bound snaps by nothing.
float FloorToWhole(float value)
{
    double f = std::floor(static_cast<double>(value));
    if (std::isnan(f)) {
        return 0.0f;
    }
    if (f < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        f > static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return static_cast<float>(f);
    }
    return static_cast<float>(static_cast<int32_t>(f));
}

TPoint Destination(const TShardVertex& v) { return TPoint(v.x, v.y); }

void SetDestination(TShardVertex& v, const TPoint& p)
{
    v.x = p.x;
    v.y = p.y;
}

// The de Casteljau construction of the n-point line P at t: the part
// [0, t] into first, [t, 1] into second (any t: outside 0 ... 1 it
// extrapolates).  Every blend is Lerp, a + t * (b - a) with each step
// rounded to float.
//   n = 2: first = (P0, m), second = (m, P1)
//   n = 3: a = P0P1, b = P1P2, m = ab;  first = (P0, a, m), second = (m, b, P2)
//   n = 4: a = P0P1, h = P1P2, c = P2P3, ab = a h, hc = h c, m = ab hc;
//          first = (P0, a, ab, m), second = (m, hc, c, P3)
void CutLine(const TPoint p[4], int n, float t, TPoint first[4], TPoint second[4])
{
    if (n == 2) {
        TPoint m = Lerp(t, p[0], p[1]);
        first[0] = p[0];
        first[1] = m;
        second[0] = m;
        second[1] = p[1];
    } else if (n == 3) {
        TPoint a = Lerp(t, p[0], p[1]);
        TPoint b = Lerp(t, p[1], p[2]);
        TPoint m = Lerp(t, a, b);
        first[0] = p[0];
        first[1] = a;
        first[2] = m;
        second[0] = m;
        second[1] = b;
        second[2] = p[2];
    } else {
        TPoint a = Lerp(t, p[0], p[1]);
        TPoint h = Lerp(t, p[1], p[2]);
        TPoint c = Lerp(t, p[2], p[3]);
        TPoint ab = Lerp(t, a, h);
        TPoint hc = Lerp(t, h, c);
        TPoint m = Lerp(t, ab, hc);
        first[0] = p[0];
        first[1] = a;
        first[2] = ab;
        first[3] = m;
        second[0] = m;
        second[1] = hc;
        second[2] = c;
        second[3] = p[3];
    }
}

}  // namespace

TSubdivDeform::TSubdivDeform(const TDeform& deform, bool snap) : TDeform(deform)
{
    if (snap) {
        TPoint origin = rect.TopLeft();
        rect.left -= origin.x;
        rect.right -= origin.x;
        rect.top -= origin.y;
        rect.bottom -= origin.y;
        TRect box = GetBounds();
        float fx = FloorToWhole(box.left);
        float fy = FloorToWhole(box.top);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                points[r][c].x -= fx;
                points[r][c].y -= fy;
            }
        }
    }
    const TPoint& tl = points[0][0];
    const TPoint& bl = points[rows - 1][0];
    const TPoint& tr = points[0][columns - 1];
    const TPoint& br = points[rows - 1][columns - 1];
    corners[0] = {tl.x, tl.y, rect.left, rect.top};
    corners[1] = {bl.x, bl.y, rect.left, rect.bottom};
    corners[2] = {tr.x, tr.y, rect.right, rect.top};
    corners[3] = {br.x, br.y, rect.right, rect.bottom};
}

TSubdivDeform::TSubdivDeform(const TSubdivDeform& other)
    : TDeform(other),
      topStraight(other.topStraight),
      leftStraight(other.leftStraight),
      bottomStraight(other.bottomStraight),
      rightStraight(other.rightStraight),
      flatV(other.flatV),
      flatU(other.flatU)
{
    for (int k = 0; k < 4; ++k) {
        corners[k] = other.corners[k];
    }
}

TSubdivDeform::~TSubdivDeform() = default;

TPoint& TSubdivDeform::ControlPoint(int direction, int line, int k)
{
    return direction == 0 ? points[line][k] : points[k][line];
}

const TPoint& TSubdivDeform::ControlPoint(int direction, int line, int k) const
{
    return direction == 0 ? points[line][k] : points[k][line];
}

bool TSubdivDeform::IsLineFlat(int direction, int line) const
{
    int n = (direction == 0 ? columns : rows) - 1;
    const TPoint& p0 = ControlPoint(direction, line, 0);
    float d0 = ControlPoint(direction, line, 1).Distance(p0);
    if (n <= 1) {
        return true;
    }
    const TPoint& pn = ControlPoint(direction, line, n);
    for (int k = 1; k <= n - 1; ++k) {
        const TPoint& pk = ControlPoint(direction, line, k);
        // "Exceeds" is a strict comparison, so a NaN never fails the test.
        if (pk.DistanceToLine(p0, pn) > tolerance) {
            return false;
        }
        float segment = ControlPoint(direction, line, k + 1).Distance(pk);
        if (std::fabs(segment - d0) > tolerance) {
            return false;
        }
    }
    return true;
}

bool TSubdivDeform::LinesDisagree(int direction) const
{
    int n = (direction == 0 ? rows : columns) - 1;
    float limit = 2.0f * tolerance;
    for (int i = 0; i < n; ++i) {
        const TPoint& a0 = ControlPoint(direction, i, 0);
        const TPoint& b0 = ControlPoint(direction, i, 1);
        const TPoint& a1 = ControlPoint(direction, i + 1, 0);
        const TPoint& b1 = ControlPoint(direction, i + 1, 1);
        // The two lines start at a0 and a1 and take their first step to b0
        // and b1: they start in parallel, with first segments of equal
        // length, when the quadrilateral a0 b0 b1 a1 has equal opposite
        // sides.
        if (std::fabs(a0.Distance(a1) - b0.Distance(b1)) > limit ||
            std::fabs(a0.Distance(b0) - a1.Distance(b1)) > limit) {
            return true;
        }
    }
    return false;
}

void TSubdivDeform::UpdateFlatness(int direction)
{
    // Direction 0 tests the rows (top, bottom and the inner rows); any
    // other direction the columns (left, right and the inner columns).
    bool alongU = direction == 0;
    int count = alongU ? columns : rows;  // points per line
    int lines = alongU ? rows : columns;
    bool& firstStraight = alongU ? topStraight : leftStraight;
    bool& lastStraight = alongU ? bottomStraight : rightStraight;
    bool& flat = alongU ? flatU : flatV;
    int lineDirection = alongU ? 0 : 1;

    if (count == 2) {
        // Two-point lines are straight; only their agreement counts.
        bool f = !LinesDisagree(lineDirection);
        firstStraight = f;
        lastStraight = f;
        flat = f;
        return;
    }
    if (!firstStraight) {
        firstStraight = IsLineFlat(lineDirection, 0);
    }
    if (!lastStraight) {
        lastStraight = IsLineFlat(lineDirection, lines - 1);
    }
    if (!flat) {
        if (firstStraight && lastStraight) {
            flat = true;
            for (int line = 1; line <= lines - 2 && flat; ++line) {
                flat = IsLineFlat(lineDirection, line);
            }
        }
        if (!flat) {
            return;
        }
    }
    flat = !LinesDisagree(lineDirection);
}

void TSubdivDeform::SetCornerSource(float t, bool straight, TShardVertex& corner, int from,
                                    int to) const
{
    const TShardVertex& a = corners[from];
    const TShardVertex& b = corners[to];
    corner.sx = (b.sx - a.sx) * t + a.sx;
    corner.sy = (b.sy - a.sy) * t + a.sy;
    if (straight) {
        TPoint p = Destination(corner);
        p.ProjectOntoLine(Destination(a), Destination(b));
        SetDestination(corner, p);
    }
}

void TSubdivDeform::Split(int direction, TSubdivDeform*& first, TSubdivDeform*& second,
                          float t) const
{
    std::unique_ptr<TSubdivDeform> left(new TSubdivDeform(*this));
    std::unique_ptr<TSubdivDeform> right(new TSubdivDeform(*this));

    // Direction 0 cuts every row (columns points each); any other
    // direction every column (rows points each).
    int lineDirection = direction == 0 ? 0 : 1;
    int n = direction == 0 ? columns : rows;
    int lines = direction == 0 ? rows : columns;
    for (int line = 0; line < lines; ++line) {
        TPoint p[4], a[4], b[4];
        for (int k = 0; k < n; ++k) {
            p[k] = ControlPoint(lineDirection, line, k);
        }
        CutLine(p, n, t, a, b);
        for (int k = 0; k < n; ++k) {
            left->ControlPoint(lineDirection, line, k) = a[k];
            right->ControlPoint(lineDirection, line, k) = b[k];
        }
    }

    if (direction == 0) {
        // The cut runs down the piece: it ends the left piece's top and
        // bottom edges and starts the right piece's.
        SetDestination(left->corners[2], left->points[0][columns - 1]);
        SetDestination(left->corners[3], left->points[rows - 1][columns - 1]);
        SetCornerSource(t, columns == 2 || topStraight, left->corners[2], 0, 2);
        SetCornerSource(t, columns == 2 || bottomStraight, left->corners[3], 1, 3);
        right->corners[0] = left->corners[2];
        right->corners[1] = left->corners[3];
        left->rightStraight = false;
        right->leftStraight = false;
    } else {
        // The cut runs across the piece: it ends the upper piece's left and
        // right edges and starts the lower piece's.
        SetDestination(left->corners[1], left->points[rows - 1][0]);
        SetDestination(left->corners[3], left->points[rows - 1][columns - 1]);
        SetCornerSource(t, rows == 2 || leftStraight, left->corners[1], 0, 1);
        SetCornerSource(t, rows == 2 || rightStraight, left->corners[3], 2, 3);
        right->corners[0] = left->corners[1];
        right->corners[2] = left->corners[3];
        left->bottomStraight = false;
        right->topStraight = false;
    }

    first = left.release();
    second = right.release();
}

void TSubdivDeform::Subdivide(TShardList& list, int direction, int depth)
{
    Cut(list, direction, depth, nullptr, MaxSubdivideDepth);
}

int TSubdivDeform::ViewDepthLimit(const TRect& view)
{
    // Depth d allows 2^d pieces: at most four per pixel of the view, and
    // never fewer than 2^MinViewDepth.
    const double width = static_cast<double>(view.right) - view.left;
    const double height = static_cast<double>(view.bottom) - view.top;
    const double pixels = width > 0 && height > 0 ? width * height : 0;
    int depth = MinViewDepth;
    while (depth < MaxSubdivideDepth && std::ldexp(1.0, depth) < 4 * pixels) ++depth;
    return depth;
}

void TSubdivDeform::Subdivide(TShardList& list, int direction, int depth, const TRect& view)
{
    Cut(list, direction, depth, &view, ViewDepthLimit(view));
}

bool TSubdivDeform::NeedsNoCut(const TRect& view) const
{
    // The piece's shards are triangles of its corners, and every piece cut
    // from it lies within its control points; the margin covers the skirts
    // (two pixels) and the renderers' reach past a triangle's edge.  A NaN
    // anywhere makes a comparison false, so such a piece is cut as usual.
    constexpr float Margin = 4.0f;
    // A piece this small is flat by any tolerance above twice this size;
    // below that, cutting it further would only refine what no pixel
    // centre resolves (and a net scaled to a point would be cut to the
    // depth limit).
    constexpr float Speck = 1.0f / 256;
    if (!(view.right > view.left && view.bottom > view.top)) return true;  // no pixels at all
    TRect box = GetControlBounds();
    for (const TShardVertex& c : corners) box.Include(TPoint(c.x, c.y));
    return box.right + Margin < view.left || box.left - Margin > view.right ||
           box.bottom + Margin < view.top || box.top - Margin > view.bottom ||
           (box.right - box.left < Speck && box.bottom - box.top < Speck);
}

void TSubdivDeform::Cut(TShardList& list, int direction, int depth, const TRect* view, int maxDepth)
{
    int other = direction == 0 ? 1 : 0;
    UpdateFlatness(direction);
    if (depth == 0) {
        UpdateFlatness(other);
    }
    if ((flatU && flatV) || depth >= maxDepth || (view && NeedsNoCut(*view))) {
        EmitShards(list);
        return;
    }

    int next;
    if (flatV && !flatU) {
        next = 0;
    } else if (flatU && !flatV) {
        next = 1;
    } else {
        next = other;
    }

    TSubdivDeform* first = nullptr;
    TSubdivDeform* second = nullptr;
    Split(next, first, second, 0.5f);
    std::unique_ptr<TSubdivDeform> firstOwner(first);
    std::unique_ptr<TSubdivDeform> secondOwner(second);
    first->Cut(list, next, depth + 1, view, maxDepth);
    second->Cut(list, next, depth + 1, view, maxDepth);
}

void TSubdivDeform::EmitShards(TShardList& list) const
{
    const TShardVertex& c0 = corners[0];
    const TShardVertex& c1 = corners[1];
    const TShardVertex& c2 = corners[2];
    const TShardVertex& c3 = corners[3];

    // The upper triangle holds the top edge (C0 -> C2, edge 0) and the
    // right edge (C2 -> C3, edge 1); the lower one the bottom edge
    // (C3 -> C1, edge 1) and the left edge (C1 -> C0, edge 2).  An edge is
    // on the root's border exactly when its source coordinate equals that
    // edge of rect.
    int32_t upperBorder =
        (c2.sx == rect.right ? ShardBorderRight : 0) + (c2.sy == rect.top ? ShardBorderTop : 0);
    int32_t lowerBorder =
        (c1.sx == rect.left ? ShardBorderLeft : 0) + (c1.sy == rect.bottom ? ShardBorderBottom : 0);
    std::unique_ptr<TShard> upper(new TShard(c0, c2, c3, upperBorder));
    std::unique_ptr<TShard> lower(new TShard(c0, c3, c1, lowerBorder));
    if (upper->frontFacing != lower->frontFacing) {
        // The diagonal C0 -> C3 is edge 2 of the upper shard and edge 0 of
        // the lower one.
        upper->foldEdge = 2;
        lower->foldEdge = 0;
    }
    upper->corner = 1;
    lower->corner = 2;
    // Add takes ownership, also when it throws.
    list.Add(upper.release());
    list.Add(lower.release());
}

}  // namespace Deform
