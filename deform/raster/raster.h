// Deform::TRaster: the Deform library's image.
//
// A raster describes, and after SetBounds owns, pixels of 1 to 4
// interleaved channels, 8 or 16 bits each, channel 0 alpha and channels 1
// onward colour.  8-bit channels run 0 ... 255, 16-bit channels 0 ... 32768
// (32768 is full intensity).  Pixel (x, y) starts at
// data + y * rowBytes + x * channels * element size.
//
// Addressing never leaves the pixels: coordinates are clamped to the
// nearest edge pixel (or 2 x 2 block) first.  The samplers serve two detail
// levels: level 0 reads one pixel, level 1 the average of the 2 x 2 block
// at twice the coordinates.
//
// The fields are public for reading; change them only through the
// operations, which keep channels, width, height, deep, maxX and maxY equal
// to the pixel store's.  Not copyable; used through pointers and
// references.  No locking: concurrent sampling is safe, writes need
// exclusive access.
#ifndef DEFORM_RASTER_RASTER_H
#define DEFORM_RASTER_RASTER_H

#include <cstdint>

#include "deform/geometry/point.h"
#include "deform/geometry/rect.h"
#include "deform/raster/pixel_buffer.h"

namespace Deform {

class TRaster {
public:
    // No pixels (data null), 4 channels, 8-bit; bounds (0, 0, 0, 0),
    // hasAlpha false, levels 2, transparentOutside false, gridOn false.
    // Gets a size only through SetBounds.
    TRaster();
    // Attaches the caller's pixel memory, which must outlive the raster
    // (never freed here).  bounds = (0, 0, width, height), hasAlpha =
    // channels > 3, levels 2, gridOn false.  rowBytes may be negative.
    // Throws std::invalid_argument for more than 4 channels.  Nothing else
    // is checked: data must hold height rows of width pixels at rowBytes.
    TRaster(int32_t width, int32_t height, int32_t channels, int32_t rowBytes, void* data,
            bool deep, bool transparentOutside);
    TRaster(const TRaster&) = delete;
    TRaster& operator=(const TRaster&) = delete;

    // Virtual slots, in this order.

    // Frees owned pixels; attached memory is left alone.
    virtual ~TRaster();
    // (height * width) / 1000 + 1, truncating (1000 x 1000 gives 1001);
    // saturates at INT32_MAX instead of wrapping.
    virtual int32_t GetKiloPixels() const;
    // Copies bounds into r and returns r.
    virtual TRect& GetBounds(TRect& r) const;
    // (0, 0, width, height) into r, whatever bounds holds; returns r.
    virtual TRect& GetPixelRect(TRect& r) const;
    // Every pixel becomes transparent white: alpha 0, each colour channel
    // the raster has at full intensity (255 or 32768).  Only the raster's
    // own channels are written.
    virtual void Clear();
    // Resizes to trunc(r.right - r.left) x trunc(r.bottom - r.top) and
    // bounds = r.  A raster of 3 channels or fewer gains one; the pixels
    // are reallocated and owned (not initialised; attached memory is left
    // alone).  hasAlpha, deep, levels and transparentOutside are
    // unchanged.  A width or height of 0 or less leaves the raster without
    // pixels.  Throws std::invalid_argument for a raster of more than 4
    // channels, std::bad_alloc when the memory cannot be had (the raster
    // is then without pixels).
    virtual void SetBounds(const TRect& r);
    // (1, 1) into p; returns p.
    virtual TPoint& GetScale(TPoint& p) const;
    // width and height; the level is ignored.
    virtual int32_t GetWidth(int32_t level) const;
    virtual int32_t GetHeight(int32_t level) const;

    void* GetData() const { return pixels.data; }
    int32_t GetRowBytes() const { return pixels.rowBytes; }

    // The pixel at ClampToLevel(x, y, 0); null when the raster has no
    // pixels or is of the other depth.
    uint8_t* PixelAddress8(int32_t x, int32_t y);
    uint16_t* PixelAddress16(int32_t x, int32_t y);

    // The 8-bit pixel at ClampToPixels(x, y), with the grid overlay, and
    // alpha 0 when transparentOutside and (x, y) lies outside.  out takes
    // `channels` elements (4 always suffice); it is not written on a
    // raster without pixels or of 16 bits.
    void Fetch8(int32_t x, int32_t y, uint8_t* out) const;
    // The average of the (level + 1) x (level + 1) block at
    // (x * 2^level, y * 2^level), clamped into the raster, with the grid
    // overlay; alpha 0 when transparentOutside and the unclamped block
    // origin lies outside.  level is 0 or 1 (others are taken as the
    // nearer of the two).  out takes `channels` elements; it is not written
    // on a raster without pixels or of the other depth.
    void Sample8(int32_t x, int32_t y, uint8_t* out, int32_t level) const;
    void Sample16(int32_t x, int32_t y, uint16_t* out, int32_t level) const;
    // The averaged alpha of the same block; 0 when transparentOutside and
    // outside; 255 (GetAlpha8) or 65535 (GetAlpha16) when the raster has no
    // alpha channel, no pixels or the other depth.
    uint8_t GetAlpha8(int32_t x, int32_t y, int32_t level) const;
    uint16_t GetAlpha16(int32_t x, int32_t y, int32_t level) const;
    // Channel 0 of pixel (x, y) becomes v when the raster has alpha, has
    // pixels, is of that depth and (x, y) lies inside; otherwise nothing.
    void SetAlpha8(int32_t x, int32_t y, uint8_t v);
    void SetAlpha16(int32_t x, int32_t y, uint16_t v);

    // gridOn = on.  When on: grid period 2^(n + 1) pixels (n is taken
    // into 0 ... 30), gridMask = period - 1, and gridColour = full alpha
    // followed by colour[0 ... channels - 2], read as bytes on an 8-bit
    // raster and as uint16_t values on a 16-bit raster.  When off, mask,
    // colour and the colour argument (which may be null) are not touched.
    void SetGrid(bool on, int32_t n, const void* colour);

    // (min(x, width - level - 1), min(y, height - level - 1)), each then
    // raised to 0 if negative.
    void ClampToLevel(int32_t x, int32_t y, int32_t level, int32_t& cx, int32_t& cy) const;
    // (min(x, maxX), min(y, maxY)), each then raised to 0 if negative.
    void ClampToPixels(int32_t x, int32_t y, int32_t& cx, int32_t& cy) const;

    // True when there is at least one pixel to read: data is set and
    // width, height and channels are all positive.  Every accessor treats
    // a raster without pixels as described above.
    bool HasPixels() const
    {
        return pixels.data != nullptr && width > 0 && height > 0 && channels > 0;
    }

    TRect bounds;           // the raster's rectangle in the caller's coordinates
    TPixelBuffer pixels;    // the pixel store
    bool hasAlpha = false;  // channels > 3 at construction
    int32_t levels = 2;     // detail levels the samplers serve (0 and 1)
    int32_t channels = 4;   // channel count of sampling and SetGrid
    int32_t width = 0;      // pixel size
    int32_t height = 0;
    bool deep = false;                      // 16-bit channels
    bool transparentOutside = false;        // samples outside the pixels get alpha 0
    bool gridOn = false;                    // the samplers draw the grid overlay
    int32_t gridMask = 0;                   // grid period minus one
    uint16_t gridColour[4] = {0, 0, 0, 0};  // overlay colour, 8- or 16-bit values
    int32_t maxX = -1;                      // width - 1
    int32_t maxY = -1;                      // height - 1

private:
    const uint8_t* PixelAt(int32_t x, int32_t y) const;
    bool OnGrid(int32_t x, int32_t y) const;
};

}  // namespace Deform

#endif  // DEFORM_RASTER_RASTER_H
