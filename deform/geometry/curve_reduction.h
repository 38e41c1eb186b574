// Lowering the degree of a piecewise Bezier curve by one within a
// tolerance, through the shifted Chebyshev basis on [0, 1]:
// T*(0) = 1, T*(1) = 2x - 1, T*(k) = (4x - 2) T*(k - 1) - T*(k - 2).
//
// A segment of n control points is rewritten in that basis; if its top
// coefficient is small enough the term is dropped and the n - 1 remaining
// coefficients are converted back into n - 1 Bernstein control points.
// Otherwise the segment is first halved (de Casteljau at t = 1/2).
//
// The conversion matrices are cached process-wide without a lock: calls
// from several threads need outside serialisation.
#ifndef DEFORM_GEOMETRY_CURVE_REDUCTION_H
#define DEFORM_GEOMETRY_CURVE_REDUCTION_H

#include <cstdint>

#include "deform/geometry/point.h"

namespace Deform {

// Number of entries of each conversion table.
constexpr int32_t kChebyshevTableSize = 20;

// The conversion cache: tables of kChebyshevTableSize matrices indexed by
// the number of coefficients n, null until PrepareChebyshevMatrices first
// runs, entries null until built.  Entry n of BernsteinToChebyshev has in
// row i the Chebyshev coefficients of the Bernstein polynomial B(i, n - 1);
// entry n of ChebyshevToBernstein has in row i the degree n - 1 Bernstein
// coefficients of T*(i).  Read-only for clients.
extern double*** BernsteinToChebyshev;
extern double*** ChebyshevToBernstein;

// Makes sure both cache entries for n exist (2 <= n <= 19; any other n
// does nothing).  An entry, once built, is never rebuilt.  Throws
// std::bad_alloc.
void PrepareChebyshevMatrices(int32_t n);
// Frees every cached matrix and both tables, which become null again.
void FreeChebyshevMatrices();

// Reduces the curve *points of `segments` segments of n control points
// (consecutive segments share their joint, so the array holds
// segments * (n - 1) + 1 points, allocated with new[]) to segments of
// n - 1 points, halving a segment (again and again) while the magnitude
// of its top Chebyshev coefficient, the larger of |x| and |y|, exceeds
// tolerance * 2^(n - 1).  Tolerance 0 never splits.  Returns the new number of segments; the result
// is packed at stride n - 2 from element 0 and the elements past segments * (n - 2) are
// meaningless.  A split replaces *points with a larger new[] array (the old one is deleted).  The
// first and the last point of the curve are kept exactly; an inner joint becomes the start point of
// the next segment's reduced form (the reduction is a best-uniform fit, not an interpolation, so it
// may move by up to the dropped term; for a curve that is exactly of the lower degree it moves only
// by float rounding). 3 <= n <= 19; any other n returns segments and changes nothing. Throws
// std::bad_alloc (after which *points still holds the old, partly rewritten curve).
int32_t ReduceCurveDegree(TPoint** points, int32_t n, int32_t segments, float tolerance);

}  // namespace Deform

#endif  // DEFORM_GEOMETRY_CURVE_REDUCTION_H
