#include "deform/raster/raster.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "deform/raster/float_to_int.h"

namespace Deform {

namespace {

constexpr int32_t MaxChannels = 4;

void RefuseChannels(int32_t channels)
{
    if (channels > MaxChannels)
        throw std::invalid_argument("TRaster: more than four channels are not supported");
}

// Clamps a 64-bit coordinate into int32; ClampToLevel and ClampToPixels
// then give the same result as they would on the unbounded value.
int32_t ToInt32(int64_t v)
{
    return int32_t(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

int32_t LevelOf(int32_t level) { return level <= 0 ? 0 : 1; }

}  // namespace

TRaster::TRaster() : bounds(0, 0, 0, 0) {}

TRaster::TRaster(int32_t w, int32_t h, int32_t c, int32_t rowBytes, void* data, bool d,
                 bool outside)
    : bounds(0, 0, float(w), float(h)),
      hasAlpha(c > 3),
      channels(c),
      width(w),
      height(h),
      deep(d),
      transparentOutside(outside),
      maxX(w - 1),
      maxY(h - 1)
{
    RefuseChannels(c);
    pixels.Attach(w, h, c, rowBytes, data, d);
}

TRaster::~TRaster() = default;

int32_t TRaster::GetKiloPixels() const
{
    // The size measure is meant in int32 arithmetic; a product that would
    // wrap saturates instead of turning negative.
    const int64_t k = int64_t(height) * width / 1000 + 1;
    return ToInt32(k);
}

TRect& TRaster::GetBounds(TRect& r) const
{
    r = bounds;
    return r;
}

TRect& TRaster::GetPixelRect(TRect& r) const
{
    r = TRect(0, 0, float(width), float(height));
    return r;
}

namespace {

// Fills count pixels of Channels elements with alpha 0 and full colour.
template <typename Element, int32_t Channels>
void FillTransparentWhite(Element* p, int32_t count, Element full)
{
    Element pixel[Channels];
    pixel[0] = 0;
    for (int32_t k = 1; k < Channels; ++k) pixel[k] = full;
    for (int32_t x = 0; x < count; ++x, p += Channels)
        for (int32_t k = 0; k < Channels; ++k) p[k] = pixel[k];
}

template <typename Element>
void FillRow(uint8_t* row, int32_t width, int32_t channels, Element full)
{
    Element* p = reinterpret_cast<Element*>(row);
    switch (channels) {
        case 1:
            FillTransparentWhite<Element, 1>(p, width, full);
            break;
        case 2:
            FillTransparentWhite<Element, 2>(p, width, full);
            break;
        case 3:
            FillTransparentWhite<Element, 3>(p, width, full);
            break;
        default:
            FillTransparentWhite<Element, 4>(p, width, full);
            break;
    }
}

#if defined(__SSE2__)
// Rasters of at least this many bytes are cleared with streaming stores:
// far larger than the caches, their lines would only be read in to be
// overwritten and evicted again.
constexpr int64_t StreamingClearBytes = int64_t(8) << 20;

// Writes bytes bytes from row on with the pattern of period period (4 or 8
// bytes, one four-channel pixel), the pattern's byte 0 at row: the aligned
// middle by 16-byte streaming stores, the ends byte by byte.
void StreamRow(uint8_t* row, size_t bytes, const uint8_t* pattern, size_t period)
{
    size_t i = 0;
    while (i < bytes && (reinterpret_cast<uintptr_t>(row + i) & 15) != 0) {
        row[i] = pattern[i % period];
        ++i;
    }
    if (bytes - i >= 16) {
        // The 16 bytes starting at pattern phase i mod period.
        uint8_t chunk[16];
        for (size_t k = 0; k < 16; ++k) chunk[k] = pattern[(i + k) % period];
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
        for (; bytes - i >= 16; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(row + i), v);
    }
    for (; i < bytes; ++i) row[i] = pattern[i % period];
}
#endif

}  // namespace

void TRaster::Clear()
{
    if (!HasPixels()) return;
#if defined(__SSE2__)
    const int64_t rowSize = int64_t(width) * channels * pixels.ElementSize();
    if (channels == 4 && rowSize * height >= StreamingClearBytes) {
        uint8_t pattern[8];
        size_t period;
        if (deep) {
            const uint16_t pixel[4] = {0, 32768, 32768, 32768};
            std::memcpy(pattern, pixel, 8);
            period = 8;
        } else {
            const uint8_t pixel[4] = {0, 255, 255, 255};
            std::memcpy(pattern, pixel, 4);
            period = 4;
        }
        for (int32_t y = 0; y < height; ++y)
            StreamRow(pixels.data + ptrdiff_t(y) * pixels.rowBytes, size_t(rowSize), pattern,
                      period);
        // Streaming stores are weakly ordered: make them visible before
        // anything written after the clear (on any thread).
        _mm_sfence();
        return;
    }
#endif
    // Transparent white, written only into the channels this raster has:
    // a fixed four-channel write would run past the last pixel of a
    // raster of fewer channels.
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels.data + ptrdiff_t(y) * pixels.rowBytes;
        if (deep)
            FillRow<uint16_t>(row, width, channels, 32768);
        else
            FillRow<uint8_t>(row, width, channels, 255);
    }
}

void TRaster::SetBounds(const TRect& r)
{
    RefuseChannels(pixels.channels);
    const int32_t c = pixels.channels <= 3 ? pixels.channels + 1 : pixels.channels;
    const int32_t w = TruncToInt(r.right - r.left);
    const int32_t h = TruncToInt(r.bottom - r.top);
    pixels.Reallocate(w, h, c);
    channels = c;
    width = w;
    height = h;
    maxX = w - 1;
    maxY = h - 1;
    bounds = r;
}

TPoint& TRaster::GetScale(TPoint& p) const
{
    p = TPoint(1, 1);
    return p;
}

int32_t TRaster::GetWidth(int32_t) const { return width; }

int32_t TRaster::GetHeight(int32_t) const { return height; }

const uint8_t* TRaster::PixelAt(int32_t x, int32_t y) const
{
    return pixels.data + ptrdiff_t(y) * pixels.rowBytes +
           ptrdiff_t(x) * channels * pixels.ElementSize();
}

bool TRaster::OnGrid(int32_t x, int32_t y) const
{
    return (x & gridMask) == 0 || (y & gridMask) == 0;
}

uint8_t* TRaster::PixelAddress8(int32_t x, int32_t y)
{
    if (!HasPixels() || deep) return nullptr;
    int32_t cx, cy;
    ClampToLevel(x, y, 0, cx, cy);
    return const_cast<uint8_t*>(PixelAt(cx, cy));
}

uint16_t* TRaster::PixelAddress16(int32_t x, int32_t y)
{
    if (!HasPixels() || !deep) return nullptr;
    int32_t cx, cy;
    ClampToLevel(x, y, 0, cx, cy);
    return reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(PixelAt(cx, cy)));
}

void TRaster::Fetch8(int32_t x, int32_t y, uint8_t* out) const
{
    if (!HasPixels() || deep) return;
    int32_t cx, cy;
    ClampToPixels(x, y, cx, cy);
    const uint8_t* p = PixelAt(cx, cy);
    if (gridOn && OnGrid(cx, cy)) {
        out[0] = uint8_t(gridColour[0]);
        for (int32_t k = 1; k < channels; ++k) out[k] = uint8_t((p[k] & gridColour[k]) | 0x80);
    } else {
        for (int32_t k = 0; k < channels; ++k) out[k] = p[k];
    }
    if (transparentOutside && (x < 0 || x >= width || y < 0 || y >= height)) out[0] = 0;
}

namespace {

// The box sampler of both depths.  Element is the channel type, Sum the
// accumulator (16 bits for 8-bit channels: 4 * 255 fits; 32 bits for
// 16-bit channels), gridBit the half-intensity bit that the grid overlay
// ORs into every colour channel it tints.
template <typename Element, typename Sum>
void SampleBlock(const TRaster& raster, int32_t x, int32_t y, Element* out, int32_t level,
                 Element gridBit)
{
    const int32_t L = LevelOf(level);
    const int64_t X = int64_t(x) * (int64_t(1) << L);
    const int64_t Y = int64_t(y) * (int64_t(1) << L);
    const int32_t n = L + 1;
    int32_t cx, cy;
    raster.ClampToLevel(ToInt32(X), ToInt32(Y), L, cx, cy);
    const int32_t channels = raster.channels;
    const int32_t pixelBytes = channels * raster.pixels.ElementSize();

    Sum sum[4] = {0, 0, 0, 0};
    for (int32_t r = 0; r < n; ++r) {
        for (int32_t c = 0; c < n; ++c) {
            // Every pixel of the block is clamped on its own: ClampToLevel
            // keeps the block inside only when the raster is at least n
            // pixels wide and high, and a one-pixel raster would otherwise
            // be read past its end.
            int32_t px, py;
            raster.ClampToPixels(cx + c, cy + r, px, py);
            const Element* p = reinterpret_cast<const Element*>(
                raster.pixels.data + ptrdiff_t(py) * raster.pixels.rowBytes +
                ptrdiff_t(px) * pixelBytes);
            const bool grid =
                raster.gridOn && ((px & raster.gridMask) == 0 || (py & raster.gridMask) == 0);
            if (grid) {
                sum[0] = Sum(sum[0] + raster.gridColour[0]);
                for (int32_t k = 1; k < channels; ++k)
                    sum[k] = Sum(sum[k] + ((raster.gridColour[k] & p[k]) | gridBit));
            } else {
                for (int32_t k = 0; k < channels; ++k) sum[k] = Sum(sum[k] + p[k]);
            }
        }
    }
    const Sum area = Sum(n * n);
    for (int32_t k = 0; k < channels; ++k) out[k] = Element(sum[k] / area);
    if (raster.transparentOutside &&
        (X < 0 || X > raster.width - 1 || Y < 0 || Y > raster.height - 1))
        out[0] = 0;
}

template <typename Element, typename Sum>
Sum AlphaBlock(const TRaster& raster, int64_t X, int64_t Y, int32_t L)
{
    const int32_t n = L + 1;
    int32_t cx, cy;
    raster.ClampToLevel(ToInt32(X), ToInt32(Y), L, cx, cy);
    const int32_t pixelBytes = raster.channels * raster.pixels.ElementSize();
    Sum sum = 0;
    for (int32_t r = 0; r < n; ++r) {
        for (int32_t c = 0; c < n; ++c) {
            int32_t px, py;
            raster.ClampToPixels(cx + c, cy + r, px, py);
            const Element* p = reinterpret_cast<const Element*>(
                raster.pixels.data + ptrdiff_t(py) * raster.pixels.rowBytes +
                ptrdiff_t(px) * pixelBytes);
            sum = Sum(sum + p[0]);
        }
    }
    return Sum(sum / Sum(n * n));
}

}  // namespace

void TRaster::Sample8(int32_t x, int32_t y, uint8_t* out, int32_t level) const
{
    if (!HasPixels() || deep) return;
    SampleBlock<uint8_t, uint16_t>(*this, x, y, out, level, 0x80);
}

void TRaster::Sample16(int32_t x, int32_t y, uint16_t* out, int32_t level) const
{
    if (!HasPixels() || !deep) return;
    SampleBlock<uint16_t, uint32_t>(*this, x, y, out, level, 0x4000);
}

uint8_t TRaster::GetAlpha8(int32_t x, int32_t y, int32_t level) const
{
    const int32_t L = LevelOf(level);
    const int64_t X = int64_t(x) * (int64_t(1) << L);
    const int64_t Y = int64_t(y) * (int64_t(1) << L);
    if (transparentOutside && (X < 0 || X > width - 1 || Y < 0 || Y > height - 1)) return 0;
    if (!hasAlpha || deep || !HasPixels()) return 255;
    return uint8_t(AlphaBlock<uint8_t, uint16_t>(*this, X, Y, L));
}

uint16_t TRaster::GetAlpha16(int32_t x, int32_t y, int32_t level) const
{
    const int32_t L = LevelOf(level);
    const int64_t X = int64_t(x) * (int64_t(1) << L);
    const int64_t Y = int64_t(y) * (int64_t(1) << L);
    if (transparentOutside && (X < 0 || X > width - 1 || Y < 0 || Y > height - 1)) return 0;
    if (!hasAlpha || !deep || !HasPixels()) return 65535;
    return uint16_t(AlphaBlock<uint16_t, uint32_t>(*this, X, Y, L));
}

void TRaster::SetAlpha8(int32_t x, int32_t y, uint8_t v)
{
    if (!hasAlpha || !HasPixels() || deep) return;
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    const_cast<uint8_t*>(PixelAt(x, y))[0] = v;
}

void TRaster::SetAlpha16(int32_t x, int32_t y, uint16_t v)
{
    if (!hasAlpha || !HasPixels() || !deep) return;
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(PixelAt(x, y)))[0] = v;
}

void TRaster::SetGrid(bool on, int32_t n, const void* colour)
{
    gridOn = on;
    if (!on) return;
    // Period 2^(n + 1); n above 30 would shift past the 32 bits of the
    // mask, a negative n by a negative amount.
    const int32_t shift = std::min(std::max(n, 0), 30);
    gridMask = int32_t((2u << shift) - 1u);
    gridColour[0] = deep ? 32768 : 255;
    if (colour == nullptr) return;
    for (int32_t k = 1; k < channels && k < MaxChannels; ++k)
        gridColour[k] = deep ? static_cast<const uint16_t*>(colour)[k - 1]
                             : static_cast<const uint8_t*>(colour)[k - 1];
}

void TRaster::ClampToLevel(int32_t x, int32_t y, int32_t level, int32_t& cx, int32_t& cy) const
{
    cx = std::min(x, width - level - 1);
    cy = std::min(y, height - level - 1);
    if (cx < 0) cx = 0;
    if (cy < 0) cy = 0;
}

void TRaster::ClampToPixels(int32_t x, int32_t y, int32_t& cx, int32_t& cy) const
{
    cx = std::min(x, maxX);
    cy = std::min(y, maxY);
    if (cx < 0) cx = 0;
    if (cy < 0) cy = 0;
}

}  // namespace Deform
