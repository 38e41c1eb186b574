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
// Vertical form: as for Deform::TFlagDeform, SetVertical(true) holds the net
// as 2 columns x 4 rows and transposes it around every shaping operation,
// so the edges climb along the other axis.
#ifndef DEFORM_DEFORMERS_RISE_DEFORM_H
#define DEFORM_DEFORMERS_RISE_DEFORM_H

#include <cstdint>

#include "deform/deformers/deform.h"

namespace Deform {

class TRiseDeform : public TDeform {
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

    // The rise with amount a (first rounded to float) on a 4 x 2 net,
    // ignoring vertical: changes the y of points[0][0], points[0][1],
    // points[1][0] and points[1][1] only.
    void ApplyRise(double amount);
    // The amount that lifts the top-left corner of a rise over rect to
    // p.y: (top - p.y) / 2H.
    static double AmountFromHandle(const TRect& rect, const TPoint& p);

    bool vertical;  // false after construction; set only by SetVertical
    float handleU;  // 0
    float handleV;  // 0
};

}  // namespace Deform

#endif  // DEFORM_DEFORMERS_RISE_DEFORM_H
