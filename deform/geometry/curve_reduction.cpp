#include "deform/geometry/curve_reduction.h"

#include <cmath>

#include "deform/geometry/numerics.h"

namespace Deform {

double*** BernsteinToChebyshev = nullptr;
double*** ChebyshevToBernstein = nullptr;

namespace {

constexpr int32_t kMinCoefficients = 2;
constexpr int32_t kMaxCoefficients = kChebyshevTableSize - 1;

double*** NewTable()
{
    double*** t = new double**[kChebyshevTableSize];
    for (int32_t i = 0; i < kChebyshevTableSize; ++i) t[i] = nullptr;
    return t;
}

void FreeTable(double***& table)
{
    if (table == nullptr) return;
    for (int32_t i = 0; i < kChebyshevTableSize; ++i) DeleteMatrix(table[i]);
    delete[] table;
    table = nullptr;
}

// 2^e exactly, as a float (e <= 18 here, far inside the float range).
float PowerOfTwo(int32_t e) { return std::ldexp(1.0f, e); }

}  // namespace

// The two caches map between the Bernstein basis of degree n - 1 and the
// shifted Chebyshev basis, both through the power basis 1, x, ..., x^(n-1):
//   Bernstein -> Chebyshev = A * B   (A: Bernstein -> power, B: power -> Chebyshev)
//   Chebyshev -> Bernstein = P * C   (P: Chebyshev -> power, C: power -> Bernstein)
// with row vectors of coefficients multiplied from the left, so row i of
// each product is the image of the i-th basis function.
void PrepareChebyshevMatrices(int32_t n)
{
    if (n < kMinCoefficients || n > kMaxCoefficients) return;
    if (BernsteinToChebyshev == nullptr) BernsteinToChebyshev = NewTable();
    if (ChebyshevToBernstein == nullptr) ChebyshevToBernstein = NewTable();
    if (BernsteinToChebyshev[n] != nullptr) return;

    double** toCheb = NewMatrix(n);
    double** toBern = NewMatrix(n);
    double** A = NewMatrix(n);
    double** B = NewMatrix(n);
    double** C = NewMatrix(n);
    double** P = NewMatrix(n);

    // T*(0) = 1 and T*(1) = 2x - 1 seed the recurrence.
    P[0][0] = 1.0;
    P[0][1] = 0.0;
    P[1][0] = -1.0;
    P[1][1] = 2.0;

    for (int32_t i = 0; i < n; ++i) {
        const int32_t m = 2 * i - 1;
        // x^i = 2^(1-2i) * (C(2i, i) / 2 + sum over j >= 1 of C(2i, i - j) T*(j)),
        // and C(2i, i - j) = C(m, i - j) + C(m, i - j - 1) with m = 2i - 1.
        // The divisor 2^m is an exact power of two in double, also for
        // m >= 31 where a 32-bit integer would overflow; for m < 0 (only
        // row 0, which takes the other branch) it is the integer quotient
        // 1 / 2, that is 0.
        const double D = m < 0 ? 0.0 : std::ldexp(1.0, m);
        for (int32_t j = 0; j < n; ++j) {
            // Coefficient of x^j in B(i, n - 1) = C(n-1, i) x^i (1 - x)^(n-1-i):
            // (-1)^(j-i) C(n-1, i) C(n-1-i, j-i).
            if (j < i) {
                A[i][j] = 0.0;
            } else {
                double t = BinomialCoefficient(n - 1 - j, n - 1 - i) * IntPower(i + j + 2, -1);
                A[i][j] = BinomialCoefficient(i, n - 1) * t;
            }

            // Coefficient of B(j, n - 1) in x^i: C(j, i) / C(n-1, i).
            if (j < i)
                C[i][j] = 0.0;
            else
                C[i][j] = BinomialCoefficient(j - i, j) / BinomialCoefficient(i, n - 1);

            // Coefficient of T*(j) in x^i.  Rows 0 and 1: 1 = T*(0) and
            // x = (T*(0) + T*(1)) / 2.
            B[i][j] = 0.0;
            if (m <= 1 && j <= i) {
                B[i][j] = 1.0 / (i + 1);
            } else if (m >= 3) {
                if (j == 0)
                    B[i][0] = BinomialCoefficient(i - 1, m) / D;
                else if (j == i)
                    B[i][i] = BinomialCoefficient(0, m) / D;
                else
                    B[i][j] =
                        (BinomialCoefficient(i - j, m) + BinomialCoefficient(i - j - 1, m)) / D;
            }

            // Coefficient of x^j in T*(i) = (4x - 2) T*(i-1) - T*(i-2).
            if (i >= 2 || j >= 2) P[i][j] = 0.0;
            if (i >= 2 && j <= i) {
                if (j >= 1)
                    P[i][j] = (4.0 * P[i - 1][j - 1] - 2.0 * P[i - 1][j]) - P[i - 2][j];
                else
                    P[i][0] = (-2.0 * P[i - 1][0]) - P[i - 2][0];
            }
        }
    }

    MultiplyMatrices(A, B, toCheb, n);
    MultiplyMatrices(P, C, toBern, n);
    BernsteinToChebyshev[n] = toCheb;
    ChebyshevToBernstein[n] = toBern;

    DeleteMatrix(A);
    DeleteMatrix(B);
    DeleteMatrix(P);
    DeleteMatrix(C);
}

void FreeChebyshevMatrices()
{
    FreeTable(BernsteinToChebyshev);
    FreeTable(ChebyshevToBernstein);
}

int32_t ReduceCurveDegree(TPoint** points, int32_t n, int32_t segments, float tolerance)
{
    if (n < 3 || n > kMaxCoefficients) return segments;

    const TPoint first = (*points)[0];
    PrepareChebyshevMatrices(n);
    PrepareChebyshevMatrices(n - 1);
    double* const* M = BernsteinToChebyshev[n];
    double* const* N = ChebyshevToBernstein[n - 1];

    TPoint c[kChebyshevTableSize];
    TPoint left[kChebyshevTableSize];
    TPoint right[kChebyshevTableSize];

    int32_t j = 0;
    while (j < segments) {
        TPoint* pts = *points;
        const int32_t s = j * (n - 1);
        const TPoint* P = pts + s;
        const TPoint end = P[n - 1];

        // The top Chebyshev coefficient: the part of the segment that a
        // curve of one degree less cannot represent.  |T*(n-1)| <= 1 on
        // [0, 1], so dropping it moves the curve by at most its magnitude.
        TPoint top(0.0f, 0.0f);
        for (int32_t i = 0; i < n; ++i) top = top + static_cast<float>(M[i][n - 1]) * P[i];
        const float ax = std::fabs(top.x);
        const float ay = std::fabs(top.y);
        const float mag = ax > ay ? ax : ay;

        bool reduce = tolerance == 0.0f || mag == 0.0f;
        if (!reduce) {
            // Halving a segment scales its top coefficient by 2^-(n-1), so
            // q > 1 means that halving once would still leave it above the
            // tolerance.
            const double q = Log2(mag / tolerance) * (1.0 / (n - 1));
            reduce = !(q > 1.0);
        }

        if (reduce) {
            for (int32_t k = 0; k <= n - 2; ++k) {
                TPoint ck(0.0f, 0.0f);
                for (int32_t i = 0; i < n; ++i) ck = ck + static_cast<float>(M[i][k]) * P[i];
                c[k] = ck;
            }
            // The reduced points are packed at stride n - 2 in front of the
            // segments still to be read at stride n - 1; this segment's own
            // points have been consumed into c, and (j + 1)(n - 2) stays
            // below the next segment's first point (j + 1)(n - 1).
            TPoint* out = pts + j * (n - 2);
            for (int32_t r = 0; r <= n - 2; ++r) {
                out[r] = TPoint(0.0f, 0.0f);
                for (int32_t k = 0; k <= n - 2; ++k)
                    out[r] = out[r] + static_cast<float>(N[k][r]) * c[k];
            }
            // The end point: final for the last segment; for any other it
            // is replaced by the next segment's reduced start point.
            pts[(j + 1) * (n - 2)] = end;
            ++j;
            continue;
        }

        // De Casteljau at t = 1/2 in closed form:
        //   L(k) = sum over i <= k of C(k, i) P(i) / 2^k,
        //   R(k) = sum over i <= n-1-k of C(n-1-k, i) P(k+i) / 2^(n-1-k).
        for (int32_t k = 0; k < n; ++k) {
            const float lscale = PowerOfTwo(k);
            TPoint l(0.0f, 0.0f);
            for (int32_t i = 0; i <= k; ++i)
                l = l + (static_cast<float>(BinomialCoefficient(i, k)) * P[i]) / lscale;
            left[k] = l;

            const int32_t d = n - 1 - k;
            const float rscale = PowerOfTwo(d);
            TPoint r(0.0f, 0.0f);
            for (int32_t i = 0; i <= d; ++i)
                r = r + (static_cast<float>(BinomialCoefficient(d - i, d)) * P[k + i]) / rscale;
            right[k] = r;
        }

        const int32_t oldSize = segments * (n - 1) + 1;
        TPoint* grown = new TPoint[(segments + 1) * (n - 1) + 1];
        TPoint* o = grown;
        for (int32_t i = 0; i < s; ++i) *o++ = pts[i];
        for (int32_t k = 0; k <= n - 2; ++k) *o++ = left[k];
        for (int32_t k = 0; k <= n - 2; ++k) *o++ = right[k];
        for (int32_t i = s + n - 1; i < oldSize; ++i) *o++ = pts[i];
        delete[] pts;
        *points = grown;
        segments += 1;
        // Segment j is now the left half: test it again.
    }

    (*points)[0] = first;
    return segments;
}

}  // namespace Deform
