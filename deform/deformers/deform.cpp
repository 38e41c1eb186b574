// TDeform: construction, layout, simple accessors, scaling, offsets and
// handles.  Evaluation, bounds and inverse mapping live in their own files.
#include "deform/deformers/deform.h"

#include <cassert>
#include <cmath>

namespace Deform {

namespace {

constexpr float kDefaultTolerance = 0.125f;

[[maybe_unused]] bool CountInRange(int n) { return n >= 2 && n <= 4; }

}  // namespace

TDeform::TDeform() : columns(4), rows(4), tolerance(kDefaultTolerance), rect(0, 0, 0, 0)
{
    ApplyMinimalExtent();
    TDeform::Reset();
}

TDeform::TDeform(const TRect& r, int c, int rw)
    : columns(c), rows(rw), tolerance(kDefaultTolerance), rect(r)
{
    assert(CountInRange(columns) && CountInRange(rows));
    BuildBinomialTable();
    ApplyMinimalExtent();
    TDeform::Reset();
}

TDeform::TDeform(const TDeform& other)
    : columns(other.columns), rows(other.rows), tolerance(other.tolerance), rect(other.rect)
{
    assert(CountInRange(columns) && CountInRange(rows));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) points[r][c] = other.points[r][c];
}

TDeform::~TDeform() = default;

// A rectangle narrower (or lower) than the tolerance gets its edges pulled
// past each other by the tolerance, so it ends up mirrored with an extent
// of at least the tolerance; an extent of exactly the tolerance is kept.
// The difference is a float; its magnitude compares in double, which is
// exact for a float.
void TDeform::ApplyMinimalExtent()
{
    const float width = rect.right - rect.left;
    if (std::fabs(static_cast<double>(width)) < tolerance) {
        rect.right = rect.right - tolerance;
        rect.left = rect.left + tolerance;
    }
    const float height = rect.top - rect.bottom;
    if (std::fabs(static_cast<double>(height)) < tolerance) {
        rect.bottom = rect.bottom - tolerance;
        rect.top = rect.top + tolerance;
    }
}

TPoint TDeform::GetPoint(int column, int row) const { return points[row][column]; }

void TDeform::SetPoint(int column, int row, const TPoint& p) { points[row][column] = p; }

int TDeform::GetColumns() const { return columns; }

int TDeform::GetRows() const { return rows; }

TRect TDeform::GetRect() const { return rect; }

// The even layout: control point (r, c) at the rectangle's point of
// fractions (c / (columns - 1), r / (rows - 1)), the fractions in float.
// With this net every column and row curve is a degree-raised straight
// line with evenly spaced control points, so the patch is the identity.
void TDeform::Reset()
{
    assert(CountInRange(columns) && CountInRange(rows));
    const float lastColumn = static_cast<float>(columns - 1);
    const float lastRow = static_cast<float>(rows - 1);
    for (int r = 0; r < rows; ++r) {
        const float v = static_cast<float>(r) / lastRow;
        for (int c = 0; c < columns; ++c) {
            const float u = static_cast<float>(c) / lastColumn;
            points[r][c] = rect.PointAt(u, v);
        }
    }
}

void TDeform::Offset(TPoint pointShift, TPoint rectShift)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) points[r][c] = points[r][c] - pointShift;
    rect.left += rectShift.x;
    rect.right += rectShift.x;
    rect.top += rectShift.y;
    rect.bottom += rectShift.y;
}

void TDeform::SetTolerance(float t) { tolerance = t; }

float TDeform::GetTolerance() const { return tolerance; }

TRect TDeform::GetSourceRect() const { return rect; }

void TDeform::SetAmount(double /*amount*/, int32_t /*value*/) {}

void TDeform::Scale(const TPoint& factors)
{
    const float fx = factors.x;
    const float fy = factors.y;
    rect.left = rect.left * fx;
    rect.right = rect.right * fx;
    rect.top = rect.top * fy;
    rect.bottom = rect.bottom * fy;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            points[r][c].x = points[r][c].x * fx;
            points[r][c].y = points[r][c].y * fy;
        }
    }
    // The tolerance is a destination distance: it follows the smaller
    // factor (y when they are equal).
    if (fx < fy)
        tolerance = tolerance / fx;
    else
        tolerance = tolerance / fy;
}

int TDeform::GetHandleCount() const { return rows * columns; }

int TDeform::FindHandle(const TPoint& p) const
{
    double best = 1e100;
    int index = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const float d = p.Distance(points[r][c]);
            if (d < best) {
                best = d;
                index = r * columns + c;
            }
        }
    }
    return index;
}

TPoint TDeform::GetHandle(int index) const
{
    assert(columns > 0 && index >= 0 && index < rows * columns);
    return points[index / columns][index % columns];
}

void TDeform::SetHandle(const TPoint& p, int index)
{
    assert(columns > 0 && index >= 0 && index < rows * columns);
    points[index / columns][index % columns] = p;
}

}  // namespace Deform
