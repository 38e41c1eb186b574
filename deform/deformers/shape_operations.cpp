// Transposition of a control net, the arc builder and the shape operations
// that give an edge or the interior of a net a preset shape.
//
// Amounts derived from handle points take the handle's distance from an
// edge (top - p.y and the like) as a float difference and do the rest in
// double; amount forms compute in double and round to float on store.
#include <cmath>
#include <utility>

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"

namespace Deform {

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// The unit vector along direction scaled by h; a zero direction stays
// (0, 0).
TPoint PerpendicularStep(const TPoint& direction, float h)
{
    TPoint unit = direction;
    unit.Normalize();
    return h * unit;
}

// Shapes a temporary preset over net's rectangle with apply(amount) and
// copies its row `row` into the same row of net, over net's columns.
template <typename Preset>
void CopyShapedRow(TDeform& net, void (Preset::*apply)(double), double amount, int row)
{
    Preset shaped(net.rect);
    (shaped.*apply)(amount);
    for (int c = 0; c < net.columns; ++c) net.points[row][c] = shaped.points[row][c];
}

}  // namespace

void TDeform::Transpose()
{
    std::swap(rect.left, rect.top);
    std::swap(rect.right, rect.bottom);

    // Only the used block is carried over: element [r][c] goes to [c][r]
    // with its coordinates exchanged.  The slots outside the new block keep
    // whatever they held; nothing reads them.
    TPoint used[4][4];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) used[r][c] = points[r][c];
    }
    std::swap(columns, rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            points[r][c] = used[c][r];
            points[r][c].SwapXY();
        }
    }
}

void TDeform::BendRowIntoArc(TPoint p[4], double amount)
{
    const double m = std::fabs(amount);
    const bool negative = amount < 0.0;

    if (m < 0.001) {
        // Straight: the inner points at the thirds of the chord.
        const float k = 0.33333334f;
        p[1] = ((2.0f * p[0]) * k) + (p[3] * k);
        p[2] = (p[0] * k) + ((2.0f * p[3]) * k);
        return;
    }

    // The arc has half-angle phi = m * 90 degrees and spans the chord
    // P0 -> P3 of half-length `half`, so its radius is half / sin(phi)
    // (= half / cos(theta') with theta' = 90 degrees - phi) and its centre
    // lies sqrt(R^2 - half^2) from the chord's middle.
    const double half = (static_cast<double>(p[3].x) - static_cast<double>(p[0].x)) * 0.5;
    const double thetaPrime = kHalfPi - m * kHalfPi;
    const double radius = half / std::cos(thetaPrime);
    const double phi = kHalfPi - thetaPrime;
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    const double k = (4.0 - c) / 3.0;

    // The cubic approximation of the unit arc from angle -phi to +phi about
    // the +y axis: end points (-+s, c), and inner points one tangent step
    // of (4 / 3) tan(phi / 2) from them, which works out to
    // (-+(1 - c k) / s, k) with k = (4 - c) / 3.
    const float inner = static_cast<float>((1.0 - c * k) / s);
    TPoint unit[4] = {
        TPoint(static_cast<float>(-s), static_cast<float>(c)),
        TPoint(-inner, static_cast<float>(k)),
        TPoint(inner, static_cast<float>(k)),
        TPoint(static_cast<float>(s), static_cast<float>(c)),
    };

    const double distance = std::sqrt(radius * radius - half * half);
    TPoint centre;
    centre.x = static_cast<float>(p[0].x + half);
    if (negative) {
        centre.y = static_cast<float>(p[0].y - distance);
    } else {
        // Bulging towards smaller y: the centre below the chord and the
        // unit arc mirrored.
        centre.y = static_cast<float>(p[0].y + distance);
        for (TPoint& q : unit) q.y = -q.y;
    }

    const float r = static_cast<float>(radius);
    for (int i = 0; i < 4; ++i) p[i] = centre + r * unit[i];
}

// ---- Edge shapes borrowed from the presets. ----

void TDeform::FlagTop(double amount) { CopyShapedRow(*this, &TFlagDeform::ApplyFlag, amount, 0); }

void TDeform::FlagBottom(double amount)
{
    CopyShapedRow(*this, &TFlagDeform::ApplyFlag, amount, 1);
}

void TDeform::FlagTopAt(const TPoint& handle)
{
    FlagTop(TFlagDeform::AmountFromHandle(rect, handle));
}

void TDeform::FlagBottomAt(const TPoint& handle)
{
    // The flag amount measured from the bottom edge: with top and bottom
    // exchanged the height changes sign, so the result is negated.
    TRect flipped = rect;
    std::swap(flipped.top, flipped.bottom);
    FlagBottom(-TFlagDeform::AmountFromHandle(flipped, handle));
}

void TDeform::RiseTop(double amount) { CopyShapedRow(*this, &TRiseDeform::ApplyRise, amount, 0); }

void TDeform::RiseBottom(double amount)
{
    CopyShapedRow(*this, &TRiseDeform::ApplyRise, amount, 1);
}

void TDeform::RiseTopAt(const TPoint& handle)
{
    RiseTop(TRiseDeform::AmountFromHandle(rect, handle));
}

void TDeform::RiseBottomAt(const TPoint& handle)
{
    const float rise = rect.bottom - handle.y;
    const float h = rect.bottom - rect.top;
    RiseBottom(static_cast<double>(rise) / static_cast<double>(h + h));
}

void TDeform::ArcTop(double amount)
{
    Reset();
    TArcDeform shaped(rect);
    shaped.ApplyArc(amount);
    const float h = points[1][0].y - points[0][0].y;
    for (int c = 0; c < columns; ++c) points[0][c] = shaped.points[0][c];

    // The second row's end points one row spacing away from the arc's ends,
    // at right angles to the arc there (turned towards the inside).
    TPoint t = points[0][1] - points[0][0];
    points[1][0] = points[0][0] + PerpendicularStep(TPoint(-t.y, t.x), h);
    t = points[0][2] - points[0][3];
    points[1][3] = points[0][3] + PerpendicularStep(TPoint(t.y, -t.x), h);
}

void TDeform::ArcBottom(double amount)
{
    Reset();
    TArcDeform shaped(rect);
    shaped.ApplyArc(-amount);
    const float h = points[3][0].y - points[2][0].y;
    for (int c = 0; c < columns; ++c) points[3][c] = shaped.points[1][c];

    TPoint t = points[3][1] - points[3][0];
    points[2][0] = points[3][0] + PerpendicularStep(TPoint(t.y, -t.x), h);
    t = points[3][2] - points[3][3];
    points[2][3] = points[3][3] + PerpendicularStep(TPoint(-t.y, t.x), h);
}

void TDeform::ArcTopAt(const TPoint& handle) { ArcTop(TArcDeform::AmountFromHandle(rect, handle)); }

void TDeform::ArcBottomAt(const TPoint& handle)
{
    TRect measured = rect;
    measured.top = measured.bottom;
    ArcBottom(-TArcDeform::AmountFromHandle(measured, handle));
}

void TDeform::PullInnerToCorners(double amount)
{
    const float third = 0.33333334f;
    const float twoThirds = 0.6666667f;
    // Top-left, top-right, bottom-left, bottom-right, each with the even
    // position of the interior point nearest to it.
    const TPoint corner[4] = {rect.TopLeft(), rect.TopRight(), rect.BottomLeft(),
                              rect.BottomRight()};
    const TPoint even[4] = {rect.PointAt(third, third), rect.PointAt(twoThirds, third),
                            rect.PointAt(third, twoThirds), rect.PointAt(twoThirds, twoThirds)};
    TPoint* const inner[4] = {&points[1][1], &points[1][2], &points[2][1], &points[2][2]};
    for (int i = 0; i < 4; ++i) {
        const TPoint d = corner[i] - even[i];
        const TPoint scaled(static_cast<float>(d.x * amount), static_cast<float>(d.y * amount));
        *inner[i] = even[i] + scaled * 2.0f;
    }
}

void TDeform::PullInnerToCornersAt(const TPoint& handle)
{
    Reset();
    // The handle is the patch point at (u, v) = (1/2, 1/3).  Its y on the
    // even net is y0 = S / -216 (row weights 8, 12, 6, 1 over 27, column
    // weights 1, 3, 3, 1 over 8), and pulling with amount a raises it by
    // a * H / 9 = a * (P10.y - P00.y) / 3.  So a = 3 (y0 - p.y) / (row
    // spacing), written with X = 6 (y0 - p.y).
    static constexpr double kRowWeight[4] = {8.0, 12.0, 6.0, 1.0};
    double sum = 0.0;
    for (int r = 0; r < 4; ++r) {
        sum = sum - kRowWeight[r] * (static_cast<double>(points[r][0].y) + 3.0 * points[r][1].y +
                                     3.0 * points[r][2].y + points[r][3].y);
    }
    const double x = -6.0 * handle.y - sum / 36.0;
    const double amount =
        -(x / (2.0 * (static_cast<double>(points[0][0].y) - static_cast<double>(points[1][0].y))));
    PullInnerToCorners(amount);
}

// ---- Further shapes of particular net sizes. ----

void TDeform::CounterFlag(double amount)
{
    const float h = rect.bottom - rect.top;
    const double e = 2.0 * h * amount;
    points[0][1].y = static_cast<float>(rect.top + e);
    points[0][2].y = static_cast<float>(rect.top - e);
    points[1][1].y = static_cast<float>(rect.bottom - e);
    points[1][2].y = static_cast<float>(rect.bottom + e);
}

void TDeform::CounterFlagAt(const TPoint& handle)
{
    CounterFlag(TFlagDeform::AmountFromHandle(rect, handle));
}

namespace {

// The amount of the 3 x 3 middle pushes from a handle: the handle's patch
// point S moved twice the way to p, measured from the top edge in half
// heights.
double PushAmountFromHandle(const TDeform& net, const TPoint& handle, float handleU, float handleV)
{
    const TPoint s = net.Evaluate(handleU, handleV);
    const TPoint d = handle - s;
    const float rise = net.rect.top - (s.y + 2.0f * d.y);
    const float h = net.rect.bottom - net.rect.top;
    return static_cast<double>(rise) / (static_cast<double>(h) * 0.5);
}

}  // namespace

void TDeform::PushEdgeMiddlesOut(double amount)
{
    const double halfH = static_cast<double>(rect.bottom - rect.top) / 2.0;
    const double halfW = static_cast<double>(rect.right - rect.left) / 2.0;
    points[0][1].y = static_cast<float>(rect.top - halfH * amount);
    points[2][1].y = static_cast<float>(rect.bottom + halfH * amount);
    points[1][0].x = static_cast<float>(rect.left - halfW * amount);
    points[1][2].x = static_cast<float>(rect.right + halfW * amount);
}

void TDeform::PushEdgeMiddlesOutAt(const TPoint& handle, float handleU, float handleV)
{
    PushEdgeMiddlesOut(PushAmountFromHandle(*this, handle, handleU, handleV));
}

void TDeform::PushSideMiddlesIn(double amount)
{
    const double halfH = static_cast<double>(rect.bottom - rect.top) / 2.0;
    const double halfW = static_cast<double>(rect.right - rect.left) / 2.0;
    points[0][1].y = static_cast<float>(rect.top - halfH * amount);
    points[2][1].y = static_cast<float>(rect.bottom + halfH * amount);
    points[1][0].x = static_cast<float>(rect.left + halfW * amount);
    points[1][2].x = static_cast<float>(rect.right - halfW * amount);
}

void TDeform::PushSideMiddlesInAt(const TPoint& handle, float handleU, float handleV)
{
    PushSideMiddlesIn(PushAmountFromHandle(*this, handle, handleU, handleV));
}

void TDeform::ArcRowsSame(double amount)
{
    Reset();
    BendRowIntoArc(points[0], amount);
    BendRowIntoArc(points[1], amount);
}

void TDeform::ArcRowsSameAt(const TPoint& handle)
{
    ArcRowsSame(TArcDeform::AmountFromHandle(rect, handle));
}

void TDeform::ArcRowsOpposite(double amount)
{
    Reset();
    BendRowIntoArc(points[0], amount);
    BendRowIntoArc(points[1], -amount);
}

void TDeform::ArcRowsOppositeAt(const TPoint& handle)
{
    ArcRowsOpposite(TArcDeform::AmountFromHandle(rect, handle));
}

void TDeform::ArcTopRowOnly(double amount)
{
    Reset();
    BendRowIntoArc(points[0], amount);
}

void TDeform::ArcTopRowOnlyAt(const TPoint& handle)
{
    ArcTopRowOnly(TArcDeform::AmountFromHandle(rect, handle));
}

void TDeform::ArcBottomRowOnly(double amount)
{
    Reset();
    BendRowIntoArc(points[1], amount);
}

void TDeform::ArcBottomRowOnlyAt(const TPoint& handle)
{
    TRect measured = rect;
    measured.top = measured.bottom;
    ArcBottomRowOnly(TArcDeform::AmountFromHandle(measured, handle));
}

void TDeform::ShiftMiddlesOpposite(double amount)
{
    const double e = (static_cast<double>(rect.bottom - rect.top) * 0.5) * amount;
    points[0][1].y = static_cast<float>(rect.top + e);
    points[1][1].y = static_cast<float>(rect.bottom - e);
}

void TDeform::ShiftMiddlesOppositeAt(const TPoint& handle, float handleU, float handleV)
{
    const TPoint d = handle - Evaluate(handleU, handleV);
    const TPoint shift(0.0f, 2.0f * d.y);
    points[0][1] = points[0][1] + shift;
    points[1][1] = points[1][1] - shift;
}

void TDeform::ShiftMiddlesAlike(double amount)
{
    const double e = static_cast<double>(rect.bottom - rect.top) * amount;
    points[0][1].y = static_cast<float>(rect.top + e);
    points[1][1].y = static_cast<float>(rect.bottom + e);
}

void TDeform::ShiftMiddlesAlikeAt(const TPoint& handle, float handleU, float handleV)
{
    const TPoint d = handle - Evaluate(handleU, handleV);
    const TPoint shift(0.0f, 2.0f * d.y);
    points[0][1] = points[0][1] + shift;
    points[1][1] = points[1][1] + shift;
}

void TDeform::WaveMiddleRow(double amount)
{
    const float h = rect.bottom - rect.top;
    const double e = 2.0 * h * amount;
    const float middle = rect.Centre().y;
    points[1][1].y = static_cast<float>(middle + e);
    points[1][2].y = static_cast<float>(middle - e);
}

void TDeform::WaveMiddleRowAt(const TPoint& handle)
{
    // The patch point at (u, v) = (1/4, 1/2) of a 4 x 3 net has
    // 256 y = sum over columns of (27, 27, 9, 1)[c] * (P0c + 2 P1c + P2c).
    // With P11 = m + e and P12 = m - e the unknown part is
    // 54 P11 + 18 P12 = 72 m + 36 e, so X = 2m + e.
    auto y = [this](int r, int c) { return static_cast<double>(points[r][c].y); };
    const double x = (256.0 * handle.y - 27.0 * (2.0 * y(1, 0) + y(2, 0) + y(0, 0)) -
                      (2.0 * y(1, 3) + y(2, 3) + y(0, 3)) - 27.0 * (y(2, 1) + y(0, 1)) -
                      9.0 * (y(2, 2) + y(0, 2))) /
                     36.0;
    const double middle = rect.Centre().y;
    const double h = rect.bottom - rect.top;
    WaveMiddleRow((x - 2.0 * middle) / (2.0 * h));
}

void TDeform::RotateInnerPoints(double amount)
{
    const float w = rect.right - rect.left;
    const float h = rect.bottom - rect.top;
    TPoint a;
    TPoint b;
    if (amount > 0.0) {
        a = TPoint(static_cast<float>(w * amount), 0.0f);
        b = TPoint(0.0f, static_cast<float>(h * amount));
    } else {
        a = TPoint(0.0f, static_cast<float>(-h * amount));
        b = TPoint(static_cast<float>(w * amount), 0.0f);
    }
    const TPoint t = rect.TopLeft();
    const float thirdW = static_cast<float>(w / 3.0);
    const float thirdH = static_cast<float>(h / 3.0);
    const float twoThirdsW = static_cast<float>(2.0 * w / 3.0);
    const float twoThirdsH = static_cast<float>(2.0 * h / 3.0);
    points[1][1] = t + TPoint(thirdW, thirdH) + a;
    points[1][2] = t + TPoint(twoThirdsW, thirdH) + b;
    points[2][1] = t + TPoint(thirdW, twoThirdsH) - b;
    points[2][2] = t + TPoint(twoThirdsW, twoThirdsH) - a;
}

void TDeform::RotateInnerPointsAt(const TPoint& handle)
{
    const float middle = rect.Centre().y;
    const float h = rect.bottom - rect.top;
    const float drop = static_cast<float>((handle.y - middle) * -2.0f);
    RotateInnerPoints(static_cast<double>(drop) / static_cast<double>(h));
}

}  // namespace Deform
