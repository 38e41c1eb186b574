// Netpbm files the host handles itself: binary gray, colour and arbitrary
// maps ("P5", "P6", "P7" with 1 to 4 channels), read and written.  Samples
// are 8 or 16 bits, 16-bit ones big-endian.  (The image library reads
// 65535 in a 16-bit map as 65534 and its writer can read past the caller's
// buffer for 16-bit samples.)
#ifndef QUELLOR_HOST_LIB_NETPBM_FILE_H
#define QUELLOR_HOST_LIB_NETPBM_FILE_H

#include <cstdint>
#include <string>

#include "host/lib/raw_pixels.h"

namespace quellor::host {

// True when `path` starts with the signature of a binary netpbm file that
// ReadNetpbmFile reads (P5, P6 or P7).
bool IsHostNetpbmFile(const std::string& path);

// Reads a binary gray map (P5), colour map (P6) or arbitrary map (P7).  The
// header (P7: WIDTH, HEIGHT, DEPTH 1 .. 4, MAXVAL 1 .. 65535, optional
// TUPLTYPE, comments) is checked, and the size against `maxPixels` and the
// file's length, before the pixels are allocated.  Samples are scaled to
// the full 8-bit (MAXVAL below 256) or 16-bit range by rounding to nearest
// when MAXVAL is not 255 or 65535; a sample above MAXVAL is an error.  P7
// depths 2 and 4 have alpha as their last channel.
bool ReadNetpbmFile(const std::string& path, uint64_t maxPixels, RawPixels* raw,
                    std::string* error);

// Writes `raw` (kUInt8 or kUInt16) as P7 with MAXVAL 255 or 65535 and the
// tuple type of its channel count.
bool WritePamFile(const std::string& path, const RawPixels& raw, std::string* error);

// Writes `raw` (kUInt8 or kUInt16, 1 or 3 channels) as P5 (gray) or P6
// (colour) with MAXVAL 255 or 65535.
bool WritePnmFile(const std::string& path, const RawPixels& raw, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_LIB_NETPBM_FILE_H
