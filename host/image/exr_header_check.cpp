#include "host/image/exr_header_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/image/layer_image.h"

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

    bool ReadBytes(uint8_t* bytes, uint64_t count)
    {
        if (Left() < count || std::fread(bytes, 1, count, file_) != count) return false;
        position_ += count;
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

// What a header states about the size of its part.
struct PartFacts {
    bool haveWindow = false;
    int64_t width = 0, height = 0;
    int compression = -1;
    bool tiled = false;
    uint32_t tileWidth = 0, tileHeight = 0;
    bool haveChunkCount = false;
    int64_t chunkCount = 0;
};

int32_t Int32At(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// Scanlines per chunk of each compression method; an unknown method counts
// as the most lines any method packs, so that it is never refused here.
int64_t LinesPerChunk(int compression)
{
    switch (compression) {
        case 0:  // none
        case 1:  // RLE
        case 2:  // ZIPS
            return 1;
        case 3:  // ZIP
        case 5:  // PXR24
            return 16;
        case 4:  // PIZ
        case 6:  // B44
        case 7:  // B44A
        case 8:  // DWAA
            return 32;
        default:  // DWAB and unknown
            return 256;
    }
}

// The library reads a value of these types with the type's own size,
// whatever size the file gives it, and goes on reading the header from
// there: with any other size it would see another header than this check.
uint32_t FixedSize(const std::string& type)
{
    static const struct {
        const char* type;
        uint32_t size;
    } kFixed[] = {{"box2i", 16},
                  {"box2f", 16},
                  {"compression", 1},
                  {"tiledesc", 9},
                  {"int", 4},
                  {"float", 4},
                  {"double", 8},
                  {"lineOrder", 1},
                  {"envmap", 1},
                  {"v2i", 8},
                  {"v2f", 8},
                  {"v3i", 12},
                  {"v3f", 12},
                  {"m33f", 36},
                  {"m44f", 64},
                  {"rational", 8},
                  {"deepImageState", 1},
                  {"chromaticities", 32},
                  {"keycode", 28},
                  {"timecode", 8}};
    for (const auto& fixed : kFixed)
        if (type == fixed.type) return fixed.size;
    return 0;
}

// A channel list: entries of a name and 16 bytes (sample type, linearity,
// three reserved bytes, x and y sampling), ended by an empty name.  The
// library reads the list up to that end whatever size the file gives it,
// so the end must lie exactly at the size; and since the commands take at
// most four channels, a longer list is refused here, before the library
// sizes its line buffers by every channel.
bool CheckChannelList(HeaderWalker* walker, const std::string& attribute, uint32_t size,
                      std::string* error)
{
    constexpr uint32_t kEntryFields = 16;
    constexpr int kMaxChannels = 4;
    uint32_t used = 0;
    int channels = 0;
    std::string name;
    for (;;) {
        if (used >= size)
            return Fail(error, "damaged OpenEXR header: " + attribute +
                                   " does not end within its " + std::to_string(size) + " bytes");
        const uint64_t before = walker->Left();
        if (!walker->ReadName("channel name", &name, error)) return false;
        used += static_cast<uint32_t>(before - walker->Left());
        if (name.empty()) break;
        ++channels;
        if (used > size || size - used < kEntryFields)
            return Fail(error, "damaged OpenEXR header: " + attribute +
                                   " does not end within its " + std::to_string(size) + " bytes");
        if (!walker->Skip(kEntryFields)) return Fail(error, std::strerror(errno));
        used += kEntryFields;
    }
    if (used != size)
        return Fail(error, "damaged OpenEXR header: " + attribute + " ends after " +
                               std::to_string(used) + " of its " + std::to_string(size) + " bytes");
    if (channels > kMaxChannels)
        return Fail(error, "has " + std::to_string(channels) +
                               " channels; the commands take 1 to 4 (gray, gray and alpha, RGB, "
                               "RGBA)");
    return true;
}

// The size values this check reads; every other value is skipped.
bool ReadFact(HeaderWalker* walker, const std::string& name, const std::string& type, uint32_t size,
              PartFacts* facts, bool* read)
{
    uint8_t v[16];
    *read = true;
    if (name == "dataWindow" && type == "box2i" && size == 16) {
        if (!walker->ReadBytes(v, 16)) return false;
        facts->haveWindow = true;
        facts->width = int64_t{Int32At(v + 8)} - Int32At(v) + 1;
        facts->height = int64_t{Int32At(v + 12)} - Int32At(v + 4) + 1;
    } else if (name == "compression" && type == "compression" && size == 1) {
        if (!walker->ReadBytes(v, 1)) return false;
        facts->compression = v[0];
    } else if (name == "tiles" && type == "tiledesc" && size == 9) {
        if (!walker->ReadBytes(v, 9)) return false;
        facts->tiled = true;
        facts->tileWidth = static_cast<uint32_t>(Int32At(v));
        facts->tileHeight = static_cast<uint32_t>(Int32At(v + 4));
    } else if (name == "chunkCount" && type == "int" && size == 4) {
        if (!walker->ReadBytes(v, 4)) return false;
        facts->haveChunkCount = true;
        facts->chunkCount = Int32At(v);
    } else {
        *read = false;
    }
    return true;
}

// One header: attributes up to the empty name.  `*empty` tells whether
// the header had no attribute at all (which ends a multi-part list).
bool WalkHeader(HeaderWalker* walker, bool* empty, PartFacts* facts, std::string* error)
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
        const uint32_t fixed = FixedSize(type);
        if (fixed != 0 && word != fixed)
            return Fail(error, "damaged OpenEXR header: " + attribute + " has " +
                                   std::to_string(size) + " bytes instead of " +
                                   std::to_string(fixed));
        if (type == "chlist") {
            if (!CheckChannelList(walker, attribute, word, error)) return false;
            continue;
        }
        bool read = false;
        if (!ReadFact(walker, name, type, word, facts, &read))
            return Fail(error, std::strerror(errno));
        if (!read && !walker->Skip(static_cast<uint64_t>(size)))
            return Fail(error, std::strerror(errno));
    }
}

// The chunks of a part's offset table, as far as its header tells (0 when
// it does not).
uint64_t Chunks(const PartFacts& part)
{
    if (part.haveChunkCount)
        return part.chunkCount > 0 ? static_cast<uint64_t>(part.chunkCount) : 0;
    if (!part.haveWindow || part.width < 1 || part.height < 1) return 0;
    const auto w = static_cast<uint64_t>(part.width);
    const auto h = static_cast<uint64_t>(part.height);
    if (part.tiled) {
        if (part.tileWidth < 1 || part.tileHeight < 1) return 0;
        // The first level alone; other levels only add chunks.
        return ((w + part.tileWidth - 1) / part.tileWidth) *
               ((h + part.tileHeight - 1) / part.tileHeight);
    }
    const auto lines = static_cast<uint64_t>(LinesPerChunk(part.compression));
    return (h + lines - 1) / lines;
}

// The first part's data window within the pixel limit, and the offset
// tables of all parts (8 bytes a chunk, right after the headers) within
// the bytes left: the library allocates both while opening the file.
bool CheckSizes(const std::vector<PartFacts>& parts, uint64_t left, uint64_t maxPixels,
                std::string* error)
{
    if (!parts.empty() && parts.front().haveWindow) {
        const PartFacts& first = parts.front();
        if (first.width < 1 || first.height < 1)
            return Fail(error, "damaged OpenEXR header: empty data window");
        if (!CheckLayerSize(first.width, first.height, maxPixels, error)) return false;
    }
    uint64_t chunks = 0;
    for (const PartFacts& part : parts) chunks += Chunks(part);
    if (chunks > left / 8)
        return Fail(error, "truncated file (an OpenEXR offset table of " + std::to_string(chunks) +
                               " chunks, but only " + std::to_string(left) +
                               " bytes are left in the file)");
    return true;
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
    return CheckExrHeaders(path, UINT64_MAX, error);
}

bool CheckExrHeaders(const std::string& path, uint64_t maxPixels, std::string* error)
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
    std::vector<PartFacts> parts(1);
    if ((version & kMultiPartFlag) == 0) {
        if (!WalkHeader(&walker, &empty, &parts.front(), error)) return false;
        return CheckSizes(parts, walker.Left(), maxPixels, error);
    }
    // Multi-part: headers until the empty one.  Every header walked takes
    // at least one byte, so the walk stops at the end of the file at the
    // latest.
    for (;;) {
        if (!WalkHeader(&walker, &empty, &parts.back(), error)) return false;
        if (empty) {
            parts.pop_back();
            return CheckSizes(parts, walker.Left(), maxPixels, error);
        }
        parts.emplace_back();
    }
}

}  // namespace quellor::host
