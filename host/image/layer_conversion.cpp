#include "host/image/layer_conversion.h"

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
