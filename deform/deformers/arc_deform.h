// Deform::TArcDeform: a preset deformer whose top and bottom edges become
// concentric circular arcs, set by one shape amount.
//
// The net is 4 columns x 2 rows over the source rectangle (row 0 the top
// edge, row 1 the bottom edge).  Amount a > 0 bulges both edges upwards
// (towards smaller y) around a centre below them, a < 0 downwards; |a| = 1
// makes each edge a half circle.  The side edges keep their length H and
// swing out along the radii by |a| * 90 degrees: for a >= 0 the bottom
// corners stay and the top ones move, for a < 0 the reverse.  Shaping
// starts from the even layout, so the result depends on the amount alone.
// The amount is not stored.
//
// One handle, at (handleU, handleV) = (0.5, 0): the middle of the top edge,
// which follows the point's y (x is ignored).
//
// Vertical form (TPresetDeform): the arcs bulge along the other axis.
#ifndef DEFORM_DEFORMERS_ARC_DEFORM_H
#define DEFORM_DEFORMERS_ARC_DEFORM_H

#include <cstdint>

#include "deform/deformers/preset_deform.h"

namespace Deform {

class TArcDeform : public TPresetDeform {
public:
    // The sizing construction over rect with 4 columns and 2 rows, not
    // vertical, handle at (0.5, 0).
    explicit TArcDeform(const TRect& rect);
    TArcDeform(const TArcDeform& other) = default;
    TArcDeform& operator=(const TArcDeform& other) = default;

    ~TArcDeform() override;
    // Reshapes the net with amount (transposed around the work when
    // vertical).  value is ignored.
    void SetAmount(double amount, int32_t value) override;
    // Sets the amount that puts the handle at p, in the 4 x 2 form.
    void SetHandlePoint(const TPoint& p) override;

    // The arcs with amount a on a 4 x 2 net, ignoring vertical: the virtual
    // Reset, the side edges swung out, then both rows bent by
    // TDeform::BendRowIntoArc (the moved row first).
    void ApplyArc(double amount);
    // The amount that puts the middle of the top edge of an arc over rect
    // at height p.y: the exact inverse of the arc's midpoint height
    // (W / 2) * tan(|a| * 45 degrees) above or below the top edge.
    static double AmountFromHandle(const TRect& rect, const TPoint& p);
};

}  // namespace Deform

#endif  // DEFORM_DEFORMERS_ARC_DEFORM_H
