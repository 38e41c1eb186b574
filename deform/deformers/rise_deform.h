// Deform::TRiseDeform: a preset deformer whose top and bottom edges climb
// from right to left, set by one shape amount.
//
// The net is 4 columns x 2 rows over the source rectangle (row 0 the top
// edge, row 1 the bottom edge).  With amount a and H the rectangle's height
// the two left control points of each edge are lifted by 2H * a; the right
// half of the net stays.  The amount is not stored.
//
// One handle, at (handleU, handleV) = (0, 0): the top-left corner, which
// follows the point's y (x is ignored).
//
// Vertical form (TPresetDeform): the edges climb along the other axis.
#ifndef DEFORM_DEFORMERS_RISE_DEFORM_H
#define DEFORM_DEFORMERS_RISE_DEFORM_H

#include <cstdint>

#include "deform/deformers/preset_deform.h"

namespace Deform {

class TRiseDeform : public TPresetDeform {
public:
    // The sizing construction over rect with 4 columns and 2 rows, not
    // vertical, handle at (0, 0).
    explicit TRiseDeform(const TRect& rect);
    TRiseDeform(const TRiseDeform& other) = default;
    TRiseDeform& operator=(const TRiseDeform& other) = default;

    ~TRiseDeform() override;
    // Reshapes the net with amount (transposed around the work when
    // vertical).  value is ignored.
    void SetAmount(double amount, int32_t value) override;
    // Sets the amount that puts the handle at p, in the 4 x 2 form.
    void SetHandlePoint(const TPoint& p) override;

    // The rise with amount a (first rounded to float) on a 4 x 2 net,
    // ignoring vertical: changes the y of points[0][0], points[0][1],
    // points[1][0] and points[1][1] only.
    void ApplyRise(double amount);
    // The amount that lifts the top-left corner of a rise over rect to
    // p.y: (top - p.y) / 2H.
    static double AmountFromHandle(const TRect& rect, const TPoint& p);
};

}  // namespace Deform

#endif  // DEFORM_DEFORMERS_RISE_DEFORM_H
