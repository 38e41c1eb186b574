// Float-to-integer conversions for pixel rows, columns and sizes.
//
// A C++ conversion of a float outside the range of int is undefined, and
// deformed geometry can put a vertex or a sample position anywhere.  These
// helpers give every input a defined result: values inside
// [-PixelIndexLimit, PixelIndexLimit] convert exactly as the plain
// conversion (or floor/ceil) would; larger magnitudes saturate to the limit
// of their sign, and NaN gives -PixelIndexLimit.  The limit, 2^30, is far
// beyond any raster and leaves room for the +-1 and x2 arithmetic the
// renderers do on the result without overflowing int32.
#ifndef DEFORM_RASTER_FLOAT_TO_INT_H
#define DEFORM_RASTER_FLOAT_TO_INT_H

#include <cmath>
#include <cstdint>

namespace Deform {

constexpr int32_t PixelIndexLimit = 1 << 30;

// Truncation toward zero, saturated.
inline int32_t TruncToInt(double v)
{
    if (!(v == v)) return -PixelIndexLimit;
    if (v >= PixelIndexLimit) return PixelIndexLimit;
    if (v <= -PixelIndexLimit) return -PixelIndexLimit;
    return static_cast<int32_t>(v);
}

// The C library's floor of v, then converted, saturated.  Inside the
// limits the truncation and one correction give the same integer without
// the library call (every int32 is an exact double).
inline int32_t FloorToInt(double v)
{
    if (v == v && v > -PixelIndexLimit && v < PixelIndexLimit) {
        const int32_t i = static_cast<int32_t>(v);
        return double(i) > v ? i - 1 : i;
    }
    return TruncToInt(std::floor(v));
}

// The C library's ceil of v, then converted, saturated; the same shortcut.
inline int32_t CeilToInt(double v)
{
    if (v == v && v > -PixelIndexLimit && v < PixelIndexLimit) {
        const int32_t i = static_cast<int32_t>(v);
        return double(i) < v ? i + 1 : i;
    }
    return TruncToInt(std::ceil(v));
}

}  // namespace Deform

#endif  // DEFORM_RASTER_FLOAT_TO_INT_H
