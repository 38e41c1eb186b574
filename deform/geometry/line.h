// Line geometry on TPoint shared by the Deform library: the cross product
// and the nearest point of a segment.  The member operations Component,
// ProjectOntoLine and DistanceToLine are declared with TPoint
// (deform/geometry/point.h) and defined beside these functions.
#ifndef DEFORM_GEOMETRY_LINE_H
#define DEFORM_GEOMETRY_LINE_H

#include "deform/geometry/point.h"

namespace Deform {

// a.x * b.y - a.y * b.x in double (the products are exact, only the
// difference rounds).  Callers round to float where they store it.
double Cross(const TPoint& a, const TPoint& b);

// The point of the segment from -> to nearest to q.  Returns its parameter
// t in [0, 1] (0 at from, 1 at to; 0 for a zero-length segment) and stores
// its distance to q in distance.
float SegmentDistance(const TPoint& q, const TPoint& from, const TPoint& to, float& distance);

}  // namespace Deform

#endif  // DEFORM_GEOMETRY_LINE_H
