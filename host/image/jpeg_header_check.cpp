#include "host/image/jpeg_header_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/image/layer_image.h"

namespace quellor::host {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

bool IsFrameMarker(int marker)
{
    // SOF0 to SOF15, except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

constexpr int kStartOfScan = 0xDA;
constexpr int kEndOfImage = 0xD9;

}  // namespace

bool CheckJpegHeader(const std::string& path, uint64_t maxPixels, std::string* error)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return Fail(error, std::strerror(errno));
    std::FILE* f = file.get();
    if (std::fgetc(f) != 0xFF || std::fgetc(f) != 0xD8) return Fail(error, "not a JPEG file");
    bool frame = false;
    // Marker segments up to the first scan.
    for (;;) {
        int c = std::fgetc(f);
        while (c == 0xFF) c = std::fgetc(f);  // fill bytes
        if (c == EOF) return Fail(error, "truncated file (JPEG data cut before its first scan)");
        const int marker = c;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == kEndOfImage)
            return Fail(error, "damaged JPEG file (no image before its end)");
        const int hi = std::fgetc(f);
        const int lo = std::fgetc(f);
        if (hi == EOF || lo == EOF) return Fail(error, "truncated file (JPEG marker cut)");
        const long length = (hi << 8 | lo) - 2;
        if (length < 0) return Fail(error, "damaged JPEG file (bad marker length)");
        if (IsFrameMarker(marker)) {
            unsigned char sof[5];
            if (length < 5 || std::fread(sof, 1, 5, f) != 5)
                return Fail(error, "truncated file (JPEG frame header cut)");
            const int height = sof[1] << 8 | sof[2];
            const int width = sof[3] << 8 | sof[4];
            // A height of 0 is stated later in the file (a DNL marker), which
            // the image library does not read.
            if (width == 0 || height == 0)
                return Fail(error, "damaged JPEG file (frame of " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels)");
            if (!CheckLayerSize(width, height, maxPixels, error)) return false;
            frame = true;
            if (std::fseek(f, length - 5, SEEK_CUR) != 0)
                return Fail(error, "truncated file (JPEG frame header cut)");
            continue;
        }
        if (marker == kStartOfScan) {
            if (!frame) return Fail(error, "damaged JPEG file (a scan before the frame header)");
            break;
        }
        if (std::fseek(f, length, SEEK_CUR) != 0)
            return Fail(error, "truncated file (JPEG marker segment cut)");
    }
    // Inside the compressed data a 0xFF byte is always followed by 0 or by
    // a marker: the end marker is found where it stands.
    int previous = 0;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        if (previous == 0xFF && c == kEndOfImage) return true;
        previous = c;
    }
    return Fail(error, "truncated file (JPEG data ends before its end marker)");
}

}  // namespace quellor::host
