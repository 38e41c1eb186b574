/*
 * Turns a layer's height and the blur radius into bands of rows: BandCount bounds k, BandMargin
 * gives the margin BandAt and BandOwnRows take, and RowBufferCount uses that same margin to size
 * the buffers.
 */
#include "effect/engine/band_geometry.h"

#include <algorithm>

#include "effect/engine/fixed_point.h"

namespace quellor {

int32_t BandCount(int32_t height)
{
    if (height <= 0) return 0;
    // (height + 254) / 255 in 64 bits: the sum must not wrap for tall layers.
    return static_cast<int32_t>((int64_t{height} + (kBandStride - 1)) / kBandStride);
}

int32_t BandMargin(double radius, int32_t height)
{
    const int32_t margin = TruncToInt32(CeilFloat(static_cast<float>(radius)));
    return std::clamp(margin, 0, std::max(height, 0));
}

Band BandAt(int32_t k, int32_t height, int32_t margin)
{
    // 64-bit intermediates: 255k + 256 and e + R may pass 2^31 near the end
    // of a very tall layer.
    const int64_t a = int64_t{k} * kBandStride;
    // Only the end is cut to the height, so k must stay below BandCount: at height 256, k = 1
    // gives rows [255, 256), but k = 2 would start at 510.
    const int64_t e = std::min<int64_t>(a + kBandRows, height);
    const int64_t lo = std::max<int64_t>(a - margin, 0);
    const int64_t hi = std::min<int64_t>(e + margin, height);
    return Band{static_cast<int32_t>(a), static_cast<int32_t>(e), static_cast<int32_t>(lo),
                static_cast<int32_t>(hi)};
}

Band BandOwnRows(int32_t k, int32_t height, int32_t margin)
{
    Band band = BandAt(k, height, margin);
    const int64_t next = int64_t{band.first} + kBandStride;
    // The read range stays the full band's; at height 600 band 0 ends at 255, band 2 still at 600.
    band.end = static_cast<int32_t>(std::min<int64_t>(band.end, next));
    return band;
}

int32_t RowBufferCount(double radius, int32_t height)
{
    const int64_t formula = std::min<int64_t>(TruncToInt64(radius * 2 + 258), height);
    // In a tall layer, radius 2.1 gives 262 both ways, while radius -3 gives 252 by the formula
    // and 256 here.
    const int64_t largest =
        std::min<int64_t>(kBandRows + 2 * int64_t{BandMargin(radius, height)}, height);
    return static_cast<int32_t>(std::max(formula, largest));
}

}  // namespace quellor
