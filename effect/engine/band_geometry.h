// How the blur cuts a layer into bands of rows.
//
// Band k writes the output rows [a, e) = [255k, min(255k + 256, height)):
// 256 rows, so consecutive bands share one row, whose final value is the
// later band's.  It reads and relaxes the layer rows [lo, hi), its output
// rows widened by the margin R = ceil(radius) above and below and cut to
// the layer.  Band row j is layer row lo + j.
#ifndef QUELLOR_EFFECT_ENGINE_BAND_GEOMETRY_H
#define QUELLOR_EFFECT_ENGINE_BAND_GEOMETRY_H

#include <cstdint>

namespace quellor {

constexpr int32_t kBandStride = 255;  // first output rows of bands k and k+1
constexpr int32_t kBandRows = 256;    // output rows of a full band

struct Band {
    int32_t first;      // a: first output row
    int32_t end;        // e: one past the last output row
    int32_t readFirst;  // lo: first layer row read
    int32_t readEnd;    // hi: one past the last layer row read

    int32_t RowCount() const { return readEnd - readFirst; }  // nRows
};

// ceil(height / 255); 0 for a height of 0 or less.
int32_t BandCount(int32_t height);

// R = ceil(radius rounded to single precision).  A negative or NaN radius
// gives 0 (a negative margin would leave a band's output rows unread); a
// margin beyond the layer's height gives the height, which selects the same
// rows.
int32_t BandMargin(double radius, int32_t height);

// Band k of a layer of `height` rows with margin R (from BandMargin).
Band BandAt(int32_t k, int32_t height, int32_t margin);

// Band k with its output rows cut to those no later band writes:
// [255k, min(255k + 255, height)).  Bands stored this way in any order
// leave every row as bands 0, 1, ... stored in turn leave it.
Band BandOwnRows(int32_t k, int32_t height, int32_t margin);

// M = min(trunc(2 radius + 258), height): the number of row buffers that
// hold every band.  Never less than the largest band, min(256 + 2R, height),
// which guards radii for which the formula falls short (negative ones).
int32_t RowBufferCount(double radius, int32_t height);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_BAND_GEOMETRY_H
