#include "deform/raster/pixel_buffer.h"

#include <cstddef>
#include <new>

namespace {

// Bytes of one row and of the whole block, or false when the row would
// not fit the int32 rowBytes field.
bool BlockSize(int32_t width, int32_t height, int32_t channels, int32_t elementSize,
               int32_t& rowBytes, size_t& total)
{
    const int64_t row = int64_t(elementSize) * width * channels;
    if (row > INT32_MAX) return false;
    rowBytes = int32_t(row);
    total = size_t(row) * size_t(height);
    return true;
}

}  // namespace

TPixelBuffer::TPixelBuffer(int32_t w, int32_t h, int32_t c, bool d)
    : width(w), height(h), channels(c), deep(d)
{
    Reallocate(w, h, c);
}

TPixelBuffer::~TPixelBuffer() { Release(); }

void TPixelBuffer::Release()
{
    if (owned) delete[] data;
    data = nullptr;
    owned = false;
}

void TPixelBuffer::Attach(int32_t w, int32_t h, int32_t c, int32_t rb, void* d, bool dp)
{
    Release();
    data = static_cast<uint8_t*>(d);
    width = w;
    height = h;
    channels = c;
    rowBytes = rb;
    deep = dp;
}

void TPixelBuffer::Reallocate(int32_t w, int32_t h, int32_t c)
{
    // Free first, so that at most one block is alive at a time; if the new
    // one cannot be had the buffer is left without pixels, never with a
    // dangling pointer.
    Release();
    int32_t rb = 0;
    size_t total = 0;
    if (w > 0 && h > 0 && c > 0) {
        if (!BlockSize(w, h, c, ElementSize(), rb, total)) throw std::bad_alloc();
        data = new uint8_t[total];
        owned = true;
    }
    width = w;
    height = h;
    channels = c;
    rowBytes = rb;
}
