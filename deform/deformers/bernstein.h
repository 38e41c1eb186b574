// Bernstein weights, the binomial table behind them, and Factorial.
//
// The binomial table is process-wide: 31 rows of 32 unsigned 32-bit
// entries, row n (1 ... 31) holding C(n, k) for k = 0 ... n and zeros
// elsewhere.  It is filled once, on first use, behind std::call_once, so
// concurrent first uses do not race.
#ifndef DEFORM_DEFORMERS_BERNSTEIN_H
#define DEFORM_DEFORMERS_BERNSTEIN_H

#include <cstdint>

namespace Deform {

// Makes sure the binomial table is filled.  Cheap after the first call;
// safe to call from several threads at once.
void BuildBinomialTable();

// Entry [n][k] of the binomial table (builds it if needed).  n in 1 ... 31
// and k in 0 ... 31; not checked (a debug build asserts).
uint32_t BinomialTableEntry(int n, int k);

// The Bernstein basis value B(i, n)(t) for 0 <= i <= n, n >= 1.
//
// Degrees 1 to 3 use closed forms in float with s = 1 - t rounded to float
// (degree 2, i = 1 is 2 * (1 - t) * t with 1 - t not rounded separately);
// degree 4 and above multiply C(n, i) from the binomial table by t^i and
// s^(n - i), each power taken in double by pow and rounded to float.
// Degree 1 with any i other than 0 returns t.  n < 1 is not supported.
float BernsteinWeight(float t, int i, int n);

// n! for 0 <= n <= 12, 2147483647 for n >= 13 (the value saturates), and 1
// for negative n (the empty product).
int32_t Factorial(int n);

}  // namespace Deform

#endif  // DEFORM_DEFORMERS_BERNSTEIN_H
