// Evaluation of the patch: the column and row passes, Evaluate, Transform
// and the row and column curves written into a path.
//
// The patch is evaluated as a curve of curves: the column pass collapses
// the rows at fixed v into the `columns` control points of the curve at v
// (each one the Bernstein-weighted sum down its column), and that curve is
// then evaluated at u.  Each weight x point product rounds both coordinates
// to float, and sums add in float in increasing index order; the order is
// part of the result.
#include <cassert>

#include "deform/deformers/deform.h"
#include "deform/path/path.h"

namespace Deform {

void TDeform::ColumnPass(float v, TPoint curve[4]) const
{
    assert(columns >= 2 && columns <= 4 && rows >= 2 && rows <= 4);
    const int degree = rows - 1;
    for (int c = 0; c < columns; ++c) {
        if (v == 0.0f) {
            curve[c] = points[0][c];
        } else if (v == 1.0f) {
            curve[c] = points[rows - 1][c];
        } else {
            TPoint sum(0.0f, 0.0f);
            for (int r = 0; r < rows; ++r) sum = sum + BernsteinWeight(v, r, degree) * points[r][c];
            curve[c] = sum;
        }
    }
}

void TDeform::RowPass(float u, TPoint curve[4]) const
{
    assert(columns >= 2 && columns <= 4 && rows >= 2 && rows <= 4);
    const int degree = columns - 1;
    for (int r = 0; r < rows; ++r) {
        if (u == 0.0f) {
            curve[r] = points[r][0];
        } else if (u == 1.0f) {
            curve[r] = points[r][columns - 1];
        } else {
            TPoint sum(0.0f, 0.0f);
            for (int c = 0; c < columns; ++c)
                sum = sum + BernsteinWeight(u, c, degree) * points[r][c];
            curve[r] = sum;
        }
    }
}

// No shortcut for u: the weights at u = 0 are 1, 0, ... anyway, and the
// passes keep their exact-value shortcut only for v.
TPoint TDeform::Evaluate(float u, float v) const
{
    TPoint curve[4];
    ColumnPass(v, curve);
    const int degree = columns - 1;
    TPoint result(0.0f, 0.0f);
    for (int c = 0; c < columns; ++c) result = result + BernsteinWeight(u, c, degree) * curve[c];
    return result;
}

TPoint TDeform::Transform(const TPoint& p) const
{
    const float u = (p.x - rect.left) / rect.Width();
    const float v = (p.y - rect.top) / rect.Height();
    return Evaluate(u, v);
}

void TDeform::GetRowCurve(TPath& path, float v) const
{
    TPoint curve[4];
    ColumnPass(v, curve);
    OutputCurve(path, curve, columns);
}

void TDeform::GetColumnCurve(TPath& path, float u) const
{
    TPoint curve[4];
    RowPass(u, curve);
    OutputCurve(path, curve, rows);
}

void TDeform::OutputCurve(TPath& path, TPoint curve[4], int count)
{
    path.Clear();
    path.MoveTo(curve[0]);
    switch (count) {
        case 2:
            path.LineTo(curve[1], 1);
            break;
        case 3:
            RaiseQuadratic(curve);
            path.CurveTo(curve[1], curve[2], curve[3], 1);
            break;
        case 4:
            path.CurveTo(curve[1], curve[2], curve[3], 1);
            break;
        default:
            break;
    }
}

// Degree elevation of Q0, Q1, Q2: the cubic with the same curve has
//   C0 = Q0, C1 = (1/3) Q0 + (2/3) Q1, C2 = (2/3) Q1 + (1/3) Q2, C3 = Q2,
// that is C(i) = (1 - i/3) Q(i) + (i/3) Q(i - 1) for i = 1, 2, with i/3
// taken in double and rounded to float.
void TDeform::RaiseQuadratic(TPoint curve[4])
{
    const TPoint q[3] = {curve[0], curve[1], curve[2]};
    curve[3] = q[2];
    for (int i = 1; i <= 2; ++i) {
        const float f = static_cast<float>(i / 3.0);
        curve[i] = (1.0f - f) * q[i] + f * q[i - 1];
    }
}

}  // namespace Deform
