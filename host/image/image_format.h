// The image formats the commands read and write, and the input files they
// accept.
//
// Only these formats are handled, whatever else the image library knows:
// PNG, TIFF, JPEG, OpenEXR, PNM (P1 to P6) and PAM.  A file's format is
// told from its first bytes, never from its name alone, and the image
// library is then asked for that format's reader only; an output's format
// is given by its extension.
#ifndef QUELLOR_HOST_IMAGE_IMAGE_FORMAT_H
#define QUELLOR_HOST_IMAGE_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quellor::host {

enum class ImageFormat {
    kUnknown,
    kPng,
    kTiff,  // classic and BigTIFF
    kJpeg,
    kOpenExr,
    kNetpbm,  // P1 to P6
    kPam,     // P7
};

// The formats for messages and help texts: "PNG, TIFF, JPEG, OpenEXR,
// PNM, PAM".
extern const char kImageFormatList[];

// The format whose signature `bytes` (the first `size` bytes of a file)
// start with, or kUnknown.
ImageFormat FormatFromContent(const uint8_t* bytes, size_t size);

// The format an output name asks for, by its extension (case ignored):
// .png, .tif/.tiff, .jpg/.jpeg, .exr, .pnm/.pgm/.ppm, .pam; else kUnknown.
ImageFormat FormatFromExtension(const std::string& path);

// The extension of the file name in `path`, with its dot, in lower case
// ("" when there is none).
std::string LowerExtension(const std::string& path);

// The image library's name of the format's reader and writer ("png",
// "tiff", "jpeg", "openexr", "pnm"); empty for kPam and kUnknown, which
// the library never handles.
const char* LibraryFormatName(ImageFormat format);

// True when `path` names something a command may read: it exists and is a
// regular file (after following symbolic links).  Devices, FIFOs, sockets
// and folders are refused before anything reads them, since a read from
// them may never end or never stop growing.  False with a message.
bool CheckInputFile(const std::string& path, std::string* error);

// Checks that `path` is a regular file and reads its first bytes to find
// its format.  False with a message for anything CheckInputFile refuses,
// an unreadable file, or a format outside the list.
bool SniffImageFile(const std::string& path, ImageFormat* format, std::string* error);

// True when `path` is a name a command may write an image to: its
// extension names a format of the list and it is not a folder.  False with
// a message otherwise.
bool CheckOutputName(const std::string& path, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_IMAGE_FORMAT_H
