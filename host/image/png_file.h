// PNG files read and written by the host itself through libspng, so that a
// command that reads or writes PNG does not load the image library.
//
// Samples come and go as the image library's PNG path delivers and takes
// them: a palette becomes RGB (RGBA with a transparency chunk), gray of 1,
// 2 or 4 bits is scaled to 8 bits, a transparency chunk of a gray or RGB
// file becomes an alpha channel, 16-bit samples stay 16 bits; nothing is
// gamma-corrected.  Rows are decoded and encoded a band at a time; an
// interlaced file is decoded whole on the first read (its rows arrive in
// seven passes), as the image library did.
//
// What a PNG carries besides its pixels is kept as PngMetadata: the colour
// profile (iCCP) and colour space (sRGB, gAMA, cHRM), the resolution
// (pHYs), the EXIF data (eXIf), the texts (tEXt, zTXt, iTXt) and the time
// (tIME), for a PNG output to hold them again.
#ifndef QUELLOR_HOST_IMAGE_PNG_FILE_H
#define QUELLOR_HOST_IMAGE_PNG_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/image/raw_pixels.h"

namespace quellor::host {

struct PngText {
    enum Kind { kPlain = 1, kCompressed = 2, kInternational = 3 };  // tEXt, zTXt, iTXt
    int kind = kPlain;
    std::string keyword;
    std::string text;
    bool compressed = false;  // iTXt only
    std::string language;     // iTXt only
    std::string translated;   // iTXt only: the keyword in `language`
};

struct PngMetadata {
    bool hasProfile = false;
    std::string profileName;
    std::string profile;  // the ICC profile, uncompressed
    bool hasSrgb = false;
    uint8_t srgbIntent = 0;
    bool hasGamma = false;
    uint32_t gamma = 0;  // times 100000
    bool hasChromaticities = false;
    uint32_t chromaticities[8] = {};  // white x, y, red x, y, green x, y, blue x, y, times 100000
    bool hasResolution = false;
    uint32_t pixelsPerUnitX = 0;
    uint32_t pixelsPerUnitY = 0;
    uint8_t resolutionUnit = 0;  // 1 metre, 0 none (an aspect ratio)
    std::string exif;            // the eXIf chunk's TIFF structure, or empty
    bool hasTime = false;
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::vector<PngText> texts;
    // The file's other chunks, which no output carries (a background
    // colour, significant bits, a private chunk...): their types in file
    // order, without repeats ("bKGD sBIT prVt"), or "".
    std::string otherChunks;

    bool Empty() const
    {
        return !hasProfile && !hasSrgb && !hasGamma && !hasChromaticities && !hasResolution &&
               exif.empty() && !hasTime && texts.empty() && otherChunks.empty();
    }
    // What it holds in words for a message ("colour profile, resolution,
    // orientation, EXIF data, other metadata"); "" when nothing.
    std::string Describe() const;
};

// The EXIF orientation tag (1 to 8) of an eXIf chunk's data, 1 when it has
// none or the data is damaged.
int ExifOrientation(const std::string& exif);

// Sets the orientation tag of eXIf data to `orientation` (1 to 8) in
// place; false when the data holds no such tag to set (which for 1 means
// the same as a tag of 1) or is damaged.
bool SetExifOrientation(std::string* exif, int orientation);

class PngReader {
public:
    // Opens `path`, whose headers CheckPngHeader has passed, and reads the
    // chunks before the image data.  Null with a message for a file that is
    // not a PNG or is damaged there.
    static std::unique_ptr<PngReader> Open(const std::string& path, std::string* error);
    // The same over `size` bytes at `data`, which must outlive the reader.
    static std::unique_ptr<PngReader> OpenMemory(const void* data, size_t size, std::string* error);
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // kUInt8 or kUInt16; alpha, when there is one, last.
    const RawFormat& Format() const { return format_; }
    const PngMetadata& Metadata() const { return metadata_; }
    bool Interlaced() const { return interlaced_; }

    // Reads the next `count` rows (at least 1, not past the last) into
    // `rows`, whose format is set to Format().  False with a message when
    // the pixel data is damaged or ends early.
    bool ReadRows(int32_t count, RawRows* rows, std::string* error);

    // Reads the chunks after the image data (texts, time, EXIF data placed
    // there) into Metadata(), once every row was read.
    void Finish();

private:
    PngReader();
    bool Start(std::string* error);

    struct Context;
    std::unique_ptr<Context> context_;
    RawFormat format_;
    PngMetadata metadata_;
    bool interlaced_ = false;
    int32_t nextRow_ = 0;
};

// How the pixel data of a PNG output is compressed.  The default is what
// OpenCV's imwrite uses by default (its files of a frame are the same
// size): Deflate level 1, its run-length strategy and the Sub filter on
// every row, about as fast as writing and a third smaller than the samples
// on a noisy frame.  Asking for a level instead (zip:N) uses Deflate's
// usual strategy and tries all five filters on each row.
struct PngCompression {
    enum Filters { kNoFilter, kSubFilter, kAllFilters };
    int level = 1;  // 0 (stored) to 9
    bool runLength = true;
    Filters filters = kSubFilter;
};

class PngWriter {
public:
    // Creates `path` for an image of `format` (kUInt8 or kUInt16, 1 to 4
    // channels, alpha last) carrying `metadata` (or null); `orientation` 1
    // to 8 replaces the orientation tag of its EXIF data, 0 keeps it.
    // Metadata a PNG cannot hold as given (a text libspng refuses) is left
    // out and named in `notCarried`, when that is not null.  Null with a
    // message when the file cannot be created.
    static std::unique_ptr<PngWriter> Create(const std::string& path, const RawFormat& format,
                                             const PngMetadata* metadata, int orientation,
                                             const PngCompression& compression,
                                             std::string* notCarried, std::string* error);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Encodes `rows` (of the format given to Create), the next in order.
    bool WriteRows(const RawRows& rows, std::string* error);

    // Ends the file and closes it; false with a message (in our words: "no
    // space left on device") when any of it did not reach the file.
    bool Finish(std::string* error);

private:
    PngWriter();

    struct Context;
    std::unique_ptr<Context> context_;
    RawFormat format_;
};

// A 1 x 1 PNG in memory that holds `metadata`: the form in which PNG
// metadata crosses to and from the image library.
std::string PngHoldingMetadata(const PngMetadata& metadata);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_PNG_FILE_H
