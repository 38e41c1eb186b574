// Dragging a patch point: the least-norm update and the smooth curve edit.
#include "deform/deformers/deform.h"

namespace Deform {

namespace {

// Control points from curve points at equally spaced nodes: row j gives
// control point j as a combination of the node points.  They are the
// inverses of the Bernstein matrices at t = 0, 1/2, 1 and at
// t = 0, 1/3, 2/3, 1; the inner rows of the cubic one are
// (-5/6, 3, -3/2, 1/3) and its mirror.
constexpr double kQuadraticFromNodes[3][3] = {
    {1.0, 0.0, 0.0},
    {-0.5, 2.0, -0.5},
    {0.0, 0.0, 1.0},
};
constexpr double kCubicFromNodes[4][4] = {
    {1.0, 0.0, 0.0, 0.0},
    {-0.8333333333333334, 3.0, -1.5, 0.3333333333333333},
    {0.3333333333333333, -1.5, 3.0, -0.8333333333333334},
    {0.0, 0.0, 0.0, 1.0},
};

constexpr double kOneThird = 1.0 / 3.0;
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kEightTwentySevenths = 0.2962962962962963;
constexpr double kOneTwentySeventh = 0.037037037037037035;

// (1 - f) * a + f * b in double, rounded to float.
float Blend(double a, double b, double f) { return static_cast<float>((1.0 - f) * a + f * b); }

}  // namespace

float TDeform::FalloffWeight(int k, float t, int n)
{
    // The share of node k (at tk = k / n) when the curve is dragged at t.
    // At t = 0 the shares are B(0, n)(tk), the first control point's
    // weights at the nodes (1, 8/27, 1/27, 0 for a cubic; 1, 1/4, 0 for a
    // quadratic), so the edit moves P0 alone; at t = 1 likewise the last
    // control point.  An inner node takes the whole displacement when the
    // curve is dragged at its own parameter, so the curve passes through
    // the dragged point there; elsewhere the shares are linear blends.
    // (The blends of the cubic's nodes 1 and 2 run over different ranges,
    // so they do not add up to a partition of unity between the nodes: a
    // drag between nodes moves the curve point only part of the way.)
    const int degree = n == 3 ? 3 : 2;
    if (k < 0 || k > n || k > degree) return -1.0f;
    const double s = t;
    if (degree == 3) {
        switch (k) {
            case 0:
                return s < kOneThird ? static_cast<float>(1.0 - 3.0 * s) : 0.0f;
            case 1:
                return s < kOneThird ? Blend(kEightTwentySevenths, 1.0, 3.0 * s)
                                     : Blend(1.0, kOneTwentySeventh, 1.5 * (s - kOneThird));
            case 2:
                return s < kTwoThirds ? Blend(kOneTwentySeventh, 1.0, 1.5 * s)
                                      : Blend(1.0, kEightTwentySevenths, 3.0 * (s - kTwoThirds));
            default:
                // 2/3 is taken in float here, so t = 1 gives 0.99999994.
                return s > kTwoThirds
                           ? static_cast<float>(3.0 * (s - static_cast<double>(0.6666667f)))
                           : 0.0f;
        }
    }
    switch (k) {
        case 0:
            return s < 0.5 ? static_cast<float>(1.0 - 2.0 * s) : 0.0f;
        case 1:
            return s < 0.5 ? Blend(0.25, 1.0, 2.0 * s) : Blend(1.0, 0.25, 2.0 * (s - 0.5));
        default:
            return s >= 0.5 ? static_cast<float>(2.0 * (s - 0.5)) : 0.0f;
    }
}

void TDeform::EditCurve(TPoint* const points[4], int n, float t, const TPoint& d)
{
    if (n == 1) {
        // A line: moving P0 by (1 - t) d / w and P1 by t d / w moves the
        // point at t by ((1 - t)^2 + t^2) d / w = d, the least-norm change.
        const float w = (t * t - t) * 2.0f + 1.0f;
        *points[0] = *points[0] + ((1.0f - t) * d) / w;
        *points[1] = *points[1] + (t * d) / w;
        return;
    }
    if (n != 2 && n != 3) return;

    // Sample the curve at its equally spaced nodes, shift each node point
    // by its falloff share of d, and re-interpolate the control points
    // through the shifted nodes.  All nodes are taken before any control
    // point changes.
    TPoint nodes[4];
    for (int k = 0; k <= n; ++k) {
        const float tk = static_cast<float>(k) / static_cast<float>(n);
        TPoint c(0.0f, 0.0f);
        for (int i = 0; i <= n; ++i) c = c + BernsteinWeight(tk, i, n) * *points[i];
        nodes[k] = c + FalloffWeight(k, t, n) * d;
    }
    for (int j = 0; j <= n; ++j) {
        TPoint p(0.0f, 0.0f);
        for (int k = 0; k <= n; ++k) {
            const double entry = n == 2 ? kQuadraticFromNodes[j][k] : kCubicFromNodes[j][k];
            p = p + static_cast<float>(entry) * nodes[k];
        }
        *points[j] = p;
    }
}

void TDeform::Drag(const float& u, const float& v, const TPoint& target)
{
    // S(u, v) is linear in the control points with coefficients
    // bu[i] * bv[j].  The least-norm change that moves it by d gives point
    // (j, i) the share bu[i] bv[j] / (sum bu^2 * sum bv^2) of d; the shares
    // then add up to exactly d at (u, v).
    const float pu = u;
    const float pv = v;
    const TPoint d = target - Evaluate(pu, pv);
    const int nU = columns - 1;
    const int nV = rows - 1;

    float bu[4];
    float su = 0.0f;
    for (int i = 0; i <= nU; ++i) {
        bu[i] = BernsteinWeight(pu, i, nU);
        su = su + bu[i] * bu[i];
    }
    TPoint shift[4];
    for (int i = 0; i <= nU; ++i) shift[i] = (bu[i] / su) * d;

    float bv[4];
    float sv = 0.0f;
    for (int j = 0; j <= nV; ++j) {
        bv[j] = BernsteinWeight(pv, j, nV);
        sv = sv + bv[j] * bv[j];
    }
    for (int i = 0; i <= nU; ++i) {
        for (int j = 0; j <= nV; ++j) points[j][i] = points[j][i] + (bv[j] / sv) * shift[i];
    }
}

void TDeform::DragSmooth(const float& u, const float& v, const TPoint& target)
{
    const float pu = u;
    const float pv = v;
    const TPoint d = target - Evaluate(pu, pv);

    // Edit the patch's curve at fixed v (its control points along u) ...
    TPoint curve[4];
    ColumnPass(pv, curve);
    TPoint edited[4];
    for (int c = 0; c < columns; ++c) edited[c] = curve[c];
    TPoint* const editedPoints[4] = {&edited[0], &edited[1], &edited[2], &edited[3]};
    EditCurve(editedPoints, columns - 1, pu, d);

    // ... then move every column curve so that its point at v follows the
    // change of the matching control point: the curve at fixed v of the new
    // net is then the edited curve.
    for (int c = 0; c < columns; ++c) {
        const TPoint change = edited[c] - curve[c];
        TPoint* const column[4] = {&points[0][c], &points[1][c], &points[2][c], &points[3][c]};
        EditCurve(column, rows - 1, pv, change);
    }
}

}  // namespace Deform
