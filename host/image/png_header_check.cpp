#include "host/image/png_header_check.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/image/layer_image.h"

namespace quellor::host {

namespace {

// Deflate turns one byte into at most 1032.
constexpr uint64_t kLargestDeflateRatio = 1032;

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

uint32_t BigEndian32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int Channels(int colourType)
{
    switch (colourType) {
        case 0:  // gray
        case 3:  // palette
            return 1;
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

bool CheckPngHeader(const std::string& path, uint64_t maxPixels, std::string* error, int* images)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, std::strerror(errno));
    in.seekg(0, std::ios::end);
    const auto size = static_cast<uint64_t>(in.tellg());
    in.seekg(8);  // the signature, checked by the caller
    unsigned char head[8];
    unsigned char ihdr[13];
    if (!in.read(reinterpret_cast<char*>(head), 8) || BigEndian32(head) != 13 ||
        std::memcmp(head + 4, "IHDR", 4) != 0 || !in.read(reinterpret_cast<char*>(ihdr), 13))
        return Fail(error, "damaged PNG file (no header chunk)");
    const uint32_t width = BigEndian32(ihdr);
    const uint32_t height = BigEndian32(ihdr + 4);
    const int bits = ihdr[8];
    const int channels = Channels(ihdr[9]);
    if (width == 0 || height == 0 || channels == 0 || bits < 1 || bits > 16)
        return Fail(error, "damaged PNG file (bad header chunk)");
    if (!CheckLayerSize(width, height, maxPixels, error)) return false;

    // The chunks after the header: only their lengths and types are read.
    uint64_t at = 8 + 8 + 13 + 4;
    uint64_t data = 0;
    // An animation (APNG): its frame count, and whether the still image
    // (the IDAT chunks) is its first frame, which a frame control chunk
    // before the image data says.
    uint32_t frames = 0;
    bool stillIsFrame = false;
    while (at + 8 <= size) {
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(head), 8)) break;
        const uint64_t length = BigEndian32(head);
        // The data and the CRC after it.
        if (length + 4 > size - at - 8)
            return Fail(error, "truncated file (a PNG chunk runs past the end of the file)");
        if (std::memcmp(head + 4, "acTL", 4) == 0 && length >= 4) {
            unsigned char count[4];
            if (in.read(reinterpret_cast<char*>(count), 4)) frames = BigEndian32(count);
        }
        if (std::memcmp(head + 4, "fcTL", 4) == 0 && data == 0) stillIsFrame = true;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) data += length;
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
        at += 8 + length + 4;
    }
    // The samples alone, interlaced or not (the filter bytes only add).
    const unsigned __int128 raw =
        (static_cast<unsigned __int128>(width) * height * channels * bits + 7) / 8;
    if (static_cast<unsigned __int128>(data) * kLargestDeflateRatio < raw)
        return Fail(error, "truncated file (" + std::to_string(data) +
                               " bytes of PNG image data, too few for " + std::to_string(width) +
                               " x " + std::to_string(height) + " pixels)");
    if (images != nullptr) *images = frames > 1 || (frames == 1 && !stillIsFrame) ? 2 : 1;
    return true;
}

}  // namespace quellor::host
