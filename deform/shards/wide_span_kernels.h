// Eight-pixel span kernels of the shard renderers, for processors with
// AVX2.
//
// The kernels plot eight pixels of a span per step, one pixel per vector
// lane.  Each lane performs exactly the float operations of the scalar
// plotter, in its order and with its rounding (vector arithmetic rounds
// every lane as the scalar instructions do, and nothing is fused), so the
// pixels come out bit for bit as the scalar plotter writes them.  A pixel a
// kernel cannot take (a sample outside the source, a sum past the range the
// kernel's integer steps cover) is handed back to the caller's scalar
// plotter.
//
// The kernels are compiled for AVX2 alone and called only when the
// processor and the operating system support it and the switch below is on.
// They raise no floating-point exception the scalar plotter would not.
#ifndef DEFORM_SHARDS_WIDE_SPAN_KERNELS_H
#define DEFORM_SHARDS_WIDE_SPAN_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace Deform {

// True when the processor runs the kernels and the switch is on (it starts
// on).  Cheap enough to ask once per span.
bool WideSpansEnabled();
// Turns the kernels on or off for the whole process (the scalar plotters
// take over when off, or always on a processor without AVX2); returns the
// previous WideSpansEnabled().  For tests and benchmarks of the scalar
// paths; not meant to be flipped while a render runs.
bool UseWideSpans(bool on);

// Whether every pixel offset y * rowBytes + x * pixelBytes of a raster of
// width x height pixels fits in 32 signed bits, as the kernels compute them.
inline bool WideSpanOffsetsFit(int32_t width, int32_t height, ptrdiff_t rowBytes,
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
// WideSpanOffsetsFit); out is the span's first destination pixel.  Source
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

}  // namespace Deform

#endif  // DEFORM_SHARDS_WIDE_SPAN_KERNELS_H
