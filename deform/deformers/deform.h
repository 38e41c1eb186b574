// Deform::TDeform: a tensor-product Bezier patch of at most 4 x 4 control
// points that maps a source rectangle onto a curved region of the plane.
//
// Parameters: u runs across the columns from the rectangle's left edge
// (u = 0) to its right edge (u = 1); v runs down the rows from the top edge
// (v = 0) to the bottom edge (v = 1).  Column c of the net sits at
// u = c / (columns - 1), row r at v = r / (rows - 1), and the patch is
//   S(u, v) = sum over r, c of B(c, columns - 1)(u) * B(r, rows - 1)(v) * points[r][c]
// with B the Bernstein weight of bernstein.h.  direction 0 means along u
// (across the columns), direction 1 along v (down the rows).
//
// Coordinates are floats; intermediate products are formed in double and
// rounded to float where stored, exactly as each operation documents, so
// that results are reproducible bit for bit.
//
// Nothing is validated: columns and rows must lie in 2 ... 4 and handle
// indices in 0 ... rows * columns - 1 (a debug build asserts both).  A
// deformer owns no memory besides itself; objects it returns (NewEdgeDeform,
// NewSubdivDeform) belong to the caller, who deletes them through the
// virtual destructor.  Operations on one deformer are not synchronised.
#ifndef DEFORM_DEFORMERS_DEFORM_H
#define DEFORM_DEFORMERS_DEFORM_H

#include <cstdint>

#include "deform/deformers/bernstein.h"
#include "deform/geometry/point.h"
#include "deform/geometry/rect.h"

namespace Deform {

class TPath;
class TSubdivDeform;
class TRaster;
class TShardList;
class TProgress;

class TDeform {
public:
    // rect (0, 0, 0, 0), a 4 x 4 net, tolerance 0.125, then the
    // minimal-extent rule and the even layout: the result has rect
    // (0.125, 0.125, -0.125, -0.125).  Does not build the binomial table.
    TDeform();

    // Stores rect, columns, rows and tolerance 0.125, makes sure the
    // binomial table exists, then applies the minimal-extent rule and lays
    // the net out evenly.  columns and rows must lie in 2 ... 4.
    //
    // Minimal-extent rule: if |right - left| < tolerance (difference in
    // float), right -= tolerance and left += tolerance; then the same for
    // top/bottom (bottom -= tolerance, top += tolerance).  The edges move
    // towards each other, so a degenerate rectangle becomes a mirrored one
    // of extent 2 * tolerance.
    TDeform(const TRect& rect, int columns, int rows);

    // Copies columns, rows, tolerance (as it is), rect and the used control
    // points; neither the minimal-extent rule nor the layout is applied.
    TDeform(const TDeform& other);
    TDeform& operator=(const TDeform& other) = default;

    // ---- Virtual operations.  Their order is part of the interface:
    // subclasses keep it and append their own after SetHandle. ----

    // Slot 0.
    virtual ~TDeform();
    // points[row][column]; no range check.
    virtual TPoint GetPoint(int column, int row) const;
    // points[row][column] = p; no range check.
    virtual void SetPoint(int column, int row, const TPoint& p);
    virtual int GetColumns() const;
    virtual int GetRows() const;
    virtual TRect GetRect() const;
    // Extrapolates every row (direction 0) or column (direction 1) curve to
    // parameter t when t < 0 or t > 1 and widens rect to match; any other
    // direction, and t in [0, 1], change nothing.
    virtual void Extend(int direction, float t);
    // A new 2-column (direction 0) or 2-row (other directions) deformer
    // lying along the left/right (top/bottom) edge, outside the patch, of
    // width |distance|: the left or top edge for distance < 0, the right or
    // bottom edge otherwise.  Owned by the caller; null if it cannot be
    // allocated.
    virtual TDeform* NewEdgeDeform(int direction, float distance) const;
    // Lays the net out evenly over rect (the identity mapping); no
    // minimal-extent rule.
    virtual void Reset();
    // Replaces the path's content with the patch's curve at fixed v,
    // running across the columns (a line, or a cubic; a quadratic is raised
    // to the equivalent cubic).
    virtual void GetRowCurve(TPath& path, float v) const;
    // The same for the curve at fixed u, running down the rows.
    virtual void GetColumnCurve(TPath& path, float u) const;
    // Deformed position of a point of the source rectangle: its fractions
    // u, v inside rect, then the virtual Evaluate.  Not clamped: points
    // outside rect extrapolate.
    virtual TPoint Transform(const TPoint& p) const;
    // Subtracts pointShift from every used control point, then adds
    // rectShift.x to left and right and rectShift.y to top and bottom.
    virtual void Offset(TPoint pointShift, TPoint rectShift);
    virtual void SetTolerance(float tolerance);
    virtual float GetTolerance() const;
    // Same as GetRect.
    virtual TRect GetSourceRect() const;
    // Bounding box of the used control points.
    virtual TRect GetControlBounds() const;
    // Bounding box of the deformed patch: exact on the four boundary
    // curves (closed-form extrema), conservative inside (interior control
    // points).
    virtual TRect GetBounds() const;
    // Inverse mapping by a two-pass grid search: true when a cell of the
    // sampled patch contains p, with u and v interpolated inside it.  On
    // false u and v are left with unspecified values.  Cells are scanned
    // row by row from the top, left to right; the first that contains p
    // wins.  A point lying exactly on a sampling line may be missed.
    virtual bool FindParameters(const TPoint& p, float& u, float& v) const;
    // Moves the net so that the patch point at (u, v) follows target, by
    // re-interpolating the curve at fixed v and then every column curve.
    virtual void DragSmooth(const float& u, const float& v, const TPoint& target);
    // Moves the net so that the patch point at (u, v) lands on target, by
    // the least-norm Bernstein-weighted update of all control points.
    virtual void Drag(const float& u, const float& v, const TPoint& target);
    // The patch point S(u, v); u and v outside [0, 1] extrapolate.
    virtual TPoint Evaluate(float u, float v) const;
    // Sets the shape amount of a preset deformer; the base does nothing.
    // value is ignored by every implementation.
    virtual void SetAmount(double amount, int32_t value);
    // Squeezes each row towards its midpoint by a fraction varying
    // linearly from amount (first row) to -amount (last row).
    virtual void TaperRows(double amount);
    // The same for the columns, from the first column to the last.
    virtual void TaperColumns(double amount);
    // Scales rect and the used control points by factors.x, factors.y and
    // divides tolerance by the smaller factor (by factors.y when equal).
    virtual void Scale(const TPoint& factors);
    // rows * columns in the base class.
    virtual int GetHandleCount() const;
    // Row-major index (row * columns + column) of the control point nearest
    // to p; ties keep the earliest; 0 when nothing is nearer than 1e100.
    virtual int FindHandle(const TPoint& p) const;
    // points[index / columns][index % columns].
    virtual TPoint GetHandle(int index) const;
    // points[index / columns][index % columns] = p.
    virtual void SetHandle(const TPoint& p, int index);

    // ---- Patch evaluation helpers (non-virtual). ----

    // The patch's curve at fixed v as `columns` control points along u:
    // v == 0 and v == 1 give the first and last row exactly, other v the
    // Bernstein-weighted sums over the rows (in increasing row order).
    void ColumnPass(float v, TPoint curve[4]) const;
    // The curve at fixed u as `rows` control points along v (u == 0 and
    // u == 1 exact).
    void RowPass(float u, TPoint curve[4]) const;
    // Clear, MoveTo(curve[0]), then LineTo (count 2), CurveTo of the raised
    // quadratic (count 3, curve is raised in place) or CurveTo (count 4),
    // each with flag 1.  Other counts leave only the starting point.
    static void OutputCurve(TPath& path, TPoint curve[4], int count);
    // Raises the quadratic Q0, Q1, Q2 held in curve[0 ... 2] to the
    // equivalent cubic in curve[0 ... 3], in place.
    static void RaiseQuadratic(TPoint curve[4]);

    // ---- Bounds helpers (non-virtual). ----

    // Bounds of the cubic Bezier curve p0 ... p3: the end points plus the
    // interior extrema found from the derivative in closed form.
    static TRect CubicBounds(const TPoint& p0, const TPoint& p1, const TPoint& p2,
                             const TPoint& p3);
    // Bounds of the quadratic Bezier curve p0, p1, p2.
    static TRect QuadraticBounds(const TPoint& p0, const TPoint& p1, const TPoint& p2);
    // The rectangle spanned by two points.
    static TRect LineBounds(const TPoint& p0, const TPoint& p1);

    // ---- Inverse-mapping helpers (non-virtual). ----

    // One pass of the grid search over the parameter window (uStart,
    // vStart, uRange, vRange), sampled in (columns * 10) x (rows * 10)
    // cells.  On true, u and v are the interpolated parameters and i, j the
    // column and row index of the containing cell's lower-right sample.
    bool GridSearch(const TPoint& p, float& u, float& v, int& j, int& i, float uStart, float vStart,
                    float uRange, float vRange) const;
    // Whether p lies inside the quadrilateral k0, k1, k2, k3 (in cyclic
    // order): all four edges see p on the same side.  A point on an edge
    // counts as the side where the cross term is not greater.
    static bool InsideCell(const TPoint& p, const TPoint& k0, const TPoint& k1, const TPoint& k2,
                           const TPoint& k3);

    // ---- Extending and dragging helpers (non-virtual). ----

    // de Casteljau split of the n-point (2 ... 4) curve p at t into the
    // left polygon (0 ... t) and the right one (t ... 1); t outside [0, 1]
    // extrapolates.  Blends are lerp(a, b, t) = t * (b - a) + a in float.
    static void SplitCurve(const TPoint p[4], int n, float t, TPoint left[4], TPoint right[4]);
    // Moves the degree-n (1 ... 3) curve whose control points are
    // *points[0] ... *points[n] so that its point at t moves by d: degree 1
    // by the least-norm update, degrees 2 and 3 by shifting the curve
    // points at equally spaced nodes by FalloffWeight * d and
    // re-interpolating.  The control points are edited in place.
    static void EditCurve(TPoint* const points[4], int n, float t, const TPoint& d);
    // Falloff weight h(k, t, n) of node k of a degree-n curve dragged at t
    // (degree 3 for n == 3, degree 2 for any other n); -1 for k outside
    // 0 ... n.
    static float FalloffWeight(int k, float t, int n);

    // ---- Transposition and shape operations on the control net. ----

    // Swaps the roles of u and v: rect's left with top and right with
    // bottom, the used block of the net transposed, columns with rows, and
    // x with y in every used control point.
    void Transpose();

    // Bends the row p[0] ... p[3] into a circular arc of amount a (|a| = 1
    // a half circle; a > 0 bulges towards smaller y, a < 0 towards larger
    // y); |a| < 0.001 gives a straight row with inner points at the thirds.
    // Only p[0] and p[3].x are read; p[3] is taken to be level with p[0].
    static void BendRowIntoArc(TPoint p[4], double amount);

    // Edge shapes borrowed from the preset deformers (a temporary preset
    // over rect is shaped and one of its rows copied into this net).  The
    // amount forms take the shape amount; the At forms derive it from a
    // handle point.  Written for 4 columns; Arc* for 4 rows.
    void FlagTop(double amount);
    void FlagBottom(double amount);
    void FlagTopAt(const TPoint& handle);
    void FlagBottomAt(const TPoint& handle);
    void RiseTop(double amount);
    void RiseBottom(double amount);
    void RiseTopAt(const TPoint& handle);
    void RiseBottomAt(const TPoint& handle);
    void ArcTop(double amount);
    void ArcBottom(double amount);
    void ArcTopAt(const TPoint& handle);
    void ArcBottomAt(const TPoint& handle);
    // The four interior points of a 4 x 4 net towards their corners
    // (amount 0.5 puts them on the corners) or, for amount < 0, towards
    // the centre.
    void PullInnerToCorners(double amount);
    void PullInnerToCornersAt(const TPoint& handle);

    // Further shapes of particular net sizes (4 x 2 unless stated).  The
    // At forms that need the patch point of the handle take the handle's
    // parameters (handleU, handleV) explicitly, as the presets hold them.
    void CounterFlag(double amount);
    void CounterFlagAt(const TPoint& handle);
    // 3 x 3.
    void PushEdgeMiddlesOut(double amount);
    void PushEdgeMiddlesOutAt(const TPoint& handle, float handleU, float handleV);
    // 3 x 3.
    void PushSideMiddlesIn(double amount);
    void PushSideMiddlesInAt(const TPoint& handle, float handleU, float handleV);
    void ArcRowsSame(double amount);
    void ArcRowsSameAt(const TPoint& handle);
    void ArcRowsOpposite(double amount);
    void ArcRowsOppositeAt(const TPoint& handle);
    void ArcTopRowOnly(double amount);
    void ArcTopRowOnlyAt(const TPoint& handle);
    void ArcBottomRowOnly(double amount);
    void ArcBottomRowOnlyAt(const TPoint& handle);
    // 3 x 2.
    void ShiftMiddlesOpposite(double amount);
    void ShiftMiddlesOppositeAt(const TPoint& handle, float handleU, float handleV);
    // 3 x 2.
    void ShiftMiddlesAlike(double amount);
    void ShiftMiddlesAlikeAt(const TPoint& handle, float handleU, float handleV);
    // 4 x 3.
    void WaveMiddleRow(double amount);
    void WaveMiddleRowAt(const TPoint& handle);
    // 4 x 4.
    void RotateInnerPoints(double amount);
    void RotateInnerPointsAt(const TPoint& handle);

    // ---- Rendering entries (defined with the subdivision machinery). ----

    // A new subdivision deformer made from this one (snap false); owned by
    // the caller.
    TSubdivDeform* NewSubdivDeform() const;
    // Clears destination and appends this deformer's shards to list: the
    // geometry is divided by source's scale when divide is set, otherwise
    // the destination geometry is scaled by amount.
    void BuildShards(TRaster& source, TRaster& destination, TShardList& list, bool divide,
                     float amount) const;
    // Paints source through this deformer into the cleared destination,
    // with the smooth renderer when smooth is set; progress may be null.
    // An abort leaves the destination partly painted; nothing is returned.
    // The painting runs on up to `threads` threads (the renderers'
    // SetThreads: 1 the calling thread alone, 0 every hardware thread),
    // with the same result; progress is reported on the calling thread.
    // The other threads come from a pool the process keeps between
    // renders.
    void RenderShards(TRaster& source, TRaster& destination, bool smooth, float amount,
                      TProgress* progress, int32_t threads = 1) const;

    // ---- Fields, in this order. ----

    int32_t columns;      // control-point columns in use, 2 ... 4
    int32_t rows;         // control-point rows in use, 2 ... 4
    float tolerance;      // 0.125 after construction
    TRect rect;           // the source rectangle
    TPoint points[4][4];  // the control net, [row][column]; only the used
                          // block rows x columns is meaningful

private:
    void ApplyMinimalExtent();
};

}  // namespace Deform

#endif  // DEFORM_DEFORMERS_DEFORM_H
