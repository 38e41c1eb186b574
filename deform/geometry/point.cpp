#include "deform/geometry/point.h"

#include <cmath>

namespace {

// The constants are constant-initialised (constexpr constructors and a
// reference bound to an object of static storage), so they exist before any
// dynamic initialisation in any translation unit and need no destruction.
constexpr TPoint kZeroPoint(0.0f, 0.0f);
constexpr TPoint kNoPoint(101111113449472.0f, 101111113449472.0f);

}  // namespace

const TPoint& ZeroPoint = kZeroPoint;
const TPoint& NoPoint = kNoPoint;

float TPoint::Distance(const TPoint& q) const
{
    float dx = x - q.x;
    float dy = y - q.y;
    // The squares of floats are exact in double; only the sum rounds.
    float s = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    return static_cast<float>(std::sqrt(static_cast<double>(s)));
}

float TPoint::Normalize()
{
    float sq = static_cast<float>(static_cast<double>(x) * x + static_cast<double>(y) * y);
    float len = static_cast<float>(std::sqrt(static_cast<double>(sq)));
    if (len == 0.0f) return 0.0f;
    x = x / len;
    y = y / len;
    return len;
}

float TPoint::ProjectionParameter(const TPoint& a, const TPoint& b) const
{
    TPoint d = b - a;
    TPoint e = *this - a;
    float len2 =
        static_cast<float>(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y);
    if (len2 == 0.0f) return 0.0f;
    // The foot of the perpendicular is a + t * d with (p - a - t * d) . d = 0,
    // so t = (e . d) / (d . d).
    double dot = static_cast<double>(e.x) * d.x + static_cast<double>(e.y) * d.y;
    return static_cast<float>(dot / len2);
}

TPoint Lerp(float t, const TPoint& a, const TPoint& b)
{
    TPoint d = b - a;
    TPoint e = t * d;
    return e + a;
}
