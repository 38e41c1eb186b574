// Files whose headers claim more than they hold.  A 1176-byte tiled TIFF
// whose tile was 16 x 2^28 pixels made `quellor render` grow past 20 GB; a
// 204-byte TIFF claiming 16384 x 16384 pixels rendered zeros with exit 0,
// and so did a cut JPEG;
// a 27-byte plain PGM and a tall TIFF took gigabytes before failing; a
// plain PGM with MAXVAL 0 was read.  Now each is refused from its header,
// before the layer is allocated, with one line and exit code 2, and no
// output is written.  Inputs that are not regular files, formats outside
// the list and pseudo-formats are refused the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "regression/refused_input_test.h"

namespace {

using quellor::testing::ReadWholeFile;
using quellor::testing::WriteWholeFile;

// A little-endian classic TIFF with one image directory.  The values of
// the strip or tile offset tag count from the start of `data`, which
// follows the directory and the tag arrays.
struct Tag {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    std::vector<uint32_t> values;
};
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

std::string Le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string Tiff(std::vector<Tag> tags, const std::string& data)
{
    const uint32_t ifdBytes = 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
    uint32_t arrays = 0;
    for (const Tag& t : tags) {
        const uint32_t bytes = static_cast<uint32_t>(t.values.size()) * (t.type == kShort ? 2 : 4);
        if (bytes > 4) arrays += bytes;
    }
    const uint32_t dataStart = 8 + ifdBytes + arrays;
    std::string ifd = Le(tags.size(), 2), out;
    uint32_t arrayAt = 8 + ifdBytes;
    for (Tag& t : tags) {
        if (t.tag == 273 || t.tag == 324)
            for (uint32_t& v : t.values) v += dataStart;
        const int size = t.type == kShort ? 2 : 4;
        std::string bytes;
        for (uint32_t v : t.values) bytes += Le(v, size);
        ifd += Le(t.tag, 2) + Le(t.type, 2) + Le(t.values.size(), 4);
        if (bytes.size() <= 4) {
            ifd += bytes + std::string(4 - bytes.size(), '\0');
        } else {
            ifd += Le(arrayAt, 4);
            out += bytes;
            arrayAt += static_cast<uint32_t>(bytes.size());
        }
    }
    ifd += Le(0, 4);
    return std::string("II*\0", 4) + Le(8, 4) + ifd + out + data;
}

// A gray 8-bit image of `width` x `height` stored in strips of `rows`
// rows, with the given offsets and byte counts.
std::string StrippedTiff(uint32_t width, uint32_t height, uint32_t rows,
                         std::vector<uint32_t> offsets, std::vector<uint32_t> counts,
                         const std::string& data, uint32_t compression = 1)
{
    std::vector<Tag> tags = {{256, kLong, {width}}, {257, kLong, {height}},
                             {258, kShort, {8}},    {259, kShort, {compression}},
                             {262, kShort, {1}},    {273, kLong, std::move(offsets)},
                             {277, kShort, {1}},    {278, kLong, {rows}}};
    if (!counts.empty()) tags.push_back({279, kLong, std::move(counts)});
    return Tiff(tags, data);
}

std::string TiledTiff(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileRows,
                      std::vector<uint32_t> offsets, std::vector<uint32_t> counts,
                      const std::string& data)
{
    return Tiff({{256, kLong, {width}},
                 {257, kLong, {height}},
                 {258, kShort, {8}},
                 {259, kShort, {1}},
                 {262, kShort, {1}},
                 {277, kShort, {1}},
                 {322, kLong, {tileWidth}},
                 {323, kLong, {tileRows}},
                 {324, kLong, std::move(offsets)},
                 {325, kLong, std::move(counts)}},
                data);
}

std::string Gray(size_t bytes) { return std::string(bytes, '\x80'); }

class LyingFile : public quellor::testing::RefusedInputTest {
protected:
    // `input` is refused by render (and warp) with exit 2, one line naming
    // `expected`, and no output.
    void ExpectRefused(const std::string& input, const std::string& expected,
                       const std::string& what)
    {
        const std::string output = File("out.png");
        std::string err;
        EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", input, output}, &err), 2) << what << ": " << err;
        EXPECT_NE(err.find(expected), std::string::npos) << what << ": " << err;
        EXPECT_EQ(err.find('\n'), err.empty() ? std::string::npos : err.size() - 1) << what;
        EXPECT_NE(access(output.c_str(), F_OK), 0) << what << ": an output was written";
#if defined(DEFORM_CLI_PATH)
        EXPECT_EQ(Run(DEFORM_CLI_PATH,
                      {"warp", input, output, "--shape", "flag", "--amount", "0.5"}, &err),
                  2)
            << what << ": " << err;
        EXPECT_NE(access(output.c_str(), F_OK), 0) << what << ": an output was written";
#endif
    }
};

#if defined(QUELLOR_CLI_PATH)

TEST_F(LyingFile, TiffsThatClaimMoreThanTheyHoldAreRefused)
{
    const uint32_t k28 = 1u << 28;
    struct Case {
        const char* what;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"tile of 16 x 2^28", TiledTiff(16, 16, 16, k28, {0}, {256}, Gray(256)), "tiles of 16 x"},
        {"16384^2 without pixels", StrippedTiff(16384, 16384, 16384, {0}, {16}, Gray(16)),
         "truncated file"},
        {"32768^2 without pixels", StrippedTiff(32768, 32768, 32768, {0}, {16}, Gray(16)),
         "truncated file"},
        {"tall, one strip", StrippedTiff(1, 1u << 30, 1u << 30, {0}, {64}, Gray(64)),
         "truncated file"},
        {"tall, a strip per row", StrippedTiff(1, 1u << 30, 1, {0, 1, 2}, {1, 1, 1}, Gray(3)),
         "truncated file"},
        {"strip past the end", StrippedTiff(16, 16, 16, {0}, {256}, Gray(200)), "truncated file"},
        {"strip counts missing", StrippedTiff(16, 16, 16, {0}, {}, Gray(200)), "truncated file"},
        {"second strip missing", StrippedTiff(16, 16, 8, {0}, {128}, Gray(256)), "truncated file"},
        {"empty strip", StrippedTiff(16, 16, 8, {0, 128}, {128, 0}, Gray(256)), "truncated file"},
        {"deflate strip too short for 16384^2",
         StrippedTiff(16384, 16384, 16384, {0}, {100}, Gray(100), 8), "truncated file"},
        {"more pixels than --max-pixels", StrippedTiff(65536, 32768, 1, {0}, {1}, Gray(1)),
         "pixels"},
        {"cut in the directory", StrippedTiff(16, 16, 16, {0}, {256}, Gray(256)).substr(0, 40),
         "truncated file"},
    };
    for (const Case& c : cases) {
        const std::string input = File("lying.tif");
        WriteWholeFile(input, c.bytes);
        ExpectRefused(input, c.expected, c.what);
    }

    // The same layouts, told the truth, render.
    const std::string sound[] = {
        StrippedTiff(16, 16, 8, {0, 128}, {128, 128}, Gray(256)),
        StrippedTiff(16, 16, 16, {0}, {}, Gray(256)),  // one uncompressed strip, no counts
        TiledTiff(20, 20, 16, 16, {0, 256, 512, 768}, {256, 256, 256, 256}, Gray(1024)),
    };
    for (const std::string& bytes : sound) {
        const std::string input = File("sound.tif");
        const std::string output = File("sound.png");
        WriteWholeFile(input, bytes);
        std::string err;
        EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", input, output, "--quiet"}, &err), 0) << err;
        EXPECT_EQ(access(output.c_str(), F_OK), 0);
    }
}

TEST_F(LyingFile, PlainNetpbmThatClaimsMoreThanItHoldsIsRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"27-byte gray map of 65536 x 16384", "P2\n65536 16384\n255\n0 1 2\n", "truncated file"},
        {"colour map short by one sample", "P3 2 1 255 0 0 0 0 0", "truncated file"},
        {"bitmap short by a row", "P4 8 2\n\x01", "truncated file"},
        {"MAXVAL 0", "P2 2 2 0\n0 0 0 0\n", "MAXVAL"},
        {"MAXVAL above 65535", "P2 2 2 65536\n0 0 0 0\n", "MAXVAL"},
    };
    for (const Case& c : cases) {
        const std::string input = File("lying.pgm");
        WriteWholeFile(input, c.bytes);
        ExpectRefused(input, c.expected, c.what);
    }
    const std::string input = File("sound.pgm");
    const std::string output = File("sound.png");
    WriteWholeFile(input, "P2 2 2 255\n0 64 128 255\n");
    std::string err;
    EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", input, output, "--quiet"}, &err), 0) << err;
}

std::string ExrAttribute(const std::string& name, const std::string& type, const std::string& value)
{
    return name + '\0' + type + '\0' + Le(value.size(), 4) + value;
}

// A one-channel OpenEXR header whose data window is 1 x `height`
// scanlines without compression, followed by `tail` bytes: the library
// allocated an offset table of 8 bytes a scanline while opening it.
std::string TallExr(uint32_t height, size_t tail)
{
    const std::string window = Le(0, 4) + Le(0, 4) + Le(0, 4) + Le(height - 1, 4);
    const std::string channels = std::string("Y\0", 2) + Le(1, 4) + std::string(4, '\0') +
                                 Le(1, 4) + Le(1, 4) + std::string(1, '\0');
    return std::string("\x76\x2f\x31\x01", 4) + Le(2, 4) +
           ExrAttribute("channels", "chlist", channels) +
           ExrAttribute("compression", "compression", std::string(1, '\0')) +
           ExrAttribute("dataWindow", "box2i", window) +
           ExrAttribute("displayWindow", "box2i", window) +
           ExrAttribute("lineOrder", "lineOrder", std::string(1, '\0')) +
           ExrAttribute("pixelAspectRatio", "float", Le(0x3f800000, 4)) +
           ExrAttribute("screenWindowCenter", "v2f", std::string(8, '\0')) +
           ExrAttribute("screenWindowWidth", "float", Le(0x3f800000, 4)) + std::string(1, '\0') +
           std::string(tail, '\0');
}

TEST_F(LyingFile, ExrOffsetTableLargerThanTheFileIsRefused)
{
    const std::string input = File("tall.exr");
    WriteWholeFile(input, TallExr(1u << 28, 64));
    ExpectRefused(input, "offset table", "2^28 scanlines in a few hundred bytes");
    // Within the file, the header passes this check (the library then
    // finds the offsets it holds wrong).
    const std::string small = File("small.exr");
    WriteWholeFile(small, TallExr(4, 4 * 8));
    std::string err;
    Run(QUELLOR_CLI_PATH, {"render", small, File("small.png")}, &err);
    EXPECT_EQ(err.find("offset table"), std::string::npos) << err;
}

// A PNG whose header states 32768 x 32768 pixels over a few bytes of image
// data: the layer (4 GB) was allocated before the library found the data
// short.  A JPEG cut inside its scan loaded as a success, gray where the
// data was missing.
TEST_F(LyingFile, PngAndJpegThatEndBeforeTheirPixelsAreRefused)
{
    auto chunk = [](const std::string& type, const std::string& data) {
        auto be = [](uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        };
        return be(static_cast<uint32_t>(data.size())) + type + data + be(0);  // CRC unchecked here
    };
    const std::string ihdr = std::string("\0\0\x80\0\0\0\x80\0\x08\0\0\0\0", 13);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                            chunk("IDAT", std::string(100, '\0')) + chunk("IEND", "");
    const std::string lying = File("lying.png");
    WriteWholeFile(lying, png);
    ExpectRefused(lying, "truncated file", "32768^2 PNG in 100 bytes of data");
    const std::string cutChunk = File("cut-chunk.png");
    WriteWholeFile(cutChunk, png.substr(0, 60));
    ExpectRefused(cutChunk, "truncated file", "PNG cut inside a chunk");

    // A sound JPEG, made by the command from a plain gray map, then cut.
    const std::string pgm = File("gray.pgm");
    std::string samples = "P2 64 48 255\n";
    for (int i = 0; i < 64 * 48; ++i) samples += std::to_string((i * 37) % 256) + " ";
    WriteWholeFile(pgm, samples);
    const std::string jpeg = File("sound.jpg");
    std::string err;
    ASSERT_EQ(Run(QUELLOR_CLI_PATH, {"render", pgm, jpeg, "--quiet"}, &err), 0) << err;
    const std::string bytes = ReadWholeFile(jpeg);
    ASSERT_GT(bytes.size(), 400u);
    const std::string cut = File("cut.jpg");
    WriteWholeFile(cut, bytes.substr(0, bytes.size() - 100));
    ExpectRefused(cut, "truncated file", "JPEG cut inside its scan");
    // Bytes after the end marker are no damage.
    const std::string trailer = File("trailer.jpg");
    WriteWholeFile(trailer, bytes + "trailing bytes");
    EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", trailer, File("trailer.png"), "--quiet"}, &err), 0)
        << err;
}

// Devices, FIFOs and links to them are refused before they are opened:
// /dev/zero once kept a header reader spinning, a FIFO blocked the read.
TEST_F(LyingFile, InputsThatAreNotRegularFilesAreRefused)
{
    const std::string fifo = File("input.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = File("zero.png");
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
    const std::string folder = File("folder.png");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {"/dev/urandom", "not a regular file"},
        {link, "not a regular file"},
        {fifo, "not a regular file"},
        {folder, "folder"},
    };
    for (const auto& c : cases) {
        ExpectRefused(c.path, c.expected, c.path);
        std::string err;
        EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"describe", c.path}, &err), 2) << c.path;
        EXPECT_NE(err.find(c.expected), std::string::npos) << c.path << ": " << err;
    }
}

// Only the listed formats: the image library's pseudo-formats and formats
// outside the list are refused, inputs by their content and outputs by
// their extension; a listed format is read by its content whatever its
// name.
TEST_F(LyingFile, FormatsOutsideTheListAreRefused)
{
    const std::string empty = File("a.null");
    WriteWholeFile(empty, "");
    ExpectRefused(empty, "empty file", "empty .null");
    const std::string bmp = File("picture.png");
    WriteWholeFile(bmp, "BM" + std::string(60, '\0'));
    ExpectRefused(bmp, "not an image format this program reads", "a BMP named .png");

    const std::string pgm = File("gray.pgm");
    WriteWholeFile(pgm, "P2 2 2 255\n0 64 128 255\n");
    const std::string folder = File("out-folder.png");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& output : {File("x.null"), File("x.term"), File("x.bmp"), folder}) {
        std::string err;
        EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", pgm, output}, &err), 2) << output;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        struct stat status;
        if (output != folder) {
            EXPECT_NE(stat(output.c_str(), &status), 0) << output;
        }
    }

    // A TIFF named .png is read as the TIFF it is.
    const std::string renamed = File("really-a-tiff.png");
    WriteWholeFile(renamed, StrippedTiff(4, 4, 4, {0}, {16}, Gray(16)));
    const std::string output = File("renamed-out.png");
    std::string err;
    EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", renamed, output, "--quiet"}, &err), 0) << err;
}

// An out-of-range value is shown as it was given, not rounded.
TEST_F(LyingFile, OutOfRangeValueIsShownAsGiven)
{
    const std::string pgm = File("gray.pgm");
    WriteWholeFile(pgm, "P2 2 2 255\n0 64 128 255\n");
    // {option, value given, how the message shows it}
    const struct {
        const char* option;
        const char* value;
        const char* shown;
    } cases[] = {
        {"--radius", "100.00001", "--radius 100.00001: outside the range 0.1 to 100"},
        {"--radius", "500", "--radius 500: outside the range 0.1 to 100"},  // not 5e+02
        {"--threshold", "0.05", "--threshold 0.05: outside the range 0.1 to 100"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", pgm, File("o.png"), c.option, c.value}, &err),
                  2);
        EXPECT_NE(err.find(c.shown), std::string::npos) << err;
    }
}

#endif

}  // namespace
