// PNG files through the host's own reader and writer: the samples are the
// ones the image library's PNG path gave (checked against the image library
// itself, for every colour type, depth, transparency and interlacing), and
// what a PNG carries besides its pixels reaches the output.
#include "host/image/png_file.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/image/image_file.h"

namespace quellor::host {
namespace {

namespace OIIO = OIIO_NAMESPACE;
using quellor::testing::ReadWholeFile;
using quellor::testing::RunCommand;
using quellor::testing::ScratchFolder;
using quellor::testing::WriteWholeFile;

// A PNG of the given layout with samples from a fixed pseudo-random
// sequence, written with libspng from the file's own sample layout.
struct PngCase {
    const char* name;
    // PNG's own colour type code: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. MakePng
    // indexes its channel table with it, so a code outside 0 to 6 would read past the table.
    uint8_t colourType;
    uint8_t bits;
    // Adds a tRNS chunk. PNG allows that for types 0, 2 and 3, not for the two types that already
    // have an alpha channel.
    bool transparency;
    bool interlaced;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

// Sets the header, then the palette, the transparency and the pixels, and takes the finished file
// out of libspng's buffer. The generator starts from a fixed seed, so the same case and size give
// the same image on each run.
std::string MakePng(const PngCase& c, uint32_t width, uint32_t height)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Must be set before encoding: without it libspng has no buffer to hand over in
    // spng_get_png_buffer.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{
        width, height, c.bits, c.colourType, 0, 0, static_cast<uint8_t>(c.interlaced ? 1 : 0)};
    spng_set_ihdr(ctx, &ihdr);
    // Samples per pixel, indexed by colour type. Types 1 and 5 do not exist in PNG and hold 0; a
    // palette pixel is one sample, its index.
    const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    // Largest sample of the depth: 1 for 1 bit, 15 for 4 bits, 65535 for 16 bits. It also serves
    // as the mask that brings random numbers into range.
    const uint32_t maxSample = (1u << c.bits) - 1;
    uint32_t seed = 12345;
    // A linear congruential step modulo 2^32. The low bits of such a sequence repeat after a short
    // period, so the lowest 8 are dropped; the 24 left are enough for a 16-bit sample.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // The palette gets one entry for each value a sample can take, so no random index points past
    // its end. It is set before the transparency, because alpha values for a palette are
    // meaningless without one.
    if (c.colourType == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        plte.n_entries = maxSample + 1;
        // Braced initialisers are evaluated left to right, which keeps the red, green and blue
        // draws in a fixed order.
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {uint8_t(next()), uint8_t(next()), uint8_t(next()), 0};
        spng_set_plte(ctx, &plte);
    }
    if (c.transparency) {
        spng_trns trns{};
        // The transparent colour is the same value that the pixel loop plants on purpose: 5 at 4
        // bits, 85 at 8 bits, 21845 at 16 bits. Change one and the other must follow, or hardly
        // any pixel would be transparent.
        trns.gray = static_cast<uint16_t>(maxSample / 3);
        trns.red = trns.green = trns.blue = static_cast<uint16_t>(maxSample / 3);
        // At most 5 alpha entries and no more than the palette has, as 1 bit gives 2 and 2 bits
        // give 4. Their alphas are 0, 60, 120, 180 and 240; palette entries beyond them count as
        // opaque.
        trns.n_type3_entries = maxSample + 1 < 5 ? maxSample + 1 : 5;
        for (uint32_t i = 0; i < trns.n_type3_entries; ++i) trns.type3_alpha[i] = uint8_t(i * 60);
        spng_set_trns(ctx, &trns);
    }
    // Rows of packed samples, big-endian for 16 bits, as the file holds them.
    const size_t rowBits = size_t{width} * channels[c.colourType] * c.bits;
    // Each row starts on a new byte, so the bits are rounded up: 37 pixels of 1 bit take 5 bytes,
    // with 3 bits unused.
    const size_t rowBytes = (rowBits + 7) / 8;
    // Zero-filled because samples under 8 bits are OR-ed into their bytes below.
    std::vector<unsigned char> image(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t s = 0; s < size_t{width} * channels[c.colourType]; ++s) {
            // Some samples hit the transparent colour exactly.
            uint32_t v = next() % 4 == 0 ? maxSample / 3 : next() & maxSample;
            unsigned char* row = image.data() + rowBytes * y;
            if (c.bits == 16) {
                row[2 * s] = static_cast<unsigned char>(v >> 8);
                row[2 * s + 1] = static_cast<unsigned char>(v);
            } else if (c.bits == 8) {
                row[s] = static_cast<unsigned char>(v);
            } else {
                const size_t bit = s * c.bits;
                // The first sample goes into the highest bits. With 2 bits and s = 5, bit is 10,
                // so the sample goes into row[1] shifted left by 8 - 2 - 2 = 4. Depths 1, 2 and 4
                // divide 8, so a sample never straddles two bytes.
                row[bit / 8] |= static_cast<unsigned char>(v << (8 - c.bits - bit % 8));
            }
        }
    // SPNG_FMT_RAW means the buffer already has the file's layout and byte order. Interlaced cases
    // pass the same full-size rows, and libspng picks the passes out of them. EXPECT is used
    // because ASSERT needs a function returning void.
    EXPECT_EQ(
        spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE), 0)
        << c.name;
    size_t length = 0;
    int error = 0;
    // Ownership of the buffer passes to the caller, so it is copied into the string and then
    // released with free, separately from the context.
    void* bytes = spng_get_png_buffer(ctx, &length, &error);
    std::string png(static_cast<const char*>(bytes), length);
    free(bytes);
    spng_ctx_free(ctx);
    return png;
}

// The samples the image library decodes from `path`, in the file's type.
std::vector<unsigned char> LibrarySamples(const std::string& path, OIIO::ImageSpec* spec)
{
    OIIO::ImageSpec config;
    // Keeps the library from multiplying the colours by alpha, which it does by default. The
    // samples then stay as stored and can be compared byte for byte.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    // A failed open yields an empty vector and leaves *spec as it was. The EXPECT above has
    // already marked the test as failed.
    if (!in) return {};
    *spec = in->spec();
    // 8-bit files are read as 8 bits and anything else as 16, so the size of the result depends on
    // the file's depth.
    const OIIO::TypeDesc type =
        spec->format == OIIO::TypeDesc::UINT8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    std::vector<unsigned char> samples(spec->image_pixels() * spec->nchannels * type.size());
    EXPECT_TRUE(in->read_image(0, 0, 0, spec->nchannels, type, samples.data()));
    return samples;
}

class PngDecodeTest : public ::testing::TestWithParam<PngCase> {};

// Decodes one file twice, through the image library for the reference and through PngReader in
// bands, then compares the layout and every sample byte.
TEST_P(PngDecodeTest, SamplesAreTheImageLibrarys)
{
    const PngCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.File("in.png");
    // Odd sizes so that packed rows end inside a byte and passes are uneven.
    WriteWholeFile(path, MakePng(c, 37, 23));
    OIIO::ImageSpec spec;
    const std::vector<unsigned char> expected = LibrarySamples(path, &spec);

    std::string error;
    // The format is known once Open succeeds, before any row is read.
    auto reader = PngReader::Open(path, &error);
    ASSERT_TRUE(reader) << error;
    const RawFormat& f = reader->Format();
    EXPECT_EQ(f.channels, spec.nchannels);
    // The image library gives the index of the alpha channel, or -1 without one, so this also pins
    // down what the reader reports for opaque files.
    EXPECT_EQ(f.alpha, spec.alpha_channel);
    EXPECT_EQ(f.type == SampleType::kUInt16, spec.format == OIIO::TypeDesc::UINT16);
    EXPECT_EQ(reader->Interlaced(), c.interlaced);
    // Bands of 5 rows, the last one shorter.
    std::vector<unsigned char> got;
    // With 23 rows the bands start at 0, 5, 10, 15 and 20, and the last holds 3 rows. Interlaced
    // files go through the same loop, so their bands too must hold finished rows from top to
    // bottom.
    for (int32_t y = 0; y < f.height; y += 5) {
        RawRows rows;
        ASSERT_TRUE(reader->ReadRows(std::min(5, f.height - y), &rows, &error)) << error;
        // SampleCount counts samples, not bytes, hence the factor 2 for 16 bits. Both sides hold
        // 16-bit samples in the machine's byte order, so comparing bytes compares values.
        const auto* bytes = static_cast<const unsigned char*>(rows.Data());
        got.insert(got.end(), bytes,
                   bytes + rows.SampleCount() * (f.type == SampleType::kUInt16 ? 2 : 1));
    }
    EXPECT_EQ(got, expected);
}

// The fields after the name are colour type, bits, transparency and interlacing. The names become
// part of the test names, so they must be unique and made of letters, digits and underscores.
// Palette4 carries transparency too, for 5 of its 16 entries.
INSTANTIATE_TEST_SUITE_P(
    ColourTypesDepthsAndTransparency, PngDecodeTest,
    ::testing::Values(
        PngCase{"Gray1", 0, 1, false, false}, PngCase{"Gray2", 0, 2, false, false},
        PngCase{"Gray4", 0, 4, false, false}, PngCase{"Gray8", 0, 8, false, false},
        PngCase{"Gray16", 0, 16, false, false}, PngCase{"Gray4Transparent", 0, 4, true, false},
        PngCase{"Gray8Transparent", 0, 8, true, false},
        PngCase{"Gray16Transparent", 0, 16, true, false}, PngCase{"GrayAlpha8", 4, 8, false, false},
        PngCase{"GrayAlpha16", 4, 16, false, false}, PngCase{"Rgb8", 2, 8, false, false},
        PngCase{"Rgb16", 2, 16, false, false}, PngCase{"Rgb8Transparent", 2, 8, true, false},
        PngCase{"Rgb16Transparent", 2, 16, true, false}, PngCase{"Rgba8", 6, 8, false, false},
        PngCase{"Rgba16", 6, 16, false, false}, PngCase{"Palette1", 3, 1, false, false},
        PngCase{"Palette2", 3, 2, false, false}, PngCase{"Palette4", 3, 4, true, false},
        PngCase{"Palette8", 3, 8, false, false}, PngCase{"Palette8Transparent", 3, 8, true, false},
        PngCase{"InterlacedGray2", 0, 2, false, true},
        PngCase{"InterlacedPalette8", 3, 8, true, true},
        PngCase{"InterlacedRgba8", 6, 8, false, true},
        PngCase{"InterlacedRgb16", 2, 16, false, true}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// A damaged stream must give no layer and an error that says so, rather than an image with blank
// rows.
TEST(PngDecode, DamagedPixelDataFailsInsteadOfGivingZeros)
{
    ScratchFolder folder;
    std::string png = MakePng(PngCase{"Rgba8", 6, 8, false, false}, 64, 64);
    // Finds the type field of the first pixel chunk, whose data starts 4 bytes later. The bytes
    // changed below are therefore 36 to 55 of the compressed data, well inside it because 64 x 64
    // noisy pixels barely compress.
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Garbage in the middle of the compressed stream (the CRC then fails).
    for (size_t i = idat + 40; i < idat + 60; ++i) png[i] = static_cast<char>(png[i] ^ 0x5A);
    WriteWholeFile(folder.File("bad.png"), png);
    std::string error;
    ImageFileInfo info;
    EXPECT_FALSE(ReadImageFile(folder.File("bad.png"), ReadOptions{}, &info, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

// Writing: the samples of a PNG output decode to what the same layer gives
// through the image library's lossless TIFF writer, which shares the
// conversion from the layer.
struct WriteCase {
    const char* name;
    int channels;
    // The sample type asked of the writer. kFloat is a case of its own, since the PNG then gets 16
    // bits.
    SampleType sample;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class PngEncodeTest : public ::testing::TestWithParam<WriteCase> {};

// Writes one layer as PNG and as TIFF, reads both back through the image library and expects equal
// samples. A difference therefore points to the PNG path, not to the shared conversion.
TEST_P(PngEncodeTest, OutputDecodesToTheLayersSamples)
{
    const WriteCase& c = GetParam();
    ScratchFolder folder;
    std::string error;
    // Floating point counts as deep as well, so its layer has 16-bit rows.
    const bool deep = c.sample != SampleType::kUInt8;
    auto layer = LayerImage::Create(53, 41, deep, kDefaultMaxPixels, &error);
    ASSERT_TRUE(layer) << error;
    uint32_t seed = 7;
    // A layer row holds four samples per pixel however many channels the output will have, hence
    // Width() * 4.
    for (int32_t y = 0; y < layer->Height(); ++y)
        for (int32_t x = 0; x < layer->Width() * 4; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Deep samples run from 0 to 32768 inclusive, not to 65535: the remainder of a
            // division by 32769 covers just that range.
            if (deep)
                layer->Row16(y)[x] = static_cast<uint16_t>((seed >> 8) % 32769);
            else
                layer->Row8(y)[x] = static_cast<uint8_t>(seed >> 16);
        }
    ImageFileInfo like;
    like.channels = c.channels;
    // Two channels mean grey with alpha and four mean RGBA; one and three have no alpha.
    like.hasAlpha = c.channels == 2 || c.channels == 4;
    like.sample = c.sample;
    ASSERT_TRUE(WriteImageFile(folder.File("out.png"), *layer, like, WriteOptions{}, &error))
        << error;
    ImageFileInfo tiff = like;  // TIFF would keep floating point
    // Both files then hold 16-bit integers. Otherwise LibrarySamples would have the image library
    // convert the floats, and its rounding would enter the comparison.
    if (tiff.sample == SampleType::kFloat) tiff.sample = SampleType::kUInt16;
    ASSERT_TRUE(WriteImageFile(folder.File("out.tif"), *layer, tiff, WriteOptions{}, &error))
        << error;
    OIIO::ImageSpec png, tif;
    const std::vector<unsigned char> fromPng = LibrarySamples(folder.File("out.png"), &png);
    const std::vector<unsigned char> fromTif = LibrarySamples(folder.File("out.tif"), &tif);
    // The channel count is checked against the case itself, since equal samples alone would not
    // show that both files had the wrong layout.
    EXPECT_EQ(png.nchannels, c.channels);
    EXPECT_EQ(png.format, deep ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    EXPECT_EQ(fromPng, fromTif);
}

INSTANTIATE_TEST_SUITE_P(
    ChannelsAndDepths, PngEncodeTest,
    ::testing::Values(
        WriteCase{"Gray8", 1, SampleType::kUInt8}, WriteCase{"GrayAlpha8", 2, SampleType::kUInt8},
        WriteCase{"Rgb8", 3, SampleType::kUInt8}, WriteCase{"Rgba8", 4, SampleType::kUInt8},
        WriteCase{"Gray16", 1, SampleType::kUInt16},
        WriteCase{"GrayAlpha16", 2, SampleType::kUInt16},
        WriteCase{"Rgb16", 3, SampleType::kUInt16}, WriteCase{"Rgba16", 4, SampleType::kUInt16},
        WriteCase{"FloatGetsSixteenBits", 4, SampleType::kFloat}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// `png` with the chunk `type` holding `data` inserted before the first
// chunk of type `before`.
std::string WithChunk(std::string png, const char* type, const std::string& data,
                      const char* before)
{
    // A chunk is the length of its data, the type, the data and a CRC, with numbers big-endian.
    // The length leaves out the type and the CRC.
    std::string chunk = std::string{char(data.size() >> 24), char(data.size() >> 16),
                                    char(data.size() >> 8), char(data.size())} +
                        type + data;
    // The CRC-32 that PNG uses: it starts from all ones, is complemented at the end, and covers
    // type and data but not the length, hence the start at 4.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 4; i < chunk.size(); ++i) {
        crc ^= static_cast<unsigned char>(chunk[i]);
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    chunk += std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    // find gives the position of the type, and the chunk begins 4 bytes earlier with its length.
    // With just the signature (8 bytes) and IHDR (25) ahead, "IDAT" is at 37 and the new chunk
    // goes in at 33. `before` must occur in the file. In nested calls the inner chunk ends up
    // first.
    const size_t at = png.find(before) - 4;
    return png.insert(at, chunk);
}

// The count of images comes from the control chunks: these files declare frames but hold no frame
// data beyond the still image.
TEST(PngFile, AnAnimatedPngOfSeveralImagesIsRefused)
{
    ScratchFolder folder;
    const std::string still = MakePng(PngCase{"Rgba8", 6, 8, false, false}, 8, 6);
    const std::string control(26, '\0');  // a frame control chunk's fields
    // Frame count and number of plays, four bytes each and big-endian. The count is put in the
    // last byte alone, so it must stay small.
    auto frames = [](uint32_t n) { return std::string{0, 0, 0, char(n), 0, 0, 0, 0}; };
    // An fcTL ahead of IDAT makes the still image the first frame; without it the still image
    // comes on top of the frames. So 2 frames with fcTL are 2 images, 1 frame without it is 1 + 1
    // = 2, and 1 frame with it is 1.
    struct Case {
        const char* name;
        std::string file;
        bool refused;
    } cases[] = {
        {"two frames, the first the still image",
         WithChunk(WithChunk(still, "acTL", frames(2), "IDAT"), "fcTL", control, "IDAT"), true},
        {"one frame besides the still image", WithChunk(still, "acTL", frames(1), "IDAT"), true},
        {"one frame, the still image",
         WithChunk(WithChunk(still, "acTL", frames(1), "IDAT"), "fcTL", control, "IDAT"), false},
        {"no animation", still, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(folder.File("in.png"), c.file);
        ReadOptions options;
        // Refusing is the caller's choice; the second read below uses default options and must
        // accept the same files.
        options.refuseSeveralImages = true;
        std::string error;
        ImageFileInfo info;
        const bool read = ReadImageFile(folder.File("in.png"), options, &info, &error) != nullptr;
        EXPECT_EQ(read, !c.refused) << error;
        if (c.refused) {
            EXPECT_NE(error.find("more than one image"), std::string::npos) << error;
        }
        // Without the refusal the still image is read, and the file says
        // what it holds.
        ASSERT_TRUE(ReadImageFile(folder.File("in.png"), ReadOptions{}, &info, &error)) << error;
        EXPECT_EQ(info.images, c.refused ? 2 : 1);
    }
}

// Chunks the commands do not carry (a background colour, a private chunk)
// are named in a warning, whatever OUTPUT's format; a file without them
// gets none.
TEST(PngFile, ChunksNoOutputCarriesAreNamed)
{
    ScratchFolder folder;
    const std::string still = MakePng(PngCase{"Rgba8", 6, 8, false, false}, 8, 6);
    // For an RGBA image the background is three 16-bit values, here 1, 2 and 3.
    const std::string background{0, 1, 0, 2, 0, 3};
    // The private chunk goes in twice while the message expected below names it once, so repeated
    // types must be merged. Its lower-case first letter marks it as ancillary, which lets a reader
    // skip it.
    WriteWholeFile(
        folder.File("chunks.png"),
        WithChunk(WithChunk(WithChunk(still, "bKGD", background, "IDAT"), "prVt", "one", "IDAT"),
                  "prVt", "two", "IDAT"));
    WriteWholeFile(folder.File("plain.png"), still);
    for (const char* out : {"out.png", "out.pam", "out.tif"}) {
        SCOPED_TRACE(out);
        auto r = RunCommand(QUELLOR_CLI_PATH,
                            {"render", folder.File("chunks.png"), folder.File(out), "--quiet"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The warning must come through in spite of --quiet.
        EXPECT_NE(r.err.find("the input's PNG chunks bKGD prVt are not in it"), std::string::npos)
            << r.err;
        r = RunCommand(QUELLOR_CLI_PATH,
                       {"render", folder.File("plain.png"), folder.File(out), "--quiet"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // An exact comparison, so that any other output for a plain file fails too.
        EXPECT_EQ(r.err, "");
    }
}

// With LD_DEBUG the loader reports on standard error, so the libraries a command maps can be read
// from its `err` text.
TEST(PngFile, RenderAndWarpDoNotLoadTheImageLibrary)
{
    ScratchFolder folder;
    WriteWholeFile(folder.File("in.png"), MakePng(PngCase{"Rgba16", 6, 16, false, false}, 9, 7));
    quellor::testing::RunOptions options;
    options.environment = {"LD_DEBUG=files"};  // the loader names every library it maps
    const auto render =
        RunCommand(QUELLOR_CLI_PATH,
                   {"render", folder.File("in.png"), folder.File("out.png"), "--quiet"}, options);
    ASSERT_EQ(render.exitCode, 0) << render.err;
    // Without this the check below would also pass if the loader had printed nothing.
    EXPECT_NE(render.err.find("libquellor.so"), std::string::npos);  // the loader spoke
    EXPECT_EQ(render.err.find("libquellor-imageio"), std::string::npos);
    const auto warp = RunCommand(DEFORM_CLI_PATH,
                                 {"warp", folder.File("in.png"), folder.File("warp.png"), "--shape",
                                  "arc", "--amount", "0.3", "--quiet"},
                                 options);
    ASSERT_EQ(warp.exitCode, 0) << warp.err;
    EXPECT_EQ(warp.err.find("libquellor-imageio"), std::string::npos);
}

// ------------------------------------------------------------- metadata

// A small but complete RGB display profile (description, white point,
// primaries, tone curves, copyright), which PNG readers accept.
std::string ColourProfile()
{
    // ICC profiles store their numbers big-endian.
    auto u32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // Coordinates are fixed-point numbers with 16 fraction bits, rounded to nearest: 1.0 becomes
    // 65536, and 0.9642 becomes 63190 (0xF6D6). Adding 0.5 rounds correctly for values that are
    // not negative, as all of these are.
    auto xyz = [&](double x, double y, double z) {
        return "XYZ " + u32(0) + u32(uint32_t(x * 65536 + 0.5)) + u32(uint32_t(y * 65536 + 0.5)) +
               u32(uint32_t(z * 65536 + 0.5));
    };
    // A curve with a count of 1 holds a single gamma with 8 fraction bits: 2 + 0x33 / 256 is about
    // 2.2. The two zeros pad the tag to 16 bytes.
    const std::string curve = "curv" + u32(0) + u32(1) + std::string{2, 0x33, 0, 0};
    std::string text = "Test RGB";
    // The length counts the closing zero, so 9 for "Test RGB". The zeros after the text are that
    // terminator and the empty Unicode and script versions of the description, which must be there
    // at full size.
    std::string desc = "desc" + u32(0) + u32(uint32_t(text.size() + 1)) + text +
                       std::string(1 + 4 + 4 + 2 + 1 + 67, '\0');
    const std::pair<const char*, std::string> tags[] = {
        {"desc", desc},
        {"wtpt", xyz(0.9642, 1.0, 0.8249)},
        {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
        {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
        {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
        {"rTRC", curve},
        {"gTRC", curve},
        {"bTRC", curve},
        {"cprt", "text" + u32(0) + "No copyright" + std::string(1, '\0')}};
    const size_t count = sizeof tags / sizeof tags[0];
    std::string table, data;
    // Tag data starts after the header, the tag count and 12 bytes for each table entry: 128 + 4 +
    // 12 * 9 = 240.
    const size_t start = 128 + 4 + 12 * count;
    for (const auto& [signature, body] : tags) {
        while (data.size() % 4 != 0) data += '\0';
        // Offsets count from the start of the profile and are taken after padding, while the size
        // leaves the padding out. The description sits at 240 with 99 bytes, so the white point
        // starts at 340.
        table += signature + u32(uint32_t(start + data.size())) + u32(uint32_t(body.size()));
        data += body;
    }
    while (data.size() % 4 != 0) data += '\0';
    std::string header(128, '\0');
    // Computed after the final padding, because the header states the length of the whole profile.
    const std::string size = u32(uint32_t(start + data.size()));
    header.replace(0, 4, size);
    // Together with the next byte this gives profile version 2.1, which matches the layout of the
    // description tag above.
    header[8] = 2;
    header[9] = 0x10;
    header.replace(12, 4, "mntr");
    header.replace(16, 4, "RGB ");
    header.replace(20, 4, "XYZ ");
    header.replace(36, 4, "acsp");
    // The same white point as the wtpt tag, as fixed-point numbers: 0.9642, 1.0 and 0.8249. It
    // contains zero bytes, so the replace below passes the length explicitly.
    const char d50[12] = {0, 0, '\xF6', '\xD6', 0, 1, 0, 0, 0, 0, '\xD3', '\x2D'};
    header.replace(68, 12, d50, 12);
    return header + u32(uint32_t(count)) + table + data;
}

// EXIF data of a camera: its maker and an orientation tag.
std::string Exif(int orientation)
{
    // Little-endian TIFF header with the first directory at offset 8. The lengths are given
    // explicitly because the literals contain zero bytes.
    std::string e("II*\0\x08\0\0\0", 8);
    e += std::string("\x02\0", 2);
    // Offset 38 is header 8 + entry count 2 + two entries of 12 + next-directory field 4. Adding
    // an entry would move the text and change this number.
    e += std::string("\x0f\x01\x02\0\x08\0\0\0\x26\0\0\0", 12);  // Make, 8 ASCII at 38
    // A single 16-bit value fits in the entry itself, low byte first, so the orientation is byte
    // 30 of the data.
    e += std::string("\x12\x01\x03\0\x01\0\0\0", 8) + char(orientation) + std::string(3, '\0');
    e += std::string(4, '\0');  // no next directory
    e += std::string("TestCam\0", 8);
    return e;
}

class PngMetadataTest : public ::testing::Test {
protected:
    // Writes in.png through PngWriter with each kind of metadata the tests look for, then keeps a
    // copy to compare with. GoogleTest runs it anew for each test, in a new scratch folder.
    void SetUp() override
    {
        PngMetadata m;
        m.hasProfile = true;
        m.profileName = "Test RGB";
        m.profile = ColourProfile();
        m.hasGamma = true;
        // PNG stores gamma times 100000, so this is 0.45455, or 1 / 2.2.
        m.gamma = 45455;
        m.hasResolution = true;
        m.pixelsPerUnitX = m.pixelsPerUnitY = 11811;  // 300 dpi
        // 1 means pixels per metre: 11811 * 0.0254 gives 300 per inch.
        m.resolutionUnit = 1;
        m.exif = Exif(6);
        m.hasTime = true;
        m.year = 2024;
        m.month = 5;
        m.day = 6;
        m.hour = 7;
        m.minute = 8;
        m.second = 9;
        // The order matters: RenderIntoPngKeepsEveryChunk looks up the third and fourth entries by
        // index. The international text has what the other kinds lack: UTF-8, a language and a
        // translated keyword.
        m.texts = {{PngText::kPlain, "Title", "A title", false, "", ""},
                   {PngText::kPlain, "Author", "Someone", false, "", ""},
                   {PngText::kCompressed, "Description", "a compressed description", false, "", ""},
                   {PngText::kInternational, "Copyright", "(c) \xc3\xa9t\xc3\xa9", true, "fr",
                    "Droit d'auteur"}};
        RawFormat format;
        format.width = 24;
        format.height = 16;
        format.channels = 4;
        format.alpha = 3;
        std::string error;
        auto writer =
            PngWriter::Create(File("in.png"), format, &m, 0, PngCompression{}, nullptr, &error);
        ASSERT_TRUE(writer) << error;
        RawRows rows;
        rows.format = format;
        // The format is set first, since Resize is told nothing but the number of rows.
        rows.Resize(format.height);
        for (size_t i = 0; i < rows.SampleCount(); ++i) rows.u8[i] = uint8_t(i * 7 + 3);
        ASSERT_TRUE(writer->WriteRows(rows, &error)) << error;
        ASSERT_TRUE(writer->Finish(&error)) << error;
        metadata_ = m;
    }
    std::string File(const std::string& name) const { return folder_.File(name); }

    // What the image library reads of `path`.
    OIIO::ImageSpec LibrarySpec(const std::string& path)
    {
        OIIO::ImageSpec spec;
        // Reads the pixels as well as the header, so a file whose pixels cannot be decoded fails
        // here too.
        LibrarySamples(path, &spec);
        return spec;
    }
    void ExpectProfile(const OIIO::ImageSpec& spec)
    {
        const OIIO::ParamValue* p = spec.find_attribute("ICCProfile");
        // ASSERT leaves this helper but not the test that called it, so the caller's later checks
        // still run.
        ASSERT_NE(p, nullptr) << "no colour profile";
        EXPECT_EQ(std::string(static_cast<const char*>(p->data()), p->type().size()),
                  metadata_.profile);
        // Read as a profile, not only as bytes.
        EXPECT_EQ(spec.get_string_attribute("ICCProfile:device_class"), "Display device profile");
        EXPECT_EQ(spec.get_string_attribute("ICCProfile:color_space"), "RGB");
    }
    // The image library renames PNG keywords: Title becomes DocumentName, Author becomes Artist
    // and Description becomes ImageDescription. Orientation is left to the tests, because the warp
    // changes it.
    void ExpectDescriptive(const OIIO::ImageSpec& spec)
    {
        EXPECT_NEAR(spec.get_float_attribute("XResolution"), 300.0f, 0.5f);
        EXPECT_EQ(spec.get_string_attribute("ResolutionUnit"), "inch");
        EXPECT_EQ(spec.get_string_attribute("DocumentName"), "A title");
        EXPECT_EQ(spec.get_string_attribute("Artist"), "Someone");
        EXPECT_EQ(spec.get_string_attribute("ImageDescription"), "a compressed description");
        EXPECT_EQ(spec.get_string_attribute("Copyright"), "(c) \xc3\xa9t\xc3\xa9");
        EXPECT_EQ(spec.get_string_attribute("Make"), "TestCam");
        EXPECT_EQ(spec.get_string_attribute("DateTime"), "2024:05:06 07:08:09");
    }

    ScratchFolder folder_;
    PngMetadata metadata_;
};

// Establishes the baseline: if this fails, the input is at fault and the failures of the tests
// that convert it say little.
TEST_F(PngMetadataTest, TheFixtureIsWhatTheImageLibraryReads)
{
    const OIIO::ImageSpec spec = LibrarySpec(File("in.png"));
    ExpectProfile(spec);
    ExpectDescriptive(spec);
    EXPECT_EQ(spec.get_int_attribute("Orientation"), 6);
}

TEST_F(PngMetadataTest, RenderIntoPngKeepsEveryChunk)
{
    const auto r =
        RunCommand(QUELLOR_CLI_PATH, {"render", File("in.png"), File("out.png"), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const OIIO::ImageSpec spec = LibrarySpec(File("out.png"));
    ExpectProfile(spec);
    ExpectDescriptive(spec);
    EXPECT_EQ(spec.get_int_attribute("Orientation"), 6);  // kept: the pixels stay as stored
    // The chunks themselves, as the input had them.
    std::string error;
    // A second look through PngReader, for details that the image library's attributes do not
    // show, such as the kind of each text chunk and its language.
    auto reader = PngReader::Open(File("out.png"), &error);
    ASSERT_TRUE(reader) << error;
    RawRows rows;
    ASSERT_TRUE(reader->ReadRows(reader->Format().height, &rows, &error));
    // PNG allows text and time chunks after the pixel data, so the metadata is examined once all
    // rows are read and Finish has run.
    reader->Finish();
    const PngMetadata& m = reader->Metadata();
    EXPECT_EQ(m.profileName, "Test RGB");
    EXPECT_TRUE(m.hasGamma);
    EXPECT_EQ(m.gamma, 45455u);
    EXPECT_EQ(m.exif, metadata_.exif);
    // Fatal, because the checks below index into the list.
    ASSERT_EQ(m.texts.size(), 4u);
    EXPECT_EQ(m.texts[2].kind, PngText::kCompressed);
    EXPECT_EQ(m.texts[3].kind, PngText::kInternational);
    EXPECT_EQ(m.texts[3].language, "fr");
    EXPECT_EQ(m.texts[3].translated, "Droit d'auteur");
    EXPECT_EQ(m.texts[3].text, "(c) \xc3\xa9t\xc3\xa9");
}

TEST_F(PngMetadataTest, OtherFormatsGetWhatTheImageLibraryReadFromPng)
{
    for (const char* out : {"out.tif", "out.jpg"}) {
        SCOPED_TRACE(out);
        // --drop-alpha is given because the input is RGBA and JPEG has no alpha channel.
        const auto r = RunCommand(QUELLOR_CLI_PATH,
                                  {"render", File("in.png"), File(out), "--quiet", "--drop-alpha"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const OIIO::ImageSpec spec = LibrarySpec(File(out));
        ExpectProfile(spec);
        EXPECT_EQ(spec.get_string_attribute("Make"), "TestCam");
        EXPECT_EQ(spec.get_int_attribute("Orientation"), 6);
    }
    // And back: TIFF into PNG as the image library's PNG writer had it.
    const auto r =
        RunCommand(QUELLOR_CLI_PATH, {"render", File("out.tif"), File("back.png"), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const OIIO::ImageSpec spec = LibrarySpec(File("back.png"));
    ExpectProfile(spec);
    ExpectDescriptive(spec);
}

// The pixels are turned to match the input's orientation 6, so the tag has to become 1; keeping 6
// would make viewers turn the image a second time.
TEST_F(PngMetadataTest, TheWarpTurnsTheImageUprightAndTagsItSo)
{
    const auto r = RunCommand(DEFORM_CLI_PATH, {"warp", File("in.png"), File("out.png"), "--shape",
                                                "flag", "--amount", "0.2", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const OIIO::ImageSpec spec = LibrarySpec(File("out.png"));
    EXPECT_EQ(spec.get_int_attribute("Orientation"), 1);
    EXPECT_GT(spec.height, spec.width);  // 24 x 16 turned a quarter
    ExpectProfile(spec);
    EXPECT_EQ(spec.get_string_attribute("Make"), "TestCam");
}

TEST(PngMetadata, AnotherFormatsOrientationAndExifDataReachAPng)
{
    // A phone photo: turned a quarter (Orientation 6), with camera data.
    ScratchFolder folder;
    // Written straight through the image library, so the host's PNG code has no part in making the
    // input.
    OIIO::ImageSpec jpg(24, 16, 3, OIIO::TypeDesc::UINT8);
    jpg.attribute("Orientation", 6);
    jpg.attribute("Make", "Test Camera");
    std::vector<unsigned char> pixels(24 * 16 * 3, 100);
    auto out = OIIO::ImageOutput::create(folder.File("phone.jpg"));
    ASSERT_TRUE(out && out->open(folder.File("phone.jpg"), jpg));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && out->close());
    auto r = RunCommand(QUELLOR_CLI_PATH,
                        {"render", folder.File("phone.jpg"), folder.File("out.png"), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    OIIO::ImageSpec spec;
    LibrarySamples(folder.File("out.png"), &spec);
    EXPECT_EQ(spec.get_int_attribute("Orientation"), 6);
    EXPECT_EQ(spec.get_string_attribute("Make"), "Test Camera");
    r = RunCommand(DEFORM_CLI_PATH, {"warp", folder.File("phone.jpg"), folder.File("warp.png"),
                                     "--shape", "flag", "--amount", "0.2", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    LibrarySamples(folder.File("warp.png"), &spec);
    EXPECT_EQ(spec.get_int_attribute("Orientation"), 1);  // turned upright
    EXPECT_EQ(spec.get_string_attribute("Make"), "Test Camera");
}

// Run without --quiet. PAM has no place for this metadata, so the message has to list what was
// left out.
TEST_F(PngMetadataTest, PamOutputNamesWhatItLost)
{
    const auto r = RunCommand(QUELLOR_CLI_PATH, {"render", File("in.png"), File("out.pam")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("colour profile, colour space, resolution, orientation, EXIF data, other "
                         "metadata are not in it"),
              std::string::npos)
        << r.err;
}

// Covers both byte orders, the optional "Exif" prefix, and empty or cut data, for which the answer
// is 1, the upright orientation.
TEST(PngMetadata, OrientationOfExifData)
{
    EXPECT_EQ(ExifOrientation(Exif(6)), 6);
    EXPECT_EQ(ExifOrientation(std::string("Exif\0\0", 6) + Exif(8)), 8);
    EXPECT_EQ(ExifOrientation(""), 1);
    // The first entry takes bytes 10 to 21, so 20 bytes end inside it and the orientation entry is
    // missing altogether, though the directory still announces two.
    EXPECT_EQ(ExifOrientation(Exif(6).substr(0, 20)), 1);  // cut inside the entry
    std::string big = Exif(3);
    // The same data big-endian.
    std::string mm("MM\0*\0\0\0\x08\0\x02", 10);
    mm += std::string("\x01\x0f\0\x02\0\0\0\x08\0\0\0\x26", 12);
    // In big-endian data the 16-bit value fills the first two bytes of the four-byte field, so 5
    // is written as 0, 5, 0, 0.
    mm += std::string("\x01\x12\0\x03\0\0\0\x01\0\x05\0\0", 12) + std::string(4, '\0') + "TestCam";
    mm += '\0';
    EXPECT_EQ(ExifOrientation(mm), 5);
    // The value is changed in place and must be written in the data's own byte order, or reading
    // it back would not give 1.
    ASSERT_TRUE(SetExifOrientation(&mm, 1));
    EXPECT_EQ(ExifOrientation(mm), 1);
    ASSERT_TRUE(SetExifOrientation(&big, 7));
    EXPECT_EQ(ExifOrientation(big), 7);
    std::string none = "no exif here";
    // Data that is not EXIF is reported with false.
    EXPECT_FALSE(SetExifOrientation(&none, 1));
}

}  // namespace
}  // namespace quellor::host
