// Inverse mapping: the parameters (u, v) whose patch point is a given point.
//
// The patch is sampled on a grid of (columns * 10) x (rows * 10) cells over
// a parameter window; the first cell (row by row from the top, left to
// right) whose quadrilateral of samples contains the point is taken, and
// the point's parameters are interpolated inside it by projecting it onto
// the cell's lower edge (for u) and right edge (for v).  A second search on
// the same grid spread over that cell, widened by a tenth of a cell on each
// side away from the border of the unit square, refines the answer.
//
// Only two grid rows are alive at a time: row[] holds the previous row's
// samples, and while the current row is scanned, row[i - 1] is overwritten
// by the current row's sample `last` as soon as the cell left of i has
// been tested.
#include <cassert>

#include "deform/deformers/deform.h"

namespace Deform {

namespace {

constexpr int kCellsPerSpan = 10;
constexpr int kMaxSamples = 4 * kCellsPerSpan + 1;

}  // namespace

// Edge k runs from A = K[k + 1] to B = K[k].  The sign of the cross product
// (B - A) x (p - A) tells the side of p; the two terms are compared instead
// of their difference, each formed in double and rounded to float.  For a
// point on the edge the terms are equal, which counts as "not greater".
bool TDeform::InsideCell(const TPoint& p, const TPoint& k0, const TPoint& k1, const TPoint& k2,
                         const TPoint& k3)
{
    const TPoint* k[4] = {&k0, &k1, &k2, &k3};
    bool first = false;
    for (int e = 0; e < 4; ++e) {
        const TPoint& a = *k[(e + 1) % 4];
        const TPoint& b = *k[e];
        const float c1 =
            static_cast<float>((static_cast<double>(b.y) - a.y) * (static_cast<double>(p.x) - a.x));
        const float c2 =
            static_cast<float>((static_cast<double>(p.y) - a.y) * (static_cast<double>(b.x) - a.x));
        const bool side = c1 > c2;
        if (e == 0)
            first = side;
        else if (side != first)
            return false;
    }
    return true;
}

bool TDeform::GridSearch(const TPoint& p, float& u, float& v, int& j, int& i, float uStart,
                         float vStart, float uRange, float vRange) const
{
    assert(columns >= 2 && columns <= 4 && rows >= 2 && rows <= 4);
    const int nu = columns * kCellsPerSpan;
    const int nv = rows * kCellsPerSpan;
    const float du = uRange / static_cast<float>(nu);
    const float dv = vRange / static_cast<float>(nv);
    const int degree = columns - 1;

    TPoint row[kMaxSamples];
    TPoint curve[4];
    TPoint last(0.0f, 0.0f);
    float sv = vStart;
    for (int sj = 0; sj <= nv; ++sj) {
        ColumnPass(sv, curve);
        TPoint q(0.0f, 0.0f);
        float su = uStart;
        for (int si = 0; si <= nu; ++si) {
            q = TPoint(0.0f, 0.0f);
            for (int c = 0; c < columns; ++c) q = q + BernsteinWeight(su, c, degree) * curve[c];
            if (sj == 0) {
                row[si] = q;
            } else if (si > 0) {
                // Corners in cyclic order: upper left, upper right, lower
                // right (this sample), lower left.
                if (InsideCell(p, row[si - 1], row[si], q, last)) {
                    const float tu = p.ProjectionParameter(last, q);
                    const float tv = p.ProjectionParameter(row[si], q);
                    // Step back from the lower-right sample's parameters.
                    u = static_cast<float>(su - (1.0 - tu) * du);
                    v = static_cast<float>(sv - (1.0 - tv) * dv);
                    i = si;
                    j = sj;
                    return true;
                }
                row[si - 1] = last;
            }
            if (sj > 0) last = q;
            su = su + du;
        }
        row[nu] = q;
        sv = sv + dv;
    }
    return false;
}

bool TDeform::FindParameters(const TPoint& p, float& u, float& v) const
{
    int i = 0;
    int j = 0;
    if (!GridSearch(p, u, v, j, i, 0.0f, 0.0f, 1.0f, 1.0f)) return false;

    // The cell found spans samples i - 1 ... i and j - 1 ... j of the first
    // grid; search it again, spread over the whole grid.
    const int nu = columns * kCellsPerSpan;
    const int nv = rows * kCellsPerSpan;
    const float du = 1.0f / static_cast<float>(nu);
    const float dv = 1.0f / static_cast<float>(nv);
    const int ci = i - 1;
    const int cj = j - 1;
    float uStart = static_cast<float>(ci) * du;
    float vStart = static_cast<float>(cj) * dv;
    const float mu = du / 10.0f;
    const float mv = dv / 10.0f;
    float uRange = du;
    float vRange = dv;
    // Widen by a tenth of a cell where the cell is not at the border of
    // the unit square, so that a point near a cell edge is still found.
    if (ci > 0) {
        uStart = uStart - mu;
        uRange = mu + du;
    }
    if (cj > 0) {
        vStart = vStart - mv;
        vRange = mv + dv;
    }
    if (ci < nu - 1) uRange = uRange + mu;
    if (cj < nv - 1) vRange = vRange + mv;
    return GridSearch(p, u, v, j, i, uStart, vStart, uRange, vRange);
}

}  // namespace Deform
