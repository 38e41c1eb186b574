#include "deform/geometry/line.h"

void TPoint::ProjectOntoLine(const TPoint& a, const TPoint& b)
{
    float t = ProjectionParameter(a, b);
    // a + t * (b - a), each step rounded to float; t = 0 for a = b gives a.
    *this = a + t * (b - a);
}

float TPoint::DistanceToLine(const TPoint& a, const TPoint& b) const
{
    TPoint foot = *this;
    foot.ProjectOntoLine(a, b);
    return Distance(foot);
}

namespace Deform {

double Cross(const TPoint& a, const TPoint& b)
{
    return static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
}

float SegmentDistance(const TPoint& q, const TPoint& from, const TPoint& to, float& distance)
{
    TPoint d = to - from;
    TPoint w = q - from;
    float len2 =
        static_cast<float>(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y);
    float t = 0.0f;
    if (len2 != 0.0f)
        t = static_cast<float>((static_cast<double>(w.x) * d.x + static_cast<double>(w.y) * d.y) /
                               len2);
    // The foot on the whole line first; past either end the nearest point of
    // the segment is that end.
    float dist = q.Distance(from + t * d);
    if (t < 0.0f) {
        t = 0.0f;
        dist = from.Distance(q);
    } else if (t > 1.0f) {
        t = 1.0f;
        dist = to.Distance(q);
    }
    distance = dist;
    return t;
}

}  // namespace Deform
