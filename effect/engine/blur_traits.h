// What the 8-bit and the 16-bit blur differ in: element widths, limits and
// the scales of their fixed-point values.  BlurEngine (blur_engine.h) is one
// algorithm over these two records.
#ifndef QUELLOR_EFFECT_ENGINE_BLUR_TRAITS_H
#define QUELLOR_EFFECT_ENGINE_BLUR_TRAITS_H

#include <cstddef>
#include <cstdint>

namespace quellor {

// 16-bit layers: channels 0 ... 32768 (32768 is full intensity).
struct Traits16 {
    using Pixel = uint16_t;   // layer element and source-row element
    using Work = int32_t;     // work-row element, value x 32
    using Entry = int64_t;    // influence-table entry
    using Sum = int64_t;      // weighted sum of one relaxation step
    using USum = uint64_t;    // the same width, for wrapping arithmetic
    using EdgeSum = int64_t;  // squared differences of four channels reach 2^32

    static constexpr int32_t kMaxDiff = 0x10001F;  // D: largest difference and work value
    static constexpr int32_t kTableCap = kMaxDiff + 1;
    static constexpr std::size_t kTableEntries = 2097218;
    static constexpr std::size_t kTableZero = 1048608;  // entry of difference 0
    static constexpr int32_t kMaxValue = 32768;         // a stored value's upper clamp
    static constexpr int32_t kWhite = 32768;            // colour of a painted edge
    // Thresholds are given in 8-bit levels; a 16-bit level is 128 times
    // smaller, and its square 16384 = 2^14 times.
    static constexpr double kKneeScale = 128.0;
    static constexpr float kCutoffScale = 128.0f;
    static constexpr int32_t kSettleScale = 128;
    static constexpr int kEdgeShift = 14;
};

// 8-bit layers: channels 0 ... 255.
struct Traits8 {
    using Pixel = uint8_t;
    using Work = int16_t;
    using Entry = int32_t;
    using Sum = int32_t;
    using USum = uint32_t;
    using EdgeSum = int32_t;  // at most 4 * 255^2 = 260100

    static constexpr int32_t kMaxDiff = 0x1FFF;
    static constexpr int32_t kTableCap = kMaxDiff + 1;
    static constexpr std::size_t kTableEntries = 16386;
    static constexpr std::size_t kTableZero = 8192;
    static constexpr int32_t kMaxValue = 255;
    static constexpr int32_t kWhite = 255;
    static constexpr double kKneeScale = 1.0;
    static constexpr float kCutoffScale = 1.0f;
    static constexpr int32_t kSettleScale = 1;
    static constexpr int kEdgeShift = 0;
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_BLUR_TRAITS_H
