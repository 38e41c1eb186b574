// A layer warped through one of the Deform library's preset deformers laid
// over the whole image.  Programs that use it link quellor_layer_warp, which
// brings the Deform library.
#ifndef QUELLOR_HOST_IMAGE_LAYER_WARP_H
#define QUELLOR_HOST_IMAGE_LAYER_WARP_H

#include <cstdint>
#include <memory>
#include <string>

#include "deform/progress.h"
#include "host/image/layer_image.h"

namespace quellor::host {

enum class WarpShape { kFlag, kRise, kArc };

struct WarpSettings {
    WarpShape shape = WarpShape::kFlag;
    double amount = 0;  // -1 .. 1, not checked here
    bool vertical = false;
    bool smooth = false;  // bilinear, alpha-weighted sampling with soft borders
    bool grid = false;    // a white grid of period 2^(gridLevel + 1) over the source
    int32_t gridLevel = 0;
    int32_t threads = 1;  // threads the painting may use; 0 every hardware thread
};

enum class WarpFailure {
    kNone,
    kNoFiniteSize,  // the warped bounds are not finite or too large
    kTooLarge,      // the warped image would cover more than 32 times the
                    // input's pixels (plus 65536): refused, not run for minutes
    kOutputSize,    // the output layer cannot be made (size or memory)
    kOutOfMemory,   // the library ran out of memory while painting
};

// Warps `input` into a new layer of the same depth that covers the warped
// image's bounds in whole pixels, moved to the origin, transparent outside
// it; at most `maxPixels` pixels.  `progress` (may be null) sees the shard
// renderer's steps; a non-zero answer stops the painting, which leaves the
// output partly painted: the caller, which knows why it answered so,
// decides what to do with it.  On failure returns null with `why` set and
// one line in `error`.
std::unique_ptr<LayerImage> WarpLayer(LayerImage& input, const WarpSettings& settings,
                                      uint64_t maxPixels, Deform::TProgress* progress,
                                      WarpFailure* why, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_LAYER_WARP_H
