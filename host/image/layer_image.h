// A layer in memory: four interleaved channels, alpha first, 8 or 16 bits.
#ifndef QUELLOR_HOST_IMAGE_LAYER_IMAGE_H
#define QUELLOR_HOST_IMAGE_LAYER_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "effect/host_abi.h"

namespace quellor::host {

// Largest layer the host makes unless told otherwise: one gigapixel.
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 30;

// Checks a layer size before anything is allocated: both sides at least 1,
// width * height at most `maxPixels`, and a row of four 16-bit channels
// within the interface's int32 `rowBytes`.  False with a message otherwise.
bool CheckLayerSize(int64_t width, int64_t height, uint64_t maxPixels, std::string* error);

class LayerImage {
public:
    // A zero-filled layer, or null with a message when the size fails
    // CheckLayerSize or memory runs out.  `deep`: 16-bit values (0 .. 32768).
    static std::unique_ptr<LayerImage> Create(int32_t width, int32_t height, bool deep,
                                              uint64_t maxPixels, std::string* error);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool Deep() const { return deep_; }
    int32_t RowBytes() const { return rowBytes_; }

    // Row y (0 <= y < Height(), not checked): 4 * Width() elements.  Use
    // the form that matches Deep().
    uint8_t* Row8(int32_t y) { return reinterpret_cast<uint8_t*>(Bytes() + Offset(y)); }
    const uint8_t* Row8(int32_t y) const
    {
        return reinterpret_cast<const uint8_t*>(Bytes() + Offset(y));
    }
    uint16_t* Row16(int32_t y) { return storage_.get() + Offset(y) / 2; }
    const uint16_t* Row16(int32_t y) const { return storage_.get() + Offset(y) / 2; }

    // Channel c (0 alpha, 1 .. 3 colour) of pixel (x, y) as a number, for
    // either depth.
    uint16_t Get(int32_t x, int32_t y, int c) const;
    void Set(int32_t x, int32_t y, int c, uint16_t value);

    // The layer as the interface describes it; points into this object.
    LayerRecord Record();

    // Whether every pixel's alpha is full (nothing would be lost without it).
    bool AlphaIsFull() const;

    // The layer as a viewer shows a file with the orientation tag
    // `orientation` (1 as stored, 2 mirrored, 3 turned half round, 4 flipped,
    // 5 transposed, 6 turned a quarter clockwise, 7 transversed, 8 turned a
    // quarter anticlockwise): a new layer, null with a message when memory
    // runs out.  1 (or an unknown tag) gives a copy.
    std::unique_ptr<LayerImage> Reoriented(int orientation, std::string* error) const;

private:
    LayerImage() = default;
    size_t Offset(int32_t y) const
    {
        return static_cast<size_t>(y) * static_cast<size_t>(rowBytes_);
    }
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(storage_.get()); }
    const unsigned char* Bytes() const
    {
        return reinterpret_cast<const unsigned char*>(storage_.get());
    }

    // The pixels: zero pages straight from the system, so that a layer
    // costs nothing until its rows are first written (a large one in huge
    // pages where the system has them).
    struct Release {
        size_t bytes;
        void operator()(uint16_t* pixels) const;
    };

    int32_t width_ = 0;
    int32_t height_ = 0;
    bool deep_ = false;
    int32_t rowBytes_ = 0;
    std::unique_ptr<uint16_t, Release> storage_;  // 8-bit layers use its bytes
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_LAYER_IMAGE_H
