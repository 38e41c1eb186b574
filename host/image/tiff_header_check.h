// A structural check of a TIFF file's first image directory, run before
// the image library sees the file.
//
// The library sizes its buffers from what the directory declares (a tile
// of 16 x 2^28 pixels, a strip as tall as the image) and reads missing
// strips as zeros.  This check reads the directory in our own code and
// refuses, before anything large is allocated, a file whose declarations
// exceed the user's pixel limit or do not fit in the file.
#ifndef QUELLOR_HOST_IMAGE_TIFF_HEADER_CHECK_H
#define QUELLOR_HOST_IMAGE_TIFF_HEADER_CHECK_H

#include <cstdint>
#include <string>

namespace quellor::host {

// Checks the first image of the TIFF or BigTIFF file at `path` and returns
// true when it is sound as far as this check reads it.  Otherwise false
// with a one-line message, when:
// - the header or the directory is cut short, or a tag's data lies past
//   the end of the file;
// - the image size is missing or fails CheckLayerSize(maxPixels), a tile
//   holds more than `maxPixels` pixels, there are more than 64 samples per
//   pixel or a sample of 0 or more than 64 bits, or the image is a volume;
// - the strip or tile offsets are missing or fewer than the image needs,
//   a strip or tile is empty or ends past the end of the file, or holds
//   fewer bytes than its pixels need: exactly for uncompressed data, and
//   with the largest ratio the method can reach for PackBits, LZW and
//   Deflate.  Other compression methods are bounded by the file's end only.
bool CheckTiffHeader(const std::string& path, uint64_t maxPixels, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_TIFF_HEADER_CHECK_H
