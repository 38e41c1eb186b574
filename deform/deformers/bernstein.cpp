// Bernstein weights and the binomial table.
#include "deform/deformers/bernstein.h"

#include <cassert>
#include <cmath>
#include <mutex>

namespace Deform {

namespace {

// Row n (1 ... 31) lives at index n - 1; 32 entries so that C(31, 31) fits.
constexpr int kTableRows = 31;
constexpr int kTableColumns = 32;
uint32_t gBinomial[kTableRows][kTableColumns];
std::once_flag gBinomialOnce;

// Pascal's rule.  The largest entry, C(31, 15) = 300540195, fits 32 bits,
// so no sum overflows.
void FillBinomialTable()
{
    for (int n = 1; n <= kTableRows; ++n) {
        uint32_t* row = gBinomial[n - 1];
        row[0] = 1;
        for (int k = 1; k < n; ++k) {
            const uint32_t* above = gBinomial[n - 2];
            row[k] = above[k - 1] + above[k];
        }
        row[n] = 1;
    }
}

}  // namespace

void BuildBinomialTable() { std::call_once(gBinomialOnce, FillBinomialTable); }

uint32_t BinomialTableEntry(int n, int k)
{
    assert(n >= 1 && n <= kTableRows && k >= 0 && k < kTableColumns);
    BuildBinomialTable();
    return gBinomial[n - 1][k];
}

float BernsteinWeight(float t, int i, int n)
{
    const float s = 1.0f - t;
    switch (n) {
        case 0:
            // Degree 0 has the single weight 1; no net of this library asks.
            return 1.0f;
        case 1:
            return i == 0 ? s : t;
        case 2:
            if (i == 0) return s * s;
            if (i == 1)
                // 1 - t is kept in double here, unlike s: the whole product is
                // rounded once.
                return static_cast<float>(2.0 * (1.0 - static_cast<double>(t)) * t);
            if (i == 2) return t * t;
            return 0.0f;
        case 3:
            // Left to right in float.
            switch (i) {
                case 0:
                    return s * s * s;
                case 1:
                    return 3.0f * s * s * t;
                case 2:
                    return 3.0f * s * t * t;
                case 3:
                    return t * t * t;
                default:
                    return 0.0f;
            }
        default: {
            // The table row must exist and the index lie in it.
            assert(n <= 31 && i >= 0 && i <= n);
            // C(n, i) t^i s^(n - i), each power in double rounded to float, the
            // float s raised (not 1 - t in double).
            const float c = static_cast<float>(BinomialTableEntry(n, i));
            const float ti = static_cast<float>(std::pow(static_cast<double>(t), i));
            const float si = static_cast<float>(std::pow(static_cast<double>(s), n - i));
            return c * ti * si;
        }
    }
}

int32_t Factorial(int n)
{
    static constexpr int32_t kFactorials[13] = {
        1, 1, 2, 6, 24, 120, 720, 5040, 40320, 362880, 3628800, 39916800, 479001600,
    };
    if (n < 0) return 1;
    if (n > 12) return 2147483647;
    return kFactorials[n];
}

}  // namespace Deform
