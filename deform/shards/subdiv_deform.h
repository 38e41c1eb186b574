// Deform::TSubdivDeform: a deformer that halves itself into flat pieces
// and emits each piece as two shards.
//
// A subdivision deformer is a TDeform (a Bezier patch of at most 4 x 4
// control points) that also knows where the four corners of its piece lie,
// both in the destination (x, y: the deformed position) and in the source
// (sx, sy: the undeformed position).  Subdivide cuts the patch in halves
// again and again by de Casteljau, alternating the direction, until every
// piece is flat within `tolerance`; each flat piece becomes two straight
// triangles.  The same halving answers the inverse question (Locate,
// FindParameters, InverseTransform) and crops the patch to a part of its
// source rectangle (NewCropped).
//
// Every piece cut from one deformer keeps that deformer's rect, columns,
// rows and tolerance; only control points, corners and flags differ, and a
// piece's corner lies on the root's border exactly when its source
// coordinate equals the matching edge of rect.
//
// Conventions of TDeform hold: direction 0 is along u (across the columns),
// any other direction along v (down the rows); points[r][c] is row r,
// column c.  columns and rows must lie in 2 ... 4 (not checked).  Pieces
// and croppings returned by these operations belong to the caller, who
// deletes them through the virtual destructor; deleting a piece never
// touches its parent or its children.  Not synchronised.
#ifndef DEFORM_SHARDS_SUBDIV_DEFORM_H
#define DEFORM_SHARDS_SUBDIV_DEFORM_H

#include <cstdint>

#include "deform/deformers/deform.h"
#include "deform/geometry/point.h"
#include "deform/geometry/rect.h"
#include "deform/shards/shard.h"

namespace Deform {

class TShardList;

class TSubdivDeform : public TDeform {
public:
    // The deepest piece Subdivide cuts: a piece at this depth is emitted
    // whether it is flat or not, so a tolerance of 0 (or one below float
    // precision) still ends, with at most 2^MaxSubdivideDepth pieces
    // (2^17 shards, a few tens of megabytes).  Patches that flatten within
    // this depth are not affected: over a 3840 x 2160 image the flag and
    // rise need at most 10 levels at any amount, the arc 15 up to amount
    // 0.75 (the strongest arcs would take 17).  One level more would
    // double the worst case.
    static constexpr int MaxSubdivideDepth = 16;
    // Locate cuts at most this deep and then accepts the piece it is in.
    static constexpr int MaxLocateDepth = 64;
    // Locate cuts at most this many pieces in all and then reports p as
    // not found.  A patch that does not fold needs one cut per level; each
    // fold the point lies under at most doubles that.
    static constexpr int32_t MaxLocateCuts = 1 << 14;
    // Subdivide with a view cuts at most ViewDepthLimit(view) deep: the
    // depth whose 2^depth pieces first reach four per pixel of the view,
    // at least this and at most MaxSubdivideDepth.  Preset warps need far
    // fewer levels than that for any frame (about log2(pixels) - 8).
    static constexpr int MinViewDepth = 12;
    static int ViewDepthLimit(const TRect& view);

    // The base copy of deform (columns, rows, tolerance, rect and the used
    // control points).  With snap, rect is first moved to start at (0, 0)
    // and the control points are moved by (-floor(left), -floor(top)) of
    // the deformed bounds, so the deformed patch starts inside the pixel at
    // the origin.  Then corners[0 ... 3] take the corner control points
    // and the corners of rect; all six flags are false.
    TSubdivDeform(const TDeform& deform, bool snap);
    // Copies the base part as TDeform does, the six flags and the corners.
    TSubdivDeform(const TSubdivDeform& other);
    TSubdivDeform& operator=(const TSubdivDeform& other) = default;

    // Slot 0; releases nothing of its own.
    ~TSubdivDeform() override;

    // Slot 18.  Sets u and v to -1, then returns Locate(0, 0, p, u, v): the
    // parameters of the top-left corner of the first piece (left or upper
    // halves first) whose control box contains p and is smaller than
    // tolerance both ways.  False, with u = v = -1, when no piece's control
    // box contains p.
    bool FindParameters(const TPoint& p, float& u, float& v) const override;

    // ---- Virtual operations appended after SetHandle, in this order. ----

    // Slot 30.  Cuts this piece at parameter t along direction (0: every
    // row is cut, first is the left part; other: every column is cut,
    // first is the upper part) into two new pieces owned by the caller.
    // t outside 0 ... 1 extrapolates.  The corners of the cut take source
    // positions interpolated at t; where the cut edge is known to be
    // straight their destination is projected onto that edge, so
    // neighbouring pieces meet without cracks.  The flags of the two cut
    // edges are cleared; everything else is copied.  On std::bad_alloc
    // nothing is leaked and first and second are left as they were.
    virtual void Split(int direction, TSubdivDeform*& first, TSubdivDeform*& second, float t) const;
    // Slot 31.  Brings the straightness flags and flatU (direction 0) or
    // flatV (other directions) up to date.  A straightness flag that is
    // true is not tested again.
    virtual void UpdateFlatness(int direction);
    // Slot 32.  The source point whose image is p (distance 0); for a p
    // that FindParameters does not find, the source point of the nearest
    // point of the four deformed border curves (top, bottom, left, right;
    // ties keep the earlier), with its distance from p.  Along a border of
    // two control points the source point is placed by the border point's
    // position on that straight segment.  If no border point is nearer
    // than 101111113449472, NoPoint and that distance.
    virtual TPoint InverseTransform(const TPoint& p, float& distance) const;

    // ---- Subdivision (non-virtual). ----

    // Appends the shards of this piece to list: flat pieces are emitted,
    // others cut in half (along the direction still to flatten, or across
    // direction when neither is flat) and both halves subdivided, first
    // before second, to at most MaxSubdivideDepth.  The whole deformer is
    // subdivided by Subdivide(list, 0, 0).  Pieces are deleted before it
    // returns, also when an allocation throws.
    void Subdivide(TShardList& list, int direction, int depth);
    // The same for a destination whose pixels lie in view: a piece that
    // lies wholly outside view (its control points, its corners and a few
    // pixels around them; an empty view holds nothing), or whose control
    // points lie within 1/256 of a pixel, is emitted as it is instead of
    // being cut further.  The first paint nothing there, the second are
    // flat by any tolerance of 1/128 pixel or more; so with such a
    // tolerance the shards that paint, and their order, are those of
    // Subdivide, while far-away, runaway or collapsed geometry costs two
    // shards instead of up to 2^17.  The depth is limited by the view's
    // size (ViewDepthLimit), so the pieces never outnumber four per pixel,
    // or 2^MinViewDepth for small views.
    void Subdivide(TShardList& list, int direction, int depth, const TRect& view);
    // Appends the piece's two shards, (C0, C2, C3) with corner 1 and
    // border bits right/top, then (C0, C3, C1) with corner 2 and border
    // bits left/bottom, where Ck = corners[k]; when the two face different
    // ways their shared diagonal is marked as the fold (foldEdge 2 and 0).
    void EmitShards(TShardList& list) const;
    // Point k of a line: points[line][k] for direction 0 (a row, k across
    // the columns), points[k][line] otherwise (a column, k down the rows).
    TPoint& ControlPoint(int direction, int line, int k);
    const TPoint& ControlPoint(int direction, int line, int k) const;
    // Whether the line's inner points lie within tolerance of the line
    // through its end points, and every segment's length is within
    // tolerance of the first one's.  A line of two points is always flat;
    // NaN never exceeds the tolerance.
    bool IsLineFlat(int direction, int line) const;
    // Whether some pair of neighbouring lines does not start in parallel:
    // the first segments of the two lines, or the two lines' first points
    // and second points, differ in length by more than 2 * tolerance.
    bool LinesDisagree(int direction) const;
    // On the piece being cut, into corner of a new piece: the source
    // position at t from corners[from] to corners[to]; when straight, the
    // destination position is projected onto the line through the two
    // corners' destinations.
    void SetCornerSource(float t, bool straight, TShardVertex& corner, int from, int to) const;

private:
    // Subdivide's recursion; view may be null (cut everything).
    void Cut(TShardList& list, int direction, int depth, const TRect* view, int maxDepth);
    // Locate's recursion, with the cuts it may still make.
    bool Search(int depth, int direction, const TPoint& p, float& u, float& v,
                int32_t& cutsLeft) const;
    // Whether cutting this piece could change nothing in view: view holds
    // no pixels, or the piece lies wholly outside it, or within 1/256 of a
    // pixel.
    bool NeedsNoCut(const TRect& view) const;

public:
    // ---- Queries and adjustments (non-virtual). ----

    // The recursive search of FindParameters at depth and direction; u and
    // v are written only when it returns true.  It gives up (false) after
    // MaxLocateCuts cuts.
    bool Locate(int depth, int direction, const TPoint& p, float& u, float& v) const;
    // A new subdivision deformer for the part of this one over sourceRect,
    // owned by the caller.  A sourceRect of the same float width and height
    // as rect gives an uncut copy wherever it lies; a sourceRect reaching
    // past rect extrapolates the patch.
    TSubdivDeform* NewCropped(const TRect& sourceRect) const;
    // Divides the geometry by a raster scale: rect's right and bottom,
    // every corner (destination and source) and every used control point;
    // tolerance by the smaller component.  A component of 0 leaves that
    // axis unchanged (and is not used for the tolerance).
    void DivideBy(const TPoint& scale);
    // Divides the source geometry (rect's right and bottom, the corners'
    // sx, sy) by a raster scale and multiplies the destination geometry
    // (corners' x, y, the used control points) and tolerance by amount.  A
    // scale component of 0 leaves that source axis unchanged.
    void ScaleBy(const TPoint& scale, float amount);
    // rect = (corners[0].sx, corners[0].sy, corners[3].sx, corners[3].sy).
    void RectFromCorners();
    // Grows rect by one source pixel on every side and moves the corners'
    // source positions to the grown corners; destinations are unchanged.
    void OutsetRect();

    // ---- Fields appended to TDeform's, in this order. ----

    bool topStraight = false;     // row 0 is known to be straight and evenly spaced
    bool leftStraight = false;    // the same for column 0
    bool bottomStraight = false;  // the same for row rows - 1
    bool rightStraight = false;   // the same for column columns - 1
    bool flatV = false;           // flat along v: columns straight, neighbours agree
    bool flatU = false;           // flat along u: the same for the rows
    // [0] top-left, [1] bottom-left, [2] top-right, [3] bottom-right.
    TShardVertex corners[4];
};

}  // namespace Deform

#endif  // DEFORM_SHARDS_SUBDIV_DEFORM_H
