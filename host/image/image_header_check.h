// The structural checks run on an image file's headers before the image
// library opens it.
#ifndef QUELLOR_HOST_IMAGE_IMAGE_HEADER_CHECK_H
#define QUELLOR_HOST_IMAGE_IMAGE_HEADER_CHECK_H

#include <cstdint>
#include <string>

#include "host/image/image_format.h"

namespace quellor::host {

// Runs the check of `format` on the file at `path`: CheckExrHeaders for
// OpenEXR, CheckTiffHeader for TIFF, CheckPngHeader for PNG,
// CheckJpegHeader for JPEG, CheckPlainNetpbmHeader for PNM; PAM is checked
// by its own reader.  False with a one-line message for a file whose
// headers declare more than `maxPixels` or more than the file holds.
bool CheckImageHeaders(const std::string& path, ImageFormat format, uint64_t maxPixels,
                       std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_IMAGE_HEADER_CHECK_H
