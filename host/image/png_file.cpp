/*
 * Decodes and encodes PNG images row by row with libspng, and carries their metadata from one file
 * to another. PngReader collects the chunks ahead of the pixels when it is opened, hands out rows
 * in order, and on Finish picks up the chunks behind the pixels. PngWriter takes metadata in
 * Create, because encoding starts there, before the first row; the encoded bytes gather in a
 * buffer that Finish must flush and close. The EXIF functions find and patch the orientation tag
 * inside the raw bytes, and both sides use them.
 */
#include "host/image/png_file.h"

#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "host/image/atomic_output_file.h"

namespace quellor::host {

namespace {

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

// Chunks hold metadata of a few megabytes at most (a large colour profile,
// a thumbnail in EXIF data); these limits keep a hostile file from making
// libspng hold gigabytes of it.
constexpr size_t kChunkLimit = size_t{64} << 20;
// Bounds what libspng keeps of all chunks together, 256 MiB, where the limit above is for a single
// chunk.
constexpr size_t kChunkCacheLimit = size_t{256} << 20;

// Extends a comma-separated list when `has` is true. SetMetadata and Describe both build their
// lists with it and use the same words, so what was lost can be compared with what was there.
void Append(std::string* words, bool has, const char* what)
{
    if (has) *words += (words->empty() ? "" : ", ") + std::string(what);
}

// The parts of an eXIf chunk's TIFF structure that the orientation tag
// needs: byte order and the first directory.  `exif` may start with the
// "Exif\0\0" marker of a JPEG segment, which some writers leave in.
struct ExifDirectory {
    // Offsets stored in the TIFF structure count from here: 0, or 6 when the marker is present.
    // `entries`, in contrast, counts from the start of the string.
    size_t base = 0;
    bool little = true;
    size_t entries = 0;  // offset of the first entry
    // The number of entries the directory claims, not yet compared with the data's length.
    uint32_t count = 0;
};

// Does no bounds check: the caller must know that at + 2 does not pass the end. Bytes 01 12 (hex)
// give 0x0112 in big-endian order and 0x1201 in little-endian.
uint32_t Read16(const std::string& s, size_t at, bool little)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
}

// Needs four bytes at `at`. The byte order applies to the halves as well as within them, so the
// low half comes first in little-endian data: 08 00 00 00 gives 8.
uint32_t Read32(const std::string& s, size_t at, bool little)
{
    return little ? Read16(s, at, true) | Read16(s, at + 2, true) << 16
                  : Read16(s, at, false) << 16 | Read16(s, at + 2, false);
}

bool FindExifDirectory(const std::string& exif, ExifDirectory* dir)
{
    // The explicit length 6 keeps the two NUL bytes in the comparison string; built from the
    // literal alone it would end after "Exif".
    if (exif.size() >= 6 && exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0) dir->base = 6;
    const size_t base = dir->base;
    // The TIFF header takes eight bytes: two for the byte order, two for the number 42 and four
    // for the offset of the first directory.
    if (exif.size() < base + 8) return false;
    if (exif.compare(base, 2, "II") == 0)
        dir->little = true;
    else if (exif.compare(base, 2, "MM") == 0)
        dir->little = false;
    else
        return false;
    if (Read16(exif, base + 2, dir->little) != 42) return false;
    // Added in 64 bits so that an offset near 2^32 cannot wrap round and pass the test below. With
    // base 6 and a stored offset of 8 the directory starts at 14 and its entries at 16.
    const uint64_t first = base + uint64_t{Read32(exif, base + 4, dir->little)};
    if (first + 2 > exif.size()) return false;
    dir->count = Read16(exif, static_cast<size_t>(first), dir->little);
    dir->entries = static_cast<size_t>(first) + 2;
    return true;
}

// The offset of the orientation entry's value, or 0.
size_t OrientationValue(const std::string& exif, const ExifDirectory& dir)
{
    constexpr uint32_t kOrientationTag = 0x0112;
    constexpr uint32_t kShort = 3;
    for (uint32_t i = 0; i < dir.count; ++i) {
        // An entry is twelve bytes: tag (2), type (2), count (4) and value (4). For an entry at 10
        // the value is therefore at 18.
        const size_t entry = dir.entries + size_t{12} * i;
        // A directory that claims more entries than the data holds is searched only as far as
        // whole entries go. This also keeps the two value bytes within the string for the
        // functions that read or patch them.
        if (entry + 12 > exif.size()) break;
        if (Read16(exif, entry, dir.little) != kOrientationTag) continue;
        // A SHORT fits in the value field itself, so its two bytes can be used in place. Another
        // type would need other handling and counts as no orientation.
        if (Read16(exif, entry + 2, dir.little) != kShort ||
            Read32(exif, entry + 4, dir.little) < 1)
            return 0;
        return entry + 8;
    }
    return 0;
}

// Takes the length explicitly because profiles and EXIF data are binary and may contain NUL bytes.
// A null pointer gives an empty string.
std::string Text(const char* text, size_t length)
{
    return text == nullptr ? std::string() : std::string(text, length);
}

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The types of the chunks of a PNG file that the reader does not turn into
// metadata or pixels, as PngMetadata::otherChunks lists them.  Walks the
// chunk headers from the signature to IEND (or to where the file stops
// making sense: the decoder then says what is wrong) and leaves the file at
// its start.
std::string OtherChunks(std::FILE* file)
{
    // oFFs is in this list because CollectMetadata decides about it: that chunk is reported only
    // when its offset is not zero.
    static const char* const kRead[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "iCCP", "sRGB",
                                        "gAMA", "cHRM", "pHYs", "eXIf", "tEXt", "zTXt", "iTXt",
                                        "tIME", "acTL", "fcTL", "fdAT", "oFFs"};
    std::string types;
    unsigned char head[8];
    // The chunks start after the eight-byte signature.
    if (std::fseek(file, 8, SEEK_SET) == 0) {
        while (std::fread(head, 1, 8, file) == 8) {
            const uint32_t length = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 |
                                    uint32_t{head[2]} << 8 | uint32_t{head[3]};
            const std::string type(reinterpret_cast<const char*>(head + 4), 4);
            if (type == "IEND") break;
            // Chunk types are four ASCII letters. Anything else means the walk has lost its place
            // or the file is not a PNG, and it ends there, as it does for a length above PNG's
            // limit of 2^31 - 1.
            bool letters = true;
            for (char c : type) letters = letters && std::isalpha(static_cast<unsigned char>(c));
            if (!letters || length > 0x7fffffffu) break;
            const bool read =
                std::find(std::begin(kRead), std::end(kRead), type) != std::end(kRead);
            // Spaces around both sides make the search match whole types, so each one is listed
            // once however often it occurs.
            if (!read && (" " + types + " ").find(" " + type + " ") == std::string::npos)
                types += (types.empty() ? "" : " ") + type;
            // The length covers only the chunk's data; the 4 skips the checksum behind it.
            if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) break;
        }
    }
    // libspng reads from the same FILE and expects the signature first.
    std::rewind(file);
    return types;
}

// Reads the metadata chunks libspng has seen so far.
void CollectMetadata(spng_ctx* ctx, PngMetadata* m)
{
    // Runs twice on the same PngMetadata, from Start and again from Finish, so each part has to
    // give the right result when values from the first run are already there.
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0) {
        m->hasProfile = true;
        m->profileName = iccp.profile_name;
        m->profile = Text(iccp.profile, iccp.profile_len);
    }
    m->hasSrgb = spng_get_srgb(ctx, &m->srgbIntent) == 0;
    // The integer forms of gamma and chromaticities hold the numbers as the chunks store them, so
    // writing them back involves no floating-point rounding.
    m->hasGamma = spng_get_gama_int(ctx, &m->gamma) == 0;
    spng_chrm_int chrm{};
    m->hasChromaticities = spng_get_chrm_int(ctx, &chrm) == 0;
    if (m->hasChromaticities) {
        // SetMetadata reads the array back by position, so this order (white, red, green, blue,
        // each x then y) must match the one there.
        const uint32_t values[8] = {chrm.white_point_x, chrm.white_point_y, chrm.red_x,
                                    chrm.red_y,         chrm.green_x,       chrm.green_y,
                                    chrm.blue_x,        chrm.blue_y};
        std::copy(values, values + 8, m->chromaticities);
    }
    spng_phys phys{};
    m->hasResolution = spng_get_phys(ctx, &phys) == 0;
    if (m->hasResolution) {
        m->pixelsPerUnitX = phys.ppu_x;
        m->pixelsPerUnitY = phys.ppu_y;
        m->resolutionUnit = phys.unit_specifier;
    }
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) == 0) m->exif = Text(exif.data, exif.length);
    // An image offset of zero (which some writers always add) says nothing.
    spng_offs offs{};
    // The search in otherChunks keeps the second run from listing oFFs again.
    if (spng_get_offs(ctx, &offs) == 0 && (offs.x != 0 || offs.y != 0) &&
        (" " + m->otherChunks + " ").find(" oFFs ") == std::string::npos)
        m->otherChunks += (m->otherChunks.empty() ? "" : " ") + std::string("oFFs");
    spng_time time{};
    m->hasTime = spng_get_time(ctx, &time) == 0;
    if (m->hasTime) {
        m->year = time.year;
        m->month = time.month;
        m->day = time.day;
        m->hour = time.hour;
        m->minute = time.minute;
        m->second = time.second;
    }
    uint32_t count = 0;
    // The second run fetches the whole list again, including texts seen by the first.
    m->texts.clear();
    // The first call, without an array, only asks for the number of texts; the second fills an
    // array of that size.
    if (spng_get_text(ctx, nullptr, &count) == 0 && count > 0) {
        std::vector<spng_text> texts(count);
        if (spng_get_text(ctx, texts.data(), &count) == 0) {
            for (uint32_t i = 0; i < count; ++i) {
                const spng_text& t = texts[i];
                PngText text;
                text.kind = t.type;
                text.keyword = t.keyword;
                text.text = Text(t.text, t.length);
                // Only iTXt chunks have a language, a translated keyword and a compression flag of
                // their own.
                if (t.type == SPNG_ITXT) {
                    text.compressed = t.compression_flag != 0;
                    text.language = Text(t.language_tag);
                    text.translated = Text(t.translated_keyword);
                }
                m->texts.push_back(std::move(text));
            }
        }
    }
}

// The metadata an encoder writes: libspng keeps pointers to it, not
// copies, until the chunks are written.
struct HeldMetadata {
    // The encoder's pointers lead into these strings, so they must not change or move between
    // SetMetadata and the end of the encoding.
    PngMetadata metadata;
    std::vector<spng_text> texts;
};

// Hands `held->metadata` to an encoder, with `orientation` (1 to 8) set in
// its EXIF data; what libspng refuses is named in `notCarried`.
void SetMetadata(spng_ctx* ctx, HeldMetadata* held, int orientation, std::string* notCarried)
{
    PngMetadata& m = held->metadata;
    std::string lost;
    if (m.hasProfile) {
        spng_iccp iccp{};
        // The name field holds 79 characters and a NUL; a longer name is cut. PNG does not allow
        // an empty one, hence the substitute below.
        std::snprintf(iccp.profile_name, sizeof iccp.profile_name, "%s", m.profileName.c_str());
        if (iccp.profile_name[0] == '\0') std::snprintf(iccp.profile_name, 80, "ICC profile");
        iccp.profile_len = m.profile.size();
        iccp.profile = const_cast<char*>(m.profile.data());
        Append(&lost, spng_set_iccp(ctx, &iccp) != 0, "colour profile");
    }
    // sRGB, gamma and chromaticities are reported as one item. The call stands before `&& space`
    // so that a refusal of one does not keep the next from being tried.
    bool space = true;
    if (m.hasSrgb) space = spng_set_srgb(ctx, m.srgbIntent) == 0 && space;
    if (m.hasGamma) space = spng_set_gama_int(ctx, m.gamma) == 0 && space;
    if (m.hasChromaticities) {
        const uint32_t* c = m.chromaticities;
        spng_chrm_int chrm{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
        space = spng_set_chrm_int(ctx, &chrm) == 0 && space;
    }
    Append(&lost, !space, "colour space");
    if (m.hasResolution) {
        spng_phys phys{m.pixelsPerUnitX, m.pixelsPerUnitY, m.resolutionUnit};
        Append(&lost, spng_set_phys(ctx, &phys) != 0, "resolution");
    }
    std::string& exif = m.exif;
    // Done before the EXIF data is handed over, so that the encoder gets the patched bytes. When
    // there is no tag to patch, orientation 1 loses nothing, since readers assume it without a
    // tag. Orientation 0 leaves the data as it is.
    if (orientation > 0 && !exif.empty() && !SetExifOrientation(&exif, orientation))
        Append(&lost, orientation != 1, "orientation");
    if (!exif.empty()) {
        spng_exif data{exif.size(), exif.data()};
        Append(&lost, spng_set_exif(ctx, &data) != 0, "EXIF data");
    }
    bool other = true;
    if (m.hasTime) {
        spng_time time{m.year, m.month, m.day, m.hour, m.minute, m.second};
        other = spng_set_time(ctx, &time) == 0;
    }
    std::vector<spng_text>& texts = held->texts;
    for (const PngText& t : m.texts) {
        spng_text text{};
        std::snprintf(text.keyword, sizeof text.keyword, "%s", t.keyword.c_str());
        text.type = t.kind;
        text.length = t.text.size();
        // These pointers lead into held->metadata, not into a temporary, and so stay valid until
        // the chunks are written.
        text.text = const_cast<char*>(t.text.c_str());
        if (t.kind == SPNG_ITXT) {
            text.compression_flag = t.compressed ? 1 : 0;
            text.language_tag = const_cast<char*>(t.language.c_str());
            text.translated_keyword = const_cast<char*>(t.translated.c_str());
        }
        texts.push_back(text);
    }
    // One refused text makes libspng refuse the whole array, so the texts are then tried singly.
    if (!texts.empty() &&
        spng_set_text(ctx, texts.data(), static_cast<uint32_t>(texts.size())) != 0) {
        // Keep every text libspng takes on its own; only the others are lost.
        std::vector<spng_text> kept;
        for (spng_text& t : texts) {
            // A fresh encoder for each trial keeps the real one untouched. If one of three texts
            // is refused, the other two are set below and "other metadata" is reported as lost.
            spng_ctx* probe = spng_ctx_new(SPNG_CTX_ENCODER);
            if (probe != nullptr && spng_set_text(probe, &t, 1) == 0) kept.push_back(t);
            spng_ctx_free(probe);
        }
        other = kept.size() == texts.size() && other;
        texts = kept;
        if (!texts.empty()) spng_set_text(ctx, texts.data(), static_cast<uint32_t>(texts.size()));
    }
    Append(&lost, !other, "other metadata");
    // Empty when everything was accepted.
    if (notCarried != nullptr) *notCarried = lost;
}

}  // namespace

// An orientation of 1 is not mentioned, because it changes nothing; that is also what
// ExifOrientation answers for empty EXIF data. The types in otherChunks are left out of this list.
std::string PngMetadata::Describe() const
{
    std::string words;
    Append(&words, hasProfile, "colour profile");
    Append(&words, hasSrgb || hasGamma || hasChromaticities, "colour space");
    Append(&words, hasResolution, "resolution");
    Append(&words, ExifOrientation(exif) != 1, "orientation");
    Append(&words, !exif.empty(), "EXIF data");
    Append(&words, hasTime || !texts.empty(), "other metadata");
    return words;
}

// Answers 1, upright, for missing or malformed data and for values outside 1 to 8, so callers need
// no error case.
int ExifOrientation(const std::string& exif)
{
    ExifDirectory dir;
    if (!FindExifDirectory(exif, &dir)) return 1;
    const size_t at = OrientationValue(exif, dir);
    if (at == 0) return 1;
    const uint32_t value = Read16(exif, at, dir.little);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// Patches two bytes in place and does not change the size, so the other offsets in the data stay
// right. Orientation 6 is stored as 06 00 in little-endian data and 00 06 in big-endian. On false
// the string is unchanged.
bool SetExifOrientation(std::string* exif, int orientation)
{
    ExifDirectory dir;
    if (orientation < 1 || orientation > 8 || !FindExifDirectory(*exif, &dir)) return false;
    const size_t at = OrientationValue(*exif, dir);
    if (at == 0) return false;
    const auto value = static_cast<unsigned char>(orientation);
    (*exif)[at] = static_cast<char>(dir.little ? value : 0);
    (*exif)[at + 1] = static_cast<char>(dir.little ? 0 : value);
    return true;
}

// ---------------------------------------------------------------- reading

struct PngReader::Context {
    spng_ctx* ctx = nullptr;
    std::FILE* file = nullptr;
    int decodeFormat = SPNG_FMT_PNG;
    int decodeFlags = 0;
    size_t rowBytes = 0;
    std::vector<unsigned char> whole;  // an interlaced image, decoded at the first read
    // For an interlaced image, set once `whole` is filled; otherwise, once progressive decoding
    // has begun.
    bool started = false;

    // The decoder reads from the file, so it is released before the file is closed.
    ~Context()
    {
        spng_ctx_free(ctx);
        if (file != nullptr) std::fclose(file);
    }
};

PngReader::PngReader() : context_(new Context) {}
PngReader::~PngReader() = default;

std::unique_ptr<PngReader> PngReader::Open(const std::string& path, std::string* error)
{
    std::unique_ptr<PngReader> reader(new PngReader);
    Context& c = *reader->context_;
    c.file = std::fopen(path.c_str(), "rb");
    if (c.file == nullptr) {
        Fail(error, "cannot be opened: " + ErrnoText(errno));
        return nullptr;
    }
    // Must come before the decoder gets the file, because both move the same read position.
    reader->metadata_.otherChunks = OtherChunks(c.file);
    c.ctx = spng_ctx_new(0);
    if (c.ctx == nullptr || spng_set_png_file(c.ctx, c.file) != 0) {
        Fail(error, "out of memory");
        return nullptr;
    }
    if (!reader->Start(error)) return nullptr;
    return reader;
}

// The decoder reads from the caller's memory, which must stay valid as long as the reader is used.
// The chunks are not walked here, so otherChunks can name only oFFs.
std::unique_ptr<PngReader> PngReader::OpenMemory(const void* data, size_t size, std::string* error)
{
    std::unique_ptr<PngReader> reader(new PngReader);
    Context& c = *reader->context_;
    c.ctx = spng_ctx_new(0);
    if (c.ctx == nullptr || spng_set_png_buffer(c.ctx, data, size) != 0) {
        Fail(error, "out of memory");
        return nullptr;
    }
    if (!reader->Start(error)) return nullptr;
    return reader;
}

bool PngReader::Start(std::string* error)
{
    Context& c = *context_;
    // Has to precede the first spng_get call, since that is when chunks begin to be read.
    spng_set_chunk_limits(c.ctx, kChunkLimit, kChunkCacheLimit);
    spng_ihdr ihdr{};
    if (spng_get_ihdr(c.ctx, &ihdr) != 0)
        return Fail(error, "is not an image file in a format the commands read, or is damaged");
    spng_trns trns{};
    // Only the presence of tRNS matters here: it adds an alpha channel to the types that have
    // none, and the decoder computes its values.
    const bool transparency = spng_get_trns(c.ctx, &trns) == 0;
    const bool deep = ihdr.bit_depth == 16;
    int channels = 0;
    int decode = SPNG_FMT_PNG;
    switch (ihdr.color_type) {
        // Palette images are expanded to colours. Their indices have at most 8 bits, so the result
        // is 8-bit with or without alpha.
        case SPNG_COLOR_TYPE_INDEXED:
            channels = transparency ? 4 : 3;
            decode = transparency ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE:
            channels = transparency ? 2 : 1;
            // The 8-bit formats also widen 1, 2 and 4-bit gray to a byte per sample, as the row
            // size below expects. SPNG_FMT_PNG delivers 16-bit samples in the machine's byte
            // order, so no swap is needed.
            if (transparency)
                decode = deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
            else
                decode = deep ? SPNG_FMT_PNG : SPNG_FMT_G8;
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            channels = 2;
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            channels = transparency ? 4 : 3;
            if (transparency) decode = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            channels = 4;
            break;
        default:
            return Fail(error, "is not an image file in a format the commands read, or is damaged");
    }
    c.decodeFormat = decode;
    // Without this flag the decoder would ignore tRNS and fill the alpha channel as opaque.
    c.decodeFlags = transparency ? SPNG_DECODE_TRNS : 0;
    format_.width = static_cast<int32_t>(ihdr.width);
    format_.height = static_cast<int32_t>(ihdr.height);
    format_.channels = channels;
    format_.alpha = channels == 2 || channels == 4 ? channels - 1 : -1;
    format_.type = deep ? SampleType::kUInt16 : SampleType::kUInt8;
    interlaced_ = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    // libspng must produce exactly this many bytes per row in decodeFormat, so the channel counts
    // and formats chosen above have to agree.
    c.rowBytes = format_.RowSamples() * (deep ? 2 : 1);
    CollectMetadata(c.ctx, &metadata_);
    return true;
}

bool PngReader::ReadRows(int32_t count, RawRows* rows, std::string* error)
{
    Context& c = *context_;
    const char* const kDamaged = "is damaged or cut short: its pixels cannot be decoded";
    rows->format = format_;
    try {
        rows->Resize(count);
    } catch (const std::bad_alloc&) {
        return Fail(error, "out of memory");
    }
    auto* out = static_cast<unsigned char*>(rows->Data());
    // Interlacing spreads the image over several passes, and the rows are complete only after the
    // last, so the whole image is decoded at the first call and bands are copied from it.
    if (interlaced_) {
        if (!c.started) {
            size_t size = 0;
            // The copies below step by rowBytes through height rows; the decoder's own idea of the
            // size must match that exactly.
            if (spng_decoded_image_size(c.ctx, c.decodeFormat, &size) != 0 ||
                size != c.rowBytes * static_cast<size_t>(format_.height))
                return Fail(error, kDamaged);
            try {
                c.whole.resize(size);
            } catch (const std::bad_alloc&) {
                return Fail(error, "out of memory");
            }
            if (spng_decode_image(c.ctx, c.whole.data(), size, c.decodeFormat, c.decodeFlags) != 0)
                return Fail(error, kDamaged);
            c.started = true;
        }
        std::memcpy(out, c.whole.data() + c.rowBytes * static_cast<size_t>(nextRow_),
                    c.rowBytes * static_cast<size_t>(count));
        nextRow_ += count;
        // Swapping with an empty vector releases the memory at once, where clear() would keep it.
        // Rows past the last one must not be asked for.
        if (nextRow_ >= format_.height) std::vector<unsigned char>().swap(c.whole);
        return true;
    }
    if (!c.started) {
        // With no buffer and the progressive flag this only prepares the decoder; the pixels come
        // from spng_decode_row.
        if (spng_decode_image(c.ctx, nullptr, 0, c.decodeFormat,
                              c.decodeFlags | SPNG_DECODE_PROGRESSIVE) != 0)
            return Fail(error, kDamaged);
        c.started = true;
    }
    for (int32_t r = 0; r < count; ++r, ++nextRow_) {
        const int result =
            spng_decode_row(c.ctx, out + c.rowBytes * static_cast<size_t>(r), c.rowBytes);
        // libspng answers the last row with SPNG_EOI instead of 0. In an image of 10 rows that is
        // right for row 9, and an earlier one means missing data. nextRow_ runs on across calls,
        // so bands of any height work.
        if (result != 0 && !(result == SPNG_EOI && nextRow_ == format_.height - 1))
            return Fail(error, kDamaged);
    }
    return true;
}

// To be called after the last row, because the decoder has to get past the pixels first. It brings
// in chunks such as texts or a time stored behind them.
void PngReader::Finish()
{
    // Damage after the pixels costs the chunks there, not the image.
    spng_decode_chunks(context_->ctx);
    CollectMetadata(context_->ctx, &metadata_);
}

// ---------------------------------------------------------------- writing

struct PngWriter::Context {
    spng_ctx* ctx = nullptr;
    int fd = -1;
    std::vector<unsigned char> buffer;
    // Once set it stays set: Flush writes nothing more and Write refuses further data, so a later
    // success cannot hide the gap.
    int failure = 0;  // errno of the first write that failed
    size_t rowBytes = 0;
    HeldMetadata metadata;

    // Does not flush. A writer dropped without Finish leaves an incomplete file, and close errors
    // go unreported.
    ~Context()
    {
        spng_ctx_free(ctx);
        if (fd >= 0) close(fd);
    }

    void Flush()
    {
        size_t done = 0;
        // write may take only part of the data, so the loop continues from where it stopped.
        while (failure == 0 && done < buffer.size()) {
            const ssize_t n = write(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A return of 0 sets no errno. It is treated as a full disk, which also keeps the loop
            // from running for ever.
            if (n <= 0)
                failure = n < 0 ? errno : ENOSPC;
            else
                done += static_cast<size_t>(n);
        }
        buffer.clear();
    }

    // libspng's output callback; `user` is the Context that Create registered. Small pieces are
    // gathered and go to the file in blocks of at least 256 KiB, so a disk error may surface some
    // rows after the one that caused it.
    static int Write(spng_ctx*, void* user, void* data, size_t length)
    {
        auto* c = static_cast<Context*>(user);
        if (c->failure != 0) return SPNG_IO_ERROR;
        const auto* bytes = static_cast<const unsigned char*>(data);
        c->buffer.insert(c->buffer.end(), bytes, bytes + length);
        if (c->buffer.size() >= (size_t{1} << 18)) c->Flush();
        return c->failure != 0 ? SPNG_IO_ERROR : 0;
    }
};

PngWriter::PngWriter() : context_(new Context) {}
PngWriter::~PngWriter() = default;

std::unique_ptr<PngWriter> PngWriter::Create(const std::string& path, const RawFormat& format,
                                             const PngMetadata* metadata, int orientation,
                                             const PngCompression& compression,
                                             std::string* notCarried, std::string* error)
{
    // Indexed by channel count; the check below admits only 1 to 4, so the first slot is a filler.
    static const uint8_t kColourTypes[5] = {
        0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, SPNG_COLOR_TYPE_TRUECOLOR,
        SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    if (format.channels < 1 || format.channels > 4 ||
        (format.type != SampleType::kUInt8 && format.type != SampleType::kUInt16)) {
        Fail(error, "the png format holds 1 to 4 channels of 8 or 16 bits");
        return nullptr;
    }
    std::unique_ptr<PngWriter> writer(new PngWriter);
    writer->format_ = format;
    Context& c = *writer->context_;
    const bool deep = format.type == SampleType::kUInt16;
    c.rowBytes = format.RowSamples() * (deep ? 2 : 1);
    c.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (c.fd < 0) {
        Fail(error, "cannot write the output: " + ErrnoText(errno));
        return nullptr;
    }
    c.ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (c.ctx == nullptr) {
        Fail(error, "out of memory");
        return nullptr;
    }
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(format.width);
    ihdr.height = static_cast<uint32_t>(format.height);
    ihdr.bit_depth = deep ? 16 : 8;
    ihdr.color_type = kColourTypes[format.channels];
    spng_set_png_stream(c.ctx, &Context::Write, &c);
    spng_set_ihdr(c.ctx, &ihdr);
    constexpr int kDeflateDefaultStrategy = 0;  // zlib's Z_DEFAULT_STRATEGY
    constexpr int kDeflateRunLength = 3;        // zlib's Z_RLE
    // Indexed by compression.filters, which must be 0, 1 or 2.
    static const int kFilters[3] = {SPNG_DISABLE_FILTERING, SPNG_FILTER_CHOICE_SUB,
                                    SPNG_FILTER_CHOICE_ALL};
    // A level outside zlib's 0 to 9 is moved to the nearer end: 12 becomes 9.
    spng_set_option(c.ctx, SPNG_IMG_COMPRESSION_LEVEL, std::clamp(compression.level, 0, 9));
    spng_set_option(c.ctx, SPNG_IMG_COMPRESSION_STRATEGY,
                    compression.runLength ? kDeflateRunLength : kDeflateDefaultStrategy);
    spng_set_option(c.ctx, SPNG_FILTER_CHOICE, kFilters[compression.filters]);
    if (notCarried != nullptr) notCarried->clear();
    if (metadata != nullptr) {
        // The copy is needed twice over: the encoder points into it until the chunks are written,
        // and SetMetadata patches its orientation without touching the caller's data.
        c.metadata.metadata = *metadata;
        SetMetadata(c.ctx, &c.metadata, orientation, notCarried);
    }
    // Starts a progressive encoding without pixels. Options and metadata must all be set by now.
    // The finalize flag makes libspng complete the file by itself after the last row.
    const int result = spng_encode_image(c.ctx, nullptr, 0, SPNG_FMT_PNG,
                                         SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (result != 0) {
        // An errno from the write callback says more than libspng's general I/O error, so it goes
        // first.
        if (c.failure != 0)
            Fail(error, "cannot write the output: " + ErrnoText(c.failure));
        else
            Fail(error, std::string("cannot write the output: ") + spng_strerror(result));
        return nullptr;
    }
    return writer;
}

bool PngWriter::WriteRows(const RawRows& rows, std::string* error)
{
    Context& c = *context_;
    const auto* in = static_cast<const unsigned char*>(rows.Data());
    for (int32_t r = 0; r < rows.rows; ++r) {
        const int result = spng_encode_row(
            c.ctx, const_cast<unsigned char*>(in) + c.rowBytes * size_t(r), c.rowBytes);
        if (c.failure != 0) return Fail(error, "cannot write the output: " + ErrnoText(c.failure));
        // SPNG_EOI is the normal answer to the last row.
        if (result != 0 && result != SPNG_EOI)
            return Fail(error, std::string("cannot write the output: ") + spng_strerror(result));
    }
    return true;
}

bool PngWriter::Finish(std::string* error)
{
    Context& c = *context_;
    // The end of the image is usually still in the buffer, since Write flushes only full blocks.
    c.Flush();
    if (c.failure != 0) return Fail(error, "cannot write the output: " + ErrnoText(c.failure));
    const int fd = c.fd;
    // Cleared before close, so that the destructor does not close the descriptor again even when
    // close fails. That result matters: some file systems report a failed write only then.
    c.fd = -1;
    if (close(fd) != 0) return Fail(error, "cannot write the output: " + ErrnoText(errno));
    return true;
}

// Wraps the metadata in a PNG of one black pixel, held in memory. The result is empty when the
// encoder fails; metadata that libspng refuses is left out without notice.
std::string PngHoldingMetadata(const PngMetadata& metadata)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // An ICC profile names its colour space in bytes 16 to 19 of its header, hence the minimum of
    // 20 bytes.
    if (ctx == nullptr) return std::string();
    // PNG readers take a profile only for pixels of its colour space.
    const bool gray = metadata.profile.size() >= 20 && metadata.profile.compare(16, 4, "GRAY") == 0;
    spng_ihdr ihdr{
        1, 1, 8, static_cast<uint8_t>(gray ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR),
        0, 0, 0};
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_ihdr(ctx, &ihdr);
    // Must outlive the encoding below, as the encoder points into it.
    HeldMetadata held{metadata, {}};
    SetMetadata(ctx, &held, 0, nullptr);
    const unsigned char pixel[3] = {0, 0, 0};
    std::string png;
    // One byte for the gray pixel, three for the colour one, matching the header above.
    if (spng_encode_image(ctx, pixel, gray ? 1 : 3, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t length = 0;
        int result = 0;
        void* bytes = spng_get_png_buffer(ctx, &length, &result);
        if (bytes != nullptr) png.assign(static_cast<const char*>(bytes), length);
        // spng_get_png_buffer passes ownership of the malloc'ed bytes to the caller, so they are
        // freed here once copied.
        std::free(bytes);
    }
    spng_ctx_free(ctx);
    return png;
}

}  // namespace quellor::host
