// Extending a patch past an edge, edge strips and tapering.
#include <new>

#include "deform/deformers/deform.h"

namespace Deform {

namespace {

// A pushed outwards along the direction B -> A by |d|, that is
// A + (|d| / L) * (A - B) with L = |A - B|, written as the blend
// w * A + m * B.  For d < 0 (a strip before the first row or column)
// w = 1 - d / L and m = d / L; for d >= 0, w = 1 + d / L and m = -d / L.
// Both expand to the same push because the sign of d picks the side.
// q, w, m and the blend are float operations.
//
// When A and B coincide there is no direction to push along (and d / L
// would divide by zero), so the point stays on A.
TPoint PushOutwards(const TPoint& a, const TPoint& b, float d)
{
    const float length = a.Distance(b);
    if (length == 0.0f) return a;
    const float q = d / length;
    const float w = d < 0.0f ? 1.0f - q : 1.0f + q;
    const float m = d < 0.0f ? q : -q;
    return w * a + m * b;
}

}  // namespace

void TDeform::SplitCurve(const TPoint p[4], int n, float t, TPoint left[4], TPoint right[4])
{
    // de Casteljau: every blend is lerp(a, b, t) = t * (b - a) + a.  The
    // left polygon collects the first point of each level, the right one
    // the last; for t outside [0, 1] the same blends extrapolate.
    left[0] = p[0];
    right[n - 1] = p[n - 1];
    left[1] = Lerp(t, p[0], p[1]);
    if (n == 3) {
        right[1] = Lerp(t, p[1], p[2]);
        left[2] = Lerp(t, left[1], right[1]);
    } else if (n == 4) {
        const TPoint p12 = Lerp(t, p[1], p[2]);
        left[2] = Lerp(t, left[1], p12);
        right[2] = Lerp(t, p[2], p[3]);
        right[1] = Lerp(t, p12, right[2]);
        left[3] = Lerp(t, left[2], right[1]);
    }
    right[0] = left[n - 1];
}

void TDeform::Extend(int direction, float t)
{
    // Splitting at t < 0 and keeping the right polygon (or at t > 1 and
    // keeping the left one) yields the same polynomial reparametrised over
    // [t, 1] (or [0, t]); the rectangle edge moves by the same fraction of
    // its extent, so a parameter step still covers the same source distance.
    const bool before = t < 0.0f;
    const bool after = t > 1.0f;
    if ((!before && !after) || (direction != 0 && direction != 1)) return;

    // Direction 0 splits every row curve (running across the columns) and
    // moves the left or right edge; direction 1 the same with the column
    // curves and the top or bottom edge.  at(line, k) is control point k of
    // curve number line.
    const bool alongU = direction == 0;
    const int lines = alongU ? rows : columns;
    const int n = alongU ? columns : rows;
    auto at = [&](int line, int k) -> TPoint& {
        return alongU ? points[line][k] : points[k][line];
    };
    for (int line = 0; line < lines; ++line) {
        TPoint curve[4];
        TPoint left[4];
        TPoint right[4];
        for (int k = 0; k < n; ++k) curve[k] = at(line, k);
        SplitCurve(curve, n, t, left, right);
        const TPoint* kept = before ? right : left;
        for (int k = 0; k < n; ++k) at(line, k) = kept[k];
    }
    float& low = alongU ? rect.left : rect.top;
    float& high = alongU ? rect.right : rect.bottom;
    if (before)
        low = low + t * (high - low);
    else
        high = high + (t - 1.0f) * (high - low);
}

TDeform* TDeform::NewEdgeDeform(int direction, float distance) const
{
    const float d = distance;
    const bool before = d < 0.0f;

    if (direction == 0) {
        const TRect strip = before ? TRect(rect.left + d, rect.top, rect.left, rect.bottom)
                                   : TRect(rect.right, rect.top, rect.right + d, rect.bottom);
        TDeform* edge = new (std::nothrow) TDeform(strip, 2, rows);
        if (edge == nullptr) return nullptr;
        for (int r = 0; r < rows; ++r) {
            if (before) {
                edge->points[r][1] = points[r][0];
                edge->points[r][0] = PushOutwards(points[r][0], points[r][1], d);
            } else {
                edge->points[r][0] = points[r][columns - 1];
                edge->points[r][1] =
                    PushOutwards(points[r][columns - 1], points[r][columns - 2], d);
            }
        }
        return edge;
    }

    const TRect strip = before ? TRect(rect.left, rect.top + d, rect.right, rect.top)
                               : TRect(rect.left, rect.bottom, rect.right, rect.bottom + d);
    TDeform* edge = new (std::nothrow) TDeform(strip, columns, 2);
    if (edge == nullptr) return nullptr;
    for (int c = 0; c < columns; ++c) {
        if (before) {
            edge->points[1][c] = points[0][c];
            edge->points[0][c] = PushOutwards(points[0][c], points[1][c], d);
        } else {
            edge->points[0][c] = points[rows - 1][c];
            edge->points[1][c] = PushOutwards(points[rows - 1][c], points[rows - 2][c], d);
        }
    }
    return edge;
}

void TDeform::TaperRows(double amount)
{
    // Row r contracts towards its own midpoint by the fraction
    // (1 - 2s) * amount, s = r / (rows - 1): amount for the first row, 0 in
    // the middle, -amount (an expansion) for the last.
    for (int r = 0; r < rows; ++r) {
        const double s = static_cast<double>(r) / (rows - 1);
        const float w = static_cast<float>((1.0 - 2.0 * s) * amount);
        const TPoint mid = Lerp(0.5f, points[r][0], points[r][columns - 1]);
        for (int c = 0; c < columns; ++c) points[r][c] = Lerp(w, points[r][c], mid);
    }
}

void TDeform::TaperColumns(double amount)
{
    // As TaperRows, across the columns.
    for (int c = 0; c < columns; ++c) {
        const double s = static_cast<double>(c) / (columns - 1);
        const float w = static_cast<float>((1.0 - s - s) * amount);
        const TPoint mid = Lerp(0.5f, points[0][c], points[rows - 1][c]);
        for (int r = 0; r < rows; ++r) points[r][c] = Lerp(w, points[r][c], mid);
    }
}

}  // namespace Deform
