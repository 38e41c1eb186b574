// Deform::TPath: a growable sequence of vertices joined by cubic Bezier
// segments.
//
// Segment i (0 <= i < count - 1) has the control points
//   vertices[i].anchor, vertices[i].outHandle,
//   vertices[i + 1].inHandle, vertices[i + 1].anchor;
// a straight segment has its handles on its anchors.  The path parameter
// runs from 0 at the first vertex to count - 1 at the last: its integer
// part picks the segment, its fraction the position on it.
//
// Storage: count < capacity always holds; the slot at index count is the
// scratch vertex that MoveTo, LineTo and CurveTo fill before CommitVertex
// counts it.  The array grows by 20 slots when the scratch slot is the last
// one; Clear keeps it.  Copies are deep.  Allocation failure throws
// std::bad_alloc.
//
// Indices are not checked (except that SetVertex ignores a negative one):
// callers keep GetVertex indices below GetCount() and PointAt parameters
// within 0 ... GetCount() - 1.
#ifndef DEFORM_PATH_PATH_H
#define DEFORM_PATH_PATH_H

#include <cstdint>

#include "deform/geometry/point.h"
#include "deform/geometry/rect.h"

struct TPathVertex {
    TPoint anchor;     // the vertex on the curve
    TPoint inHandle;   // control point of the segment arriving here
    TPoint outHandle;  // control point of the segment leaving here
    uint8_t flag;      // caller's mark; MoveTo stores 1, nothing reads it
};

namespace Deform {

class TPath {
public:
    // An empty, open path with 20 vertex slots.
    TPath();
    // Deep copy of o's vertices (read through o.GetVertex) and closed flag;
    // capacity is the smallest multiple of 20 above o's count.
    TPath(const TPath& o);
    // Calls the virtual Assign.
    TPath& operator=(const TPath& o);

    // Virtual slots, in this order: destructor, GetVertex, SetVertex,
    // Clear, MoveTo, LineTo, CurveTo, IsClosed, Assign.
    virtual ~TPath();
    // Copies vertex i (0 <= i < count, unchecked) into out and returns out.
    virtual TPathVertex& GetVertex(TPathVertex& out, int32_t i) const;
    // i < 0: nothing.  i < count: overwrites vertex i.  i >= count: appends
    // one vertex holding these values (at index count, whatever i is).
    virtual void SetVertex(int32_t i, float anchorX, float anchorY, float inX, float inY,
                           float outX, float outY, uint8_t flag);
    // Removes every vertex; the storage stays.
    virtual void Clear();
    // Appends a vertex at p with both handles on it and flag 1.
    virtual void MoveTo(const TPoint& p);
    // Appends a straight segment to p: a vertex at p with both handles on
    // it.
    virtual void LineTo(const TPoint& p, uint8_t flag);
    // Appends a cubic segment: the last vertex's out handle becomes c1, and
    // the new vertex has anchor p, in handle c2 and out handle p.  On an
    // empty path there is no segment to start: it calls MoveTo(p) instead.
    virtual void CurveTo(const TPoint& c1, const TPoint& c2, const TPoint& p, uint8_t flag);
    virtual bool IsClosed() const;
    // Replaces this path by a deep copy of o (as the copy constructor);
    // nothing when o is this path.
    virtual void Assign(const TPath& o);

    // Counts the scratch vertex, first growing the array by 20 slots when
    // the scratch vertex occupies the last one.
    void CommitVertex();
    // Puts the scratch vertex's anchor and both handles at p (its flag is
    // unchanged); the vertex is not counted.
    void SetCurrentPoint(const TPoint& p);
    // CurveTo with the first handle on the segment's start point.
    void CurveToSecondHandle(const TPoint& c2, const TPoint& p, uint8_t flag);
    // CurveTo with the second handle on the segment's end point.
    void CurveToFirstHandle(const TPoint& c1, const TPoint& p, uint8_t flag);
    // Appends the closed square of half size r around c as five vertices,
    // clockwise on screen from the top-left corner, the last equal to the
    // first.
    void AddSquare(const TPoint& c, float r);

    // The path point at parameter t (0 <= t <= count - 1, unchecked); an
    // integer t gives that vertex's anchor exactly.
    TPoint PointAt(float t) const;
    // The parameter of the path point nearest to q, searched on a polyline
    // of 30 chords per segment; of equally near chords the earlier wins.
    // 0 for a path with fewer than two vertices.
    float FindParameter(const TPoint& q) const;
    // The box of every anchor and handle, so it contains the curve;
    // EmptyRect for an empty path.
    TRect GetControlBounds() const;

    // Number of vertices.
    int32_t GetCount() const { return count; }
    // Number of vertex slots allocated (always above GetCount()).
    int32_t GetCapacity() const { return capacity; }

protected:
    bool closed;
    int32_t count;
    int32_t capacity;
    TPathVertex* vertices;  // owned, capacity slots

private:
    // Frees nothing: makes vertices a fresh copy of o's.
    void CopyFrom(const TPath& o);
};

}  // namespace Deform

#endif  // DEFORM_PATH_PATH_H
