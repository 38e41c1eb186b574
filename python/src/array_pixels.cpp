/*
 * Carries image samples between numpy arrays and the host's layers. DescribeArray reduces an array
 * to a pointer, strides and a format; PixelsToLayer packs those samples band by band into a
 * RawRows buffer, which the host converts into a layer. LayerToPixels goes the other way and fills
 * a packed buffer, such as the data of an array from MakeArray. DescribeArray and MakeArray handle
 * Python objects and need the interpreter lock, while the two conversions work on plain memory.
 */
#include "python/src/array_pixels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "host/image/layer_conversion.h"

namespace py = pybind11;

namespace quellor::python {

namespace {

size_t SampleBytes(host::SampleType type)
{
    // There is no default label, so a compiler can warn when a sample type is added; kFloat breaks
    // out to the final return.
    switch (type) {
        case host::SampleType::kUInt8:
            return 1;
        case host::SampleType::kUInt16:
        case host::SampleType::kHalf:
            return 2;
        case host::SampleType::kFloat:
            break;
    }
    return 4;
}

// Copies rows y0 .. y0 + rows->rows - 1 of `pixels` into `rows`.
template <typename Sample>
void GatherRows(const StridedPixels& pixels, int32_t y0, Sample* out, const host::RawRows& rows)
{
    const host::RawFormat& f = pixels.format;
    for (int32_t r = 0; r < rows.rows; ++r) {
        // Strides are signed byte distances, so a flipped array works too: with 5 packed RGB uint8
        // pixels to a row, rowStride is 15, or -15 when data points at the last stored row.
        const char* row = pixels.data + static_cast<std::ptrdiff_t>(y0 + r) * pixels.rowStride;
        for (int32_t x = 0; x < f.width; ++x) {
            const char* pixel = row + static_cast<std::ptrdiff_t>(x) * pixels.columnStride;
            // A stride need not be a multiple of the sample size, so memcpy is used where a typed
            // load could meet an unaligned address.
            for (int c = 0; c < f.channels; ++c, ++out)
                std::memcpy(out, pixel + c * pixels.channelStride, sizeof(Sample));
        }
    }
}

}  // namespace

StridedPixels DescribeArray(const py::array& image)
{
    StridedPixels p;
    host::RawFormat& f = p.format;
    const py::dtype dtype = image.dtype();
    // The comparison covers byte order, so a float32 array stored in the opposite order to the
    // machine's is refused instead of misread.
    if (dtype.equal(py::dtype::of<uint8_t>()))
        f.type = host::SampleType::kUInt8;
    else if (dtype.equal(py::dtype::of<uint16_t>()))
        f.type = host::SampleType::kUInt16;
    else if (dtype.equal(py::dtype::of<float>()))
        f.type = host::SampleType::kFloat;
    else
        throw py::type_error("image dtype " +
                             py::str(static_cast<py::object>(dtype)).cast<std::string>() +
                             ": not uint8, uint16 or float32");
    const auto shapeText = [&image] {
        std::string text = "(";
        for (py::ssize_t i = 0; i < image.ndim(); ++i)
            text += (i ? ", " : "") + std::to_string(image.shape(i));
        return text + (image.ndim() == 1 ? ",)" : ")");
    };
    if (image.ndim() == 2) {
        // channelStride stays 0, as only channel 0 is read. An H x W x 1 array matches neither
        // branch and is refused.
        f.channels = 1;
    } else if (image.ndim() == 3 && (image.shape(2) == 3 || image.shape(2) == 4)) {
        f.channels = static_cast<int>(image.shape(2));
        p.channelStride = image.strides(2);
    } else {
        throw py::value_error("image shape " + shapeText() +
                              ": not H x W x 4 (RGBA), H x W x 3 (RGB) or H x W (gray)");
    }
    f.alpha = f.channels == 4 ? 3 : -1;
    if (image.shape(0) < 1 || image.shape(1) < 1)
        throw py::value_error("image shape " + shapeText() + ": empty");
    // The format counts in int32_t, so larger sizes are refused before the casts below could
    // change them.
    if (image.shape(0) > std::numeric_limits<int32_t>::max() ||
        image.shape(1) > std::numeric_limits<int32_t>::max())
        throw py::value_error("image shape " + shapeText() + ": too large");
    f.height = static_cast<int32_t>(image.shape(0));
    f.width = static_cast<int32_t>(image.shape(1));
    p.data = static_cast<const char*>(image.data());
    p.rowStride = image.strides(0);
    p.columnStride = image.strides(1);
    return p;
}

py::array MakeArray(const host::RawFormat& format)
{
    std::vector<py::ssize_t> shape = {format.height, format.width};
    // Gray gets no third axis, which keeps the shape one that DescribeArray takes.
    if (format.channels > 1) shape.push_back(format.channels);
    switch (format.type) {
        case host::SampleType::kUInt8:
            return py::array_t<uint8_t>(shape);
        case host::SampleType::kUInt16:
            return py::array_t<uint16_t>(shape);
        case host::SampleType::kHalf:
        case host::SampleType::kFloat:
            break;
    }
    return py::array_t<float>(shape);
}

std::unique_ptr<host::LayerImage> PixelsToLayer(const StridedPixels& pixels, bool deep,
                                                bool refuseOutOfRange, bool* outOfRange,
                                                std::string* error)
{
    *outOfRange = false;
    const host::RawFormat& f = pixels.format;
    auto layer = host::LayerImage::Create(f.width, f.height, deep,
                                          std::numeric_limits<uint64_t>::max(), error);
    if (!layer) return nullptr;
    int colour[3];
    host::ColourChannels(f, colour);
    host::RawRows rows;
    rows.format = f;
    const int32_t band = host::BandRows(f);
    try {
        for (int32_t y = 0; y < f.height; y += band) {
            // The last band holds what is left: 100 rows in bands of 64 would be read as 64 and
            // then 36.
            rows.Resize(std::min(band, f.height - y));
            switch (f.type) {
                case host::SampleType::kUInt8:
                    GatherRows(pixels, y, rows.u8.data(), rows);
                    break;
                case host::SampleType::kUInt16:
                    GatherRows(pixels, y, rows.u16.data(), rows);
                    break;
                case host::SampleType::kHalf:
                case host::SampleType::kFloat:
                    GatherRows(pixels, y, rows.f32.data(), rows);
                    if (refuseOutOfRange) {
                        const float* f32 = rows.f32.data();
                        // The range test is negated so that NaN, for which both comparisons are
                        // false, is caught as well. Bands already converted are dropped with the
                        // layer.
                        for (size_t i = 0, n = rows.SampleCount(); i < n; ++i)
                            if (!(f32[i] >= 0.0f && f32[i] <= 1.0f)) {
                                char value[32];
                                std::snprintf(value, sizeof value, "%g",
                                              static_cast<double>(f32[i]));
                                *error =
                                    std::string("image holds values outside 0 to 1 (such as ") +
                                    value + "); clip=True clips them";
                                *outOfRange = true;
                                return nullptr;
                            }
                    }
                    break;
            }
            host::FileRowsToLayer(rows, colour, layer.get(), y);
        }
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return nullptr;
    }
    return layer;
}

void LayerToPixels(const host::LayerImage& layer, const host::RawFormat& format, void* out)
{
    host::RawRows rows;
    rows.format = format;
    const int32_t band = host::BandRows(format);
    char* next = static_cast<char*>(out);
    for (int32_t y = 0; y < format.height; y += band) {
        rows.Resize(std::min(band, format.height - y));
        host::LayerToFileRows(layer, y, &rows);
        // Bands lie end to end in the output: 16 rows of 640 RGB uint16 pixels are 30720 samples,
        // so next moves on by 61440 bytes.
        const size_t bytes = rows.SampleCount() * SampleBytes(format.type);
        std::memcpy(next, rows.Data(), bytes);
        next += bytes;
    }
}

}  // namespace quellor::python
