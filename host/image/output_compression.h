// The compression an output file is asked to use (--compression), in the
// convention of the image tools: a method name, with a level or quality
// after a colon ("zip:3", "jpeg:90").
//
//   none               no compression (PNG, TIFF, OpenEXR; PAM and PNM
//                      are never compressed, so none is all they take)
//   zip, zip:N         Deflate, N 1 (fastest) to 9 (smallest) (PNG, TIFF,
//                      OpenEXR)
//   lzw, packbits      TIFF's other methods (rle is another name for packbits)
//   rle, zips, piz, pxr24, b44, b44a, dwaa, dwab
//                      OpenEXR's methods (rle is OpenEXR's own there)
//   jpeg, jpeg:Q       JPEG at quality Q, 1 to 100 (JPEG files)
#ifndef QUELLOR_HOST_IMAGE_OUTPUT_COMPRESSION_H
#define QUELLOR_HOST_IMAGE_OUTPUT_COMPRESSION_H

#include <string>

namespace quellor::host {

struct OutputCompression {
    std::string method;  // "" when none was asked for: the format's default
    int level = 0;       // the N or Q after the colon, 0 when none was given

    bool Asked() const { return !method.empty(); }
    // As the option spells it: "zip:3", "lzw".
    std::string Text() const;
};

// The forms of `--compression`, for messages and help texts.
extern const char kCompressionForms[];

// Reads `text` into `compression`; false with a message naming the valid
// forms for anything else (an unknown name, a level out of range, a level
// on a method that takes none).
bool ParseCompression(const std::string& text, OutputCompression* compression, std::string* error);

// Whether an image file named `path` can be written with `compression`
// (one not asked for always fits); false with a message naming what that
// format takes.
bool CompressionFits(const std::string& path, const OutputCompression& compression,
                     std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_OUTPUT_COMPRESSION_H
