#include "deform/deformers/preset_deform.h"

namespace Deform {

TPresetDeform::TPresetDeform(const TRect& rect, float u, float v)
    : TDeform(rect, 4, 2), vertical(false), handleU(u), handleV(v)
{
}

TPresetDeform::~TPresetDeform() = default;

int TPresetDeform::GetHandleCount() const { return 1; }

int TPresetDeform::FindHandle(const TPoint& /*p*/) const { return 0; }

TPoint TPresetDeform::GetHandle(int /*index*/) const
{
    return vertical ? Evaluate(handleV, handleU) : Evaluate(handleU, handleV);
}

void TPresetDeform::SetHandle(const TPoint& p, int /*index*/)
{
    // In the transposed net the point's coordinates trade places too.
    TPoint q = p;
    if (vertical) q.SwapXY();
    InFourByTwoForm([&] { SetHandlePoint(q); });
}

void TPresetDeform::SetVertical(bool value)
{
    if (value == vertical) return;
    // The shape formulas address a 4 x 2 net.  The vertical form keeps the
    // net as 2 x 4 so that Transpose turns it into exactly that shape.
    vertical = value;
    columns = value ? 2 : 4;
    rows = value ? 4 : 2;
    Reset();
}

}  // namespace Deform
