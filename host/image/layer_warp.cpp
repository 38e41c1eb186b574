#include "host/image/layer_warp.h"

#include <cmath>
#include <new>
#include <string>

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"
#include "deform/raster/raster.h"

namespace quellor::host {

namespace {

// The warped image may cover at most this many times the input's pixels,
// plus a small allowance for tiny inputs.
constexpr double kMaxWarpGrowth = 32;
constexpr double kWarpGrowthAllowance = 65536;

std::unique_ptr<Deform::TPresetDeform> MakePreset(WarpShape shape, const TRect& rect)
{
    switch (shape) {
        case WarpShape::kFlag:
            return std::make_unique<Deform::TFlagDeform>(rect);
        case WarpShape::kRise:
            return std::make_unique<Deform::TRiseDeform>(rect);
        case WarpShape::kArc:
            return std::make_unique<Deform::TArcDeform>(rect);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<LayerImage> WarpLayer(LayerImage& input, const WarpSettings& settings,
                                      uint64_t maxPixels, Deform::TProgress* progress,
                                      WarpFailure* why, std::string* error)
{
    *why = WarpFailure::kNone;
    const bool deep = input.Deep();
    try {
        // 1. The source raster over the layer (same layout: four channels,
        //    alpha first), transparent outside.
        Deform::TRaster source(input.Width(), input.Height(), 4, input.RowBytes(),
                               input.Record().pixels, deep, true);
        if (settings.grid) {
            const uint16_t white16[3] = {32768, 32768, 32768};
            const uint8_t white8[3] = {255, 255, 255};
            source.SetGrid(
                true, settings.gridLevel,
                deep ? static_cast<const void*>(white16) : static_cast<const void*>(white8));
        }

        // 2. The preset over the whole image.
        const TRect whole(0.0f, 0.0f, static_cast<float>(input.Width()),
                          static_cast<float>(input.Height()));
        std::unique_ptr<Deform::TPresetDeform> preset = MakePreset(settings.shape, whole);
        if (settings.vertical) preset->SetVertical(true);
        preset->SetAmount(settings.amount, 0);

        // 3. Move the warped image to the origin; the destination covers its
        //    bounds in whole pixels.
        const TRect b = preset->GetBounds();
        const double left = std::floor(b.left);
        const double top = std::floor(b.top);
        const double width = std::ceil(b.right) - left;
        const double height = std::ceil(b.bottom) - top;
        if (!std::isfinite(width) || !std::isfinite(height) || width > 2e9 || height > 2e9) {
            *why = WarpFailure::kNoFiniteSize;
            *error = "the warped image has no finite size";
            return nullptr;
        }
        // A warp clears, paints and writes every pixel of its bounds, so
        // its cost follows their area.  The shapes keep that within a few
        // times the frame's (an arc of a square frame: 4.5 times); only
        // strong arcs of long thin strips reach far beyond, and those are
        // refused instead of running for minutes.
        const double framePixels = double(input.Width()) * double(input.Height());
        if (width * height > kMaxWarpGrowth * framePixels + kWarpGrowthAllowance) {
            *why = WarpFailure::kTooLarge;
            *error = "the warped image would be " + std::to_string(int64_t(width)) + " x " +
                     std::to_string(int64_t(height)) + " pixels, more than 32 times the input's";
            return nullptr;
        }
        preset->Offset(TPoint(static_cast<float>(left), static_cast<float>(top)),
                       TPoint(0.0f, 0.0f));
        std::unique_ptr<LayerImage> output = LayerImage::Create(
            static_cast<int32_t>(width), static_cast<int32_t>(height), deep, maxPixels, error);
        if (!output) {
            *why = WarpFailure::kOutputSize;
            *error = "the warped image: " + *error;
            return nullptr;
        }
        Deform::TRaster destination(output->Width(), output->Height(), 4, output->RowBytes(),
                                    output->Record().pixels, deep, false);

        // 4. Paint.
        preset->RenderShards(source, destination, settings.smooth, 1.0f, progress,
                             settings.threads);
        return output;
    } catch (const std::bad_alloc&) {
        *why = WarpFailure::kOutOfMemory;
        *error = "out of memory";
        return nullptr;
    }
}

}  // namespace quellor::host
