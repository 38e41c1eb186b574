/*
 * Copies one named section out of a 64-bit little-endian ELF file. ReadElfSection goes through the
 * file header, the section header table and the section name table, and then walks the headers
 * until a name matches. Offsets and sizes taken from the file are compared with its real size
 * through BoundedFile::Contains before BoundedFile::Read uses them, because Read does not check
 * for itself. The order of the steps matters, since each one supplies the numbers for the next.
 */
#include "host/module/elf_section_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quellor::host {

namespace {

// ELF64 header and section-header layout (System V gABI).
constexpr size_t kIdentSize = 16;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kDataLittleEndian = 1;
constexpr size_t kHeaderSize = 64;
constexpr size_t kOffsetShoff = 40;
constexpr size_t kOffsetShentsize = 58;
constexpr size_t kOffsetShnum = 60;
constexpr size_t kOffsetShstrndx = 62;
constexpr size_t kSectionHeaderSize = 64;
constexpr size_t kOffsetName = 0;
constexpr size_t kOffsetType = 4;
constexpr size_t kOffsetOffset = 24;
constexpr size_t kOffsetSize = 32;
constexpr size_t kOffsetLink = 40;
// A section of this type takes up no room in the file, so its offset and size must not be used for
// reading.
constexpr uint32_t kTypeNoBits = 8;
constexpr uint16_t kIndexExtended = 0xFFFF;  // SHN_XINDEX
// Upper bound on section headers; real files have a few dozen.
constexpr uint64_t kMaxSections = 1u << 16;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The casts come before the shifts because a byte promoted to int and shifted by 24 could reach
// the sign bit. Building from single bytes also makes the result independent of the host's byte
// order and of alignment.
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p)
{
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Random access to a file whose size is known: every read is checked to lie
// inside the file, without overflow.
class BoundedFile {
public:
    bool Open(const std::string& path, std::string* error)
    {
        file_.reset(std::fopen(path.c_str(), "rb"));
        if (!file_) {
            *error = std::strerror(errno);
            return false;
        }
        if (std::fseek(file_.get(), 0, SEEK_END) != 0) {
            *error = "cannot seek in the file";
            return false;
        }
        const long size = std::ftell(file_.get());
        if (size < 0) {
            *error = "cannot tell the size of the file (not a regular file?)";
            return false;
        }
        size_ = static_cast<uint64_t>(size);
        return true;
    }

    uint64_t Size() const { return size_; }

    bool Contains(uint64_t offset, uint64_t length) const
    {
        // Subtracting instead of adding keeps a huge offset plus length from wrapping round. With
        // a size of 100, offset 90 and length 20 fail because 20 is more than 10.
        return offset <= size_ && length <= size_ - offset;
    }

    // Reads [offset, offset + length), which the caller has checked.
    bool Read(uint64_t offset, uint64_t length, std::vector<uint8_t>* out)
    {
        out->assign(static_cast<size_t>(length), 0);
        if (length == 0) return true;
        if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
        return std::fread(out->data(), 1, static_cast<size_t>(length), file_.get()) == length;
    }

private:
    std::unique_ptr<FILE, FileCloser> file_;
    uint64_t size_ = 0;
};

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

}  // namespace

bool ReadElfSection(const std::string& path, const std::string& name, std::vector<uint8_t>* bytes,
                    std::string* error)
{
    BoundedFile file;
    // Open writes its message without a null test, so it gets a local string and Fail deals with a
    // null error.
    std::string why;
    if (!file.Open(path, &why)) return Fail(error, why);

    std::vector<uint8_t> header;
    const uint64_t headLength = file.Size() < kHeaderSize ? file.Size() : kHeaderSize;
    if (!file.Read(0, headLength, &header)) return Fail(error, "cannot read the file");
    static const uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
    if (header.size() < 4 || std::memcmp(header.data(), kMagic, 4) != 0)
        return Fail(error, "not an ELF module (no ELF signature)");
    // Bytes 4 and 5 are read next, so shorter files stop here. A file of 18 to 63 bytes gets its
    // class checked first and is called truncated after that.
    if (header.size() < kIdentSize + 2) return Fail(error, "truncated ELF file (header cut short)");
    if (header[4] != kClass64 || header[5] != kDataLittleEndian)
        return Fail(error, "not a 64-bit little-endian ELF module");
    if (header.size() < kHeaderSize) return Fail(error, "truncated ELF file (header cut short)");

    const uint64_t shoff = Get64(&header[kOffsetShoff]);
    const uint16_t shentsize = Get16(&header[kOffsetShentsize]);
    uint64_t shnum = Get16(&header[kOffsetShnum]);
    uint64_t shstrndx = Get16(&header[kOffsetShstrndx]);
    if (shoff == 0) return Fail(error, "ELF file without section headers");
    // The table is walked in steps of kSectionHeaderSize, so entries of another size would be
    // misread.
    if (shentsize != kSectionHeaderSize)
        return Fail(error,
                    "damaged ELF file (section header size " + std::to_string(shentsize) + ")");

    // Section 0 carries the real count and name-table index when they do
    // not fit the header's 16-bit fields.
    std::vector<uint8_t> first;
    // Section 0 is checked by itself because the full table length is not known until it has been
    // read.
    if (!file.Contains(shoff, kSectionHeaderSize))
        return Fail(error, "truncated ELF file (section headers past the end)");
    if (!file.Read(shoff, kSectionHeaderSize, &first)) return Fail(error, "cannot read the file");
    if (shnum == 0) shnum = Get64(&first[kOffsetSize]);
    if (shstrndx == kIndexExtended) shstrndx = Get32(&first[kOffsetLink]);
    if (shnum == 0) return Fail(error, "ELF file without section headers");
    // With this cap the product below is at most 65536 * 64 bytes, or 4 MiB, so it cannot overflow
    // and it bounds the allocation.
    if (shnum > kMaxSections)
        return Fail(error, "damaged ELF file (" + std::to_string(shnum) + " sections)");
    if (!file.Contains(shoff, shnum * kSectionHeaderSize))
        return Fail(error, "truncated ELF file (section headers past the end)");
    std::vector<uint8_t> table;
    if (!file.Read(shoff, shnum * kSectionHeaderSize, &table))
        return Fail(error, "cannot read the file");
    if (shstrndx >= shnum)
        return Fail(error, "damaged ELF file (section name table index out of range)");

    const uint8_t* names = &table[shstrndx * kSectionHeaderSize];
    const uint64_t namesOffset = Get64(names + kOffsetOffset);
    const uint64_t namesSize = Get64(names + kOffsetSize);
    if (Get32(names + kOffsetType) == kTypeNoBits || namesSize > kMaxElfSectionSize)
        return Fail(error, "damaged ELF file (section name table)");
    if (!file.Contains(namesOffset, namesSize))
        return Fail(error, "truncated ELF file (section name table past the end)");
    std::vector<uint8_t> nameTable;
    if (!file.Read(namesOffset, namesSize, &nameTable)) return Fail(error, "cannot read the file");

    for (uint64_t i = 0; i < shnum; ++i) {
        const uint8_t* section = &table[i * kSectionHeaderSize];
        const uint32_t nameIndex = Get32(section + kOffsetName);
        // A bad name in a header ahead of the wanted one ends the search with an error instead of
        // being skipped.
        if (nameIndex >= nameTable.size())
            return Fail(error, "damaged ELF file (section name out of range)");
        // Compare within the table only: the name must end before it does.
        const size_t room = nameTable.size() - nameIndex;
        const char* candidate = reinterpret_cast<const char*>(&nameTable[nameIndex]);
        // strnlen returns room when it finds no zero byte. For ".text" followed by its zero, room
        // is at least 6 and the length 5; if the table ends before the zero, both are 5.
        const size_t length = strnlen(candidate, room);
        if (length == room) return Fail(error, "damaged ELF file (unterminated section name)");
        // Compares whole names, so one that merely begins with the wanted name does not match. The
        // first match decides the result.
        if (name.compare(0, std::string::npos, candidate, length) != 0) continue;

        if (Get32(section + kOffsetType) == kTypeNoBits)
            return Fail(error, "the " + name + " section holds no data");
        const uint64_t offset = Get64(section + kOffsetOffset);
        const uint64_t size = Get64(section + kOffsetSize);
        if (size > kMaxElfSectionSize)
            return Fail(error, "damaged ELF file (the " + name + " section claims " +
                                   std::to_string(size) + " bytes)");
        if (!file.Contains(offset, size))
            return Fail(error, "truncated ELF file (the " + name + " section runs past the end)");
        // An empty section succeeds and leaves bytes empty. Until this line bytes has not been
        // touched, so the earlier failures leave it as it was.
        if (!file.Read(offset, size, bytes)) return Fail(error, "cannot read the file");
        return true;
    }
    return Fail(error, "no " + name + " section (not a module of this kind)");
}

}  // namespace quellor::host
