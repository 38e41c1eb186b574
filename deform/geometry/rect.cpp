/*
 * Builds and edits axis-aligned float rectangles held as four edges, with y growing downward. The
 * two-point constructor and Normalize put the edges in order, while the setters, Inset and
 * Intersect store what they compute, so an inverted rectangle (left > right or top > bottom) can
 * exist between calls. Union, Intersect and Intersects test IsEmpty first; the other operations
 * work on the edges as they stand.
 */
#include "deform/geometry/rect.h"

namespace {

constexpr TRect kEmptyRect(0.0f, 0.0f, 0.0f, 0.0f);
constexpr TRect kInfiniteRect(-1e10f, -1e10f, 1e10f, 1e10f);

}  // namespace

// Constant-initialised like the point constants: usable from any other
// translation unit's static initialisers.
const TRect& EmptyRect = kEmptyRect;
const TRect& InfiniteRect = kInfiniteRect;

TRect::TRect(const TPoint& a, const TPoint& b)
{
    left = a.x < b.x ? a.x : b.x;
    top = a.y < b.y ? a.y : b.y;
    right = b.x > a.x ? b.x : a.x;
    bottom = b.y > a.y ? b.y : a.y;
}

// Gives a zero-size rectangle, a suitable seed for growing a bounding box with Include.
void TRect::SetToPoint(const TPoint& p)
{
    left = right = p.x;
    top = bottom = p.y;
}

// Unlike the two-point constructor, this keeps the corners as given, even when they are inverted.
void TRect::SetCorners(const TPoint& a, const TPoint& b)
{
    left = a.x;
    top = a.y;
    right = b.x;
    bottom = b.y;
}

void TRect::SetTopLeft(const TPoint& p)
{
    left = p.x;
    top = p.y;
}

void TRect::SetTopRight(const TPoint& p)
{
    right = p.x;
    top = p.y;
}

void TRect::SetBottomLeft(const TPoint& p)
{
    left = p.x;
    bottom = p.y;
}

void TRect::SetBottomRight(const TPoint& p)
{
    right = p.x;
    bottom = p.y;
}

TPoint TRect::Centre() const
{
    return TPoint(static_cast<float>((static_cast<double>(right) + left) * 0.5),
                  static_cast<float>((static_cast<double>(bottom) + top) * 0.5));
}

TPoint TRect::PointAt(float u, float v) const
{
    double du = u;
    double dv = v;
    // Weighting both edges makes u = 0 give left and u = 1 give right exactly for finite edges;
    // values outside 0 to 1 extrapolate.
    return TPoint(static_cast<float>((1.0 - du) * left + du * right),
                  static_cast<float>((1.0 - dv) * top + dv * bottom));
}

bool TRect::Contains(const TPoint& p) const
{
    // Half-open test: a point on the right or bottom edge is outside, so rectangles sharing an
    // edge never both contain it.
    return left <= p.x && p.x < right && top <= p.y && p.y < bottom;
}

bool TRect::Contains(const TRect& r) const
{
    return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
}

bool TRect::Intersects(const TRect& r) const
{
    if (IsEmpty() || r.IsEmpty()) return false;
    // Strict comparisons, so rectangles that merely touch along an edge do not intersect.
    return left < r.right && right > r.left && top < r.bottom && bottom > r.top;
}

bool TRect::operator==(const TRect& r) const
{
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
}

bool TRect::SameSize(const TRect& r) const
{
    // In double the difference of two floats is exact, so this compares the
    // true sizes, not their float roundings.
    return static_cast<double>(right) - left == static_cast<double>(r.right) - r.left &&
           static_cast<double>(bottom) - top == static_cast<double>(r.bottom) - r.top;
}

// There is no empty check: including (5, 5) in (0, 0, 0, 0) gives (0, 0, 5, 5), with the origin
// still covered.
void TRect::Include(const TPoint& p)
{
    if (p.x < left) left = p.x;
    if (p.y < top) top = p.y;
    if (p.x > right) right = p.x;
    if (p.y > bottom) bottom = p.y;
}

void TRect::Union(const TRect& r)
{
    if (IsEmpty()) {
        *this = r;
        return;
    }
    if (r.IsEmpty()) return;
    if (r.left < left) left = r.left;
    if (r.top < top) top = r.top;
    if (r.right > right) right = r.right;
    if (r.bottom > bottom) bottom = r.bottom;
}

void TRect::Intersect(const TRect& r)
{
    if (IsEmpty() || r.IsEmpty()) {
        left = right;
        top = bottom;
        return;
    }
    // Disjoint inputs leave the edges inverted: spans 0..2 and 5..7 give left 5, right 2.
    if (r.left > left) left = r.left;
    if (r.top > top) top = r.top;
    if (r.right < right) right = r.right;
    if (r.bottom < bottom) bottom = r.bottom;
}

void TRect::Offset(const TPoint& p)
{
    left += p.x;
    right += p.x;
    top += p.y;
    bottom += p.y;
}

void TRect::Inset(const TPoint& p)
{
    left += p.x;
    top += p.y;
    right -= p.x;
    bottom -= p.y;
}

void TRect::Normalize()
{
    if (left > right) {
        float t = left;
        left = right;
        right = t;
    }
    if (top > bottom) {
        float t = top;
        top = bottom;
        bottom = t;
    }
}

void TRect::ClampPoint(TPoint& p) const
{
    // An inverted span has no valid range, so the midpoint is used. Otherwise the limits are
    // inclusive, and a point clamped to right fails Contains.
    if (left > right)
        p.x = static_cast<float>((static_cast<double>(left) + right) / 2.0);
    else if (p.x < left)
        p.x = left;
    else if (p.x > right)
        p.x = right;

    if (top > bottom)
        p.y = static_cast<float>((static_cast<double>(bottom) + top) / 2.0);
    else if (p.y < top)
        p.y = top;
    else if (p.y > bottom)
        p.y = bottom;
}

void TRect::Resize(const TPoint& q)
{
    // Half the size change goes to each side, keeping the centre: span 0..4 resized to 10 becomes
    // -3..7.
    TPoint h = (q - Size()) / 2.0f;
    left -= h.x;
    right += h.x;
    top -= h.y;
    bottom += h.y;
}

void TRect::CentreOn(const TPoint& q)
{
    TPoint d = q - Centre();
    left += d.x;
    right += d.x;
    top += d.y;
    bottom += d.y;
}

void TRect::Map(TRect& r, const TRect& target) const
{
    TPoint p1(r.left - left, r.top - top);
    TPoint p2(r.right - left, r.bottom - top);
    // Scale per axis, so this rectangle needs non-zero width and height. Mapping 5..10 from 0..10
    // to 100..120 scales by 2 and gives 110..120.
    TPoint s = target.Size() / Size();
    p1 = TPoint(s.x * p1.x, s.y * p1.y);
    p2 = TPoint(s.x * p2.x, s.y * p2.y);
    p1 = p1 + target.TopLeft();
    p2 = p2 + target.TopLeft();
    // Written last, after target has been read, so r and target may be the same object; the
    // constructor also reorders corners flipped by a negative scale.
    r = TRect(p1, p2);
}
