/*
 * Dispatches on a format the caller has already determined and returns the chosen check's verdict
 * and message unchanged; the file is not opened in this function itself.
 */
#include "host/image/image_header_check.h"

#include "host/image/exr_header_check.h"
#include "host/image/jpeg_header_check.h"
#include "host/image/netpbm_file.h"
#include "host/image/png_header_check.h"
#include "host/image/tiff_header_check.h"

namespace quellor::host {

bool CheckImageHeaders(const std::string& path, ImageFormat format, uint64_t maxPixels,
                       std::string* error)
{
    switch (format) {
        case ImageFormat::kOpenExr:
            return CheckExrHeaders(path, maxPixels, error);
        case ImageFormat::kTiff:
            return CheckTiffHeader(path, maxPixels, error);
        case ImageFormat::kPng:
            return CheckPngHeader(path, maxPixels, error);
        case ImageFormat::kJpeg:
            return CheckJpegHeader(path, maxPixels, error);
        case ImageFormat::kNetpbm:
            return CheckPlainNetpbmHeader(path, maxPixels, error);
        // Formats without a case above get true with `error` left untouched, so callers should
        // read the message only after false.
        default:
            return true;
    }
}

}  // namespace quellor::host
