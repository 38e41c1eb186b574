#include "deform/shards/vector_span_kernels.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define QUELLOR_VECTOR_SPANS 1
#include <immintrin.h>
#define QUELLOR_AVX2 __attribute__((target("avx2")))
// The lane and channel loops are short and fixed; unrolled, their arrays of
// vectors stay in registers.
#if defined(__clang__)
#define QUELLOR_UNROLL _Pragma("unroll")
#else
#define QUELLOR_UNROLL _Pragma("GCC unroll 8")
#endif
#else
#define QUELLOR_VECTOR_SPANS 0
#endif

namespace Deform {

namespace {

bool ProcessorHasAvx2()
{
#if QUELLOR_VECTOR_SPANS
    // Also checks that the operating system saves the vector registers.
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

const TSpanKernels& TSpanKernels::Scalar()
{
    static const TSpanKernels scalar{false, nullptr, nullptr, nullptr};
    return scalar;
}

#if QUELLOR_VECTOR_SPANS

namespace {

using Store = TSpanStore;

// Source pixels (x, y) and (x + 1, y) of a four-channel raster as eight
// 32-bit integers: the four channels of the first, then those of the second.
template <typename Element>
QUELLOR_AVX2 inline __m256i LoadPair(const uint8_t* p)
{
    if (sizeof(Element) == 1)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Transposes eight rows of eight 32-bit values: afterwards r[j] holds, in
// lane k, what r[k] held in lane j.
QUELLOR_AVX2 inline void Transpose8(__m256i r[8])
{
    __m256 a[8], b[8];
    QUELLOR_UNROLL
    for (int k = 0; k < 8; k += 2) {
        a[k] = _mm256_unpacklo_ps(_mm256_castsi256_ps(r[k]), _mm256_castsi256_ps(r[k + 1]));
        a[k + 1] = _mm256_unpackhi_ps(_mm256_castsi256_ps(r[k]), _mm256_castsi256_ps(r[k + 1]));
    }
    QUELLOR_UNROLL
    for (int k = 0; k < 8; k += 4) {
        b[k] = _mm256_shuffle_ps(a[k], a[k + 2], 0x44);
        b[k + 1] = _mm256_shuffle_ps(a[k], a[k + 2], 0xEE);
        b[k + 2] = _mm256_shuffle_ps(a[k + 1], a[k + 3], 0x44);
        b[k + 3] = _mm256_shuffle_ps(a[k + 1], a[k + 3], 0xEE);
    }
    QUELLOR_UNROLL
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_castps_si256(_mm256_permute2f128_ps(b[k], b[k + 4], 0x20));
        r[k + 4] = _mm256_castps_si256(_mm256_permute2f128_ps(b[k], b[k + 4], 0x31));
    }
}

// Per-lane masks of the 32-bit lanes 0 ... 3 (or 4 ... 7) widened to the
// four 64-bit lanes of one register.
QUELLOR_AVX2 inline __m256i LowMask64(__m256i m)
{
    return _mm256_cvtepi32_epi64(_mm256_castsi256_si128(m));
}
QUELLOR_AVX2 inline __m256i HighMask64(__m256i m)
{
    return _mm256_cvtepi32_epi64(_mm256_extracti128_si256(m, 1));
}

// Eight 64-bit pixels from two 32-bit halves per lane: pixel k is
// lo[k] | hi[k] << 32; first gets pixels 0 ... 3, second 4 ... 7.
QUELLOR_AVX2 inline void Interleave64(__m256i lo, __m256i hi, __m256i& first, __m256i& second)
{
    const __m256i a = _mm256_unpacklo_epi32(lo, hi);  // pixels 0, 1 | 4, 5
    const __m256i b = _mm256_unpackhi_epi32(lo, hi);  // pixels 2, 3 | 6, 7
    first = _mm256_permute2x128_si256(a, b, 0x20);
    second = _mm256_permute2x128_si256(a, b, 0x31);
}

// floor(s / a) of 16-bit colour sums in double precision, lane by lane:
// s < 2^31 and a < 2^31 are exact doubles, and the quotient's rounding error
// (at most 2^-53 s / a) stays below the 1/a by which s / a misses the next
// integer, so truncation gives the integer quotient, as the scalar plotter
// computes it.
QUELLOR_AVX2 inline __m256i Quotient16(__m256i s, __m256i a)
{
    const __m256d a0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(a));
    const __m256d a1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1));
    const __m128i q0 =
        _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(s)), a0));
    const __m128i q1 =
        _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(s, 1)), a1));
    return _mm256_set_m128i(q1, q0);
}

// Eight positions of a span by the scalar plotter's running additions:
// lane k holds s after k additions of d, and s is left after eight.
QUELLOR_AVX2 inline __m256 Positions8(float& s, float d)
{
    const float p0 = s;
    const float p1 = p0 + d;
    const float p2 = p1 + d;
    const float p3 = p2 + d;
    const float p4 = p3 + d;
    const float p5 = p4 + d;
    const float p6 = p5 + d;
    const float p7 = p6 + d;
    s = p7 + d;
    return _mm256_setr_ps(p0, p1, p2, p3, p4, p5, p6, p7);
}

// The same for the n < 8 positions left at the end of a span; the lanes
// past them repeat the last, so that every lane computes values the scalar
// plotter computes too.  Built in registers: a vector load of lanes just
// stored one by one would wait for the stores.
QUELLOR_AVX2 inline __m256 PositionsTail(float& s, float d, int32_t n)
{
    float p[8];
    p[0] = s;
    QUELLOR_UNROLL
    for (int32_t k = 1; k < 8; ++k) {
        const float next = p[k - 1] + d;
        p[k] = k < n ? next : p[k - 1];
    }
    s = p[7] + d;
    return _mm256_setr_ps(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

template <typename Element, Store Mode>
QUELLOR_AVX2 void SmoothSpanVector(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX,
                                   int32_t lastY, void* outSpan, int32_t count, float& sxRef,
                                   float& syRef, float dsx, float dsy, TSkippedPixels& skipped)
{
    constexpr int32_t pixelShift = sizeof(Element) == 1 ? 2 : 3;  // log2 of the pixel's bytes
    constexpr ptrdiff_t outBytes = Mode == Store::Copy8 ? 4 : 8;
    uint8_t* out = static_cast<uint8_t*>(outSpan);
    const uint8_t* const below = data + rowBytes;
    float sx = sxRef, sy = syRef;
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 limit = _mm256_set1_ps(1073741824.0f);
    const __m256 negLimit = _mm256_set1_ps(-1073741824.0f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i xEnd = _mm256_set1_epi32(lastX + 1);
    const __m256i yEnd = _mm256_set1_epi32(lastY + 1);
    const __m256i rowStep = _mm256_set1_epi32(int32_t(rowBytes));

    for (int32_t i = 0; i < count; i += 8, out += 8 * outBytes) {
        const int32_t n = count - i < 8 ? count - i : 8;
        const __m256 us = n == 8 ? Positions8(sx, dsx) : PositionsTail(sx, dsx, n);
        const __m256 vs = n == 8 ? Positions8(sy, dsy) : PositionsTail(sy, dsy, n);
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes);

        // u - 0.5, floor, fractions and weights as the scalar plotter.  The
        // floor is converted only in the range where the scalar floor is
        // exact (|u| < 2^30); lanes outside it (NaN too) are not inside and
        // compute with 0, which raises nothing.
        __m256 u = _mm256_sub_ps(us, half);
        __m256 v = _mm256_sub_ps(vs, half);
        const __m256 inRange = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u, negLimit, _CMP_GT_OQ),
                                                           _mm256_cmp_ps(u, limit, _CMP_LT_OQ)),
                                             _mm256_and_ps(_mm256_cmp_ps(v, negLimit, _CMP_GT_OQ),
                                                           _mm256_cmp_ps(v, limit, _CMP_LT_OQ)));
        u = _mm256_and_ps(u, inRange);
        v = _mm256_and_ps(v, inRange);
        __m256i ix = _mm256_cvttps_epi32(_mm256_floor_ps(u));
        __m256i iy = _mm256_cvttps_epi32(_mm256_floor_ps(v));
        const __m256 fx = _mm256_sub_ps(u, _mm256_cvtepi32_ps(ix));
        const __m256 fy = _mm256_sub_ps(v, _mm256_cvtepi32_ps(iy));
        const __m256 w11 = _mm256_mul_ps(fx, fy);
        const __m256 w00 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(w11, fx), fy), one);
        const __m256 w01 = _mm256_sub_ps(fy, w11);
        const __m256 w10 = _mm256_sub_ps(fx, w11);

        // Inside: 0 <= ix <= lastX and 0 <= iy <= lastY.  The other lanes
        // read the source's first 2 x 2 pixels and are not stored.
        __m256i ok = _mm256_and_si256(
            _mm256_castps_si256(inRange),
            _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(ix, minusOne), _mm256_cmpgt_epi32(xEnd, ix)),
                _mm256_and_si256(_mm256_cmpgt_epi32(iy, minusOne), _mm256_cmpgt_epi32(yEnd, iy))));
        ix = _mm256_and_si256(ix, ok);
        iy = _mm256_and_si256(iy, ok);
        // Byte offsets of the pixels; the caller has made sure they fit.
        alignas(32) int32_t offsets[8];
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(offsets),
            _mm256_add_epi32(_mm256_mullo_epi32(iy, rowStep), _mm256_slli_epi32(ix, pixelShift)));

        // Rows iy and iy + 1 of every lane, then one register per channel
        // and sample: top[0 ... 3] = p00, top[4 ... 7] = p10 (the pixel to
        // the right), bottom[0 ... 3] = p01, bottom[4 ... 7] = p11.
        __m256i top[8], bottom[8];
        QUELLOR_UNROLL
        for (int k = 0; k < 8; ++k) {
            top[k] = LoadPair<Element>(data + offsets[k]);
            bottom[k] = LoadPair<Element>(below + offsets[k]);
        }
        Transpose8(top);
        Transpose8(bottom);

        // Premultiplied interpolation, as the scalar plotter orders it.
        // With weights in [-2^-20, 1 + 2^-20] (fx, fy in [0, 1), a few
        // roundings) and channels below 2^16, A lies in (-1, 2^17): its
        // truncation is never negative and needs no range test.
        const __m256 t00 = _mm256_mul_ps(_mm256_cvtepi32_ps(top[0]), w00);
        const __m256 t01 = _mm256_mul_ps(_mm256_cvtepi32_ps(bottom[0]), w01);
        const __m256 t10 = _mm256_mul_ps(_mm256_cvtepi32_ps(top[4]), w10);
        const __m256 t11 = _mm256_mul_ps(_mm256_cvtepi32_ps(bottom[4]), w11);
        const __m256 A = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(t00, t01), t10), t11);
        __m256i S[4];
        QUELLOR_UNROLL
        for (int c = 1; c < 4; ++c) {
            const __m256 sum = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(bottom[4 + c]), t11),
                                            _mm256_mul_ps(_mm256_cvtepi32_ps(top[4 + c]), t10)),
                              _mm256_mul_ps(_mm256_cvtepi32_ps(bottom[c]), t01)),
                _mm256_mul_ps(_mm256_cvtepi32_ps(top[c]), t00));
            // ColourSum: 0 unless positive, then truncated.  8-bit sums stay
            // below 255 * 255 * (1 + 2^-18) < 2^24, where the scalar
            // quotient is a float division.  16-bit sums of values past full
            // scale can pass 2^31, beyond the signed conversion: those
            // pixels go to the scalar plotter.
            const __m256 positive = _mm256_max_ps(sum, zero);
            if (sizeof(Element) == 1) {
                S[c] = _mm256_cvttps_epi32(positive);
            } else {
                const __m256 large =
                    _mm256_cmp_ps(positive, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
                ok = _mm256_andnot_si256(_mm256_castps_si256(large), ok);
                S[c] = _mm256_cvttps_epi32(_mm256_andnot_ps(large, positive));
            }
        }
        __m256i a = _mm256_cvttps_epi32(A);
        if (Mode != Store::Copy16) a = _mm256_and_si256(a, _mm256_set1_epi32(0xFF));
        const __m256i noAlpha = _mm256_cmpeq_epi32(a, _mm256_setzero_si256());
        // A lane without alpha divides by 1 instead of 0 and keeps its
        // colour channels.
        const __m256i divisor = _mm256_blendv_epi8(a, _mm256_set1_epi32(1), noAlpha);
        const __m256i store = _mm256_and_si256(ok, valid);

        __m256i q[4];
        if (Mode == Store::Copy16) {
            QUELLOR_UNROLL
            for (int c = 1; c < 4; ++c)
                q[c] = _mm256_min_epu32(Quotient16(S[c], divisor), _mm256_set1_epi32(32768));
        } else {
            // Quotient8: the sums (below 2^24) and a are exact floats, and
            // the rounded quotient stays below the next integer.
            const __m256 fa = _mm256_cvtepi32_ps(divisor);
            QUELLOR_UNROLL
            for (int c = 1; c < 4; ++c)
                q[c] = _mm256_min_epu32(
                    _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(S[c]), fa)),
                    _mm256_set1_epi32(255));
        }

        if (Mode == Store::Copy8) {
            // Alpha 0 leaves the colour channels as they were.
            __m256i pixel = _mm256_or_si256(
                _mm256_or_si256(a, _mm256_slli_epi32(q[1], 8)),
                _mm256_or_si256(_mm256_slli_epi32(q[2], 16), _mm256_slli_epi32(q[3], 24)));
            // Masked stores are slow on some processors: a group of eight
            // stored pixels takes plain ones.
            int* o = reinterpret_cast<int*>(out);
            __m256i* whole = reinterpret_cast<__m256i*>(out);
            const bool all = _mm256_movemask_ps(_mm256_castsi256_ps(store)) == 0xFF;
            if (!_mm256_testz_si256(noAlpha, noAlpha)) {
                const __m256i old =
                    all ? _mm256_loadu_si256(whole) : _mm256_maskload_epi32(o, store);
                pixel = _mm256_blendv_epi8(
                    pixel, _mm256_and_si256(old, _mm256_set1_epi32(int32_t(0xFFFFFF00u))), noAlpha);
            }
            if (all)
                _mm256_storeu_si256(whole, pixel);
            else
                _mm256_maskstore_epi32(o, store, pixel);
        } else {
            // Four 16-bit channels per pixel: channels 0, 1 in the low half,
            // 2, 3 in the high half.
            __m256i lo, hi;
            if (Mode == Store::Accumulate8) {
                // Alpha 0 adds nothing to the colour channels.
                QUELLOR_UNROLL
                for (int c = 1; c < 4; ++c) q[c] = _mm256_andnot_si256(noAlpha, q[c]);
                lo = _mm256_or_si256(a, _mm256_slli_epi32(q[1], 16));
            } else {
                lo = _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0xFFFF)),
                                     _mm256_slli_epi32(q[1], 16));
            }
            hi = _mm256_or_si256(q[2], _mm256_slli_epi32(q[3], 16));
            __m256i first, second;
            Interleave64(lo, hi, first, second);
            long long* o = reinterpret_cast<long long*>(out);
            __m256i* whole = reinterpret_cast<__m256i*>(out);
            const bool all = _mm256_movemask_ps(_mm256_castsi256_ps(store)) == 0xFF;
            const __m256i m0 = LowMask64(store), m1 = HighMask64(store);
            const bool needOld =
                Mode == Store::Accumulate8 || !_mm256_testz_si256(noAlpha, noAlpha);
            __m256i old0 = _mm256_setzero_si256(), old1 = _mm256_setzero_si256();
            if (needOld && all) {
                old0 = _mm256_loadu_si256(whole);
                old1 = _mm256_loadu_si256(whole + 1);
            } else if (needOld) {
                old0 = _mm256_maskload_epi64(o, m0);
                old1 = _mm256_maskload_epi64(o + 4, m1);
            }
            if (Mode == Store::Accumulate8) {
                first = _mm256_add_epi16(old0, first);
                second = _mm256_add_epi16(old1, second);
            } else {
                // Alpha 0: channel 0 becomes 0, the colour channels stay.
                const __m256i keep = _mm256_set1_epi64x(int64_t(0xFFFFFFFFFFFF0000ull));
                first = _mm256_blendv_epi8(first, _mm256_and_si256(old0, keep), LowMask64(noAlpha));
                second =
                    _mm256_blendv_epi8(second, _mm256_and_si256(old1, keep), HighMask64(noAlpha));
            }
            if (all) {
                _mm256_storeu_si256(whole, first);
                _mm256_storeu_si256(whole + 1, second);
            } else {
                _mm256_maskstore_epi64(o, m0, first);
                _mm256_maskstore_epi64(o + 4, m1, second);
            }
        }

        // The lanes of the span left to the scalar plotter.
        uint32_t left =
            uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(ok, valid))));
        if (left != 0) {
            alignas(32) float uLanes[8], vLanes[8];
            _mm256_store_ps(uLanes, us);
            _mm256_store_ps(vLanes, vs);
            do {
                const int k = __builtin_ctz(left);
                left &= left - 1;
                const int32_t j = skipped.count++;
                skipped.index[j] = i + k;
                skipped.sx[j] = uLanes[k];
                skipped.sy[j] = vLanes[k];
            } while (left != 0);
        }
    }
    sxRef = sx;
    syRef = sy;
}

}  // namespace

void SmoothSpan8(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX, int32_t lastY,
                 uint8_t* out, int32_t count, float& sx, float& sy, float dsx, float dsy,
                 TSkippedPixels& skipped)
{
    SmoothSpanVector<uint8_t, Store::Copy8>(data, rowBytes, lastX, lastY, out, count, sx, sy, dsx,
                                            dsy, skipped);
}

void SmoothSpanAccumulate8(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX, int32_t lastY,
                           uint16_t* out, int32_t count, float& sx, float& sy, float dsx, float dsy,
                           TSkippedPixels& skipped)
{
    SmoothSpanVector<uint8_t, Store::Accumulate8>(data, rowBytes, lastX, lastY, out, count, sx, sy,
                                                  dsx, dsy, skipped);
}

void SmoothSpan16(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX, int32_t lastY,
                  uint16_t* out, int32_t count, float& sx, float& sy, float dsx, float dsy,
                  TSkippedPixels& skipped)
{
    SmoothSpanVector<uint16_t, Store::Copy16>(data, rowBytes, lastX, lastY, out, count, sx, sy, dsx,
                                              dsy, skipped);
}

#endif

// A function-local static: filled once, safely on any thread.  The
// four-channel vector pixel needs only SSE2, which every x86-64 processor
// has; the span kernels need AVX2.
const TSpanKernels& TSpanKernels::Detected()
{
#if defined(__SSE2__)
    constexpr bool vectorPixels = true;
#else
    constexpr bool vectorPixels = false;
#endif
#if QUELLOR_VECTOR_SPANS
    static const TSpanKernels detected =
        ProcessorHasAvx2()
            ? TSpanKernels{vectorPixels, &SmoothSpan8, &SmoothSpanAccumulate8, &SmoothSpan16}
            : TSpanKernels{vectorPixels, nullptr, nullptr, nullptr};
#else
    static const TSpanKernels detected{vectorPixels, nullptr, nullptr, nullptr};
#endif
    return detected;
}

}  // namespace Deform
