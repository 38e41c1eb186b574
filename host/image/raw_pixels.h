// The pixels of an image file as its samples stand, before they become a
// layer or after they stop being one.  Files are read and written a band of
// whole rows at a time, so that no more than one band of file samples is
// held beside the layer.
#ifndef QUELLOR_HOST_IMAGE_RAW_PIXELS_H
#define QUELLOR_HOST_IMAGE_RAW_PIXELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellor::host {

// The sample type of an image file.
enum class SampleType { kUInt8, kUInt16, kHalf, kFloat };

// The layout of a file's samples: `channels` interleaved per pixel, rows
// top to bottom.  `alpha` is the index of the alpha channel, or -1.
struct RawFormat {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;
    int alpha = -1;
    SampleType type = SampleType::kUInt8;
    // Colour stored multiplied by alpha (OpenEXR); the layer holds it
    // divided out, as the other formats store it.
    bool associated = false;

    size_t RowSamples() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
};

// The samples of `rows` consecutive whole rows of a file of `format`.
// Exactly one of the three vectors is used: u8 for kUInt8, u16 for kUInt16,
// f32 for kHalf and kFloat (a half file is held widened to float, which is
// exact).
struct RawRows {
    RawFormat format;
    int32_t rows = 0;
    std::vector<uint8_t> u8;
    std::vector<uint16_t> u16;
    std::vector<float> f32;

    size_t SampleCount() const { return format.RowSamples() * static_cast<size_t>(rows); }

    // Makes room for `count` rows of `format` and sets `rows`.  The storage
    // only grows, so a band buffer reused for every band is allocated once.
    // Throws std::bad_alloc when memory runs out.
    void Resize(int32_t count)
    {
        rows = count;
        const size_t n = SampleCount();
        switch (format.type) {
            case SampleType::kUInt8:
                if (u8.size() < n) u8.resize(n);
                break;
            case SampleType::kUInt16:
                if (u16.size() < n) u16.resize(n);
                break;
            case SampleType::kHalf:
            case SampleType::kFloat:
                if (f32.size() < n) f32.resize(n);
                break;
        }
    }

    // The first sample of the vector in use.
    void* Data()
    {
        switch (format.type) {
            case SampleType::kUInt8:
                return u8.data();
            case SampleType::kUInt16:
                return u16.data();
            case SampleType::kHalf:
            case SampleType::kFloat:
                break;
        }
        return f32.data();
    }
    const void* Data() const { return const_cast<RawRows*>(this)->Data(); }
};

// Rows per band for files of `format`: about kBandSamples samples (4 MB of
// float samples at most), never fewer than one row, and a whole multiple of
// `multiple` (a file's tile height) when that is above 1.
constexpr size_t kBandSamples = size_t{1} << 20;

inline int32_t BandRows(const RawFormat& format, int32_t multiple = 1)
{
    const size_t rowSamples = std::max<size_t>(format.RowSamples(), 1);
    int64_t rows = static_cast<int64_t>(std::max<size_t>(kBandSamples / rowSamples, 1));
    if (multiple > 1) rows = (rows + multiple - 1) / multiple * multiple;
    return static_cast<int32_t>(std::min<int64_t>(rows, std::max<int32_t>(format.height, 1)));
}

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_RAW_PIXELS_H
