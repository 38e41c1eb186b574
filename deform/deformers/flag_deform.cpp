#include "deform/deformers/flag_deform.h"

namespace Deform {

TFlagDeform::TFlagDeform(const TRect& rect) : TPresetDeform(rect, 0.25f, 0.0f) {}

TFlagDeform::~TFlagDeform() = default;

void TFlagDeform::ApplyFlag(double amount)
{
    const float h = rect.bottom - rect.top;
    const double e = static_cast<double>(h + h) * amount;
    points[0][1].y = static_cast<float>(rect.top + e);
    points[0][2].y = static_cast<float>(rect.top - e);
    points[1][1].y = static_cast<float>(rect.bottom + e);
    points[1][2].y = static_cast<float>(rect.bottom - e);
}

double TFlagDeform::AmountFromHandle(const TRect& rect, const TPoint& p)
{
    // The top edge has control values 0, +e, -e, 0 relative to top (y grows
    // downwards, so +e is below).  At u = 1/4 the cubic weights are
    // 27/64, 27/64, 9/64, 1/64, so the edge is displaced by
    // (27 - 9) / 64 * e = 0.28125 * e there, and e = 2H * a.
    const float rise = rect.top - p.y;
    const float h = rect.bottom - rect.top;
    return -((static_cast<double>(rise) / 0.28125) / static_cast<double>(h + h));
}

void TFlagDeform::SetAmount(double amount, int32_t /*value*/)
{
    InFourByTwoForm([&] { ApplyFlag(amount); });
}

void TFlagDeform::SetHandlePoint(const TPoint& p) { ApplyFlag(AmountFromHandle(rect, p)); }

}  // namespace Deform
