// A structural check of a JPEG file, run before the image library sees it.
//
// The JPEG decoder fills what a cut file lacks with gray and calls that a
// warning, so a file ending inside its image would load as a success.
// This check walks the markers in our own code: the frame's size must pass
// the pixel limit, and the compressed data must reach the end marker.
#ifndef QUELLOR_HOST_IMAGE_JPEG_HEADER_CHECK_H
#define QUELLOR_HOST_IMAGE_JPEG_HEADER_CHECK_H

#include <cstdint>
#include <string>

namespace quellor::host {

// True when the JPEG file at `path` is sound as far as this check reads
// it.  Otherwise false with a one-line message, when a marker segment runs
// past the end of the file, there is no frame header or scan before the
// end, the frame's size fails CheckLayerSize(maxPixels), or no end-of-image
// marker follows the first scan (the file was cut).  Bytes after the end
// marker are allowed.
bool CheckJpegHeader(const std::string& path, uint64_t maxPixels, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_JPEG_HEADER_CHECK_H
