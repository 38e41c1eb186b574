#include "deform/deformers/rise_deform.h"

namespace Deform {

TRiseDeform::TRiseDeform(const TRect& rect)
    : TDeform(rect, 4, 2), vertical(false), handleU(0.0f), handleV(0.0f)
{
}

TRiseDeform::~TRiseDeform() = default;

void TRiseDeform::ApplyRise(double amount)
{
    const float h = rect.bottom - rect.top;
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
    if (vertical) {
        Transpose();
        ApplyRise(amount);
        Transpose();
    } else {
        ApplyRise(amount);
    }
}

int TRiseDeform::GetHandleCount() const
{
    return 1;
}

int TRiseDeform::FindHandle(const TPoint& /*p*/) const
{
    return 0;
}

TPoint TRiseDeform::GetHandle(int /*index*/) const
{
    return vertical ? Evaluate(handleV, handleU) : Evaluate(handleU, handleV);
}

void TRiseDeform::SetHandle(const TPoint& p, int /*index*/)
{
    TPoint q = p;
    if (vertical) {
        Transpose();
        q.SwapXY();
    }
    SetHandlePoint(q);
    if (vertical)
        Transpose();
}

void TRiseDeform::SetHandlePoint(const TPoint& p)
{
    ApplyRise(AmountFromHandle(rect, p));
}

void TRiseDeform::SetVertical(bool value)
{
    if (value == vertical)
        return;
    // The shape formulas address a 4 x 2 net.  The vertical form keeps the
    // net as 2 x 4 so that Transpose turns it into exactly that shape.
    vertical = value;
    columns = value ? 2 : 4;
    rows = value ? 4 : 2;
    Reset();
}

}  // namespace Deform
