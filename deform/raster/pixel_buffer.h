// TPixelBuffer: the block of pixel memory held inside every raster.
//
// Describes rows of interleaved 8- or 16-bit elements, either attached
// caller memory (never freed here) or memory allocated and owned by the
// buffer (freed by the destructor and by Reallocate).  Not copyable: a
// buffer that owns its memory is its only owner.
#ifndef DEFORM_RASTER_PIXEL_BUFFER_H
#define DEFORM_RASTER_PIXEL_BUFFER_H

#include <cstdint>

struct TPixelBuffer {
    uint8_t* data = nullptr;  // first byte of row 0; null when there are no pixels
    int32_t width = 0;        // pixels per row
    int32_t height = 0;       // rows
    int32_t channels = 4;     // elements per pixel
    int32_t rowBytes = 0;     // byte distance from one row to the next
    bool owned = false;       // data is freed by this buffer
    bool deep = false;        // 16-bit elements, otherwise 8-bit

    // No pixels: data null, 4 channels, 8-bit.
    TPixelBuffer() = default;
    // Allocates element size * width * height * channels bytes (not
    // initialised), rowBytes = element size * width * channels, owned.
    // A width or height of 0 or less allocates nothing and leaves data
    // null.  Throws std::bad_alloc when the memory cannot be had (also
    // when a row would not fit in int32 bytes).
    TPixelBuffer(int32_t width, int32_t height, int32_t channels, bool deep);
    TPixelBuffer(const TPixelBuffer&) = delete;
    TPixelBuffer& operator=(const TPixelBuffer&) = delete;
    // Frees data if owned.
    ~TPixelBuffer();

    // Describes caller memory that must outlive the buffer: owned false.
    // rowBytes may be any value, negative included.  Frees previously
    // owned memory.
    void Attach(int32_t width, int32_t height, int32_t channels, int32_t rowBytes, void* data,
                bool deep);
    // Keeps deep, frees previously owned memory, then allocates as the
    // allocating constructor does.  If the allocation throws, the buffer is
    // left without pixels (data null, owned false) and its sizes unchanged.
    void Reallocate(int32_t width, int32_t height, int32_t channels);

    // 2 when deep, else 1.
    int32_t ElementSize() const { return deep ? 2 : 1; }

private:
    void Release();
};

#endif  // DEFORM_RASTER_PIXEL_BUFFER_H
