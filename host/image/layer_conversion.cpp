#include "host/image/layer_conversion.h"

#include <cstring>

#include "host/image/sample_conversion.h"

namespace quellor::host {

// Indices of the colour channels (R, G, B) of a file pixel.
void ColourChannels(const RawFormat& format, int colour[3])
{
    if (format.channels == 2 && format.alpha < 0) {
        // Two colour channels: R and G, and no blue.
        colour[0] = 0;
        colour[1] = 1;
        colour[2] = -1;
        return;
    }
    if (format.channels <= 2) {
        const int gray = format.alpha == 0 ? 1 : 0;
        colour[0] = colour[1] = colour[2] = gray;
        return;
    }
    int n = 0;
    for (int c = 0; c < format.channels && n < 3; ++c)
        if (c != format.alpha) colour[n++] = c;
}

namespace {

template <typename Value>
Value* LayerRow(LayerImage* layer, int32_t y);
template <>
uint8_t* LayerRow<uint8_t>(LayerImage* layer, int32_t y)
{
    return layer->Row8(y);
}
template <>
uint16_t* LayerRow<uint16_t>(LayerImage* layer, int32_t y)
{
    return layer->Row16(y);
}
template <typename Value>
const Value* LayerRow(const LayerImage& layer, int32_t y);
template <>
const uint8_t* LayerRow<uint8_t>(const LayerImage& layer, int32_t y)
{
    return layer.Row8(y);
}
template <>
const uint16_t* LayerRow<uint16_t>(const LayerImage& layer, int32_t y)
{
    return layer.Row16(y);
}

// File samples -> layer rows y0 .. y0 + rows.rows - 1: alpha first (full
// when the file has none), then R, G, B, each through `convert`; without
// `Blue` (two colour channels) B is zero.
template <typename Value, bool Blue, typename Sample, typename Convert>
void ConvertRows(const Sample* samples, const RawRows& rows, const int colour[3], Convert convert,
                 LayerImage* layer, int32_t y0)
{
    const RawFormat& f = rows.format;
    const Value full = static_cast<Value>(sizeof(Value) == 2 ? kLayer16Max : 255u);
    const size_t step = static_cast<size_t>(f.channels);
    for (int32_t r = 0; r < rows.rows; ++r) {
        const Sample* in = samples + f.RowSamples() * static_cast<size_t>(r);
        Value* out = LayerRow<Value>(layer, y0 + r);
        for (int32_t x = 0; x < f.width; ++x, in += step, out += 4) {
            out[0] = f.alpha >= 0 ? static_cast<Value>(convert(in[f.alpha])) : full;
            out[1] = static_cast<Value>(convert(in[colour[0]]));
            out[2] = static_cast<Value>(convert(in[colour[1]]));
            if constexpr (Blue)
                out[3] = static_cast<Value>(convert(in[colour[2]]));
            else
                out[3] = 0;
        }
    }
}

// Four channels with alpha last and the colours in order (RGBA), the
// layer's depth for 8 bits, or 16 bits into a 16-bit layer: each pixel's
// samples turn round by one channel, whole pixels at a time, in loops that
// the compiler makes vector code of.  (The layout in memory of a pixel as
// one number depends on the byte order: little-endian machines only.)
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

bool IsRgba(const RawFormat& f, const int colour[3])
{
    return kLittleEndian && f.channels == 4 && f.alpha == 3 && colour[0] == 0 && colour[1] == 1 &&
           colour[2] == 2;
}

// R, G, B, A bytes -> A, R, G, B.
void RgbaToLayer8(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, in + 4 * i, 4);
        v = v << 8 | v >> 24;
        std::memcpy(out + 4 * i, &v, 4);
    }
}

// A, R, G, B bytes -> R, G, B, A.
void LayerToRgba8(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, in + 4 * i, 4);
        v = v >> 8 | v << 24;
        std::memcpy(out + 4 * i, &v, 4);
    }
}

// 16-bit R, G, B, A samples -> A, R, G, B layer values: File16ToLayer16 of
// each, (s + 1) / 2 computed as s / 2 + (s & 1) on the four at once.
void RgbaToLayer16(const uint16_t* __restrict in, uint16_t* __restrict out, size_t pixels)
{
    static_assert(
        File16ToLayer16(65535) == 32768 && File16ToLayer16(1) == 1 && File16ToLayer16(2) == 1,
        "File16ToLayer16 is (s + 1) / 2");
    for (size_t i = 0; i < pixels; ++i) {
        uint64_t v;
        std::memcpy(&v, in + 4 * i, 8);
        v = ((v >> 1) & 0x7FFF7FFF7FFF7FFFu) + (v & 0x0001000100010001u);
        v = v << 16 | v >> 48;
        std::memcpy(out + 4 * i, &v, 8);
    }
}

// A, R, G, B layer values -> 16-bit R, G, B, A samples (Layer16ToFile16).
void LayerToRgba16(const uint16_t* __restrict in, uint16_t* __restrict out, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        out[4 * i + 0] = Layer16ToFile16(in[4 * i + 1]);
        out[4 * i + 1] = Layer16ToFile16(in[4 * i + 2]);
        out[4 * i + 2] = Layer16ToFile16(in[4 * i + 3]);
        out[4 * i + 3] = Layer16ToFile16(in[4 * i + 0]);
    }
}

// The RGBA rows of `rows` into the layer from y0 on, or false when the
// samples and the layer are not of a pair these loops take.
bool RgbaRowsToLayer(const RawRows& rows, LayerImage* layer, int32_t y0)
{
    const bool deep = layer->Deep();
    const SampleType type = rows.format.type;
    if (type != (deep ? SampleType::kUInt16 : SampleType::kUInt8)) return false;
    const size_t width = static_cast<size_t>(rows.format.width);
    for (int32_t r = 0; r < rows.rows; ++r) {
        const size_t at = rows.format.RowSamples() * static_cast<size_t>(r);
        if (deep)
            RgbaToLayer16(rows.u16.data() + at, layer->Row16(y0 + r), width);
        else
            RgbaToLayer8(rows.u8.data() + at, layer->Row8(y0 + r), width);
    }
    return true;
}

template <typename Value, typename Sample, typename Convert>
void FileRowsToLayer(const Sample* samples, const RawRows& rows, const int colour[3],
                     Convert convert, LayerImage* layer, int32_t y0)
{
    if (colour[2] >= 0)
        ConvertRows<Value, true>(samples, rows, colour, convert, layer, y0);
    else
        ConvertRows<Value, false>(samples, rows, colour, convert, layer, y0);
}

}  // namespace

void FileRowsToLayer(const RawRows& rows, const int colour[3], LayerImage* layer, int32_t y0)
{
    if (IsRgba(rows.format, colour) && RgbaRowsToLayer(rows, layer, y0)) return;
    if (layer->Deep()) {
        switch (rows.format.type) {
            case SampleType::kUInt8:
                return FileRowsToLayer<uint16_t>(rows.u8.data(), rows, colour, File8ToLayer16,
                                                 layer, y0);
            case SampleType::kUInt16:
                return FileRowsToLayer<uint16_t>(rows.u16.data(), rows, colour, File16ToLayer16,
                                                 layer, y0);
            case SampleType::kHalf:
            case SampleType::kFloat:
                return FileRowsToLayer<uint16_t>(rows.f32.data(), rows, colour, FloatToLayer16,
                                                 layer, y0);
        }
    } else {
        switch (rows.format.type) {
            case SampleType::kUInt8:
                return FileRowsToLayer<uint8_t>(
                    rows.u8.data(), rows, colour, [](uint8_t s) { return s; }, layer, y0);
            case SampleType::kUInt16:
                return FileRowsToLayer<uint8_t>(rows.u16.data(), rows, colour, File16ToLayer8,
                                                layer, y0);
            case SampleType::kHalf:
            case SampleType::kFloat:
                return FileRowsToLayer<uint8_t>(rows.f32.data(), rows, colour, FloatToLayer8, layer,
                                                y0);
        }
    }
}

namespace {

// Layer rows y0 .. y0 + rows->rows - 1 -> file samples of rows->format:
// colour first (gray takes R), alpha last, each through `convert`.
template <typename Value, typename Sample, typename Convert>
void LayerToFileRows(const LayerImage& layer, int32_t y0, Convert convert, Sample* samples,
                     const RawRows& rows)
{
    const RawFormat& f = rows.format;
    const bool alpha = f.alpha >= 0;
    const int colours = alpha ? f.channels - 1 : f.channels;
    for (int32_t r = 0; r < rows.rows; ++r) {
        const Value* in = LayerRow<Value>(layer, y0 + r);
        Sample* out = samples + f.RowSamples() * static_cast<size_t>(r);
        for (int32_t x = 0; x < f.width; ++x, in += 4) {
            for (int c = 0; c < colours; ++c) *out++ = convert(in[1 + c]);
            if (alpha) *out++ = convert(in[0]);
        }
    }
}

}  // namespace

void LayerToFileRows(const LayerImage& layer, int32_t y0, RawRows* rows)
{
    const RawFormat& f = rows->format;
    const int inOrder[3] = {0, 1, 2};
    if (IsRgba(f, inOrder) && f.type == (layer.Deep() ? SampleType::kUInt16 : SampleType::kUInt8)) {
        const size_t width = static_cast<size_t>(f.width);
        for (int32_t r = 0; r < rows->rows; ++r) {
            const size_t at = f.RowSamples() * static_cast<size_t>(r);
            if (layer.Deep())
                LayerToRgba16(layer.Row16(y0 + r), rows->u16.data() + at, width);
            else
                LayerToRgba8(layer.Row8(y0 + r), rows->u8.data() + at, width);
        }
        return;
    }
    if (layer.Deep()) {
        switch (rows->format.type) {
            case SampleType::kUInt8:
                return LayerToFileRows<uint16_t>(layer, y0, Layer16ToFile8, rows->u8.data(), *rows);
            case SampleType::kUInt16:
                return LayerToFileRows<uint16_t>(layer, y0, Layer16ToFile16, rows->u16.data(),
                                                 *rows);
            case SampleType::kHalf:
            case SampleType::kFloat:
                return LayerToFileRows<uint16_t>(layer, y0, Layer16ToFloat, rows->f32.data(),
                                                 *rows);
        }
    } else {
        switch (rows->format.type) {
            case SampleType::kUInt8:
                return LayerToFileRows<uint8_t>(
                    layer, y0, [](uint8_t v) { return v; }, rows->u8.data(), *rows);
            case SampleType::kUInt16:
                return LayerToFileRows<uint8_t>(layer, y0, Layer8ToFile16, rows->u16.data(), *rows);
            case SampleType::kHalf:
            case SampleType::kFloat:
                return LayerToFileRows<uint8_t>(layer, y0, Layer8ToFloat, rows->f32.data(), *rows);
        }
    }
}

}  // namespace quellor::host
