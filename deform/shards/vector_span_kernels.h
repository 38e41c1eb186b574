// Eight-pixel span kernels of the smooth shard renderer, for processors
// with AVX2, and the renderer's table of vector code.
//
// The kernels plot eight pixels of a span per step, one pixel per vector
// lane.  Each lane performs exactly the float operations of the scalar
// plotter (SmoothPixel in smooth_shard_renderer.cpp), in its order and with
// its rounding (vector arithmetic rounds every lane as the scalar
// instructions do, and nothing is fused), so the pixels come out bit for
// bit as the scalar plotter writes them.  A pixel a kernel cannot take (a
// sample outside the source, a sum past the range the kernel's integer
// steps cover) is handed back to the caller's scalar plotter.
//
// The kernels are compiled for AVX2 alone and reached only through a
// TSpanKernels table that holds them, which Detected() does when the
// processor and the operating system support AVX2.  They raise no
// floating-point exception the scalar plotter would not.
#ifndef DEFORM_SHARDS_VECTOR_SPAN_KERNELS_H
#define DEFORM_SHARDS_VECTOR_SPAN_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace Deform {

// How a smooth pixel is stored: an 8-bit source copied into an 8-bit
// destination, added into a 16-bit one, or a 16-bit source copied.
enum class TSpanStore { Copy8, Accumulate8, Copy16 };

// Whether every pixel offset y * rowBytes + x * pixelBytes of a raster of
// width x height pixels fits in 32 signed bits, as the kernels compute them.
inline bool VectorSpanOffsetsFit(int32_t width, int32_t height, ptrdiff_t rowBytes,
                                 int32_t pixelBytes)
{
    const int64_t rowSpan = rowBytes < 0 ? -int64_t(rowBytes) : int64_t(rowBytes);
    return int64_t(height) * rowSpan + int64_t(width) * pixelBytes < (int64_t(1) << 31);
}

// Pixels of a span a kernel left to the scalar plotter, in span order.
struct TSkippedPixels {
    static constexpr int32_t Capacity = 256;
    int32_t count = 0;
    int32_t index[Capacity];  // pixel index within the kernel call's pixels
    float sx[Capacity];       // the sample position the plotter gets for it
    float sy[Capacity];
};

// The bilinear, alpha-weighted smooth plotter at detail level 0 over the
// pixels 0 ... count - 1 of a span (count at most TSkippedPixels::Capacity)
// of a four-channel source without the grid overlay: pixel i samples at the
// position (sx, sy) holds after i additions of (dsx, dsy), and (sx, sy) is
// left after count additions.  A pixel is plotted here when its four source
// pixels lie inside, that is floor(sx - 0.5) in 0 ... lastX and
// floor(sy - 0.5) in 0 ... lastY (lastX = source width - 2, lastY = source
// height - 2, both at least 0); the others are appended to skipped.  data
// and rowBytes describe the source pixels, whose byte offsets
// y * rowBytes + x * pixel size must all lie within +-(2^31 - 1) (see
// VectorSpanOffsetsFit); out is the span's first destination pixel.  Source
// and destination must not share memory.
//
//
// SmoothSpan8: 8-bit source into an 8-bit destination.
void SmoothSpan8(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX, int32_t lastY,
                 uint8_t* out, int32_t count, float& sx, float& sy, float dsx, float dsy,
                 TSkippedPixels& skipped);
// 8-bit source added into a 16-bit destination.
void SmoothSpanAccumulate8(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX, int32_t lastY,
                           uint16_t* out, int32_t count, float& sx, float& sy, float dsx, float dsy,
                           TSkippedPixels& skipped);
// 16-bit source into a 16-bit destination.
void SmoothSpan16(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX, int32_t lastY,
                  uint16_t* out, int32_t count, float& sx, float& sy, float dsx, float dsy,
                  TSkippedPixels& skipped);

// The smooth renderer's vector code, chosen in this one place: whether a
// four-channel pixel is computed with its channels in the lanes of an SSE
// register (the same bits as channel by channel), and the eight-pixel
// kernels above, or null.
struct TSpanKernels {
    using TKernel8 = void (*)(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX, int32_t lastY,
                              uint8_t* out, int32_t count, float& sx, float& sy, float dsx,
                              float dsy, TSkippedPixels& skipped);
    using TKernel16 = void (*)(const uint8_t* data, ptrdiff_t rowBytes, int32_t lastX,
                               int32_t lastY, uint16_t* out, int32_t count, float& sx, float& sy,
                               float dsx, float dsy, TSkippedPixels& skipped);

    bool vectorPixels;
    TKernel8 smooth8;             // SmoothSpan8
    TKernel16 smoothAccumulate8;  // SmoothSpanAccumulate8
    TKernel16 smooth16;           // SmoothSpan16

    // Whether the table has the eight-pixel kernels.
    bool HasSpanKernels() const { return smooth8 != nullptr; }

    // The best table for this processor, filled once on first use
    // (thread-safe).
    static const TSpanKernels& Detected();
    // The table without vector code: every pixel channel by channel.
    static const TSpanKernels& Scalar();
};

}  // namespace Deform

#endif  // DEFORM_SHARDS_VECTOR_SPAN_KERNELS_H
