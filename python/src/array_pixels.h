// numpy arrays as the host's image samples: the layouts the extension
// takes (H x W x 4 RGBA, H x W x 3 RGB, H x W gray; uint8, uint16 or
// float32 in 0 .. 1; any strides) and their way into a layer and back,
// through the host's own sample conversion (layer_conversion.h), so that
// an array becomes the layer an image file of the same samples becomes.
#ifndef QUELLOR_PYTHON_SRC_ARRAY_PIXELS_H
#define QUELLOR_PYTHON_SRC_ARRAY_PIXELS_H

#include <pybind11/numpy.h>

#include <cstddef>
#include <memory>
#include <string>

#include "host/image/layer_image.h"
#include "host/image/raw_pixels.h"

namespace quellor::python {

// The samples of an array, addressed through its strides.  Holds no
// reference: the array must outlive it.  Usable without the interpreter
// lock.
struct StridedPixels {
    host::RawFormat format;  // channels 1, 3 or 4; alpha 3 for four channels
    const char* data = nullptr;
    std::ptrdiff_t rowStride = 0;     // bytes
    std::ptrdiff_t columnStride = 0;  // bytes
    std::ptrdiff_t channelStride = 0;
};

// Checks the array's dtype (TypeError) and shape (ValueError) and
// describes its samples.
StridedPixels DescribeArray(const pybind11::array& image);

// A new array of `format`'s shape and sample type, C-contiguous.
pybind11::array MakeArray(const host::RawFormat& format);

// The samples -> a new layer of the given depth, a band of rows at a time.
// Null with a message when the layer cannot be made, or, with
// `refuseOutOfRange`, when a float sample lies outside 0 to 1 or is not a
// number (then *outOfRange is set), as the commands refuse such files.
std::unique_ptr<host::LayerImage> PixelsToLayer(const StridedPixels& pixels, bool deep,
                                                bool refuseOutOfRange, bool* outOfRange,
                                                std::string* error);

// The layer -> samples of `format` (as wide and high as the layer) at
// `out`, a C-contiguous buffer.  Throws std::bad_alloc.
void LayerToPixels(const host::LayerImage& layer, const host::RawFormat& format, void* out);

}  // namespace quellor::python

#endif  // QUELLOR_PYTHON_SRC_ARRAY_PIXELS_H
