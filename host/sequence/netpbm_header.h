// The header of one binary netpbm image (P5, P6, P7) in a stream of them.
#ifndef QUELLOR_HOST_SEQUENCE_NETPBM_HEADER_H
#define QUELLOR_HOST_SEQUENCE_NETPBM_HEADER_H

#include <cstdint>
#include <functional>
#include <string>

namespace quellor::host {

struct NetpbmHeader {
    char kind = 0;  // '5', '6' or '7'
    int64_t width = 0;
    int64_t height = 0;
    int channels = 0;  // 1 to 4
    uint32_t maxval = 0;
    std::string text;  // the header's bytes as they came

    // The bytes of the samples after the header.
    uint64_t PayloadBytes() const
    {
        return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
               static_cast<uint64_t>(channels) * (maxval > 255 ? 2u : 1u);
    }
};

// Reads a header byte by byte from `next` (which returns -1 at the end of
// the data).  kEnd when the data ends before its first byte; kFailed with
// a message for anything but a well-formed P5, P6 or P7 header.  Sizes are
// checked against `maxPixels`.
enum class HeaderResult { kHeader, kEnd, kFailed };
HeaderResult ReadNetpbmHeader(const std::function<int()>& next, uint64_t maxPixels,
                              NetpbmHeader* header, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_NETPBM_HEADER_H
