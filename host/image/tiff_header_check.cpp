/*
 * Parses the header and first directory of a TIFF by hand and measures the declared strips or
 * tiles against the file's real size. TiffReader does the byte-level work. Its Header must run
 * first, because it sets the byte order and the BigTIFF flag that Decode and Directory depend on;
 * Directory then fills a map from tag to Entry, and Values turns an entry into integers.
 * CheckTiffHeader drives these in that order, then works from the decoded values and the file size
 * alone, never reading pixel data. The first failed test ends the check.
 */
#include "host/image/tiff_header_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "host/image/layer_image.h"

namespace quellor::host {

namespace {

// Tags read here.
enum : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfig = 284,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kImageDepth = 32997,
};

constexpr uint64_t kCompressionNone = 1;
constexpr uint64_t kPhotometricYCbCr = 6;
constexpr uint64_t kPlanarSeparate = 2;
// With the limit below, a pixel has at most 64 * 64 = 4096 bits, so a row of 2^32 pixels takes
// 2^44 bits and its size still fits 64 bits.
constexpr uint64_t kMaxSamples = 64;
constexpr uint64_t kMaxSampleBits = 64;

// The most uncompressed bytes one compressed byte can become: PackBits
// repeats one byte at most 128 times for a 2-byte run; Deflate reaches
// 1032 to 1; an LZW code of at least 9 bits stands for at most 4096 bytes.
// 0: no bound known.
uint64_t LargestRatio(uint64_t compression)
{
    switch (compression) {
        case kCompressionNone:
            // A ratio of 1 makes the size test in CheckTiffHeader exact: uncompressed bytes must
            // reach the full need.
            return 1;
        case 32773:  // PackBits
            return 64;
        case 8:      // Deflate
        case 32946:  // Deflate, old code
            return 1032;
        case 5:  // LZW
            return 4096;
        default:
            return 0;
    }
}

// Bytes per value of a TIFF field type. Directory divides by the result, so it has to sort out the
// 0 first.
uint64_t TypeSize(uint16_t type)
{
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 0;  // unknown types are skipped by readers
    }
}

// Closes the file on every return path. unique_ptr does not call its deleter for null, so a failed
// fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Returns false so that a caller can report and leave in one statement. A null `error` drops the
// message.
bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

struct Entry {
    uint16_t type = 0;
    uint64_t count = 0;
    // Kept undecoded because short values are packed from the first byte: two SHORTs share a
    // 4-byte field and must be decoded one by one, not as one LONG.
    uint8_t inline_[8] = {};  // the value field as stored
    uint64_t offset = 0;      // the value field read as an offset
    bool isInline = false;
};

// Bounds-checked reads from a file that the caller owns and must keep open for the reader's
// lifetime.
class TiffReader {
public:
    TiffReader(std::FILE* file, uint64_t size) : file_(file), size_(size) {}

    uint64_t Size() const { return size_; }

    bool ReadAt(uint64_t offset, void* bytes, uint64_t count)
    {
        // Compares by subtraction, since offset + count could wrap around for values taken from
        // the file. The first test keeps size_ - offset from going below zero.
        if (offset > size_ || count > size_ - offset) return false;
        if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        return std::fread(bytes, 1, count, file_) == count;
    }

    // Reads an unsigned integer of 1 to 8 bytes in the file's byte order: 2A 00 is 42 when
    // little-endian, 00 2A is 42 when big-endian.
    uint64_t Decode(const uint8_t* p, int bytes) const
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const int shift = little_ ? 8 * i : 8 * (bytes - 1 - i);
            v |= static_cast<uint64_t>(p[i]) << shift;
        }
        return v;
    }

    bool Header(uint64_t* ifd, std::string* error)
    {
        uint8_t h[16];
        if (!ReadAt(0, h, 8)) return Fail(error, "truncated file (TIFF header)");
        // Must be set before the first Decode, as the version number is itself stored in the
        // file's byte order.
        little_ = h[0] == 'I';
        const uint64_t version = Decode(h + 2, 2);
        if (version == 42) {
            *ifd = Decode(h + 4, 4);
            return true;
        }
        // The BigTIFF header is 16 bytes: version 43, an offset size that must be 8, and the
        // directory offset in the last 8 bytes.
        if (!ReadAt(0, h, 16)) return Fail(error, "truncated file (TIFF header)");
        if (version != 43 || Decode(h + 4, 2) != 8)
            return Fail(error, "damaged file (TIFF header)");
        big_ = true;
        *ifd = Decode(h + 8, 8);
        return true;
    }

    bool Directory(uint64_t offset, std::map<uint16_t, Entry>* entries, std::string* error)
    {
        // A classic directory has a 2-byte count and 12-byte entries (tag 2, type 2, count 4,
        // value 4); BigTIFF has an 8-byte count and 20-byte entries (2, 2, 8, 8). The buffer `raw`
        // fits the larger entry.
        const int countBytes = big_ ? 8 : 2;
        const uint64_t entryBytes = big_ ? 20 : 12;
        const int valueBytes = big_ ? 8 : 4;
        uint8_t raw[20];
        if (!ReadAt(offset, raw, countBytes))
            return Fail(error, "truncated file (the image directory lies past its end)");
        const uint64_t count = Decode(raw, countBytes);
        if (count == 0) return Fail(error, "damaged file (empty image directory)");
        // Dividing the remaining bytes avoids a product that could wrap. The subtraction cannot go
        // below zero because the read of the count just succeeded.
        if (count > (size_ - offset - countBytes) / entryBytes)
            return Fail(error, "truncated file (the image directory runs past its end)");
        for (uint64_t i = 0; i < count; ++i) {
            if (!ReadAt(offset + countBytes + i * entryBytes, raw, entryBytes))
                return Fail(error, "truncated file (image directory)");
            const uint16_t tag = static_cast<uint16_t>(Decode(raw, 2));
            Entry e;
            e.type = static_cast<uint16_t>(Decode(raw + 2, 2));
            e.count = Decode(raw + 4, big_ ? 8 : 4);
            const uint8_t* value = raw + (big_ ? 12 : 8);
            std::memcpy(e.inline_, value, valueBytes);
            e.offset = Decode(value, valueBytes);
            const uint64_t size = TypeSize(e.type);
            if (size == 0) continue;
            // A coarse limit that keeps the multiplication below from wrapping; the exact range
            // test follows it. The added valueBytes lets inline values through in a tiny file.
            if (e.count > size_ / size + valueBytes)
                return Fail(error, "truncated file (tag " + std::to_string(tag) +
                                       " declares more data than the file holds)");
            const uint64_t bytes = e.count * size;
            // In a classic file two SHORTs (4 bytes) are inline, while three (6 bytes) are stored
            // at the offset.
            e.isInline = bytes <= static_cast<uint64_t>(valueBytes);
            if (!e.isInline && (e.offset > size_ || bytes > size_ - e.offset))
                return Fail(error, "truncated file (the data of tag " + std::to_string(tag) +
                                       " lies past the end of the file)");
            (*entries)[tag] = e;
        }
        return true;
    }

    // The values of an integer entry (BYTE, SHORT, LONG, LONG8, IFD types).
    bool Values(const Entry& e, std::vector<uint64_t>* values)
    {
        const uint64_t size = TypeSize(e.type);
        if (e.type != 1 && e.type != 3 && e.type != 4 && e.type != 13 && e.type != 16 &&
            e.type != 18)
            return false;
        values->clear();
        // An empty entry succeeds with no values; CheckTiffHeader refuses it for the tags it uses.
        if (e.count == 0) return true;
        // Directory has already limited this size to the value field or to the data inside the
        // file, so a false count cannot cause a huge allocation.
        std::vector<uint8_t> bytes(e.count * size);
        if (e.isInline)
            std::memcpy(bytes.data(), e.inline_, bytes.size());
        else if (!ReadAt(e.offset, bytes.data(), bytes.size()))
            return false;
        values->resize(e.count);
        for (uint64_t i = 0; i < e.count; ++i)
            (*values)[i] = Decode(bytes.data() + i * size, static_cast<int>(size));
        return true;
    }

private:
    std::FILE* file_;
    uint64_t size_;
    bool little_ = true;
    bool big_ = false;
};

}  // namespace

bool CheckTiffHeader(const std::string& path, uint64_t maxPixels, std::string* error)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return Fail(error, std::strerror(errno));
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0) return Fail(error, std::strerror(errno));
    TiffReader tiff(file.get(), static_cast<uint64_t>(status.st_size));
    uint64_t ifd = 0;
    if (!tiff.Header(&ifd, error)) return false;
    std::map<uint16_t, Entry> entries;
    if (!tiff.Directory(ifd, &entries, error)) return false;

    std::map<uint16_t, std::vector<uint64_t>> values;
    // Only the tags used below are decoded, so an unusual type in another tag does not refuse the
    // file.
    for (const auto& [tag, entry] : entries) {
        std::vector<uint64_t> v;
        if (tag == kImageWidth || tag == kImageLength || tag == kBitsPerSample ||
            tag == kCompression || tag == kPhotometric || tag == kStripOffsets ||
            tag == kSamplesPerPixel || tag == kRowsPerStrip || tag == kStripByteCounts ||
            tag == kPlanarConfig || tag == kTileWidth || tag == kTileLength ||
            tag == kTileOffsets || tag == kTileByteCounts || tag == kImageDepth) {
            // Refusing empty lists here is what lets `one` call front() without a test.
            if (!tiff.Values(entry, &v) || v.empty())
                return Fail(error, "damaged file (tag " + std::to_string(tag) + ")");
            values[tag] = std::move(v);
        }
    }
    auto one = [&](uint16_t tag, uint64_t fallback) {
        const auto it = values.find(tag);
        return it == values.end() ? fallback : it->second.front();
    };

    if (!values.count(kImageWidth) || !values.count(kImageLength))
        return Fail(error, "damaged file (no image size)");
    const uint64_t width = one(kImageWidth, 0);
    const uint64_t height = one(kImageLength, 0);
    if (width > INT32_MAX || height > INT32_MAX)
        return Fail(error, "damaged file (image size out of range)");
    if (!CheckLayerSize(static_cast<int64_t>(width), static_cast<int64_t>(height), maxPixels,
                        error))
        return false;
    if (one(kImageDepth, 1) > 1) return Fail(error, "volume images are not supported");
    const uint64_t samples = one(kSamplesPerPixel, 1);
    if (samples < 1 || samples > kMaxSamples)
        return Fail(error, "damaged file (" + std::to_string(samples) + " samples per pixel)");
    std::vector<uint64_t> bits =
        values.count(kBitsPerSample) ? values[kBitsPerSample] : std::vector<uint64_t>{1};
    // Missing depths repeat the first and surplus ones are dropped: a single 8 with 3 samples
    // becomes 8, 8, 8, or 24 bits per pixel.
    bits.resize(samples, bits.front());
    uint64_t pixelBits = 0;
    for (uint64_t b : bits) {
        if (b < 1 || b > kMaxSampleBits)
            return Fail(error, "damaged file (" + std::to_string(b) + "-bit samples)");
        pixelBits += b;
    }
    // Separate planes each have their own full set of strips or tiles, which multiplies the number
    // of pieces by the samples.
    const bool separate = one(kPlanarConfig, 1) == kPlanarSeparate;
    const uint64_t planes = separate ? samples : 1;
    const uint64_t compression = one(kCompression, kCompressionNone);
    // Subsampled colour stores fewer bytes than its pixels; only the end of
    // the file bounds it.
    const uint64_t ratio =
        one(kPhotometric, 0) == kPhotometricYCbCr ? 0 : LargestRatio(compression);

    const bool tiled = values.count(kTileWidth) || values.count(kTileLength);
    // A strip is handled as a tile as wide as the image, one across.
    uint64_t pieceWidth = width, pieceRows = height, across = 1, down = 1;
    if (tiled) {
        // Either tile tag makes the image tiled; if the other is absent, its fallback of 0 is
        // refused below.
        pieceWidth = one(kTileWidth, 0);
        pieceRows = one(kTileLength, 0);
        if (pieceWidth < 1 || pieceRows < 1) return Fail(error, "damaged file (no tile size)");
        // Tiles may be larger than the image, so the image's own size check does not limit them.
        // The division avoids overflow.
        if (pieceWidth > maxPixels / pieceRows)
            return Fail(error, "tiles of " + std::to_string(pieceWidth) + " x " +
                                   std::to_string(pieceRows) + " pixels exceed the limit of " +
                                   std::to_string(maxPixels) + " pixels");
        // Rounds up so that partly covered tiles count: 1000 pixels in tiles of 256 give (1000 +
        // 255) / 256 = 4.
        across = (width + pieceWidth - 1) / pieceWidth;
        down = (height + pieceRows - 1) / pieceRows;
    } else {
        // An absent value means one strip for the whole image, and a value beyond the height is
        // cut to it. For 1000 rows in strips of 300, `down` is 4.
        pieceRows = std::min(std::max<uint64_t>(one(kRowsPerStrip, height), 1), height);
        down = (height + pieceRows - 1) / pieceRows;
    }
    const uint64_t pieces = across * down * planes;
    const char* kind = tiled ? "tile" : "strip";
    const uint16_t offsetsTag = tiled ? kTileOffsets : kStripOffsets;
    const uint16_t countsTag = tiled ? kTileByteCounts : kStripByteCounts;
    const auto offsets = values.find(offsetsTag);
    if (offsets == values.end())
        return Fail(error, std::string("damaged file (no ") + kind + " offsets)");
    // Guarantees that the loop below can index every piece; surplus offsets are ignored.
    if (offsets->second.size() < pieces)
        return Fail(error, "truncated file (" + std::to_string(offsets->second.size()) + " " +
                               kind + "s of " + std::to_string(pieces) + ")");
    const auto counts = values.find(countsTag);
    if (counts == values.end() && compression != kCompressionNone)
        return Fail(error, std::string("damaged file (no ") + kind + " byte counts)");
    if (counts != values.end() && counts->second.size() < pieces)
        return Fail(error, "truncated file (" + std::to_string(counts->second.size()) + " " + kind +
                               " sizes of " + std::to_string(pieces) + ")");

    for (uint64_t i = 0; i < pieces; ++i) {
        // Pieces run across, then down, then plane by plane. With 4 across and 3 down, piece 17 is
        // in plane 1, row 1.
        const uint64_t plane = i / (across * down);
        const uint64_t row = (i % (across * down)) / across;
        // The last strip holds only the rows left (1000 - 3 * 300 = 100), while edge tiles are
        // stored at full size.
        const uint64_t rows = tiled ? pieceRows : std::min(pieceRows, height - row * pieceRows);
        // Rows round up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2.
        const uint64_t planeBits = separate ? bits[plane] : pixelBits;
        // Up to 2^32 rows of up to 2^41 bytes: counted in 128 bits.
        const unsigned __int128 need =
            static_cast<unsigned __int128>(rows) * ((pieceWidth * planeBits + 7) / 8);
        // Without byte counts, allowed only for uncompressed data, the computed need stands in. It
        // is capped rather than truncated, so an enormous need still fails the range test.
        const uint64_t bytes =
            counts != values.end()
                ? counts->second[i]
                : static_cast<uint64_t>(std::min<unsigned __int128>(need, UINT64_MAX));
        const uint64_t offset = offsets->second[i];
        const std::string which = std::string(kind) + " " + std::to_string(i);
        // Tested on its own because the ratio test is skipped when no ratio is known.
        if (bytes == 0) return Fail(error, "truncated file (" + which + " holds no data)");
        if (offset > tiff.Size() || bytes > tiff.Size() - offset)
            return Fail(error, "truncated file (" + which + " ends past the end of the file)");
        // Refuses only what cannot be enough: 100 PackBits bytes give at most 6400, too few for a
        // strip needing 10000. The product is taken in 128 bits so that it cannot wrap.
        if (ratio != 0 && static_cast<unsigned __int128>(bytes) * ratio < need)
            return Fail(error, "truncated file (" + which + " holds " + std::to_string(bytes) +
                                   " bytes, too few for its pixels)");
    }
    return true;
}

}  // namespace quellor::host
