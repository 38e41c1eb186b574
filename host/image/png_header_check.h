// A structural check of a PNG file, run before the image library sees it.
//
// The layer is allocated from the size the header states, before the
// library finds that the compressed data cannot hold that many pixels.
// This check reads the chunk lengths in our own code (not their contents
// beyond the header) and refuses a file whose pixel data is too short for
// its size even at Deflate's largest ratio.
#ifndef QUELLOR_HOST_IMAGE_PNG_HEADER_CHECK_H
#define QUELLOR_HOST_IMAGE_PNG_HEADER_CHECK_H

#include <cstdint>
#include <string>

namespace quellor::host {

// True when the PNG file at `path` is sound as far as this check reads it.
// Otherwise false with a one-line message, when the header chunk is
// missing or cut, its size fails CheckLayerSize(maxPixels), a chunk (with
// its CRC) runs past the end of the file, or the image data chunks hold
// fewer bytes than 1/1032 of the image's uncompressed samples.  When
// `images` is not null it is set to 1, or to 2 for an animated PNG of more
// than one image (its animation chunk counts two frames or more, or one
// frame besides the still image).
bool CheckPngHeader(const std::string& path, uint64_t maxPixels, std::string* error,
                    int* images = nullptr);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_PNG_HEADER_CHECK_H
