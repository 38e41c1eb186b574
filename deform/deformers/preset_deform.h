// Deform::TPresetDeform: what the preset deformers (flag, rise, arc) share:
// one handle on the patch, the amount set through it, and the vertical form.
//
// A preset is a 4 columns x 2 rows net over its source rectangle (row 0 the
// top edge, row 1 the bottom edge) whose shape is set by one amount.  The
// amount is not stored; it lives only in the control points.  The single
// handle sits on the patch at (handleU, handleV); setting it changes the
// amount so that the handle follows the point.
//
// Vertical form: SetVertical(true) makes the shapes act across the other
// axis.  The net is then held as 2 columns x 4 rows, and every shaping
// operation transposes it into the 4 x 2 form its formulas address, does
// its work and transposes it back, so the rectangle and the counts come
// back unchanged.
//
// The class adds no virtual operation of its own besides SetHandlePoint,
// which it appends after TDeform::SetHandle; each preset overrides
// SetAmount and SetHandlePoint.
#ifndef DEFORM_DEFORMERS_PRESET_DEFORM_H
#define DEFORM_DEFORMERS_PRESET_DEFORM_H

#include "deform/deformers/deform.h"

namespace Deform {

class TPresetDeform : public TDeform {
public:
    ~TPresetDeform() override;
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
    virtual void SetHandlePoint(const TPoint& p) = 0;

    // Switches the vertical form.  A new value lays the net out evenly
    // again over the unchanged rectangle, as 2 x 4 when vertical and 4 x 2
    // otherwise; the same value changes nothing.
    void SetVertical(bool value);
    bool IsVertical() const { return vertical; }

    bool vertical;  // false after construction; set only by SetVertical
    float handleU;  // u of the handle on the patch
    float handleV;  // v of the handle on the patch

protected:
    // The sizing construction over rect with 4 columns and 2 rows (so the
    // net starts evenly laid out), not vertical, handle at (u, v).
    TPresetDeform(const TRect& rect, float u, float v);
    // Copies only between presets of the same kind (the subclasses' own).
    TPresetDeform(const TPresetDeform& other) = default;
    TPresetDeform& operator=(const TPresetDeform& other) = default;

    // Runs shape on the 4 x 2 form of the net: directly, or between two
    // transpositions when vertical.
    template <typename Shape>
    void InFourByTwoForm(Shape shape)
    {
        if (vertical) Transpose();
        shape();
        if (vertical) Transpose();
    }
};

}  // namespace Deform

#endif  // DEFORM_DEFORMERS_PRESET_DEFORM_H
