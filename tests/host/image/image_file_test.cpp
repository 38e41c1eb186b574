// Image files to layers and back: conversions, formats, channels, safety.
#include "host/image/image_file.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/image/sample_conversion.h"

namespace quellor::host {
namespace {

using quellor::testing::ReadWholeFile;
using quellor::testing::ScratchFolder;
using quellor::testing::WriteWholeFile;

// Layer samples run from 0 to 32768 and file samples from 0 to 65535. The results are written as
// literals, so an error shared by a helper and a copied formula would still show here.
TEST(SampleConversion, SixteenBitFileEndpointsAndRounding)
{
    struct Row {
        uint16_t file;
        uint16_t layer;
    } rows[] = {
        {0, 0},          // black
        {1, 1},          // (32768 + 32767) / 65535 = 1
        {2, 1},          // 98303 / 65535 = 1.5 truncates to 1
        {32767, 16384},  // (32767 * 32768 + 32767) / 65535 = 16384.5 -> 16384
        {32768, 16384},  // 16384.75 truncates
        {65534, 32767},  // 32767.99 truncates
        {65535, 32768},  // full
    };
    // Reading adds 32767, just under half the divisor 65535, before the integer division. That
    // divisor is odd, so no quotient falls exactly on a half.
    for (const Row& r : rows) EXPECT_EQ(File16ToLayer16(r.file), r.layer) << r.file;
    EXPECT_EQ(Layer16ToFile16(0), 0);
    EXPECT_EQ(Layer16ToFile16(1), 2);  // (65535 + 16384) / 32768 = 2.19
    // (16384 * 65535 + 16384) / 32768 is exactly 32768, so half of the layer range lands on the
    // upper of the two middle file values.
    EXPECT_EQ(Layer16ToFile16(16384), 32768);
    EXPECT_EQ(Layer16ToFile16(32768), 65535);
    EXPECT_EQ(Layer16ToFile16(40000), 65535);  // above full counts as full
}

// The 16-bit conversions against their quotients, for every value.
TEST(SampleConversion, SixteenBitConversionsAreTheRoundedQuotientsForEveryValue)
{
    // The counter is 32 bits wide because a uint16_t could never exceed 65535 and the loop would
    // not end. The largest intermediate, 65535 * 32768 + 32767 = 2147483647, still fits in
    // uint32_t.
    for (uint32_t s = 0; s <= 65535; ++s) {
        ASSERT_EQ(File16ToLayer16(static_cast<uint16_t>(s)), (s * 32768u + 32767u) / 65535u) << s;
        // Layer samples can hold values above kLayer16Max, which count as full, so the expected
        // quotient is taken after the clamp.
        const uint32_t clamped = s > kLayer16Max ? kLayer16Max : s;
        ASSERT_EQ(Layer16ToFile16(static_cast<uint16_t>(s)), (clamped * 65535u + 16384u) / 32768u)
            << s;
    }
}

// Only the direction that can be exact is checked for 16-bit files. The file range has about twice
// as many steps as the layer range, so file values 1 and 2 both read as layer value 1, and 2 is
// what gets written back.
TEST(SampleConversion, LayerValuesSurviveAFileRoundTrip)
{
    for (uint32_t v = 0; v <= kLayer16Max; ++v) {
        const auto layer = static_cast<uint16_t>(v);
        ASSERT_EQ(File16ToLayer16(Layer16ToFile16(layer)), layer) << v;
        ASSERT_EQ(FloatToLayer16(Layer16ToFloat(layer)), layer) << v;
    }
    // Here the 8-bit sample is the narrow side, so a trip through any of the three wider types
    // must return the same value.
    for (uint32_t s = 0; s <= 255; ++s) {
        const auto sample = static_cast<uint8_t>(s);
        ASSERT_EQ(Layer16ToFile8(File8ToLayer16(sample)), sample) << s;
        ASSERT_EQ(File16ToLayer8(Layer8ToFile16(sample)), sample) << s;
        ASSERT_EQ(FloatToLayer8(Layer8ToFloat(sample)), sample) << s;
    }
}

// Out-of-range input, infinities and NaN must settle on an end of the range before the cast to an
// integer, since casting a float that does not fit is undefined. NaN fails every ordered
// comparison, so a clamp has to be arranged to send it to 0.
TEST(SampleConversion, FloatClampsAndRoundsHalfUp)
{
    // One layer step. It is a power of two, so the halves built from it are exact floats. Ties at
    // 0.5, 1.5 and 2.5 steps must give 1, 2 and 3; rounding halves to even would give 0, 2 and 2.
    const float unit = 1.0f / 32768.0f;
    struct Row {
        float in;
        uint16_t out;
    } rows[] = {
        {-0.5f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {0.0f, 0},
        {0.5f * unit, 1},                        // exactly half: up
        {std::nextafter(0.5f * unit, 0.0f), 0},  // just below half
        {1.5f * unit, 2},
        {2.5f * unit, 3},
        {0.25f, 8192},
        {1.0f, 32768},
        {3.0f, 32768},
        {std::numeric_limits<float>::infinity(), 32768},
    };
    for (const Row& r : rows) EXPECT_EQ(FloatToLayer16(r.in), r.out) << r.in;
    // The 8-bit conversion follows the same rule with 255 steps: half a step goes up to 1, and
    // input above 1.0 clamps to 255.
    EXPECT_EQ(FloatToLayer8(0.5f / 255.0f), 1);
    EXPECT_EQ(FloatToLayer8(2.0f), 255);
}

// A small layer with distinct values in every channel.
std::unique_ptr<LayerImage> Pattern(bool deep, int32_t width = 5, int32_t height = 3)
{
    std::string error;
    auto layer = LayerImage::Create(width, height, deep, kDefaultMaxPixels, &error);
    // Full is 32768 in a deep layer and 255 otherwise. The modulus below is top + 1, so full
    // itself can occur and nothing above it can.
    const uint32_t top = deep ? kLayer16Max : 255;
    // A fixed start value gives the same pixels on each run, so a failure can be reproduced.
    uint32_t n = 7;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The
                // sample is taken from n >> 8 because the lowest bits of such a sequence repeat
                // after short periods.
                n = (n * 2654435761u + 12345u);
                layer->Set(x, y, c, static_cast<uint16_t>((n >> 8) % (top + 1)));
            }
    // Both ends of the range are set by hand, so they are present whatever the generator yields.
    // Channel 1 is red; the layer order is alpha, red, green, blue.
    layer->Set(0, 0, 1, static_cast<uint16_t>(top));  // full
    layer->Set(1, 0, 1, 0);                           // black
    return layer;
}

// Channels are counted from the end, so passing 3 starts at index 1 and leaves out alpha at index
// 0. A failed ASSERT returns from this helper only, and the calling test runs on.
void ExpectSameLayer(const LayerImage& a, const LayerImage& b, int channels = 4)
{
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.Deep(), b.Deep());
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            for (int c = 4 - channels; c < 4; ++c)
                ASSERT_EQ(a.Get(x, y, c), b.Get(x, y, c)) << x << "," << y << " channel " << c;
}

// One format case. The sample field is the type asked for when writing and readBack the type
// expected on reading; they differ only where the format cannot store the request. The name
// becomes part of the test name, so it must be unique and made of letters and digits.
struct RoundTrip {
    const char* name;
    const char* file;
    bool deep;
    SampleType sample;
    SampleType readBack;  // what the file then holds
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip. Without it a failure would print the raw bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class ImageRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

// Writes a pattern layer and reads it back with default options, so the depth of the result
// follows from the file. A channel swap made alike in both directions would cancel out here; the
// PAM test with literal bytes further down catches that.
TEST_P(ImageRoundTripTest, LayerComesBackExactly)
{
    const RoundTrip& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.File(c.file);
    auto layer = Pattern(c.deep);
    // Describes the file to write, apart from the layer that supplies the pixels. For instance, a
    // deep layer can go out as float or as 16-bit samples.
    ImageFileInfo like;
    like.channels = 4;
    like.hasAlpha = true;
    like.sample = c.sample;
    std::string error;
    ASSERT_TRUE(WriteImageFile(path, *layer, like, WriteOptions{}, &error)) << error;
    ImageFileInfo info;
    auto back = ReadImageFile(path, ReadOptions{}, &info, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(info.channels, 4);
    EXPECT_TRUE(info.hasAlpha);
    EXPECT_EQ(info.sample, c.readBack);
    ExpectSameLayer(*layer, *back);
    // Only the file itself is left in the folder.
    EXPECT_EQ(folder.List(), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageRoundTripTest,
    ::testing::Values(RoundTrip{"Png8", "a.png", false, SampleType::kUInt8, SampleType::kUInt8},
                      RoundTrip{"Png16", "a.png", true, SampleType::kUInt16, SampleType::kUInt16},
                      RoundTrip{"Tiff8", "a.tif", false, SampleType::kUInt8, SampleType::kUInt8},
                      RoundTrip{"Tiff16", "a.tiff", true, SampleType::kUInt16, SampleType::kUInt16},
                      RoundTrip{"TiffFloat", "a.tif", true, SampleType::kFloat, SampleType::kFloat},
                      RoundTrip{"ExrFloat", "a.exr", true, SampleType::kFloat, SampleType::kFloat},
                      RoundTrip{"Pam8", "a.pam", false, SampleType::kUInt8, SampleType::kUInt8},
                      RoundTrip{"Pam16", "a.pam", true, SampleType::kUInt16, SampleType::kUInt16},
                      // A float file into PNG becomes 16-bit, still exact for a layer.
                      RoundTrip{"FloatIntoPng", "a.png", true, SampleType::kFloat,
                                SampleType::kUInt16}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// Writes raw samples with the image library itself, for reading back.
template <typename T>
void WriteRaw(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
              const std::vector<T>& samples)
{
    // The library takes the samples as an untyped pointer, so T must match the type argument and
    // the vector must hold width * height * channels values. Nothing here checks either.
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(width, height, channels, type);
    // With two or four channels the last one is alpha, as in gray-alpha and RGBA. One or three
    // channels leave the spec without an alpha channel.
    if (channels == 2 || channels == 4) spec.alpha_channel = channels - 1;
    // Declares that colours are not multiplied by alpha. Otherwise the library takes them as
    // premultiplied and may divide them by alpha for formats that store them unmultiplied, so the
    // file would not hold the given samples.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(type, samples.data())) << out->geterror();
    // Buffered data may reach the disk only at close, so a write can still fail here.
    ASSERT_TRUE(out->close());
}

// The last pixel has gray 65535 with alpha 0 and must still read as full gray. A reader that
// multiplied colour by alpha would return 0 there.
TEST(ReadImageFile, SixteenBitGrayWithAlphaConvertsEachSample)
{
    ScratchFolder folder;
    const std::string path = folder.File("g.png");
    // gray, alpha pairs
    const std::vector<uint16_t> samples = {0, 65535, 1, 40000, 32767, 2, 65535, 0};
    WriteRaw(path, 4, 1, 2, OIIO::TypeDesc::UINT16, samples);
    ImageFileInfo info;
    std::string error;
    auto layer = ReadImageFile(path, ReadOptions{}, &info, &error);
    ASSERT_TRUE(layer) << error;
    EXPECT_TRUE(layer->Deep());
    EXPECT_EQ(info.channels, 2);
    EXPECT_TRUE(info.hasAlpha);
    // Alpha is second in the file pair but goes to channel 0 of the layer, while the one gray
    // sample is repeated in channels 1 to 3.
    for (int32_t x = 0; x < 4; ++x) {
        const uint32_t gray = samples[2 * static_cast<size_t>(x)];
        const uint32_t alpha = samples[2 * static_cast<size_t>(x) + 1];
        // Independent of the helpers: (s * 32768 + 32767) / 65535.
        EXPECT_EQ(layer->Get(x, 0, 0), (alpha * 32768 + 32767) / 65535);
        for (int c = 1; c < 4; ++c) EXPECT_EQ(layer->Get(x, 0, c), (gray * 32768 + 32767) / 65535);
    }
}

TEST(ReadImageFile, RgbWithoutAlphaGetsFullAlphaAndKeepsChannelOrder)
{
    ScratchFolder folder;
    const std::string path = folder.File("rgb.tif");
    WriteRaw(path, 2, 1, 3, OIIO::TypeDesc::UINT8, std::vector<uint8_t>{10, 20, 30, 40, 50, 60});
    ImageFileInfo info;
    std::string error;
    auto layer = ReadImageFile(path, ReadOptions{}, &info, &error);
    ASSERT_TRUE(layer) << error;
    EXPECT_FALSE(layer->Deep());
    EXPECT_FALSE(info.hasAlpha);
    // Each row is in layer order: an alpha of 255 supplied by the reader, then red, green and blue
    // as stored.
    const uint16_t expected[2][4] = {{255, 10, 20, 30}, {255, 40, 50, 60}};
    for (int32_t x = 0; x < 2; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(layer->Get(x, 0, c), expected[x][c]);
    // Forced depths.
    ReadOptions deep;
    // Forcing 16 bits on an 8-bit file goes through the 16-bit file scale: 10 * 257 = 2570, which
    // reads as layer value 1285. The factor 257 is 65535 / 255, so 255 would become exactly 65535.
    deep.depth = DepthChoice::k16;
    layer = ReadImageFile(path, deep, nullptr, &error);
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->Deep());
    EXPECT_EQ(layer->Get(0, 0, 0), 32768);
    EXPECT_EQ(layer->Get(0, 0, 1), File16ToLayer16(10 * 257));
}

TEST(ReadImageFile, FloatFileClampsAndRounds)
{
    ScratchFolder folder;
    const std::string path = folder.File("f.exr");
    const std::vector<float> samples = {-0.5f, 0.25f, 2.0f,
                                        std::numeric_limits<float>::quiet_NaN()};
    WriteRaw(path, 4, 1, 1, OIIO::TypeDesc::FLOAT, samples);
    ImageFileInfo info;
    std::string error;
    auto layer = ReadImageFile(path, ReadOptions{}, &info, &error);
    ASSERT_TRUE(layer) << error;
    EXPECT_TRUE(layer->Deep());
    EXPECT_EQ(info.sample, SampleType::kFloat);
    const uint16_t expected[4] = {0, 8192, 32768, 0};
    for (int32_t x = 0; x < 4; ++x) {
        // A single channel holds no alpha, so it is supplied as full. Colour is checked in channel
        // 2 to show that gray spreads beyond the first colour channel.
        EXPECT_EQ(layer->Get(x, 0, 0), 32768);
        EXPECT_EQ(layer->Get(x, 0, 2), expected[x]) << x;
    }
}

// Each case writes one deep layer with the requested channels and reads back what the format kept.
// The name rgba.pgm still gives three channels, so the extension alone does not force gray.
TEST(WriteImageFile, GrayStaysGrayAndAlphaIsDroppedWhereTheFormatHasNone)
{
    ScratchFolder folder;
    auto layer = Pattern(true);
    std::string error;
    struct Case {
        const char* file;
        int channels;
        int expectChannels;
    } cases[] = {
        {"g.png", 1, 1},    {"ga.png", 2, 2},  {"ga.pnm", 2, 1},  // PNM has no alpha
        {"rgba.jpg", 4, 3},                                       // nor has JPEG
        {"ga.pam", 2, 2},   {"rgb.ppm", 3, 3}, {"rgba.pgm", 4, 3},
    };
    for (const Case& c : cases) {
        ImageFileInfo like;
        like.channels = c.channels;
        like.hasAlpha = c.channels == 2 || c.channels == 4;
        like.sample = SampleType::kUInt16;
        // Default options let the alpha be dropped without an error; requireAlpha, used in the
        // next test, turns the same situation into a failure.
        ASSERT_TRUE(WriteImageFile(folder.File(c.file), *layer, like, WriteOptions{}, &error))
            << c.file << ": " << error;
        ImageFileInfo info;
        auto back = ReadImageFile(folder.File(c.file), ReadOptions{}, &info, &error);
        ASSERT_TRUE(back) << c.file << ": " << error;
        EXPECT_EQ(info.channels, c.expectChannels) << c.file;
        if (std::string(c.file).find(".jpg") != std::string::npos) continue;  // lossy
        // Gray comes from R and spreads to R = G = B; a dropped alpha
        // comes back full; 16-bit values come back exactly.
        const bool gray = c.expectChannels <= 2;
        const bool keptAlpha = c.expectChannels == 2 || c.expectChannels == 4;
        for (int32_t y = 0; y < layer->Height(); ++y)
            for (int32_t x = 0; x < layer->Width(); ++x) {
                // When alpha was dropped, the layer read back holds 32768 throughout channel 0,
                // whatever the source layer had there.
                ASSERT_EQ(back->Get(x, y, 0), keptAlpha ? layer->Get(x, y, 0) : 32768) << c.file;
                for (int ch = 1; ch < 4; ++ch)
                    ASSERT_EQ(back->Get(x, y, ch), layer->Get(x, y, gray ? 1 : ch)) << c.file;
            }
    }
}

// Checks that the target is replaced only by a complete write. The folder listing matters as much
// as the content, since it would reveal a temporary file left beside the target.
TEST(WriteImageFile, FailureLeavesTheEarlierOutputAndNoTemporaryFile)
{
    ScratchFolder folder;
    const std::string path = folder.File("out.jpg");
    WriteWholeFile(path, "earlier output");
    auto layer = Pattern(false);
    ImageFileInfo like;
    like.channels = 4;
    like.hasAlpha = true;
    WriteOptions needAlpha;
    // JPEG cannot store alpha, so this demand must make the write fail, with a message that names
    // alpha.
    needAlpha.requireAlpha = true;
    std::string error;
    EXPECT_FALSE(WriteImageFile(path, *layer, like, needAlpha, &error));
    EXPECT_NE(error.find("alpha"), std::string::npos) << error;
    EXPECT_EQ(ReadWholeFile(path), "earlier output");
    EXPECT_EQ(folder.List(), std::vector<std::string>{"out.jpg"});

    // Two more failures, a parent folder that does not exist and an extension with no known
    // format. Neither may create anything in the scratch folder.
    EXPECT_FALSE(
        WriteImageFile(folder.File("no/such/folder/x.png"), *layer, like, WriteOptions{}, &error));
    EXPECT_FALSE(WriteImageFile(folder.File("x.unknownext"), *layer, like, WriteOptions{}, &error));
    EXPECT_EQ(folder.List(), std::vector<std::string>{"out.jpg"});

    // A successful write replaces the file in one step.
    like.sample = SampleType::kUInt8;
    // The same layer and path now succeed, because alpha is no longer required and is simply left
    // out.
    ASSERT_TRUE(WriteImageFile(path, *layer, like, WriteOptions{}, &error)) << error;
    EXPECT_NE(ReadWholeFile(path), "earlier output");
    EXPECT_EQ(folder.List(), std::vector<std::string>{"out.jpg"});
}

TEST(ReadImageFile, RefusesBadFilesWithAReason)
{
    ScratchFolder folder;
    // The size matters below: 40 * 30 = 1200 pixels, and the limit of 1199 must refuse the file
    // for being one pixel over.
    auto layer = Pattern(false, 40, 30);
    ImageFileInfo like;
    like.channels = 4;
    like.hasAlpha = true;
    std::string error;
    ASSERT_TRUE(WriteImageFile(folder.File("ok.png"), *layer, like, WriteOptions{}, &error));
    ASSERT_TRUE(WriteImageFile(folder.File("ok.tif"), *layer, like, WriteOptions{}, &error));
    ASSERT_TRUE(WriteImageFile(folder.File("ok.exr"), *layer, like, WriteOptions{}, &error));
    // (A PNG cut short is not among them: the image library's PNG reader
    // leaks a little on that path, which the leak checker would report.)
    const std::string tif = ReadWholeFile(folder.File("ok.tif"));
    WriteWholeFile(folder.File("cut.tif"), tif.substr(0, tif.size() / 2));
    const std::string exr = ReadWholeFile(folder.File("ok.exr"));
    WriteWholeFile(folder.File("cut.exr"), exr.substr(0, exr.size() / 2));
    WriteWholeFile(folder.File("text.png"), "this is not an image");
    // The height is not a number, so the header itself must be rejected.
    WriteWholeFile(folder.File("bad.pam"), "P7\nWIDTH 2\nHEIGHT x\nDEPTH 4\nMAXVAL 255\nENDHDR\n");
    // A 2 x 2 image with one channel needs four bytes, and only three follow the header.
    WriteWholeFile(folder.File("short.pam"),
                   std::string("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n") + "abc");
    // The second sample is 16, above the declared maximum of 15, although the byte count is right.
    WriteWholeFile(folder.File("over.pam"),
                   std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\nENDHDR\n") + "\x03\x10");
    // The ten bytes are exactly 2 * 1 * 5, so the data is complete and only the channel count of 5
    // can be the reason for refusal.
    WriteWholeFile(
        folder.File("deep.pam"),
        std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n") + "0123456789");
    const char* bad[] = {"cut.tif",   "cut.exr",  "text.png", "bad.pam",
                         "short.pam", "over.pam", "deep.pam", "missing.png"};
    for (const char* name : bad) {
        // Cleared on each pass, or a message left by the previous file would satisfy the check
        // that a reason was given.
        error.clear();
        EXPECT_FALSE(ReadImageFile(folder.File(name), ReadOptions{}, nullptr, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }

    // The size is refused before anything is allocated for the pixels.
    ReadOptions small;
    small.maxPixels = 40 * 30 - 1;
    EXPECT_FALSE(ReadImageFile(folder.File("ok.png"), small, nullptr, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    // Each side is beyond int32_t, and their product of 1.6e19 is beyond a signed 64-bit integer.
    // The refusal must therefore not depend on a product that has wrapped.
    WriteWholeFile(folder.File("huge.pam"),
                   "P7\nWIDTH 4000000000\nHEIGHT 4000000000\nDEPTH 4\nMAXVAL 255\nENDHDR\n");
    EXPECT_FALSE(ReadImageFile(folder.File("huge.pam"), ReadOptions{}, nullptr, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

// A PNG claiming width x height RGBA pixels, with an empty image data chunk.
std::string PngHeader(uint32_t width, uint32_t height)
{
    // PNG stores its integers with the high byte first.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // Type and data come in as one string because the checksum covers both. The length field
    // counts the data alone, hence the size less the four type bytes.
    auto chunk = [&](const std::string& typeAndData) {
        uint32_t crc = 0xFFFFFFFFu;  // CRC-32 of the chunk type and data
        for (unsigned char c : typeAndData) {
            crc ^= c;
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is applied only when that bit is set.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return be32(uint32_t(typeAndData.size() - 4)) + typeAndData + be32(~crc);
    };
    // The explicit lengths keep the zero bytes that would otherwise end the string. Bytes 8 and 6
    // mean 8 bits per sample and RGBA. Correct checksums let a reader get past the header to the
    // size.
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR" + be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5)) +
           chunk("IDAT") + chunk("IEND");
}

// Empty files and headers that claim 100000 x 100000 pixels are refused with
// a reason, before anything is allocated for the pixels.
TEST(ReadImageFile, RefusesEmptyFilesAndAbsurdSizes)
{
    ScratchFolder folder;
    for (const char* name : {"empty.png", "empty.tif", "empty.exr", "empty.pam"}) {
        WriteWholeFile(folder.File(name), "");
        std::string error;
        EXPECT_FALSE(ReadImageFile(folder.File(name), ReadOptions{}, nullptr, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    WriteWholeFile(folder.File("huge.png"), PngHeader(100000, 100000));
    // No pixel bytes follow, yet the message must be about size, so the limit has to be applied
    // before the data is looked for. The pixel count of 10^10 does not fit in 32 bits.
    WriteWholeFile(folder.File("huge.ppm"), "P6\n100000 100000\n255\n");
    for (const char* name : {"huge.png", "huge.ppm"}) {
        std::string error;
        EXPECT_FALSE(ReadImageFile(folder.File(name), ReadOptions{}, nullptr, &error)) << name;
        EXPECT_NE(error.find("too large"), std::string::npos) << name << ": " << error;
    }
}

// RGBA files of both depths: each sample lands in its channel of the
// layer with its stated value, and the layer writes back the stated bytes.
TEST(ReadImageFile, RgbaPamSamplesLandInTheirChannelsAndWriteBack)
{
    // Six pixels of four samples, grouped around the ends and the middle of the 16-bit range. The
    // 8-bit pass uses only the low byte of each, so 256 becomes 0.
    const uint16_t samples[] = {0,     1,     2,     3,     255,   256,   16383, 16384,
                                32767, 32768, 32769, 49151, 65533, 65534, 65535, 12345,
                                40000, 7,     1000,  65535, 0,     32768, 2,     1};
    const int32_t width = 3, height = 2;
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        // The same text starts the expected output, so the writer must produce this header byte
        // for byte, including the tuple type.
        const std::string header = std::string("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL ") +
                                   (deep ? "65535" : "255") + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        std::string bytes = header;
        for (uint16_t v : samples) {
            // Samples wider than one byte are stored with the high byte first in PAM.
            if (deep) bytes += static_cast<char>(v >> 8);
            bytes += static_cast<char>(v & 0xFF);
        }
        ScratchFolder folder;
        WriteWholeFile(folder.File("in.pam"), bytes);
        std::string error;
        ImageFileInfo info;
        auto layer = ReadImageFile(folder.File("in.pam"), ReadOptions{}, &info, &error);
        ASSERT_TRUE(layer) << error;
        ASSERT_EQ(layer->Deep(), deep);
        std::string expected = header;
        for (int32_t p = 0; p < width * height; ++p) {
            const int32_t x = p % width, y = p / width;
            for (int c = 0; c < 4; ++c) {
                const uint16_t s = samples[4 * p + c];
                const uint16_t value = deep ? File16ToLayer16(s) : static_cast<uint8_t>(s);
                // The file order is red, green, blue, alpha, while the layer has alpha first. (c +
                // 1) % 4 sends red from 0 to 1 and alpha from 3 to 0.
                EXPECT_EQ(layer->Get(x, y, (c + 1) % 4), value) << "pixel " << p << " sample " << c;
            }
            for (int c = 0; c < 4; ++c) {
                // The expected bytes go from the layer through the inverse conversion, not from
                // the input. File value 1 becomes layer value 1, which is written as 2, so a deep
                // file need not come back unchanged.
                const uint16_t v = layer->Get(x, y, (c + 1) % 4);
                const uint16_t out = deep ? Layer16ToFile16(v) : v;
                if (deep) expected += static_cast<char>(out >> 8);
                expected += static_cast<char>(out & 0xFF);
            }
        }
        // Values above full count as full on the way out.
        if (deep) {
            // Pixel (2, 1) is the last one, and its four samples take the final eight bytes.
            // Green, channel 2 of the layer, is the second sample, at six and five bytes from the
            // end.
            layer->Set(2, 1, 2, 40000);
            expected[expected.size() - 6] = static_cast<char>(0xFF);
            expected[expected.size() - 5] = static_cast<char>(0xFF);
        }
        // The info filled in by the reader serves as the template for writing, which carries over
        // the channel count and sample type.
        ASSERT_TRUE(WriteImageFile(folder.File("out.pam"), *layer, info, WriteOptions{}, &error))
            << error;
        // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
        EXPECT_TRUE(ReadWholeFile(folder.File("out.pam")) == expected);
    }
}

TEST(ReadImageFile, PamWithAnOddMaxvalScalesToTheFullRange)
{
    ScratchFolder folder;
    // The samples begin with a zero byte, so their length is given explicitly. The comment line in
    // the header must be skipped by the parser.
    WriteWholeFile(
        folder.File("m.pam"),
        std::string(
            "P7\n# comment\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\nTUPLTYPE GRAYSCALE\nENDHDR\n") +
            std::string("\x00\x07\x0f", 3));
    std::string error;
    auto layer = ReadImageFile(folder.File("m.pam"), ReadOptions{}, nullptr, &error);
    ASSERT_TRUE(layer) << error;
    EXPECT_EQ(layer->Get(0, 0, 1), 0);
    // The scale from 15 to 255 is a factor of 17, so 7 becomes 119. The sum gives 1792 / 15 =
    // 119.47, which truncates to the same value.
    EXPECT_EQ(layer->Get(1, 0, 1), (7 * 255 + 7) / 15);
    EXPECT_EQ(layer->Get(2, 0, 1), 255);
}

}  // namespace
}  // namespace quellor::host

namespace quellor::host {
namespace {

// Regression: a 16-bit gray map's full white (65535) must read as full, not
// one step below it.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the terminating zero of the literal, which is left out. Zero bytes inside the
    // literal are kept; building from a plain pointer would lose the final byte of the gray map
    // below.
    return std::string(text, N - 1);
}

TEST(ReadImageFile, SixteenBitPnmKeepsFullWhite)
{
    ScratchFolder folder;
    WriteWholeFile(folder.File("w.pgm"), Bytes("P5\n# two pixels\n2 1\n65535\n\xff\xff\x80\x00"));
    // The first sample, 0x0a, is itself a newline byte. A reader must skip exactly one whitespace
    // byte after the maximum value, or it would swallow the red sample of 10.
    WriteWholeFile(folder.File("c.ppm"), Bytes("P6 1 1 255\n\x0a\x14\x1e"));
    std::string error;
    ImageFileInfo info;
    auto gray = ReadImageFile(folder.File("w.pgm"), ReadOptions{}, &info, &error);
    ASSERT_TRUE(gray) << error;
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sample, SampleType::kUInt16);
    EXPECT_EQ(gray->Get(0, 0, 1), 32768);
    // 0x8000 is 32768 in the file and 16384 in the layer, which also shows that the high byte is
    // read first.
    EXPECT_EQ(gray->Get(1, 0, 1), File16ToLayer16(0x8000));
    auto colour = ReadImageFile(folder.File("c.ppm"), ReadOptions{}, &info, &error);
    ASSERT_TRUE(colour) << error;
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(colour->Get(0, 0, 1), 10);
    EXPECT_EQ(colour->Get(0, 0, 3), 30);
}

}  // namespace
}  // namespace quellor::host

namespace quellor::testing {
namespace {

// The eight orientation tags: the size and which stored corner is shown
// at the top left and at the top right.
TEST(LayerImageReoriented, EveryTagShowsTheImageUpright)
{
    struct Case {
        int tag;
        int32_t width, height;
        int topLeft, topRight;  // stored corners: 0 TL, 1 TR, 2 BL, 3 BR
    };
    // Tags 5 to 8 swap width and height. No two tags share the same pair of top corners, so
    // checking those two corners is enough to tell all eight apart. For tag 6 the stored bottom
    // left is shown at the top left, a quarter turn clockwise.
    const Case cases[] = {{1, 3, 2, 0, 1}, {2, 3, 2, 1, 0}, {3, 3, 2, 3, 2}, {4, 3, 2, 2, 3},
                          {5, 2, 3, 0, 2}, {6, 2, 3, 2, 0}, {7, 2, 3, 3, 1}, {8, 2, 3, 1, 3}};
    std::string error;
    auto stored = host::LayerImage::Create(3, 2, false, host::kDefaultMaxPixels, &error);
    ASSERT_TRUE(stored);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c) stored->Set(x, y, c, static_cast<uint16_t>(10 * y + x + c));
    // Read from channel 1, the corners hold 1, 3, 11 and 13, all different, so a wrong corner
    // cannot match by chance.
    const uint16_t corner[4] = {stored->Get(0, 0, 1), stored->Get(2, 0, 1), stored->Get(0, 1, 1),
                                stored->Get(2, 1, 1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        auto shown = stored->Reoriented(c.tag, &error);
        ASSERT_TRUE(shown) << error;
        ASSERT_EQ(shown->Width(), c.width);
        ASSERT_EQ(shown->Height(), c.height);
        EXPECT_EQ(shown->Get(0, 0, 1), corner[c.topLeft]);
        EXPECT_EQ(shown->Get(c.width - 1, 0, 1), corner[c.topRight]);
        // Every stored pixel has channel 1 one above channel 0, a relation that survives only if
        // whole pixels are moved.
        EXPECT_EQ(shown->Get(0, 0, 0) + 1, shown->Get(0, 0, 1));  // channels stay in place
    }
}

// New layers are zero and hold what is written, small ones from the heap
// and large ones (a frame and more) mapped from the system, at both depths;
// each layer has memory of its own.
TEST(LayerImageCreate, NewLayersAreZeroAndKeepWhatIsWritten)
{
    struct Case {
        int32_t width, height;
        bool deep;
    };
    // The larger two need 8294400 and 6281192 bytes of pixels. The odd width and height of the
    // last one keep its rows from having a round size.
    const Case cases[] = {{1, 1, false}, {3, 2, true}, {1920, 1080, false}, {1021, 769, true}};
    std::string error;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << " x " << c.height << (c.deep ? " deep" : ""));
        auto first =
            host::LayerImage::Create(c.width, c.height, c.deep, host::kDefaultMaxPixels, &error);
        // Both layers are alive at once, so shared memory would show up as the write to the first
        // one appearing in the second.
        auto second =
            host::LayerImage::Create(c.width, c.height, c.deep, host::kDefaultMaxPixels, &error);
        ASSERT_TRUE(first && second) << error;
        // Steps of 7 rows and 5 columns sample the whole area without visiting each pixel of the
        // large layers.
        for (int32_t y = 0; y < c.height; y += 7)
            for (int32_t x = 0; x < c.width; x += 5)
                for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(first->Get(x, y, ch), 0);
        // The last channel of the last pixel lies at the far end of the memory, so this also
        // checks that the allocation reaches that far.
        first->Set(c.width - 1, c.height - 1, 3, c.deep ? 32768 : 255);
        EXPECT_EQ(first->Get(c.width - 1, c.height - 1, 3), c.deep ? 32768 : 255);
        EXPECT_EQ(second->Get(c.width - 1, c.height - 1, 3), 0);
        // Alpha is channel 0 and still zero; the write above touched only channel 3.
        EXPECT_FALSE(first->AlphaIsFull());
        const LayerRecord record = first->Record();
        // Rows are packed without padding: 1021 pixels at two bytes per sample give 8168 bytes.
        // The record points at the layer's own first row, not at a copy.
        EXPECT_EQ(record.rowBytes, c.width * 4 * (c.deep ? 2 : 1));
        EXPECT_EQ(record.pixels, static_cast<void*>(first->Row8(0)));
    }
}

}  // namespace
}  // namespace quellor::testing
