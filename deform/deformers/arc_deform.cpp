#include "deform/deformers/arc_deform.h"

#include <cmath>

namespace Deform {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

}  // namespace

TArcDeform::TArcDeform(const TRect& rect) : TPresetDeform(rect, 0.5f, 0.0f) {}

TArcDeform::~TArcDeform() = default;

void TArcDeform::ApplyArc(double amount)
{
    Reset();

    // The side edges turn outwards by |a| * 90 degrees about the anchor
    // corners and keep the length H: theta runs from -90 degrees (upright)
    // at a = 0 to 0 (level) at |a| = 1.
    const double theta = -(kHalfPi - std::fabs(amount) * kHalfPi);
    const float sine = static_cast<float>(std::sin(theta));
    const float cosine = static_cast<float>(std::cos(theta));
    const float h = rect.bottom - rect.top;
    TPoint side(h * cosine, h * sine);

    int anchor = 1;
    int moved = 0;
    if (amount < 0.0) {
        anchor = 0;
        moved = 1;
        side.y = -side.y;
    }
    points[moved][3] = points[anchor][3] + side;
    points[moved][0] = points[anchor][0] + TPoint(-side.x, side.y);

    BendRowIntoArc(points[moved], amount);
    BendRowIntoArc(points[anchor], amount);
}

double TArcDeform::AmountFromHandle(const TRect& rect, const TPoint& p)
{
    // An arc of half-angle phi = |a| * 90 degrees over a chord of length W
    // rises (W / 2) * tan(phi / 2) above it at its middle, so
    // |a| = (2 / pi) * 2 * atan(2 * rise / W); rising (p.y < top) is a > 0.
    const float drop = p.y - rect.top;
    const float w = rect.right - rect.left;
    return (2.0 * std::atan(2.0 * static_cast<double>(drop) / static_cast<double>(w))) * (-2.0) /
           kPi;
}

void TArcDeform::SetAmount(double amount, int32_t /*value*/)
{
    InFourByTwoForm([&] { ApplyArc(amount); });
}

void TArcDeform::SetHandlePoint(const TPoint& p) { ApplyArc(AmountFromHandle(rect, p)); }

}  // namespace Deform
