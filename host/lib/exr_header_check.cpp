#include "host/lib/exr_header_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quellor::host {

namespace {

// Layout of what is walked here, all integers little-endian:
//   magic (4 bytes), version word (4 bytes: version number in the low
//   byte, flags above it; bit 12 marks a multi-part file), then one
//   header, or in a multi-part file a list of headers ended by an empty
//   header (a lone NUL where the next header's first name would start).
//   A header is a run of attributes ended by an empty name (a NUL);
//   an attribute is name NUL, type name NUL, int32 size, size value bytes.
// Names are at most 31 bytes in older files and 255 in files with the
// long-names flag; 255 is accepted in every file, since the flag only
// widens what a reader must take.
constexpr uint32_t kMultiPartFlag = 1u << 12;
constexpr int kMaxNameBytes = 255;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

// Names come from the file: quote them with anything unprintable shown
// as '?', so that the message stays one readable line.
std::string Printable(const std::string& text)
{
    std::string out;
    for (const char c : text) out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

// Sequential reads through the file with the position counted, so that
// every declared size can be compared with what is left.
class HeaderWalker {
public:
    HeaderWalker(std::FILE* file, uint64_t fileSize) : file_(file), size_(fileSize) {}

    uint64_t Left() const { return size_ - position_; }

    bool ReadWord(uint32_t* value)
    {
        uint8_t bytes[4];
        if (Left() < 4 || std::fread(bytes, 1, 4, file_) != 4) return false;
        position_ += 4;
        *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        return true;
    }

    // A NUL-terminated name of at most kMaxNameBytes bytes (the NUL not
    // counted); empty for a lone NUL.
    bool ReadName(const char* what, std::string* name, std::string* error)
    {
        name->clear();
        for (;;) {
            const int c = Left() > 0 ? std::getc(file_) : EOF;
            if (c == EOF) return Fail(error, EndMessage());
            ++position_;
            if (c == 0) return true;
            if (name->size() == kMaxNameBytes)
                return Fail(error, std::string("damaged OpenEXR header: ") + what + " \"" +
                                       Printable(*name) + "...\" is longer than " +
                                       std::to_string(kMaxNameBytes) + " bytes");
            *name += static_cast<char>(c);
        }
    }

    bool Skip(uint64_t bytes)
    {
        // The caller has checked bytes <= Left(), so the new position is
        // within the file and fits a long (the file size came from fstat).
        if (std::fseek(file_, static_cast<long>(bytes), SEEK_CUR) != 0) return false;
        position_ += bytes;
        return true;
    }

    std::string EndMessage() const
    {
        return "damaged OpenEXR header: the file ends inside its header";
    }

private:
    std::FILE* file_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// One header: attributes up to the empty name.  `*empty` tells whether
// the header had no attribute at all (which ends a multi-part list).
bool WalkHeader(HeaderWalker* walker, bool* empty, std::string* error)
{
    *empty = true;
    std::string name;
    std::string type;
    for (;;) {
        if (!walker->ReadName("attribute name", &name, error)) return false;
        if (name.empty()) return true;
        *empty = false;
        if (!walker->ReadName("type name", &type, error)) return false;
        uint32_t word = 0;
        if (!walker->ReadWord(&word)) return Fail(error, walker->EndMessage());
        const auto size = static_cast<int32_t>(word);
        const std::string attribute =
            "attribute \"" + Printable(name) + "\" of type \"" + Printable(type) + "\"";
        if (size < 0)
            return Fail(error, "damaged OpenEXR header: " + attribute + " has a negative size (" +
                                   std::to_string(size) + ")");
        if (static_cast<uint64_t>(size) > walker->Left())
            return Fail(error, "damaged OpenEXR header: " + attribute + " claims " +
                                   std::to_string(size) + " bytes, but only " +
                                   std::to_string(walker->Left()) + " are left in the file");
        if (!walker->Skip(static_cast<uint64_t>(size))) return Fail(error, std::strerror(errno));
    }
}

}  // namespace

bool HasExrMagic(const std::string& path)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    uint8_t bytes[4];
    return std::fread(bytes, 1, 4, file.get()) == 4 && std::memcmp(bytes, kExrMagic, 4) == 0;
}

bool CheckExrHeaders(const std::string& path, std::string* error)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return Fail(error, std::strerror(errno));
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0) return Fail(error, std::strerror(errno));
    HeaderWalker walker(file.get(), static_cast<uint64_t>(status.st_size));

    uint32_t magic = 0;
    uint32_t version = 0;
    if (!walker.ReadWord(&magic) || !walker.ReadWord(&version))
        return Fail(error, "damaged OpenEXR file: shorter than its version word");
    const uint32_t expected = uint32_t{kExrMagic[0]} | uint32_t{kExrMagic[1]} << 8 |
                              uint32_t{kExrMagic[2]} << 16 | uint32_t{kExrMagic[3]} << 24;
    if (magic != expected) return Fail(error, "not an OpenEXR file");

    bool empty = false;
    if ((version & kMultiPartFlag) == 0) return WalkHeader(&walker, &empty, error);
    // Multi-part: headers until the empty one.  Every header walked takes
    // at least one byte, so the walk stops at the end of the file at the
    // latest.
    for (;;) {
        if (!WalkHeader(&walker, &empty, error)) return false;
        if (empty) return true;
    }
}

}  // namespace quellor::host
