// Bounds of a patch: the box of its control net, and a tighter box that is
// exact on the four boundary curves.
//
// The boundary curves' extrema come from their derivatives in closed form.
// For the cubic P0 ... P3 (one coordinate),
//   B'(t) / 3 = a t^2 + b t + c  with
//   a = -P0 + 3 P1 - 3 P2 + P3,  b = 2 P0 - 4 P1 + 2 P2,  c = P1 - P0,
// whose roots are (-b +- sqrt(b^2 - 4ac)) / (2a); when a is near zero the
// derivative is linear and its root is -c / b.  For the quadratic
// P0, P1, P2, B'(t) / 2 = (P0 - 2 P1 + P2) t - (P0 - P1), so the extremum
// lies at t = (P0 - P1) / (P0 - 2 P1 + P2).  The coefficients are formed in
// double; each root is rounded to float and evaluated with the Bernstein
// weights, and only roots strictly inside (0, 1) add a point (the end
// points are in already).  The interior of the patch is covered by the
// inner control points, which enclose it with the boundary.
#include <cassert>
#include <cmath>

#include "deform/deformers/deform.h"

namespace Deform {

namespace {

constexpr double kFlat = 0.001;

bool Significant(double x) { return x > kFlat || x < -kFlat; }

TPoint CubicPoint(float t, const TPoint p[4])
{
    TPoint sum(0.0f, 0.0f);
    for (int k = 0; k < 4; ++k) sum = sum + BernsteinWeight(t, k, 3) * p[k];
    return sum;
}

TPoint QuadraticPoint(float t, const TPoint p[3])
{
    TPoint sum(0.0f, 0.0f);
    for (int k = 0; k < 3; ++k) sum = sum + BernsteinWeight(t, k, 2) * p[k];
    return sum;
}

void IncludeCubicAt(TRect& box, double t, const TPoint p[4])
{
    const float tf = static_cast<float>(t);
    const TPoint q = CubicPoint(tf, p);
    if (tf > 0.0f && tf < 1.0f) box.Include(q);
}

// Extrema of one coordinate (axis 0: x, 1: y) of a cubic.
void IncludeCubicExtrema(TRect& box, const TPoint p[4], int axis)
{
    const double p0 = p[0].Component(axis);
    const double p1 = p[1].Component(axis);
    const double p2 = p[2].Component(axis);
    const double p3 = p[3].Component(axis);
    const double a = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
    const double b = 2.0 * p0 - 4.0 * p1 + 2.0 * p2;
    const double c = p1 - p0;
    const double d = b * b - 4.0 * a * c;
    if (Significant(a)) {
        // A double root (d == 0) is an inflection of that coordinate, not
        // an extremum: nothing to add.
        if (d > 0.0) {
            const double root = std::sqrt(d);
            IncludeCubicAt(box, (root - b) / (2.0 * a), p);
            IncludeCubicAt(box, (-b - root) / (2.0 * a), p);
        }
    } else if (Significant(b)) {
        IncludeCubicAt(box, -c / b, p);
    }
}

void IncludeQuadraticExtremum(TRect& box, const TPoint p[3], int axis)
{
    const double p0 = p[0].Component(axis);
    const double p1 = p[1].Component(axis);
    const double p2 = p[2].Component(axis);
    const double a = p0 - 2.0 * p1 + p2;
    const double c = p0 - p1;
    if (!Significant(a)) return;
    const float t = static_cast<float>(c / a);
    const TPoint q = QuadraticPoint(t, p);
    if (t > 0.0f && t < 1.0f) box.Include(q);
}

// Box of a boundary curve of 2, 3 or 4 control points.
TRect CurveBounds(const TPoint p[4], int count)
{
    switch (count) {
        case 4:
            return TDeform::CubicBounds(p[0], p[1], p[2], p[3]);
        case 3:
            return TDeform::QuadraticBounds(p[0], p[1], p[2]);
        default:
            return TDeform::LineBounds(p[0], p[1]);
    }
}

void IncludeCorners(TRect& box, const TRect& r)
{
    box.Include(r.TopLeft());
    box.Include(r.TopRight());
    box.Include(r.BottomLeft());
    box.Include(r.BottomRight());
}

}  // namespace

TRect TDeform::CubicBounds(const TPoint& p0, const TPoint& p1, const TPoint& p2, const TPoint& p3)
{
    const TPoint p[4] = {p0, p1, p2, p3};
    TRect box(p0, p3);
    IncludeCubicExtrema(box, p, 0);
    IncludeCubicExtrema(box, p, 1);
    return box;
}

TRect TDeform::QuadraticBounds(const TPoint& p0, const TPoint& p1, const TPoint& p2)
{
    const TPoint p[3] = {p0, p1, p2};
    TRect box(p0, p2);
    IncludeQuadraticExtremum(box, p, 0);
    IncludeQuadraticExtremum(box, p, 1);
    return box;
}

TRect TDeform::LineBounds(const TPoint& p0, const TPoint& p1) { return TRect(p0, p1); }

TRect TDeform::GetControlBounds() const
{
    TRect box(points[0][0], points[0][1]);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) box.Include(points[r][c]);
    return box;
}

TRect TDeform::GetBounds() const
{
    assert(columns >= 2 && columns <= 4 && rows >= 2 && rows <= 4);
    TPoint top[4], bottom[4], left[4], right[4];
    for (int c = 0; c < columns; ++c) {
        top[c] = points[0][c];
        bottom[c] = points[rows - 1][c];
    }
    for (int r = 0; r < rows; ++r) {
        left[r] = points[r][0];
        right[r] = points[r][columns - 1];
    }
    TRect box = CurveBounds(left, rows);
    IncludeCorners(box, CurveBounds(right, rows));
    IncludeCorners(box, CurveBounds(top, columns));
    IncludeCorners(box, CurveBounds(bottom, columns));
    if (columns - 1 < 2) return box;
    for (int c = 1; c <= columns - 2; ++c)
        for (int r = 1; r <= rows - 2; ++r) box.Include(points[r][c]);
    return box;
}

}  // namespace Deform
