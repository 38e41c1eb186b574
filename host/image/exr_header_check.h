// A structural check of OpenEXR headers, run before the image library sees
// the file.
//
// The library allocates the size an attribute declares before it learns
// that the file holds nothing of the kind, so a few hundred damaged bytes
// could claim gigabytes.  This check walks the headers in our own code,
// reading only names, type names and sizes (values are skipped), and
// refuses a file whose declarations do not fit in it.
#ifndef QUELLOR_HOST_IMAGE_EXR_HEADER_CHECK_H
#define QUELLOR_HOST_IMAGE_EXR_HEADER_CHECK_H

#include <cstdint>
#include <string>

namespace quellor::host {

// The four bytes every OpenEXR file starts with.
constexpr uint8_t kExrMagic[4] = {0x76, 0x2f, 0x31, 0x01};

// True when the file at `path` starts with kExrMagic.  False for any other
// file, a shorter one, or one that cannot be opened.
bool HasExrMagic(const std::string& path);

// Checks the headers of the OpenEXR file at `path` (which must start with
// kExrMagic) and returns true when they are sound as far as this check
// reads them.  Otherwise false with a one-line message, when:
// - the file ends inside the version word or a header, or before the
//   empty name that ends a header (and, in a multi-part file, before the
//   empty header that ends the list of headers);
// - a name or type name runs past 255 bytes without its terminating NUL;
// - an attribute's size is negative or larger than the bytes left.
// The values themselves (the data window, channel list, preview and the
// rest), the version number and the pixel data are left to the image
// library, which checks them without large allocations.
bool CheckExrHeaders(const std::string& path, std::string* error);

// The same walk, and then, from the values of the size attributes (the data
// window, compression, tiles and chunk count; the other values are still
// skipped), also false with a message when the first part's data window is
// empty or fails CheckLayerSize(maxPixels), or when the parts' offset
// tables (8 bytes a chunk, following the headers) need more bytes than are
// left in the file: the library allocates both while opening it.
bool CheckExrHeaders(const std::string& path, uint64_t maxPixels, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_EXR_HEADER_CHECK_H
