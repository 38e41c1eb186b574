// Nothing a file carries is lost without a word: colour profiles,
// resolution, orientation, range, depth, alpha, channel names, compression
// and the images of a multi-image file, through `quellor render` and
// `deform warp`.  Fixtures are made and checked with the image library.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "command_runner.h"

namespace quellor::testing {
namespace {

namespace OIIO = OIIO_NAMESPACE;

const std::string kQuellor = QUELLOR_CLI_PATH;
const std::string kDeform = DEFORM_CLI_PATH;

// A w x h image of `channels` float samples from `value(x, y, c)`, written
// with `spec`'s attributes; `pages` copies make a multi-image file.
template <typename Value>
void WriteImage(const std::string& path, OIIO::ImageSpec spec, Value value, int pages = 1)
{
    // The library picks the writer by the path's extension. When none is found there is no object
    // to ask, so the error comes from the global geterror(). An ASSERT that fails here ends this
    // function and marks the test as failed, but the calling test goes on.
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    std::vector<float> pixels(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    // Samples lie row by row with a pixel's channels together: with width 20 and 3 channels,
    // channel 1 of pixel (2, 1) is at (1 * 20 + 2) * 3 + 1 = 67. Read::At() counts the same way.
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.nchannels; ++c)
                pixels[(static_cast<size_t>(y) * spec.width + x) * spec.nchannels + c] =
                    value(x, y, c);
    // A file of several images is opened with the specs of all of them up front, since some
    // formats need the count before the first one is written.
    std::vector<OIIO::ImageSpec> specs(static_cast<size_t>(pages), spec);
    ASSERT_TRUE(pages == 1 ? out->open(path, spec) : out->open(path, pages, specs.data()))
        << out->geterror();
    for (int p = 0; p < pages; ++p) {
        if (p > 0) {
            // The first open() already stands at image 0; each later image has to be begun before
            // its pixels are written.
            ASSERT_TRUE(out->open(path, spec, OIIO::ImageOutput::AppendSubimage));
        }
        // FLOAT describes the memory, not the file: the library converts to the sample type in
        // `spec`, so values outside 0 to 1 are lost in integer files.
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close());
}

OIIO::ImageSpec Spec(int w, int h, int channels, OIIO::TypeDesc type)
{
    OIIO::ImageSpec spec(w, h, channels, type);
    if (channels == 4) spec.alpha_channel = 3;
    return spec;
}

struct Read {
    OIIO::ImageSpec spec;
    std::vector<float> pixels;
    float At(int x, int y, int c) const
    {
        return pixels[(static_cast<size_t>(y) * spec.width + x) * spec.nchannels + c];
    }
};

Read ReadBack(const std::string& path)
{
    Read r;
    OIIO::ImageSpec config;
    // Asks the reader to hand colour over as the file stores it, instead of multiplying it by
    // alpha. A PNG then gives plain colour, while OpenEXR gives colour that is already multiplied;
    // the tests that compare the two do that step themselves.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    // EXPECT does not leave the function, so this must, or the calls below would go through a null
    // pointer. The Read returned then has no pixels.
    if (!in) return r;
    r.spec = in->spec();
    r.pixels.resize(r.spec.image_pixels() * r.spec.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, r.spec.nchannels, OIIO::TypeDesc::FLOAT, r.pixels.data()));
    return r;
}

// The smallest well-formed colour profile: a display RGB header with no
// tags (the PNG library checks the header).
std::vector<unsigned char> SmallProfile()
{
    // The length and the size byte have to agree. The size field is four bytes, highest first, so
    // 132 fits in the last one, p[3].
    std::vector<unsigned char> p(132, 0);
    auto put = [&p](size_t at, const char* four) {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<unsigned char>(four[i]);
    };
    p[3] = 132;   // size
    p[8] = 0x02;  // version 2.1
    p[9] = 0x10;
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    const unsigned char d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    for (int i = 0; i < 12; ++i) p[68 + i] = d50[i];
    return p;
}

// A pattern with values from 0.2 to 0.2 + 0.5 * 15 / 16 = 0.669, the top being reached at (1, 1,
// 1), where 3 + 5 + 7 = 15. Staying well inside 0 to 1 means that integer files do not clip it and
// that render and warp take it without --clip.
float Smooth(int x, int y, int c) { return 0.2f + 0.5f * ((x * 3 + y * 5 + c * 7) % 16) / 16.0f; }

// Gives each test its own folder and short ways to run the two programs there. Both helpers pass
// --quiet, yet the tests still look for WARNING and error text in the result: the option must not
// silence those.
class FileFidelityTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return scratch_.File(name); }
    CommandResult Render(const std::string& in, const std::string& out,
                         std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"render", in, out, "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return RunCommand(kQuellor, args);
    }
    // Uses the rise shape throughout. An amount of "0" leaves the picture as it is, which lets a
    // test compare pixels one to one; other amounts bend it.
    CommandResult Warp(const std::string& in, const std::string& out, const char* amount,
                       std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"warp", in,         out,    "--shape",
                                      "rise", "--amount", amount, "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return RunCommand(kDeform, args);
    }
    // A 24 x 16 RGB TIFF with a colour profile and 300 dpi; returns the
    // profile.
    std::vector<unsigned char> WriteProfiledTiff(const std::string& name) const
    {
        OIIO::ImageSpec tif = Spec(24, 16, 3, OIIO::TypeDesc::UINT8);
        const std::vector<unsigned char> profile = SmallProfile();
        // The type is an array of bytes with the profile's length, so the attribute holds the
        // profile as a whole.
        tif.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, profile.size()),
                      profile.data());
        tif.attribute("XResolution", 300.0f);
        tif.attribute("YResolution", 300.0f);
        tif.attribute("ResolutionUnit", "inch");
        WriteImage(File(name), tif, Smooth);
        return profile;
    }
    ScratchFolder scratch_;
};

// Follows a profiled TIFF and a rotated JPEG through the programs. The render has to pass on
// profile, resolution, orientation and camera name; the warp has to apply the orientation to the
// pixels instead of passing it on.
TEST_F(FileFidelityTest, ColourProfileResolutionAndExifAreCarried)
{
    const std::vector<unsigned char> profile = WriteProfiledTiff("icc.tif");
    // A phone photo: Orientation 6 (turn a quarter clockwise to view), 300 dpi.
    OIIO::ImageSpec jpg = Spec(24, 16, 3, OIIO::TypeDesc::UINT8);
    jpg.attribute("Orientation", 6);
    jpg.attribute("XResolution", 300.0f);
    jpg.attribute("YResolution", 300.0f);
    jpg.attribute("ResolutionUnit", "inch");
    jpg.attribute("Make", "Test Camera");
    WriteImage(File("phone.jpg"), jpg, Smooth);

    for (const char* out : {"icc-out.tif", "icc-out.jpg", "icc-out.png"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(Render(File("icc.tif"), File(out)).exitCode, 0);
        const Read r = ReadBack(File(out));
        // The tolerance leaves room for formats that store the resolution in another unit: a PNG
        // counts whole pixels per metre, and 300 dpi is 11811.02 of them, stored as 11811.
        EXPECT_NEAR(r.spec.get_float_attribute("XResolution"), 300.0f, 0.5f);
        if (std::string(out) == "icc-out.png") {
            // The PNG library does not hand this small profile back when
            // reading; the chunk is in the file.
            EXPECT_NE(ReadWholeFile(File(out)).find("iCCP"), std::string::npos);
            continue;
        }
        const OIIO::ParamValue* icc = r.spec.find_attribute("ICCProfile");
        ASSERT_NE(icc, nullptr);
        ASSERT_EQ(icc->type().size(), profile.size());
        EXPECT_EQ(std::vector<unsigned char>(
                      static_cast<const unsigned char*>(icc->data()),
                      static_cast<const unsigned char*>(icc->data()) + profile.size()),
                  profile);
    }

    // A format of pixels only says what it could not hold.
    const CommandResult pam = Render(File("icc.tif"), File("icc-out.pam"));
    ASSERT_EQ(pam.exitCode, 0) << pam.err;
    EXPECT_NE(pam.err.find("WARNING"), std::string::npos) << pam.err;
    EXPECT_NE(pam.err.find("colour profile, resolution"), std::string::npos) << pam.err;
    // The PAM made above has no profile or resolution left to lose, so rendering it again gives no
    // warning.
    const CommandResult quiet = Render(File("icc-out.pam"), File("again.pam"));
    EXPECT_EQ(quiet.err, "");

    // The render keeps the orientation tag: the pixels are as stored.
    ASSERT_EQ(Render(File("phone.jpg"), File("phone-out.jpg")).exitCode, 0);
    Read r = ReadBack(File("phone-out.jpg"));
    // Orientation 6 together with the width of 24 shows that the pixels were not turned; a turned
    // image with the tag still on it would be shown rotated twice.
    EXPECT_EQ(r.spec.get_int_attribute("Orientation"), 6);
    EXPECT_NEAR(r.spec.get_float_attribute("XResolution"), 300.0f, 0.5f);
    EXPECT_EQ(r.spec.get_string_attribute("Make"), "Test Camera");
    EXPECT_EQ(r.spec.width, 24);

    // The warp turns the image upright first and writes it untagged.
    const CommandResult w = Warp(File("phone.jpg"), File("phone-warp.png"), "0");
    ASSERT_EQ(w.exitCode, 0) << w.err;
    r = ReadBack(File("phone-warp.png"));
    // The second argument is what comes back when there is no tag, so both a missing tag and an
    // Orientation of 1 pass.
    EXPECT_EQ(r.spec.get_int_attribute("Orientation", 1), 1);
    EXPECT_EQ(r.spec.width, 16);
    EXPECT_EQ(r.spec.height, 24);
    EXPECT_NEAR(r.spec.get_float_attribute("XResolution"), 300.0f, 0.5f);
    // The stored top-left pixel is shown at the top right.
    const Read stored = ReadBack(File("phone.jpg"));
    // A quarter turn clockwise moves stored pixel (x, y) to (15 - y, x), as the stored image is 16
    // rows high, so (0, 0) lands at (15, 0). The tolerance is one and a half 8-bit steps.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.At(15, 0, c), stored.At(0, 0, c), 1.5f / 255);
}

TEST_F(FileFidelityTest, HighDynamicRangeIsRefusedUnlessClippingIsAccepted)
{
    // Column 7 alone is above 1. As a half float 3.8 becomes about 3.801, so the message can be
    // searched for "3.8".
    WriteImage(File("hdr.exr"), Spec(20, 10, 3, OIIO::TypeDesc::HALF),
               [](int x, int, int) { return x == 7 ? 3.8f : 0.5f; });
    for (bool warp : {false, true}) {
        SCOPED_TRACE(warp ? "warp" : "render");
        const std::string out = File(warp ? "w.exr" : "r.exr");
        CommandResult r = warp ? Warp(File("hdr.exr"), out, "0.3") : Render(File("hdr.exr"), out);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("3.8"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--clip"), std::string::npos) << r.err;
        r = warp ? Warp(File("hdr.exr"), out, "0.3", {"--clip"})
                 : Render(File("hdr.exr"), out, {"--clip"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

TEST_F(FileFidelityTest, DepthDecidesTheFileSampleDepth)
{
    WriteImage(File("deep.png"), Spec(20, 10, 3, OIIO::TypeDesc::UINT16), Smooth);
    WriteImage(File("flat.png"), Spec(20, 10, 3, OIIO::TypeDesc::UINT8), Smooth);
    struct Case {
        const char* input;
        const char* depth;
        OIIO::TypeDesc expected;
    };
    // An explicit depth wins over the input's in both directions, 16 to 8 bits and 8 to 16, and
    // "auto" follows the input.
    for (const Case& c : {Case{"deep.png", "8", OIIO::TypeDesc::UINT8},
                          Case{"deep.png", "auto", OIIO::TypeDesc::UINT16},
                          Case{"flat.png", "16", OIIO::TypeDesc::UINT16},
                          Case{"flat.png", "auto", OIIO::TypeDesc::UINT8}}) {
        SCOPED_TRACE(std::string(c.input) + " --depth " + c.depth);
        ASSERT_EQ(Render(File(c.input), File("r.png"), {"--depth", c.depth}).exitCode, 0);
        EXPECT_EQ(ReadBack(File("r.png")).spec.format, c.expected);
        ASSERT_EQ(Warp(File(c.input), File("w.png"), "0.2", {"--depth", c.depth}).exitCode, 0);
        EXPECT_EQ(ReadBack(File("w.png")).spec.format, c.expected);
    }
}

TEST_F(FileFidelityTest, OneAlphaRuleForBothCommands)
{
    // Alpha runs from 0 at (0, 0) to 28 / 30 = 0.93 at (19, 9), so no pixel is fully opaque.
    WriteImage(File("clear.png"), Spec(20, 10, 4, OIIO::TypeDesc::UINT8),
               [](int x, int y, int c) { return c == 3 ? (x + y) / 30.0f : Smooth(x, y, c); });
    WriteImage(File("opaque.png"), Spec(20, 10, 4, OIIO::TypeDesc::UINT8),
               [](int x, int y, int c) { return c == 3 ? 1.0f : Smooth(x, y, c); });
    for (const char* out : {"out.jpg", "out.ppm"}) {
        SCOPED_TRACE(out);
        CommandResult r = Render(File("clear.png"), File(out));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--drop-alpha"), std::string::npos) << r.err;
        // Even the opaque image is refused here: the warp leaves transparent pixels around the
        // bent shape, and it is the result's alpha that would be lost.
        r = Warp(File("opaque.png"), File(out), "0.3");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--drop-alpha"), std::string::npos) << r.err;
        // The refusals have to leave no file. This is checked before the runs below, which do
        // write one.
        EXPECT_EQ(scratch_.List(), (std::vector<std::string>{"clear.png", "opaque.png"}));
        // A full alpha loses nothing; the option allows the rest.
        EXPECT_EQ(Render(File("opaque.png"), File(out)).exitCode, 0);
        EXPECT_EQ(Render(File("clear.png"), File(out), {"--drop-alpha"}).exitCode, 0);
        EXPECT_EQ(Warp(File("clear.png"), File(out), "0.3", {"--drop-alpha"}).exitCode, 0);
        // Without this the first output would still be in the folder when the next round lists it.
        unlink(File(out).c_str());
    }
}

TEST_F(FileFidelityTest, PngAndExrRoundTripKeepsTheLook)
{
    // Half-transparent colour: EXR holds it multiplied by alpha.
    WriteImage(File("a.png"), Spec(20, 10, 4, OIIO::TypeDesc::UINT16),
               [](int x, int y, int c) { return c == 3 ? 0.25f + x / 40.0f : Smooth(x, y, c); });
    ASSERT_EQ(Warp(File("a.png"), File("a.exr"), "0").exitCode, 0);
    ASSERT_EQ(Warp(File("a.exr"), File("b.png"), "0").exitCode, 0);
    const Read png = ReadBack(File("a.png"));
    const Read exr = ReadBack(File("a.exr"));
    const Read back = ReadBack(File("b.png"));
    ASSERT_EQ(exr.spec.nchannels, 4);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const float alpha = png.At(x, y, 3);
            EXPECT_NEAR(exr.At(x, y, 3), alpha, 1e-3f);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(exr.At(x, y, c), png.At(x, y, c) * alpha, 2e-3f) << x << "," << y;
                EXPECT_NEAR(back.At(x, y, c), png.At(x, y, c), 2e-3f) << x << "," << y;
            }
        }
}

// Every writer of OpenEXR multiplies colour by alpha, the generator of the
// test card too (it once stored colour as it is, which a reader divides by
// alpha into values above 1): its card renders without --clip.
TEST_F(FileFidelityTest, TestCardAsExrHoldsColourMultipliedByAlpha)
{
    const std::string card = File("card.exr");
    ASSERT_EQ(RunCommand(QUELLOR_SAMPLE_PATH,
                         {"--size", "64x48", "--depth", "16", card, File("card.png")})
                  .exitCode,
              0);
    const Read exr = ReadBack(card);
    const Read png = ReadBack(File("card.png"));
    ASSERT_EQ(exr.spec.nchannels, 4);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(exr.At(x, y, c), png.At(x, y, c) * png.At(x, y, 3), 2e-3f)
                    << x << "," << y;
    const CommandResult r = Render(card, File("out.png"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(FileFidelityTest, ChannelNamesAndCompressionAreKept)
{
    OIIO::ImageSpec rg = Spec(20, 10, 2, OIIO::TypeDesc::HALF);
    rg.channelnames = {"R", "G"};
    // Says that there is no alpha, so that the second channel counts as colour.
    rg.alpha_channel = -1;
    WriteImage(File("rg.exr"), rg, Smooth);
    ASSERT_EQ(Render(File("rg.exr"), File("rg-out.exr")).exitCode, 0);
    Read r = ReadBack(File("rg-out.exr"));
    EXPECT_EQ(r.spec.channelnames, (std::vector<std::string>{"R", "G"}));
    EXPECT_EQ(r.spec.alpha_channel, -1);

    OIIO::ImageSpec tif = Spec(20, 10, 3, OIIO::TypeDesc::UINT8);
    tif.attribute("compression", "lzw");
    WriteImage(File("lzw.tif"), tif, Smooth);
    ASSERT_EQ(Render(File("lzw.tif"), File("lzw-out.tif")).exitCode, 0);
    EXPECT_EQ(ReadBack(File("lzw-out.tif")).spec.get_string_attribute("compression"), "lzw");
}

// What a format written through the image library cannot hold is named,
// as for the netpbm formats: the written file is read back.
TEST_F(FileFidelityTest, MetadataTheOutputCannotHoldIsNamed)
{
    WriteProfiledTiff("icc.tif");
    OIIO::ImageSpec jpg = Spec(24, 16, 3, OIIO::TypeDesc::UINT8);
    jpg.attribute("Orientation", 6);
    jpg.attribute("Make", "Test Camera");
    WriteImage(File("phone.jpg"), jpg, Smooth);
    OIIO::ImageSpec png = Spec(24, 16, 3, OIIO::TypeDesc::UINT8);
    png.attribute("XResolution", 300.0f);
    png.attribute("YResolution", 300.0f);
    png.attribute("ResolutionUnit", "inch");
    png.attribute("ImageDescription", "a test");
    WriteImage(File("described.png"), png, Smooth);
    struct Case {
        bool warp;
        const char* input;
        const char* output;
        const char* says;  // null: no warning
    };
    // The same input can pass or warn depending on the output: the profile fits in TIFF and JPEG
    // but not in OpenEXR. For a null `says` the run must print no warning, so a loss reported
    // where there is none fails too.
    for (const Case& c : {
             // OpenEXR has no place for a colour profile.
             Case{false, "icc.tif", "out.exr", "the input's colour profile is not in it"},
             Case{true, "icc.tif", "out.exr", "the input's colour profile is not in it"},
             Case{false, "phone.jpg", "out.png", nullptr},
             Case{true, "phone.jpg", "out.png", nullptr},
             Case{false, "phone.jpg", "out.exr", nullptr},
             Case{false, "icc.tif", "out.tif", nullptr},
             Case{false, "icc.tif", "out.jpg", nullptr},
             Case{false, "phone.jpg", "out.jpg", nullptr},
             // A PNG's chunks are checked in the library's form of them.
             Case{false, "described.png", "out.tif", nullptr},
             Case{false, "described.png", "out.exr", nullptr},
             Case{true, "described.png", "out.tif", nullptr},
             Case{false, "described.png", "out.jpg", nullptr},
             Case{false, "described.png", "out.png", nullptr},
         }) {
        SCOPED_TRACE(std::string(c.warp ? "warp " : "render ") + c.input + " to " + c.output);
        const CommandResult r = c.warp ? Warp(File(c.input), File(c.output), "0.2")
                                       : Render(File(c.input), File(c.output));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.says == nullptr) {
            EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
            continue;
        }
        const std::string warning =
            std::string(c.warp ? "deform" : "quellor") + " WARNING: \"" + File(c.output) + "\" : ";
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("OIIO"), std::string::npos) << r.err;
        // The file is written all the same.
        EXPECT_GT(ReadBack(File(c.output)).spec.width, 0);
    }
}

// Two channels that the file does not declare gray and alpha are two
// colour channels: they render and warp as an RGB file of the same R and G
// with B zero, and come back as R and G where the format holds that.
TEST_F(FileFidelityTest, TwoColourChannelsStayColour)
{
    const auto zeroBlue = [](int x, int y, int c) { return c == 2 ? 0.0f : Smooth(x, y, c); };
    struct Case {
        const char* input;
        OIIO::TypeDesc type;
        const char* output;
        int channels;  // of the render's output
        int warped;    // of the warp's, which adds alpha where the format holds it
    };
    // EXR and TIFF can hold two colour channels, so the render keeps 2; for PNG and PPM it writes
    // 3. The warp adds alpha and makes 4, except for PPM, which has no place for one.
    for (const Case& c : {Case{"rg.exr", OIIO::TypeDesc::HALF, "rg-out.exr", 2, 4},
                          Case{"rg.tif", OIIO::TypeDesc::UINT16, "rg-out.tif", 2, 4},
                          Case{"rg.tif", OIIO::TypeDesc::UINT16, "rg-out.png", 3, 4},
                          Case{"rg.exr", OIIO::TypeDesc::HALF, "rg-out.ppm", 3, 3}}) {
        // Drops "rg", so "rg.exr" gives ".exr" and the RGB twin is "rgb.exr", in the same format.
        const std::string ext = std::string(c.input).substr(2);
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        OIIO::ImageSpec rg = Spec(20, 10, 2, c.type);
        rg.channelnames = {"R", "G"};
        rg.alpha_channel = -1;
        WriteImage(File(c.input), rg, Smooth);
        WriteImage(File("rgb" + ext), Spec(20, 10, 3, c.type), zeroBlue);
        const std::string like = std::string("rgb-") + c.output;
        for (bool warp : {false, true}) {
            SCOPED_TRACE(warp ? "warp" : "render");
            // --drop-alpha is passed to both warps but matters only for the PPM; the other outputs
            // still have to come back with 4 channels.
            const CommandResult r =
                warp ? Warp(File(c.input), File(c.output), "0.3", {"--drop-alpha"})
                     : Render(File(c.input), File(c.output));
            ASSERT_EQ(r.exitCode, 0) << r.err;
            ASSERT_EQ((warp ? Warp(File("rgb" + ext), File(like), "0.3", {"--drop-alpha"})
                            : Render(File("rgb" + ext), File(like)))
                          .exitCode,
                      0);
            const Read out = ReadBack(File(c.output));
            const Read want = ReadBack(File(like));
            const int channels = warp ? c.warped : c.channels;
            // An ASSERT, because the loop below indexes `want` with this file's channels. The twin
            // may have more, as when the rendered EXR keeps 2 and its twin 3, but not fewer.
            ASSERT_EQ(out.spec.nchannels, channels);
            EXPECT_EQ(out.spec.alpha_channel, channels == 4 ? 3 : -1);
            if (channels == 2) {
                EXPECT_EQ(out.spec.channelnames, (std::vector<std::string>{"R", "G"}));
            }
            ASSERT_EQ(out.spec.width, want.spec.width);
            ASSERT_EQ(out.spec.height, want.spec.height);
            for (int y = 0; y < out.spec.height; ++y)
                for (int x = 0; x < out.spec.width; ++x)
                    for (int k = 0; k < out.spec.nchannels; ++k) {
                        // B is zero wherever the image is; R and G are the
                        // RGB file's.
                        const float expected = k == 2 && !warp ? 0.0f : want.At(x, y, k);
                        // The comparison is exact, since both files went through the same steps
                        // with the same R and G. In a warp blue is compared with the twin's, not
                        // with 0.
                        ASSERT_EQ(out.At(x, y, k), expected) << x << "," << y << " channel " << k;
                    }
        }
    }
}

TEST_F(FileFidelityTest, FilesThatCannotBeCarriedAreRefusedByName)
{
    // The fifth channel has no place in an RGBA image and the second page none in a one-image
    // output; both programs have to refuse such a file rather than drop a part of it.
    OIIO::ImageSpec five = Spec(8, 8, 5, OIIO::TypeDesc::HALF);
    five.channelnames = {"R", "G", "B", "A", "Z"};
    WriteImage(File("five.exr"), five, Smooth);
    WriteImage(File("pages.tif"), Spec(8, 8, 3, OIIO::TypeDesc::UINT8), Smooth, 2);
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c :
         {Case{"five.exr", "has 5 channels"}, Case{"pages.tif", "more than one image"}}) {
        SCOPED_TRACE(c.file);
        for (bool warp : {false, true}) {
            const CommandResult r = warp ? Warp(File(c.file), File("o.png"), "0.2")
                                         : Render(File(c.file), File("o.png"));
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace quellor::testing
