// TRect: the single-precision axis-aligned rectangle of the Deform library.
//
// Four floats with no invariant: nothing keeps a rectangle ordered, and
// the constructors validate nothing (edges may be inverted, NaN or
// infinite).  The y axis grows downward, so a non-empty rectangle has
// top < bottom.  A rectangle is empty unless left < right and
// top < bottom; operations that need an ordered or non-empty rectangle
// say so.  Arithmetic is in float, each step rounded, unless an operation
// says "in double" (then the expression is evaluated in double and rounded
// to float once).  Comparisons with NaN are false: a NaN never replaces an
// edge in Include, Union or Intersect, and makes the containment tests
// false.
#ifndef DEFORM_GEOMETRY_RECT_H
#define DEFORM_GEOMETRY_RECT_H

#include "deform/geometry/point.h"

struct TRect {
    float left;
    float top;
    float right;
    float bottom;

    // Uninitialised: assign before use.
    TRect() = default;
    // Stores the four edges unchanged.  Does not validate input.
    constexpr TRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    // The ordered rectangle spanned by two corner points; equal
    // coordinates give an empty rectangle.
    TRect(const TPoint& a, const TPoint& b);

    // left = right = p.x, top = bottom = p.y (an empty rectangle).
    void SetToPoint(const TPoint& p);
    // (left, top) = a and (right, bottom) = b, without ordering.
    void SetCorners(const TPoint& a, const TPoint& b);
    void SetTopLeft(const TPoint& p);
    void SetTopRight(const TPoint& p);
    void SetBottomLeft(const TPoint& p);
    void SetBottomRight(const TPoint& p);

    TPoint TopLeft() const { return TPoint(left, top); }
    TPoint TopRight() const { return TPoint(right, top); }
    TPoint BottomLeft() const { return TPoint(left, bottom); }
    TPoint BottomRight() const { return TPoint(right, bottom); }

    // right - left and bottom - top in float; negative when inverted.
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    // (Width(), Height()).
    TPoint Size() const { return TPoint(right - left, bottom - top); }
    // ((right + left) * 0.5, (bottom + top) * 0.5), each in double.
    TPoint Centre() const;
    // ((1 - u) * left + u * right, (1 - v) * top + v * bottom), each in
    // double: (0, 0) is the top-left corner, (1, 1) the bottom-right.
    TPoint PointAt(float u, float v) const;

    // True unless left < right and top < bottom (so NaN edges are empty).
    bool IsEmpty() const { return !(left < right && top < bottom); }
    // Half-open: left <= p.x < right and top <= p.y < bottom.
    bool Contains(const TPoint& p) const;
    // Closed: r lies within this rectangle's edges.  Emptiness of either
    // rectangle is not tested.
    bool Contains(const TRect& r) const;
    // False if either rectangle is empty; otherwise whether the open
    // interiors overlap (touching edges do not intersect).
    bool Intersects(const TRect& r) const;
    // All four edges equal (a NaN edge makes rectangles unequal).
    bool operator==(const TRect& r) const;
    bool operator!=(const TRect& r) const { return !(*this == r); }
    // Same width and height, each difference formed in double.
    bool SameSize(const TRect& r) const;

    // Grows each edge strictly outward to p; no emptiness test, so
    // including into a rectangle made by SetToPoint grows it from that
    // point.  A NaN coordinate changes nothing.
    void Include(const TPoint& p);
    // If this is empty it becomes r; otherwise a non-empty r moves each
    // edge outward where r's edge is strictly farther out, and an empty r
    // changes nothing.
    void Union(const TRect& r);
    // If either is empty, collapses this onto its own bottom-right corner
    // (left = right, top = bottom).  Otherwise each edge moves inward to
    // r's edge where r's is strictly farther in; a disjoint pair leaves an
    // inverted, empty rectangle.
    void Intersect(const TRect& r);
    // Moves the rectangle by p.
    void Offset(const TPoint& p);
    TRect& operator+=(const TPoint& p)
    {
        Offset(p);
        return *this;
    }
    // Moves the left and top edges by +p, the right and bottom by -p.
    void Inset(const TPoint& p);
    // Swaps left/right and top/bottom where they are inverted.
    void Normalize();
    // Clamps p into the closed rectangle, axis by axis.  On an inverted
    // axis (left > right, or top > bottom) the coordinate becomes the
    // midpoint of the two edges, their sum formed in double and rounded
    // once after the halving.
    void ClampPoint(TPoint& p) const;
    // Keeps the centre and makes the size q: half of (q - Size()) in float
    // moves each edge outward.
    void Resize(const TPoint& q);
    // Moves the rectangle so that Centre() becomes q.
    void CentreOn(const TPoint& q);
    // Maps r, given in this rectangle's frame, into target's frame, all
    // steps in float; the result is ordered.  A source of zero width or
    // height divides by zero (infinities or NaN, unchecked).
    void Map(TRect& r, const TRect& target) const;
};

// (0, 0, 0, 0).  Built at load time, before any user code runs.
extern const TRect& EmptyRect;
// (-1e10, -1e10, 1e10, 1e10); 1e10 is exactly 10000000000.0 as a float
// (bit pattern 0x501502F9).  Built at load time.
extern const TRect& InfiniteRect;

#endif  // DEFORM_GEOMETRY_RECT_H
