// The pixels of an image file as its samples stand, before they become a
// layer or after they stop being one.
#ifndef QUELLOR_HOST_LIB_RAW_PIXELS_H
#define QUELLOR_HOST_LIB_RAW_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellor::host {

// The sample type of an image file.
enum class SampleType { kUInt8, kUInt16, kHalf, kFloat };

// Interleaved samples, `channels` per pixel, rows top to bottom.  Exactly
// one of the three vectors is used: u8 for kUInt8, u16 for kUInt16, f32 for
// kHalf and kFloat (a half file is held widened to float, which is exact).
// `alpha` is the index of the alpha channel, or -1.
struct RawPixels {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;
    int alpha = -1;
    SampleType type = SampleType::kUInt8;
    std::vector<uint8_t> u8;
    std::vector<uint16_t> u16;
    std::vector<float> f32;

    size_t SampleCount() const
    {
        return static_cast<size_t>(width) * static_cast<size_t>(height) *
               static_cast<size_t>(channels);
    }
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_LIB_RAW_PIXELS_H
