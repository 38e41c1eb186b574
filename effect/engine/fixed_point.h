// Fixed-point formats of the blur engine and the conversions into them.
//
// Work units: inside the relaxation a channel value o is held as o << 5
// (value x 32), so that a sweep can move it by fractions of a level.
// Coefficients: the data coefficient and the influence table are scaled by
// 2^16; a weighted sum S is brought back to work units by (S + 2^15) >> 16.
//
// Every float-to-integer conversion of the engine goes through the helpers
// below.  For the values the parameters allow they are the plain C
// conversions (truncation toward zero); they also give a defined answer for
// NaN and for values out of range, where a plain conversion is undefined.
#ifndef QUELLOR_EFFECT_ENGINE_FIXED_POINT_H
#define QUELLOR_EFFECT_ENGINE_FIXED_POINT_H

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace quellor {

constexpr int kWorkShift = 5;                         // value -> work units
constexpr int32_t kWorkHalf = 1 << (kWorkShift - 1);  // rounding of a store
constexpr int kCoefShift = 16;                        // coefficient scale 2^16
constexpr double kCoefScale = 65536.0;
constexpr int64_t kCoefHalf = int64_t{1} << (kCoefShift - 1);

// The work value of channel value o.
constexpr int32_t ToWork(int32_t o) { return o * (1 << kWorkShift); }

// The channel value of work value v, rounded half up (arithmetic shift),
// not yet clamped to the channel's range.
constexpr int32_t FromWork(int32_t v) { return (v + kWorkHalf) >> kWorkShift; }

// Truncation toward zero to 64 bits.  NaN gives 0; values beyond the range
// saturate.
inline int64_t TruncToInt64(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);
}

// The low 32 bits of a 64-bit value, as a signed number (two's complement).
inline int32_t Low32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); }

// Truncation toward zero to 32 bits, saturating; NaN gives 0.
inline int32_t TruncToInt32(double x)
{
    const int64_t v = TruncToInt64(x);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// An influence entry from its float accumulator: truncation toward zero to
// 64 bits, of which a 32-bit table keeps the low half.
template <class Entry>
Entry InfluenceEntry(float accumulator)
{
    using Unsigned = std::make_unsigned_t<Entry>;
    return static_cast<Entry>(static_cast<Unsigned>(TruncToInt64(accumulator)));
}

// -x with two's complement wrapping (defined also for the most negative x).
template <class Entry>
Entry WrappingNegate(Entry x)
{
    using Unsigned = std::make_unsigned_t<Entry>;
    return static_cast<Entry>(Unsigned{0} - static_cast<Unsigned>(x));
}

// The ceiling of a float, as a float.
inline float CeilFloat(float x) { return std::ceil(x); }

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_FIXED_POINT_H
