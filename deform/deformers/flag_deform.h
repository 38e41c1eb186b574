// Deform::TFlagDeform: a preset deformer whose top and bottom edges take the
// same S-shaped wave, one crest and one trough, set by one shape amount.
//
// The net is 4 columns x 2 rows over the source rectangle (row 0 the top
// edge, row 1 the bottom edge).  With amount a and H the rectangle's height
// the two inner control points of each edge sit 2H * a above and below the
// edge; the amount is not stored, it lives only in the control points.
//
// One handle, at (handleU, handleV) = (0.25, 0): on the top edge, a quarter
// of the way from the left.  Moving it changes the amount so that the handle
// follows the point's y (x is ignored).
//
// Vertical form (TPresetDeform): the wave runs down the left and right
// edges instead.
#ifndef DEFORM_DEFORMERS_FLAG_DEFORM_H
#define DEFORM_DEFORMERS_FLAG_DEFORM_H

#include <cstdint>

#include "deform/deformers/preset_deform.h"

namespace Deform {

class TFlagDeform : public TPresetDeform {
public:
    // The sizing construction over rect with 4 columns and 2 rows (so the
    // net starts evenly laid out), not vertical, handle at (0.25, 0).
    explicit TFlagDeform(const TRect& rect);
    TFlagDeform(const TFlagDeform& other) = default;
    TFlagDeform& operator=(const TFlagDeform& other) = default;

    ~TFlagDeform() override;
    // Reshapes the net with amount (transposed around the work when
    // vertical).  value is ignored.
    void SetAmount(double amount, int32_t value) override;
    // Sets the amount that puts the handle at p, in the 4 x 2 form.
    void SetHandlePoint(const TPoint& p) override;

    // The wave with amount a on a 4 x 2 net, ignoring vertical: changes
    // points[0][1].y, points[0][2].y, points[1][1].y and points[1][2].y only.
    void ApplyFlag(double amount);
    // The amount that puts the handle at u = 0.25 on the top edge of a flag
    // over rect at height p.y: (p.y - top) / (0.28125 * 2H).
    static double AmountFromHandle(const TRect& rect, const TPoint& p);
};

}  // namespace Deform

#endif  // DEFORM_DEFORMERS_FLAG_DEFORM_H
