// TPoint: the single-precision point on which the Deform library computes.
//
// A plain aggregate of two floats with no invariant.  The default
// constructor leaves both coordinates uninitialised; the two-float
// constructor stores its arguments unchanged and validates nothing (NaN and
// infinities pass through).  Every arithmetic operation rounds each step to
// float; the few operations that evaluate an expression in double say so
// and round once at the end.  A comparison with a NaN coordinate is false.
//
// The y axis grows downward.
#ifndef DEFORM_GEOMETRY_POINT_H
#define DEFORM_GEOMETRY_POINT_H

#include <cstdint>

struct TPoint {
    float x;
    float y;

    // Uninitialised: assign before use.
    TPoint() = default;
    // Stores x and y unchanged.  Does not validate input.
    constexpr TPoint(float px, float py) : x(px), y(py) {}

    // Exchanges x and y in place.
    void SwapXY()
    {
        float t = x;
        x = y;
        y = t;
    }

    // Euclidean distance to q: the differences in float, the sum of their
    // squares in double rounded to float, its square root in double rounded
    // to float.
    float Distance(const TPoint& q) const;

    // Scales this point to unit length and returns the length it had.  A
    // point of length 0 is left unchanged and 0 is returned.
    float Normalize();

    // Parameter of the foot of the perpendicular from this point on the
    // line a -> b: 0 at a, 1 at b, not clamped; 0 when a equals b.
    float ProjectionParameter(const TPoint& a, const TPoint& b) const;

    // Point and line operations (defined with the line geometry in
    // deform/geometry/line.cpp).

    // y when i is 1, x for every other i (no range check).
    float& Component(int32_t i) { return i == 1 ? y : x; }
    const float& Component(int32_t i) const { return i == 1 ? y : x; }

    // Replaces this point by its projection on the line through a and b
    // (the whole line, not the segment); a degenerate line (a equals b)
    // gives a.
    void ProjectOntoLine(const TPoint& a, const TPoint& b);

    // Distance from this point to the line through a and b (the whole
    // line, not the segment).
    float DistanceToLine(const TPoint& a, const TPoint& b) const;
};

// Componentwise arithmetic, each coordinate rounded to float.
inline TPoint operator+(const TPoint& a, const TPoint& b) { return TPoint(a.x + b.x, a.y + b.y); }
inline TPoint operator-(const TPoint& a, const TPoint& b) { return TPoint(a.x - b.x, a.y - b.y); }
inline TPoint operator*(float s, const TPoint& p) { return TPoint(s * p.x, s * p.y); }
inline TPoint operator*(const TPoint& p, float s) { return TPoint(s * p.x, s * p.y); }
// Componentwise quotient (a.x / b.x, a.y / b.y); a zero divisor gives
// infinities or NaN, unchecked.
inline TPoint operator/(const TPoint& a, const TPoint& b) { return TPoint(a.x / b.x, a.y / b.y); }
inline TPoint operator/(const TPoint& p, float s) { return TPoint(p.x / s, p.y / s); }

// a + t * (b - a), each of the three steps rounded to float (so t = 1 need
// not give b exactly).
TPoint Lerp(float t, const TPoint& a, const TPoint& b);

// (0, 0).  Built at load time, before any user code runs.
extern const TPoint& ZeroPoint;
// The marker for "no point found": both coordinates 101111113449472.0
// (float bit pattern 0x56B7EB88).  Built at load time.
extern const TPoint& NoPoint;

#endif  // DEFORM_GEOMETRY_POINT_H
