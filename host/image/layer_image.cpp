#include "host/image/layer_image.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>
#include <new>

namespace quellor::host {

namespace {

// Layers of this many bytes and more are mapped from the system on their
// own: their pages are zero without being written and come as huge pages
// where the system offers them, so that the first write of a frame's rows
// (a file's samples read into it, a warp's bands painted on several
// threads) costs a few faults instead of one a page.  Smaller layers, and
// every layer under a memory checker (which watches the heap's blocks for
// overruns), come zeroed from the heap.
constexpr size_t kMappedBytes = size_t{1} << 21;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMapLarge = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kMapLarge = false;
#else
constexpr bool kMapLarge = true;
#endif
#else
constexpr bool kMapLarge = true;
#endif

bool Mapped(size_t bytes) { return kMapLarge && bytes >= kMappedBytes; }

uint16_t* AllocatePixels(size_t bytes)
{
    if (Mapped(bytes)) {
        void* pixels =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pixels == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
        madvise(pixels, bytes, MADV_HUGEPAGE);  // a hint; refused is fine
#endif
        return static_cast<uint16_t*>(pixels);
    }
    return static_cast<uint16_t*>(std::calloc(bytes, 1));
}

}  // namespace

void LayerImage::Release::operator()(uint16_t* pixels) const
{
    if (Mapped(bytes))
        munmap(pixels, bytes);
    else
        std::free(pixels);
}

bool CheckLayerSize(int64_t width, int64_t height, uint64_t maxPixels, std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error != nullptr) *error = message;
        return false;
    };
    if (width < 1 || height < 1)
        return fail("empty image (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    // Row bytes of a 16-bit layer: 8 per pixel, within int32.
    if (width > std::numeric_limits<int32_t>::max() / 8 ||
        height > std::numeric_limits<int32_t>::max())
        return fail("image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                    ")");
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (pixels > maxPixels)
        return fail("image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                    " is more than " + std::to_string(maxPixels) + " pixels)");
    if (pixels > std::numeric_limits<size_t>::max() / 8)
        return fail("image too large for this machine");
    return true;
}

std::unique_ptr<LayerImage> LayerImage::Create(int32_t width, int32_t height, bool deep,
                                               uint64_t maxPixels, std::string* error)
{
    if (!CheckLayerSize(width, height, maxPixels, error)) return nullptr;
    std::unique_ptr<LayerImage> layer(new (std::nothrow) LayerImage);
    if (!layer) {
        if (error != nullptr) *error = "out of memory";
        return nullptr;
    }
    layer->width_ = width;
    layer->height_ = height;
    layer->deep_ = deep;
    layer->rowBytes_ = width * 4 * (deep ? 2 : 1);
    const size_t bytes = static_cast<size_t>(layer->rowBytes_) * static_cast<size_t>(height);
    layer->storage_ = std::unique_ptr<uint16_t, Release>(AllocatePixels(bytes), Release{bytes});
    if (!layer->storage_) {
        if (error != nullptr)
            *error = "out of memory for a " + std::to_string(width) + " x " +
                     std::to_string(height) + " layer";
        return nullptr;
    }
    return layer;
}

uint16_t LayerImage::Get(int32_t x, int32_t y, int c) const
{
    const size_t i = static_cast<size_t>(x) * 4 + static_cast<size_t>(c);
    return deep_ ? Row16(y)[i] : Row8(y)[i];
}

void LayerImage::Set(int32_t x, int32_t y, int c, uint16_t value)
{
    const size_t i = static_cast<size_t>(x) * 4 + static_cast<size_t>(c);
    if (deep_)
        Row16(y)[i] = value;
    else
        Row8(y)[i] = static_cast<uint8_t>(value);
}

LayerRecord LayerImage::Record()
{
    LayerRecord record{};
    record.flags = deep_ ? static_cast<uint32_t>(kLayer16Bit) : 0u;
    record.pixels = storage_.get();
    record.rowBytes = rowBytes_;
    record.width = width_;
    record.height = height_;
    return record;
}

bool LayerImage::AlphaIsFull() const
{
    const uint16_t full = deep_ ? static_cast<uint16_t>(32768) : static_cast<uint16_t>(255);
    for (int32_t y = 0; y < height_; ++y)
        for (int32_t x = 0; x < width_; ++x)
            if (Get(x, y, 0) != full) return false;
    return true;
}

std::unique_ptr<LayerImage> LayerImage::Reoriented(int orientation, std::string* error) const
{
    // Each tag as a transposition, then mirrors of the stored columns and
    // rows: the stored pixel shown at (x, y).
    struct Turn {
        bool transpose, mirrorX, mirrorY;
    };
    static const Turn kTurns[9] = {
        {false, false, false}, {false, false, false}, {false, true, false},
        {false, true, true},   {false, false, true},  {true, false, false},
        {true, false, true},   {true, true, true},    {true, true, false}};
    const Turn turn = kTurns[orientation >= 1 && orientation <= 8 ? orientation : 1];
    const int32_t w = turn.transpose ? height_ : width_;
    const int32_t h = turn.transpose ? width_ : height_;
    auto layer = Create(w, h, deep_, std::numeric_limits<uint64_t>::max(), error);
    if (!layer) return nullptr;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t u = turn.transpose ? y : x;
            const int32_t v = turn.transpose ? x : y;
            const int32_t sx = turn.mirrorX ? width_ - 1 - u : u;
            const int32_t sy = turn.mirrorY ? height_ - 1 - v : v;
            for (int c = 0; c < 4; ++c) layer->Set(x, y, c, Get(sx, sy, c));
        }
    return layer;
}

}  // namespace quellor::host
