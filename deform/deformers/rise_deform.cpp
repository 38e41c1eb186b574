/*
 * Converts between a shape amount and the height of the net's lifted left half, in both
 * directions.
 */
#include "deform/deformers/rise_deform.h"

namespace Deform {

TRiseDeform::TRiseDeform(const TRect& rect) : TPresetDeform(rect, 0.0f, 0.0f) {}

TRiseDeform::~TRiseDeform() = default;

void TRiseDeform::ApplyRise(double amount)
{
    const float h = rect.bottom - rect.top;
    // Offsets start from rect, not the current points, so repeated calls do not accumulate; H =
    // 100 and amount 0.25 give e = -50, which is upwards.
    const double e = -(static_cast<double>(h + h) * static_cast<float>(amount));
    points[0][0].y = static_cast<float>(rect.top + e);
    points[0][1].y = static_cast<float>(rect.top + e);
    points[1][0].y = static_cast<float>(rect.bottom + e);
    points[1][1].y = static_cast<float>(rect.bottom + e);
}

double TRiseDeform::AmountFromHandle(const TRect& rect, const TPoint& p)
{
    // The handle is the top-left corner itself, which the rise lifts by
    // exactly 2H * a.
    const float rise = rect.top - p.y;
    const float h = rect.bottom - rect.top;
    return static_cast<double>(rise) / static_cast<double>(h + h);
}

void TRiseDeform::SetAmount(double amount, int32_t /*value*/)
{
    InFourByTwoForm([&] { ApplyRise(amount); });
}

// SetHandle has already transposed the net when vertical; going through SetAmount here would
// transpose it again.
void TRiseDeform::SetHandlePoint(const TPoint& p) { ApplyRise(AmountFromHandle(rect, p)); }

}  // namespace Deform
