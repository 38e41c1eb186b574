#include "deform/shards/smooth_shard_renderer.h"

#include <algorithm>
#include <cmath>

#include "deform/raster/float_to_int.h"

namespace Deform {

TSmoothShardRenderer::TSmoothShardRenderer(TRaster& src, TRaster& dst, bool acc)
    : TShardRenderer(src, dst, acc)
{
}

void TSmoothShardRenderer::Prepare(TShardList& list)
{
    list.MarkAllFolds();
    list.AddSkirts();
    list.SortByDepth();
}

namespace {

// A colour sum converted toward zero into 32 unsigned bits.  The weights
// are non-negative up to float rounding, so a sum can only fall below 0 by
// a rounding error and is then 0; sums past 2^32 (only from 16-bit
// channels above full scale) saturate.
uint32_t ColourSum(float s)
{
    if (!(s > 0)) return 0;
    if (s >= 4294967296.0f) return UINT32_MAX;
    return uint32_t(s);
}

}  // namespace

void TSmoothShardRenderer::PlotPixel(int32_t x, int32_t y, const TShardVertex& sample,
                                     int32_t level, int32_t)
{
    // Everything here is float arithmetic, rounded to single precision at
    // every step (the build forbids contraction into fused operations).
    float u = sample.sx;
    float v = sample.sy;
    if (level > 0) {
        const float scale = float(int32_t(1) << std::min(level, 30));
        u = u / scale;
        v = v / scale;
    }
    // Pixel centres lie at half-integers: shift so that the four pixels
    // around (u, v) are (ix, iy) ... (ix + 1, iy + 1) and (fx, fy) is the
    // position inside that cell.
    u = u - 0.5f;
    v = v - 0.5f;
    const int32_t ix = FloorToInt(u);
    const int32_t iy = FloorToInt(v);
    const float fx = u - float(ix);
    const float fy = v - float(iy);

    // Bilinear weights; w00 = (1 - fx)(1 - fy) expanded.
    const float w11 = fx * fy;
    const float w00 = ((w11 - fx) - fy) + 1.0f;
    const float w01 = fy - w11;
    const float w10 = fx - w11;

    const int32_t channels = std::min(destination->channels, 4);
    float p00[4], p01[4], p10[4], p11[4];
    if (sourceDeep) {
        uint16_t q[4][4] = {};
        source->Sample16(ix, iy, q[0], level);
        source->Sample16(ix, iy + 1, q[1], level);
        source->Sample16(ix + 1, iy, q[2], level);
        source->Sample16(ix + 1, iy + 1, q[3], level);
        for (int32_t k = 0; k < 4; ++k) {
            p00[k] = float(q[0][k]);
            p01[k] = float(q[1][k]);
            p10[k] = float(q[2][k]);
            p11[k] = float(q[3][k]);
        }
    } else {
        uint8_t q[4][4] = {};
        source->Sample8(ix, iy, q[0], level);
        source->Sample8(ix, iy + 1, q[1], level);
        source->Sample8(ix + 1, iy, q[2], level);
        source->Sample8(ix + 1, iy + 1, q[3], level);
        for (int32_t k = 0; k < 4; ++k) {
            p00[k] = float(q[0][k]);
            p01[k] = float(q[1][k]);
            p10[k] = float(q[2][k]);
            p11[k] = float(q[3][k]);
        }
    }

    // Premultiplied interpolation: colour weighted by alpha, then divided
    // by the interpolated alpha A.
    const float t00 = p00[0] * w00;
    const float t01 = p01[0] * w01;
    const float t10 = p10[0] * w10;
    const float t11 = p11[0] * w11;
    const float A = ((t00 + t01) + t10) + t11;
    // Colour sums reach 255 * 255 = 65025 for an 8-bit source and
    // 32768 * 32768 for a 16-bit one: held unsigned in 32 bits.
    uint32_t S[4] = {0, 0, 0, 0};
    for (int32_t c = 1; c < channels; ++c)
        S[c] = ColourSum(((p11[c] * t11 + p10[c] * t10) + p01[c] * t01) + p00[c] * t00);

    if (sourceDeep) {
        uint16_t* p = destination->PixelAddress16(x, y);
        if (!p) return;
        const int32_t a = TruncToInt(A);
        p[0] = uint16_t(a);
        if (a == 0) return;
        const uint32_t alpha = uint32_t(a);
        for (int32_t c = 1; c < channels; ++c) p[c] = uint16_t(std::min(S[c] / alpha, 32768u));
        return;
    }
    const uint32_t a = uint32_t(TruncToInt(A)) & 0xFFu;
    if (accumulate) {
        uint16_t* p = destination->PixelAddress16(x, y);
        if (!p) return;
        p[0] = uint16_t(p[0] + a);
        if (a == 0) return;
        for (int32_t c = 1; c < channels; ++c) p[c] = uint16_t(p[c] + std::min(S[c] / a, 255u));
        return;
    }
    uint8_t* p = destination->PixelAddress8(x, y);
    if (!p) return;
    p[0] = uint8_t(a);
    if (a == 0) return;
    for (int32_t c = 1; c < channels; ++c) p[c] = uint8_t(std::min(S[c] / a, 255u));
}

void TSmoothShardRenderer::FillSpan(int32_t row, TEdgeWalker& left, TEdgeWalker& right)
{
    int32_t first, last;
    SpanBounds(left, right, first, last);
    if (first > last) return;
    TShardVertex sample, spanStep;
    StartSpan(left, right, first, sample, spanStep);
    int32_t level = DetailLevel(spanStep, left.step, right.step);
    if (level >= source->levels) level = source->levels - 1;
    if (level < 0) level = 0;
    for (int32_t x = first; x <= last; ++x) {
        PlotPixel(x, row, sample, level, 255);
        sample.sx += spanStep.sx;
        sample.sy += spanStep.sy;
    }
}

int32_t TSmoothShardRenderer::DetailLevel(const TShardVertex& spanStep,
                                          const TShardVertex& leftStep,
                                          const TShardVertex& rightStep)
{
    // Squared source footprint of one step along an edge.  An edge step
    // holds dx/dy, dsx/dy, dsy/dy; on a shallow edge (|dx/dy| > 1) one
    // destination column is a shorter step than one row, so the footprint
    // is measured per column: divide by dx/dy (the sign squares away).
    auto edgeFootprint = [](TShardVertex e) {
        if (std::fabs(e.x) > 1) {
            e.sx = e.sx / e.x;
            e.sy = e.sy / e.x;
        }
        return e.sx * e.sx + e.sy * e.sy;
    };
    const float qLeft = edgeFootprint(leftStep);
    const float qRight = edgeFootprint(rightStep);
    const float m = qLeft < qRight ? qLeft : qRight;
    const float q = spanStep.sx * spanStep.sx + spanStep.sy * spanStep.sy;
    if (q <= 1 && m <= 1) return 0;
    const float g = q > m ? q : m;
    // g is a squared length: n source pixels per destination pixel, and
    // the level is floor(log2 n), the number of halvings of n down to 1.
    int32_t n = TruncToInt(std::sqrt(double(g)));
    int32_t level = 0;
    while (n > 1) {
        n >>= 1;
        ++level;
    }
    return level;
}

}  // namespace Deform
