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
// Vertical form: SetVertical(true) makes the wave run down the left and
// right edges instead.  The net is then held as 2 columns x 4 rows and every
// shaping operation transposes it into the 4 x 2 form around its work, so
// the rectangle and the counts come back unchanged.
#ifndef DEFORM_DEFORMERS_FLAG_DEFORM_H
#define DEFORM_DEFORMERS_FLAG_DEFORM_H

#include <cstdint>

#include "deform/deformers/deform.h"

namespace Deform {

class TFlagDeform : public TDeform {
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
    // Always 1.
    int GetHandleCount() const override;
    // Always 0, whatever p is.
    int FindHandle(const TPoint& p) const override;
    // The patch point at (handleU, handleV), or at (handleV, handleU) when
    // vertical.  index is ignored.
    TPoint GetHandle(int index) const override;
    // Sets the amount that puts the handle at p (transposing the net and p
    // around SetHandlePoint when vertical).  index is ignored.
    void SetHandle(const TPoint& p, int index) override;

    // Appended virtual: sets the amount that puts the handle at p, in the
    // 4 x 2 form (no transposition).
    virtual void SetHandlePoint(const TPoint& p);

    // Switches the vertical form.  A new value lays the net out evenly
    // again over the unchanged rectangle, as 2 x 4 when vertical and 4 x 2
    // otherwise; the same value changes nothing.
    void SetVertical(bool value);
    bool IsVertical() const { return vertical; }

    // The wave with amount a on a 4 x 2 net, ignoring vertical: changes
    // points[0][1].y, points[0][2].y, points[1][1].y and points[1][2].y only.
    void ApplyFlag(double amount);
    // The amount that puts the handle at u = 0.25 on the top edge of a flag
    // over rect at height p.y: (p.y - top) / (0.28125 * 2H).
    static double AmountFromHandle(const TRect& rect, const TPoint& p);

    bool vertical;  // false after construction; set only by SetVertical
    float handleU;  // 0.25
    float handleV;  // 0
};

}  // namespace Deform

#endif  // DEFORM_DEFORMERS_FLAG_DEFORM_H
