#include "deform/geometry/numerics.h"

#include <cmath>

namespace Deform {

int32_t IntPower(int32_t exponent, int32_t base)
{
    // Unsigned arithmetic gives the two's-complement wrap without the
    // undefined behaviour of signed overflow.
    uint32_t v = 1;
    for (int32_t i = 0; i < exponent; ++i) v *= static_cast<uint32_t>(base);
    return static_cast<int32_t>(v);
}

double BinomialCoefficient(int32_t k, int32_t n)
{
    // n! / k! first, then / (n - k)!, each factor in a fixed order.  For
    // k < 0 <= n the product passes through the factor 0.
    double v = 1.0;
    for (int32_t i = k + 1; i <= n; ++i) v *= i;
    for (int32_t i = 1; i <= n - k; ++i) v /= i;
    return v;
}

double** NewMatrix(int32_t n)
{
    double** rows = new double*[n];
    double* block;
    try {
        block = new double[static_cast<size_t>(n) * static_cast<size_t>(n)];
    } catch (...) {
        delete[] rows;
        throw;
    }
    for (int32_t i = 0; i < n; ++i)
        rows[i] = block + static_cast<size_t>(i) * static_cast<size_t>(n);
    return rows;
}

void DeleteMatrix(double** m)
{
    if (m == nullptr) return;
    delete[] m[0];
    delete[] m;
}

void MultiplyMatrices(const double* const* X, const double* const* Y, double* const* Z, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double z = 0.0;
            for (int32_t k = 0; k < n; ++k) z = Y[k][j] * X[i][k] + z;
            Z[i][j] = z;
        }
    }
}

double Log2(double x) { return std::log(x) / 0.6931471805599453; }

}  // namespace Deform
