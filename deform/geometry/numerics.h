// Small numerical helpers of the Deform library: integer power, binomial
// coefficients in double, square matrices of doubles and their product,
// and the base-2 logarithm.
#ifndef DEFORM_GEOMETRY_NUMERICS_H
#define DEFORM_GEOMETRY_NUMERICS_H

#include <cstdint>

namespace Deform {

// base^exponent by repeated multiplication, wrapping modulo 2^32 on
// overflow; 1 when exponent < 1.
int32_t IntPower(int32_t exponent, int32_t base);

// C(n, k) in double: the product (k + 1) * ... * n, then divided by 1, 2,
// ..., n - k in that order.  1 when k >= n; 0 when k < 0 <= n.  Not exact
// once the product passes 2^53; the fixed order fixes the rounding.
double BinomialCoefficient(int32_t k, int32_t n);

// A square matrix is an array of n row pointers into one block of n * n
// doubles, row i at element i * n of the block.

// A new n x n matrix (n >= 1, unchecked); the elements are not
// initialised.  Throws std::bad_alloc.
double** NewMatrix(int32_t n);
// Frees a matrix from NewMatrix; null is allowed and does nothing.
void DeleteMatrix(double** m);
// Z = X * Y for n x n matrices, each element summed in double from 0 in
// the order k = 0 ... n - 1.  Z must not be X or Y.
void MultiplyMatrices(const double* const* X, const double* const* Y, double* const* Z, int32_t n);

// ln x / 0.6931471805599453.
double Log2(double x);

}  // namespace Deform

#endif  // DEFORM_GEOMETRY_NUMERICS_H
