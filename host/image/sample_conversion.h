// Conversions between the samples of image files and layer values.
//
// A layer holds 8-bit values 0 .. 255 or 16-bit values 0 .. 32768 (32768 is
// full intensity).  File samples are 8-bit (0 .. 255), 16-bit (0 .. 65535)
// or floating point (0 .. 1 is black to full).  Every conversion is exact
// integer arithmetic or a stated rounding, so that results are the same on
// every machine.
#ifndef QUELLOR_HOST_IMAGE_SAMPLE_CONVERSION_H
#define QUELLOR_HOST_IMAGE_SAMPLE_CONVERSION_H

#include <cmath>
#include <cstdint>

namespace quellor::host {

constexpr uint32_t kLayer16Max = 32768;

// 16-bit file sample s -> layer value (s * 32768 + 32767) / 65535.  The
// added 32767 is 65535 / 2 rounded down: the quotient rounds to nearest, so
// 0 -> 0 and 65535 -> 32768.  For every 16-bit s that quotient is
// (s + 1) / 2, which is what is computed (the tests check each s).
constexpr uint16_t File16ToLayer16(uint16_t s)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(s) + 1u) >> 1);
}

// Layer value v -> 16-bit file sample (v * 65535 + 16384) / 32768, rounded
// to nearest the same way; values above 32768 count as 32768.  For every
// clamped v that quotient is 2v, less 1 above 16384, which is what is
// computed (the tests check each v).
constexpr uint16_t Layer16ToFile16(uint16_t v)
{
    const uint32_t clamped = v > kLayer16Max ? kLayer16Max : v;
    return static_cast<uint16_t>(2u * clamped - (clamped > 16384u ? 1u : 0u));
}

// An 8-bit sample widens to 16 bits by repeating its byte (s * 257, exact:
// 255 -> 65535) and then converts as a 16-bit one.
constexpr uint16_t File8ToLayer16(uint8_t s)
{
    return File16ToLayer16(static_cast<uint16_t>(s * 257u));
}

// Layer value -> 8-bit sample: to 16 bits as above, then s16 * 255 / 65535
// rounded to nearest.
constexpr uint8_t Layer16ToFile8(uint16_t v)
{
    return static_cast<uint8_t>((static_cast<uint32_t>(Layer16ToFile16(v)) * 255u + 32767u) /
                                65535u);
}

// 16-bit sample narrowed for an 8-bit layer: s * 255 / 65535 to nearest.
constexpr uint8_t File16ToLayer8(uint16_t s)
{
    return static_cast<uint8_t>((static_cast<uint32_t>(s) * 255u + 32767u) / 65535u);
}

// 8-bit layer value widened for a 16-bit file: s * 257.
constexpr uint16_t Layer8ToFile16(uint8_t v) { return static_cast<uint16_t>(v * 257u); }

// Float sample -> 16-bit layer value: clamped to 0 .. 1 (NaN counts as 0),
// times 32768 (exact in float: a power of two), rounded half up.
inline uint16_t FloatToLayer16(float f)
{
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return static_cast<uint16_t>(kLayer16Max);
    return static_cast<uint16_t>(std::floor(static_cast<double>(f) * 32768.0 + 0.5));
}

// Float sample -> 8-bit layer value: clamped as above, times 255 in double
// (exact for a float), rounded half up.
inline uint8_t FloatToLayer8(float f)
{
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return 255;
    return static_cast<uint8_t>(std::floor(static_cast<double>(f) * 255.0 + 0.5));
}

// Layer values -> float samples: v / 32768 (exact) and v / 255.
inline float Layer16ToFloat(uint16_t v) { return static_cast<float>(v) / 32768.0f; }
inline float Layer8ToFloat(uint8_t v) { return static_cast<float>(v) / 255.0f; }

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_SAMPLE_CONVERSION_H
