// Netpbm files the host handles itself: binary gray, colour and arbitrary
// maps ("P5", "P6", "P7" with 1 to 4 channels), read and written a band of
// rows at a time.  Samples are 8 or 16 bits, 16-bit ones big-endian.  (The
// image library reads 65535 in a 16-bit map as 65534 and its writer can
// read past the caller's buffer for 16-bit samples.)
#ifndef QUELLOR_HOST_IMAGE_NETPBM_FILE_H
#define QUELLOR_HOST_IMAGE_NETPBM_FILE_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/image/raw_pixels.h"

namespace quellor::host {

// True when `path` starts with the signature of a binary netpbm file that
// NetpbmReader reads (P5, P6 or P7).
bool IsHostNetpbmFile(const std::string& path);

// Checks the header of a plain (P1, P2, P3) or bitmap (P4) netpbm file,
// which the image library reads, before it allocates anything: width and
// height (CheckLayerSize against `maxPixels`), MAXVAL 1 .. 65535 for P2 and
// P3, and a file long enough for the pixels it declares (a plain sample
// takes at least one digit and a separator, a plain bit one byte, a bitmap
// row whole bytes).  True for the binary maps NetpbmReader reads, which it
// checks itself.  False with a message otherwise.
bool CheckPlainNetpbmHeader(const std::string& path, uint64_t maxPixels, std::string* error);

// Reads a binary gray map (P5), colour map (P6) or arbitrary map (P7).
class NetpbmReader {
public:
    // Opens `path` and checks its header (P7: WIDTH, HEIGHT, DEPTH 1 .. 4,
    // MAXVAL 1 .. 65535, optional TUPLTYPE, comments), the size against
    // `maxPixels` and the file's length against the size, all before any
    // pixel memory is spent.  Null with a message otherwise.  Samples come
    // as kUInt8 for MAXVAL below 256 and kUInt16 above; P7 depths 2 and 4
    // have alpha as their last channel.
    static std::unique_ptr<NetpbmReader> Open(const std::string& path, uint64_t maxPixels,
                                              std::string* error);

    const RawFormat& Format() const { return format_; }

    // Reads the next `count` rows (at least 1, not past the last row) into
    // `rows`, whose format is set to Format().  Samples are scaled to the
    // full 8-bit or 16-bit range by rounding to nearest when MAXVAL is not
    // 255 or 65535; a sample above MAXVAL is an error.  False with a message
    // for such a sample or a file that ends early.
    bool ReadRows(int32_t count, RawRows* rows, std::string* error);

private:
    NetpbmReader() = default;

    std::ifstream in_;
    RawFormat format_;
    uint32_t maxval_ = 0;
    std::vector<uint8_t> bytes_;  // one band of the file's bytes
};

// Writes a P7 arbitrary map with MAXVAL 255 or 65535 and the tuple type of
// its channel count, or a P5 gray (1 channel) or P6 colour (3 channels)
// map, from bands of rows given in order.
class NetpbmWriter {
public:
    // Creates `path` for an image of `format` (kUInt8 or kUInt16; PAM 1 to
    // 4 channels, PNM 1 or 3) and writes the header.  Null with a message
    // for another format or a file that cannot be created.
    static std::unique_ptr<NetpbmWriter> Create(const std::string& path, bool pam,
                                                const RawFormat& format, std::string* error);

    // Appends `rows` (of the format given to Create).
    bool WriteRows(const RawRows& rows, std::string* error);

    // Flushes and closes the file; false with a message when anything
    // written since Create did not reach it.
    bool Close(std::string* error);

private:
    NetpbmWriter() = default;

    std::ofstream out_;
    RawFormat format_;
    std::vector<char> bytes_;  // one band of big-endian 16-bit samples
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_NETPBM_FILE_H
