// Reading one named section out of an ELF file without loading it.
#ifndef QUELLOR_HOST_MODULE_ELF_SECTION_READER_H
#define QUELLOR_HOST_MODULE_ELF_SECTION_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace quellor::host {

// Largest section ReadElfSection accepts; descriptive data is a few hundred
// bytes, and a larger size is taken as a damaged file.
constexpr uint64_t kMaxElfSectionSize = 64u << 20;

// Reads the bytes of the section called `name` from the 64-bit little-endian
// ELF file `path` into `bytes`.  Every offset, size and count of the file is
// checked against the file's size before it is used, so a truncated or
// damaged file gives an error, never a read outside the file.  Returns false
// with one line in `error` when the file cannot be read, is not an ELF file,
// is of another class or byte order, is truncated or inconsistent, lacks the
// section, or the section holds no file data.
bool ReadElfSection(const std::string& path, const std::string& name, std::vector<uint8_t>* bytes,
                    std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_ELF_SECTION_READER_H
