#include "deform/shards/smooth_shard_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "deform/raster/float_to_int.h"
#include "deform/shards/vector_span_kernels.h"
#include "deform/shards/with_channels.h"

// Channel loops run 1 to 4 times; fully unrolled, the per-pixel channel
// arrays stay in registers.
#if defined(__clang__)
#define QUELLOR_UNROLL_CHANNELS _Pragma("unroll 4")
#elif defined(__GNUC__)
#define QUELLOR_UNROLL_CHANNELS _Pragma("GCC unroll 4")
#else
#define QUELLOR_UNROLL_CHANNELS
#endif

namespace Deform {

TSmoothShardRenderer::TSmoothShardRenderer(TRaster& src, TRaster& dst, bool acc,
                                           const TSpanKernels& vectorCode)
    : TShardRenderer(src, dst, acc), kernels(&vectorCode)
{
    libraryTable = VirtualTableOf(*this);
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

namespace {

// Floor of a float as FloorToInt gives it, without the library call in the
// range where truncation and one correction are exact.
inline int32_t FloorOf(float u)
{
    if (u > -1073741824.0f && u < 1073741824.0f) {
        const int32_t i = int32_t(u);
        return float(i) > u ? i - 1 : i;
    }
    return FloorToInt(u);
}

// floor(s / a) for the colour sums of an 8-bit source.  For s < 2^24 both
// operands are exact floats, and the rounded quotient cannot reach the next
// integer: it lies at least 1/a below it, while the rounding error is at
// most 2^-24 * s / a < 1/a.  Larger sums, which only values past full
// scale could give, divide as integers.
inline uint32_t Quotient8(uint32_t s, uint32_t a)
{
    if (s < (1u << 24)) return uint32_t(float(s) / float(a));
    return s / a;
}

// The same for 16-bit sources in double precision: s < 2^32 and a < 2^16
// are exact, and 2^-53 * s / a is far below 1/a.
inline uint32_t Quotient16(uint32_t s, uint32_t a) { return uint32_t(double(s) / double(a)); }

// Reads one detail-level sample of a raster of Channels channels into
// floats: the plain pixel at level 0, the truncated average of the 2 x 2
// block at twice the coordinates at level 1.  The caller has made sure the
// pixel or block lies inside and that the grid is off, so this is what
// Sample8 and Sample16 give there.
template <typename Element, int32_t Channels, bool Block>
inline void ReadInside(const uint8_t* data, ptrdiff_t rowBytes, int32_t x, int32_t y, float* out)
{
    constexpr ptrdiff_t pixelBytes = Channels * ptrdiff_t(sizeof(Element));
    if (!Block) {
        const Element* p = reinterpret_cast<const Element*>(data + y * rowBytes + x * pixelBytes);
        QUELLOR_UNROLL_CHANNELS
        for (int32_t k = 0; k < Channels; ++k) out[k] = float(p[k]);
        return;
    }
    const uint8_t* row0 = data + ptrdiff_t(2 * y) * rowBytes + ptrdiff_t(2 * x) * pixelBytes;
    const Element* a = reinterpret_cast<const Element*>(row0);
    const Element* b = reinterpret_cast<const Element*>(row0 + rowBytes);
    QUELLOR_UNROLL_CHANNELS
    for (int32_t k = 0; k < Channels; ++k) {
        const uint32_t sum = uint32_t(a[k]) + a[k + Channels] + b[k] + b[k + Channels];
        out[k] = float(sum / 4u);
    }
}

// The destination element of a store.
template <TSpanStore Store>
using TStoreOut = typename std::conditional<Store == TSpanStore::Copy8, uint8_t, uint16_t>::type;

#if defined(__SSE2__)
// floor(s / a) = (s * m[a]) >> 32 with m[a] = ceil(2^32 / a), for a in
// 2 ... 255 (m[1] would not fit; a = 1 needs no division) and s < 2^24: m[a] * a exceeds 2^32 by e
// < a, so the product overshoots s / a by s * e / (a * 2^32) < 2^24 * 255 / (a * 2^32) < 1/a, which
// never reaches the next integer, since s / a lies at least 1/a below it.  Equal to Quotient8.
struct TReciprocals8 {
    uint32_t m[256];
    TReciprocals8() : m()
    {
        for (uint32_t a = 2; a < 256; ++a) m[a] = uint32_t(((uint64_t(1) << 32) + a - 1) / a);
    }
};
const TReciprocals8 Reciprocals8;

// The four-channel plotter with the channels in the four lanes of an SSE
// register.  Each lane performs exactly the scalar plotter's float
// operations in the scalar order (SSE arithmetic rounds every lane as the
// scalar instructions do, and nothing is fused), so the bits are the same;
// lane 0 computes a colour sum of alpha that is never stored.

// One source sample of four channels as floats: the pixel, or the
// truncated average of the 2 x 2 block at twice the coordinates.
template <typename Element>
inline __m128 Load4(const uint8_t* data, ptrdiff_t rowBytes, int32_t x, int32_t y, bool block)
{
    const __m128i zero = _mm_setzero_si128();
    constexpr ptrdiff_t pixelBytes = 4 * ptrdiff_t(sizeof(Element));
    auto widen = [&](const uint8_t* p) {
        if (sizeof(Element) == 1) {
            int32_t bits;
            std::memcpy(&bits, p, 4);
            return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
        }
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    if (!block) return _mm_cvtepi32_ps(widen(data + y * rowBytes + x * pixelBytes));
    const uint8_t* a = data + ptrdiff_t(2 * y) * rowBytes + ptrdiff_t(2 * x) * pixelBytes;
    const uint8_t* b = a + rowBytes;
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(widen(a), widen(a + pixelBytes)),
                                      _mm_add_epi32(widen(b), widen(b + pixelBytes)));
    return _mm_cvtepi32_ps(_mm_srli_epi32(sum, 2));
}

// Plots one pixel whose four samples lie inside the source.  Returns false,
// having written nothing, when a colour sum reaches 2^31 (only 16-bit
// values far past full scale can do that); the scalar plotter then takes
// the pixel.
template <typename Element, TSpanStore Store>
inline bool PlotInside4(const uint8_t* data, ptrdiff_t rowBytes, int32_t ix, int32_t iy, bool block,
                        float w00, float w01, float w10, float w11, void* outPixel)
{
    const __m128 p00 = Load4<Element>(data, rowBytes, ix, iy, block);
    const __m128 p01 = Load4<Element>(data, rowBytes, ix, iy + 1, block);
    const __m128 p10 = Load4<Element>(data, rowBytes, ix + 1, iy, block);
    const __m128 p11 = Load4<Element>(data, rowBytes, ix + 1, iy + 1, block);
    const float t00 = _mm_cvtss_f32(p00) * w00;
    const float t01 = _mm_cvtss_f32(p01) * w01;
    const float t10 = _mm_cvtss_f32(p10) * w10;
    const float t11 = _mm_cvtss_f32(p11) * w11;
    const float A = ((t00 + t01) + t10) + t11;
    const __m128 sum = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(p11, _mm_set1_ps(t11)), _mm_mul_ps(p10, _mm_set1_ps(t10))),
                   _mm_mul_ps(p01, _mm_set1_ps(t01))),
        _mm_mul_ps(p00, _mm_set1_ps(t00)));
    // ColourSum: 0 unless positive, then truncated.  The samples are
    // inside, so the weights and sums are finite.
    const __m128 positive = _mm_max_ps(sum, _mm_setzero_ps());
    if (_mm_movemask_ps(_mm_cmpge_ps(positive, _mm_set1_ps(2147483648.0f))) != 0) return false;
    const __m128i S = _mm_cvttps_epi32(positive);

    if (Store == TSpanStore::Copy16) {
        uint16_t* out = static_cast<uint16_t*>(outPixel);
        const int32_t a = TruncToInt(A);
        if (a == 0) {
            out[0] = 0;
            return true;
        }
        // Quotient16 in two lanes of doubles at a time.
        const __m128d divisor = _mm_set1_pd(double(a));
        const __m128i lo = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(S), divisor));
        const __m128i hi =
            _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(S, 0xEE)), divisor));
        alignas(16) int32_t q[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi64(lo, hi));
        out[0] = uint16_t(a);
        for (int32_t c = 1; c < 4; ++c) out[c] = uint16_t(std::min(uint32_t(q[c]), 32768u));
        return true;
    }
    const uint32_t a = uint32_t(TruncToInt(A)) & 0xFFu;
    alignas(16) uint32_t q[4] = {0, 0, 0, 0};
    if (a == 1) {
        _mm_store_si128(reinterpret_cast<__m128i*>(q), S);
    } else if (a != 0) {
        // Quotient8 by multiplying with the reciprocal (the sums of an
        // 8-bit source stay below 2^24).
        const __m128i m = _mm_set1_epi32(int32_t(Reciprocals8.m[a]));
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(S, m), 32);
        const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(S, 32), m), 32);
        _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_or_si128(even, _mm_slli_epi64(odd, 32)));
    }
    if (Store == TSpanStore::Accumulate8) {
        uint16_t* out = static_cast<uint16_t*>(outPixel);
        out[0] = uint16_t(out[0] + a);
        if (a == 0) return true;
        for (int32_t c = 1; c < 4; ++c) out[c] = uint16_t(out[c] + std::min(q[c], 255u));
        return true;
    }
    uint8_t* out = static_cast<uint8_t*>(outPixel);
    out[0] = uint8_t(a);
    if (a == 0) return true;
    for (int32_t c = 1; c < 4; ++c) out[c] = uint8_t(std::min(q[c], 255u));
    return true;
}
#endif

// What the smooth span loops know of the source.
struct TSmoothSource {
    TSmoothSource(const TRaster& src, int32_t level)
        : raster(src),
          data(src.pixels.data),
          rowBytes(src.pixels.rowBytes),
          level(level),
          block(level > 0),
          scale(float(int32_t(1) << std::min(level, 30))),
          // Largest ix, iy whose samples ix + 1, iy + 1 still lie inside: at
          // level 0 the pixel itself, at level 1 the block at 2 (ix + 1).
          lastX(block ? (src.width >= 4 ? (src.width - 4) / 2 : -1) : src.maxX - 1),
          lastY(block ? (src.height >= 4 ? (src.height - 4) / 2 : -1) : src.maxY - 1),
          direct(!src.gridOn)
    {
    }
    const TRaster& raster;
    const uint8_t* data;
    ptrdiff_t rowBytes;
    int32_t level;
    bool block;
    float scale;
    int32_t lastX, lastY;
    bool direct;  // no grid overlay: inside samples may be read directly
};

// The bilinear, alpha-weighted plotter of TSmoothShardRenderer::PlotPixel
// for one pixel sampled at (sx, sy), with the source reads inlined where the
// four samples lie inside the raster (and the grid is off); elsewhere the
// raster's own samplers are called.  Every float operation is the
// plotter's, in its order.
//
// VectorPixel computes a four-channel pixel whose samples lie inside with
// its channels in the lanes of an SSE register (PlotInside4), the same bits.
template <typename Element, int32_t Channels, TSpanStore Store, bool VectorPixel>
inline void SmoothPixel(const TSmoothSource& source, float sx, float sy, TStoreOut<Store>* out)
{
    using Out = TStoreOut<Store>;
    const TRaster& src = source.raster;
    const uint8_t* const data = source.data;
    const ptrdiff_t rowBytes = source.rowBytes;
    const int32_t level = source.level;
    const bool block = source.block;
    const float scale = source.scale;
    const int32_t lastX = source.lastX, lastY = source.lastY;
    const bool direct = source.direct;
    float u = sx;
    float v = sy;
    if (level > 0) {
        u = u / scale;
        v = v / scale;
    }
    u = u - 0.5f;
    v = v - 0.5f;
    const int32_t ix = FloorOf(u);
    const int32_t iy = FloorOf(v);
    const float fx = u - float(ix);
    const float fy = v - float(iy);
    const float w11 = fx * fy;
    const float w00 = ((w11 - fx) - fy) + 1.0f;
    const float w01 = fy - w11;
    const float w10 = fx - w11;

#if defined(__SSE2__)
    if constexpr (VectorPixel && Channels == 4) {
        if (direct && ix >= 0 && ix <= lastX && iy >= 0 && iy <= lastY &&
            PlotInside4<Element, Store>(data, rowBytes, ix, iy, block, w00, w01, w10, w11, out))
            return;
    }
#endif
    float p00[4] = {0, 0, 0, 0}, p01[4] = {0, 0, 0, 0};
    float p10[4] = {0, 0, 0, 0}, p11[4] = {0, 0, 0, 0};
    if (direct && ix >= 0 && ix <= lastX && iy >= 0 && iy <= lastY) {
        if (block) {
            ReadInside<Element, Channels, true>(data, rowBytes, ix, iy, p00);
            ReadInside<Element, Channels, true>(data, rowBytes, ix, iy + 1, p01);
            ReadInside<Element, Channels, true>(data, rowBytes, ix + 1, iy, p10);
            ReadInside<Element, Channels, true>(data, rowBytes, ix + 1, iy + 1, p11);
        } else {
            ReadInside<Element, Channels, false>(data, rowBytes, ix, iy, p00);
            ReadInside<Element, Channels, false>(data, rowBytes, ix, iy + 1, p01);
            ReadInside<Element, Channels, false>(data, rowBytes, ix + 1, iy, p10);
            ReadInside<Element, Channels, false>(data, rowBytes, ix + 1, iy + 1, p11);
        }
    } else {
        Element q[4][4] = {};
        if (sizeof(Element) == 2) {
            src.Sample16(ix, iy, reinterpret_cast<uint16_t*>(q[0]), level);
            src.Sample16(ix, iy + 1, reinterpret_cast<uint16_t*>(q[1]), level);
            src.Sample16(ix + 1, iy, reinterpret_cast<uint16_t*>(q[2]), level);
            src.Sample16(ix + 1, iy + 1, reinterpret_cast<uint16_t*>(q[3]), level);
        } else {
            src.Sample8(ix, iy, reinterpret_cast<uint8_t*>(q[0]), level);
            src.Sample8(ix, iy + 1, reinterpret_cast<uint8_t*>(q[1]), level);
            src.Sample8(ix + 1, iy, reinterpret_cast<uint8_t*>(q[2]), level);
            src.Sample8(ix + 1, iy + 1, reinterpret_cast<uint8_t*>(q[3]), level);
        }
        QUELLOR_UNROLL_CHANNELS
        for (int32_t k = 0; k < Channels; ++k) {
            p00[k] = float(q[0][k]);
            p01[k] = float(q[1][k]);
            p10[k] = float(q[2][k]);
            p11[k] = float(q[3][k]);
        }
    }

    const float t00 = p00[0] * w00;
    const float t01 = p01[0] * w01;
    const float t10 = p10[0] * w10;
    const float t11 = p11[0] * w11;
    const float A = ((t00 + t01) + t10) + t11;
    uint32_t S[4] = {0, 0, 0, 0};
    QUELLOR_UNROLL_CHANNELS
    for (int32_t c = 1; c < Channels; ++c)
        S[c] = ColourSum(((p11[c] * t11 + p10[c] * t10) + p01[c] * t01) + p00[c] * t00);

    if (Store == TSpanStore::Copy16) {
        const int32_t a = TruncToInt(A);
        out[0] = Out(a);
        if (a == 0) return;
        QUELLOR_UNROLL_CHANNELS
        for (int32_t c = 1; c < Channels; ++c)
            out[c] = Out(std::min(Quotient16(S[c], uint32_t(a)), 32768u));
        return;
    }
    const uint32_t a = uint32_t(TruncToInt(A)) & 0xFFu;
    if (Store == TSpanStore::Accumulate8) {
        out[0] = Out(out[0] + a);
        if (a == 0) return;
        QUELLOR_UNROLL_CHANNELS
        for (int32_t c = 1; c < Channels; ++c)
            out[c] = Out(out[c] + std::min(Quotient8(S[c], a), 255u));
        return;
    }
    out[0] = Out(a);
    if (a == 0) return;
    QUELLOR_UNROLL_CHANNELS
    for (int32_t c = 1; c < Channels; ++c) out[c] = Out(std::min(Quotient8(S[c], a), 255u));
}

// SmoothPixel over one span.  With `spanKernels`, four-channel spans at
// level 0 without the grid go through the eight-pixel kernels of `kernels`
// (they give the same bits); the pixels those leave go through SmoothPixel.
template <typename Element, int32_t Channels, TSpanStore Store, bool VectorPixel>
void SmoothSpan(const TRaster& src, TStoreOut<Store>* out, int32_t count, float sx, float sy,
                float dsx, float dsy, int32_t level, const TSpanKernels& kernels, bool spanKernels)
{
    const TSmoothSource source(src, level);
    if (Channels == 4 && spanKernels && level == 0 && source.direct && source.lastX >= 0 &&
        source.lastY >= 0 &&
        VectorSpanOffsetsFit(src.width, src.height, source.rowBytes,
                             4 * int32_t(sizeof(Element)))) {
        TSkippedPixels skipped;
        for (int32_t i = 0; i < count; i += TSkippedPixels::Capacity) {
            const int32_t n = std::min(count - i, TSkippedPixels::Capacity);
            skipped.count = 0;
            TStoreOut<Store>* o = out + ptrdiff_t(i) * Channels;
            if constexpr (Store == TSpanStore::Copy8)
                kernels.smooth8(source.data, source.rowBytes, source.lastX, source.lastY, o, n, sx,
                                sy, dsx, dsy, skipped);
            else if constexpr (Store == TSpanStore::Accumulate8)
                kernels.smoothAccumulate8(source.data, source.rowBytes, source.lastX, source.lastY,
                                          o, n, sx, sy, dsx, dsy, skipped);
            else
                kernels.smooth16(source.data, source.rowBytes, source.lastX, source.lastY, o, n, sx,
                                 sy, dsx, dsy, skipped);
            for (int32_t k = 0; k < skipped.count; ++k)
                SmoothPixel<Element, Channels, Store, VectorPixel>(
                    source, skipped.sx[k], skipped.sy[k],
                    o + ptrdiff_t(skipped.index[k]) * Channels);
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i, out += Channels) {
        SmoothPixel<Element, Channels, Store, VectorPixel>(source, sx, sy, out);
        sx += dsx;
        sy += dsy;
    }
}

// SmoothPixel of one pixel with `channels` (1 ... 4) channels, channel by
// channel.
template <typename Element, TSpanStore Store>
void SmoothPixelOfChannels(const TSmoothSource& source, int32_t channels,
                           const TShardVertex& sample, TStoreOut<Store>* out)
{
    WithChannels(channels, [&](auto n) {
        SmoothPixel<Element, decltype(n)::value, Store, false>(source, sample.sx, sample.sy, out);
    });
}

// The span of `row` from column first to last, with the vector code of
// `kernels`.  False when the destination's channel count has no loop.
template <typename Element, TSpanStore Store>
bool SmoothSpanOfChannels(const TRaster& src, TRaster& dst, int32_t row, int32_t first,
                          int32_t last, const TShardVertex& sample, const TShardVertex& d,
                          int32_t level, const TSpanKernels& kernels, bool spanKernels)
{
    TStoreOut<Store>* out = reinterpret_cast<TStoreOut<Store>*>(
                                dst.pixels.data + ptrdiff_t(row) * dst.pixels.rowBytes) +
                            ptrdiff_t(first) * dst.channels;
    const int32_t n = last - first + 1;
    return WithChannels(dst.channels, [&](auto channels) {
        constexpr int32_t C = decltype(channels)::value;
        if (kernels.vectorPixels)
            SmoothSpan<Element, C, Store, true>(src, out, n, sample.sx, sample.sy, d.sx, d.sy,
                                                level, kernels, spanKernels);
        else
            SmoothSpan<Element, C, Store, false>(src, out, n, sample.sx, sample.sy, d.sx, d.sy,
                                                 level, kernels, spanKernels);
    });
}

}  // namespace

void TSmoothShardRenderer::PlotPixel(int32_t x, int32_t y, const TShardVertex& sample,
                                     int32_t level, int32_t)
{
    // The span loops' pixel, read through the raster's samplers unless the
    // rasters are what the renderer was built for; at most four channels.
    TSmoothSource src(*source, level);
    src.direct = src.direct && SpanIsDirect(y, x, x);
    const int32_t channels = std::clamp(destination->channels, 1, 4);
    if (sourceDeep) {
        if (uint16_t* p = destination->PixelAddress16(x, y))
            SmoothPixelOfChannels<uint16_t, TSpanStore::Copy16>(src, channels, sample, p);
    } else if (accumulate) {
        if (uint16_t* p = destination->PixelAddress16(x, y))
            SmoothPixelOfChannels<uint8_t, TSpanStore::Accumulate8>(src, channels, sample, p);
    } else if (uint8_t* p = destination->PixelAddress8(x, y)) {
        SmoothPixelOfChannels<uint8_t, TSpanStore::Copy8>(src, channels, sample, p);
    }
}

void TSmoothShardRenderer::FillSpan(int32_t row, TEdgeWalker& left, TEdgeWalker& right)
{
    int32_t first, last;
    SpanBounds(left, right, first, last);
    if (first > last) return;
    TShardVertex sample, spanStep;
    StartSpan(left, right, first, sample, spanStep);
    // This class's own DetailLevel and plotter are inlined over the span;
    // an object whose DetailLevel or PlotPixel is another gets it called.
    const TPaintPlan p = CurrentPlan();
    int32_t level = p.ownDetailLevel
                        ? TSmoothShardRenderer::DetailLevel(spanStep, left.step, right.step)
                        : DetailLevel(spanStep, left.step, right.step);
    if (level >= source->levels) level = source->levels - 1;
    if (level < 0) level = 0;
    if (p.ownPlotter && p.directRasters && SpanInside(row, first, last)) {
        // The eight-pixel kernels read a group's samples before writing its
        // pixels, so they need rasters that do not share memory.
        const bool spanKernels = first < last && kernels->HasSpanKernels() && p.disjointRasters;
        bool done;
        if (sourceDeep)
            done = SmoothSpanOfChannels<uint16_t, TSpanStore::Copy16>(*source, *destination, row,
                                                                      first, last, sample, spanStep,
                                                                      level, *kernels, spanKernels);
        else if (accumulate)
            done = SmoothSpanOfChannels<uint8_t, TSpanStore::Accumulate8>(
                *source, *destination, row, first, last, sample, spanStep, level, *kernels,
                spanKernels);
        else
            done = SmoothSpanOfChannels<uint8_t, TSpanStore::Copy8>(*source, *destination, row,
                                                                    first, last, sample, spanStep,
                                                                    level, *kernels, spanKernels);
        if (done) return;
    }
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
    // For 1 < g < 2^60 that is half g's binary exponent, rounded down, with
    // no square root: n >= 2^L exactly when g >= 4^L, since the double
    // square root of a float never rounds across a power of two (checked
    // for every such float).  Other values take the long way.
    if (g > 1.0f && g < 0x1p60f) {
        uint32_t bits;
        std::memcpy(&bits, &g, sizeof bits);
        return (int32_t((bits >> 23) & 0xFFu) - 127) >> 1;
    }
    int32_t n = TruncToInt(std::sqrt(double(g)));
    int32_t level = 0;
    while (n > 1) {
        n >>= 1;
        ++level;
    }
    return level;
}

}  // namespace Deform
