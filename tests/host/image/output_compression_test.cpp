// --compression: the forms the option takes, which format takes which, and
// that the files written use what was asked while their pixels stay the
// same, for single images, frame sequences and pipes, and both commands.
#include "host/image/output_compression.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/image/image_file.h"

namespace quellor::host {
namespace {

namespace OIIO = OIIO_NAMESPACE;
using quellor::testing::RunCommand;
using quellor::testing::RunOptions;
using quellor::testing::ScratchFolder;

// A table of texts goes through ParseCompression, with level 0 standing for "no level given":
// "zip" yields 0 and "zip:1" yields 1. That is why "zip:0" and "jpeg:0" have to be refused and not
// read as a plain method. The other refusals cover both ends of each range, signs, spaces,
// trailing letters, a number too large for an int, and a level on a method that takes none.
TEST(ParseCompression, TheFormsTheImageToolsUse)
{
    struct Case {
        const char* text;
        bool ok;
        const char* method;
        // Compared only for accepted texts; the refused rows carry 0 as a filler.
        int level;
    } cases[] = {
        {"none", true, "none", 0},
        {"zip", true, "zip", 0},
        {"zip:1", true, "zip", 1},
        {"zip:9", true, "zip", 9},
        {"ZIP:3", true, "zip", 3},
        {"lzw", true, "lzw", 0},
        {"packbits", true, "packbits", 0},
        {"rle", true, "rle", 0},
        {"piz", true, "piz", 0},
        {"dwab", true, "dwab", 0},
        {"jpeg", true, "jpeg", 0},
        {"jpeg:1", true, "jpeg", 1},
        {"jpeg:100", true, "jpeg", 100},
        {"", false, "", 0},
        {"zip:0", false, "", 0},
        {"zip:10", false, "", 0},
        {"zip:", false, "", 0},
        {"zip:-1", false, "", 0},
        {"zip:+3", false, "", 0},
        {"zip: 3", false, "", 0},
        {"jpeg:0", false, "", 0},
        {"jpeg:101", false, "", 0},
        {"jpeg:90q", false, "", 0},
        {"lzw:3", false, "", 0},
        {"none:1", false, "", 0},
        {"deflate", false, "", 0},
        {"jpeg:99999999999", false, "", 0},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since the checks below are the same lines for each of them.
        SCOPED_TRACE(c.text);
        OutputCompression compression;
        std::string error;
        // A fatal check, because a row with the wrong verdict has no meaningful method or error
        // text to compare afterwards.
        ASSERT_EQ(ParseCompression(c.text, &compression, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(compression.method, c.method);
            EXPECT_EQ(compression.level, c.level);
        } else {
            // Both ranges must be named whatever the mistake was, so even "" or "deflate" gets a
            // message that lists the forms with a level.
            EXPECT_NE(error.find("zip:N (N 1 to 9)"), std::string::npos) << error;
            EXPECT_NE(error.find("jpeg:Q (Q 1 to 100)"), std::string::npos) << error;
        }
    }
}

// The paths name no existing files: the verdict comes from the extension and the parsed method.
// "a.TIFF" shows that the case of the extension does not matter, and "a.tif" with "rle" that an
// alias of a method is accepted as well.
TEST(CompressionFits, EachFormatTakesItsOwnMethods)
{
    struct Case {
        const char* path;
        const char* compression;
        bool fits;
    } cases[] = {
        {"a.png", "none", true},     {"a.png", "zip:9", true},   {"a.png", "lzw", false},
        {"a.png", "jpeg:90", false}, {"a.tif", "lzw", true},     {"a.TIFF", "packbits", true},
        {"a.tif", "rle", true},      {"a.tif", "zip:2", true},   {"a.tif", "piz", false},
        {"a.exr", "piz", true},      {"a.exr", "dwaa", true},    {"a.exr", "zip:4", true},
        {"a.exr", "lzw", false},     {"a.jpg", "jpeg:80", true}, {"a.jpeg", "jpeg", true},
        {"a.jpg", "zip", false},     {"a.pam", "none", true},    {"a.ppm", "zip", false},
        {"a.bmp", "zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.compression);
        OutputCompression compression;
        // Each text in this table must be well formed, so that a refusal below can come from the
        // format alone. The null error pointer also shows that a caller may leave the message out.
        ASSERT_TRUE(ParseCompression(c.compression, &compression, nullptr));
        std::string error;
        EXPECT_EQ(CompressionFits(c.path, compression, &error), c.fits);
        if (!c.fits) {
            EXPECT_NE(error.find("cannot use"), std::string::npos) << error;
        }
    }
    // A default OutputCompression stands for an option that was not given, and it fits without an
    // error string to write to.
    EXPECT_TRUE(CompressionFits("a.png", OutputCompression{}, nullptr));  // none asked
}

// A noisy RGBA frame as a PNG, the input of the command cases.
class CompressionCommandTest : public ::testing::Test {
protected:
    // Builds the input through the library's own writer, so the commands start from a real file. A
    // fatal failure here keeps the test body from running.
    void SetUp() override
    {
        std::string error;
        auto layer = LayerImage::Create(64, 48, false, kDefaultMaxPixels, &error);
        ASSERT_TRUE(layer) << error;
        // A fixed start value makes the noise the same on each run, which keeps the size
        // comparisons in the tests repeatable.
        uint32_t seed = 3;
        for (int32_t y = 0; y < layer->Height(); ++y)
            for (int32_t x = 0; x < layer->Width(); ++x) {
                // The seed steps once per pixel, so channels 1 to 3 share a value while channel 0
                // stays 255. The value is a ramp of 4 per column plus the top four bits of the
                // seed, 0 to 15: at x = 10 it lies in 40 to 55, and at x = 63 a sum of 252 + 15 =
                // 267 wraps to 11. The ramp leaves something to compress and the noise keeps the
                // levels apart in size.
                seed = seed * 1103515245u + 12345u;
                for (int c = 0; c < 4; ++c)
                    layer->Set(x, y, c,
                               static_cast<uint16_t>(c == 0 ? 255 : (x * 4 + (seed >> 28)) & 255));
            }
        ImageFileInfo like;
        like.channels = 4;
        like.hasAlpha = true;
        ASSERT_TRUE(WriteImageFile(File("in.png"), *layer, like, WriteOptions{}, &error)) << error;
    }
    std::string File(const std::string& name) const { return folder_.File(name); }
    // Runs the render command on the input and leaves the exit code to the caller. JPEG has no
    // alpha channel, so --drop-alpha is passed for all outputs and one helper serves each format.
    testing::CommandResult Render(const std::string& out, const std::string& compression)
    {
        return RunCommand(QUELLOR_CLI_PATH, {"render", File("in.png"), File(out), "--quiet",
                                             "--compression", compression, "--drop-alpha"});
    }
    // Reads a file back through the image library, independently of the code that wrote it, and
    // returns the compression name found in its header. A null `pixels` skips the decoding. The
    // checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    static std::string CompressionOf(const std::string& path, std::vector<float>* pixels)
    {
        auto in = OIIO::ImageInput::open(path);
        EXPECT_TRUE(in) << OIIO::geterror();
        if (!in) return "";
        const OIIO::ImageSpec spec = in->spec();
        if (pixels != nullptr) {
            // One float per channel of each pixel: 64 by 48 with 4 channels would need 12288.
            // read_image writes into this buffer without growing it, so the resize must come
            // first.
            pixels->resize(spec.image_pixels() * spec.nchannels);
            EXPECT_TRUE(
                in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels->data()));
        }
        // Gives an empty string when the header has no such attribute, which then fails a
        // comparison with a method name.
        return spec.get_string_attribute("compression");
    }
    static size_t SizeOf(const std::string& path) { return testing::ReadWholeFile(path).size(); }
    ScratchFolder folder_;
};

// Each lossless file is compared with the uncompressed file of its own format, so a difference
// between TIFF and EXR storage cannot pass for a compression error. PNG and JPEG are judged by
// file size instead of by a reported name.
TEST_F(CompressionCommandTest, TheOutputUsesWhatWasAskedAndKeepsItsPixels)
{
    // The uncompressed files of each format, for the lossless ones to match.
    std::vector<float> tiff, exr;
    ASSERT_EQ(Render("none.tif", "none").exitCode, 0);
    EXPECT_EQ(CompressionOf(File("none.tif"), &tiff), "none");
    ASSERT_EQ(Render("none.exr", "none").exitCode, 0);
    EXPECT_EQ(CompressionOf(File("none.exr"), &exr), "none");
    struct Case {
        const char* file;
        const char* compression;
        // May differ from what was asked: "rle" in a TIFF is read back as "packbits", and "zip:9"
        // as "zip" without its level.
        const char* read;  // the compression the image library reports
    } cases[] = {
        {"lzw.tif", "lzw", "lzw"}, {"zip.tif", "zip:9", "zip"},  {"rle.tif", "rle", "packbits"},
        {"piz.exr", "piz", "piz"}, {"dwab.exr", "dwab", "dwab"}, {"zips.exr", "zips", "zips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = Render(c.file, c.compression);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<float> pixels;
        EXPECT_EQ(CompressionOf(File(c.file), &pixels), c.read);
        // DWAB is lossy, so for that row the reported name is checked and the pixels are not.
        if (std::string(c.compression) != "dwab") {  // lossless
            EXPECT_EQ(pixels, std::string(c.file).find(".exr") != std::string::npos ? exr : tiff);
        }
    }
    // PNG: the level shows in the size, the pixels stay.
    for (const char* c : {"none", "zip:1", "zip:9", "zip"})
        ASSERT_EQ(Render(std::string(c) + ".png", c).exitCode, 0);
    ASSERT_EQ(
        RunCommand(QUELLOR_CLI_PATH, {"render", File("in.png"), File("default.png"), "--quiet"})
            .exitCode,
        0);
    // Strict inequalities: if the level were ignored, the files would have equal sizes and both
    // checks would fail.
    EXPECT_GT(SizeOf(File("none.png")), SizeOf(File("zip:1.png")));
    EXPECT_GT(SizeOf(File("zip:1.png")), SizeOf(File("zip:9.png")));
    std::vector<float> png, other;
    // The reference is the file written without the option, so this also shows that asking for a
    // compression leaves the default pixels unchanged. The returned name is not needed.
    CompressionOf(File("default.png"), &png);
    for (const char* c : {"none", "zip:1", "zip:9", "zip"}) {
        CompressionOf(File(std::string(c) + ".png"), &other);
        EXPECT_EQ(other, png) << c;
    }
    // JPEG: the quality shows in the size.
    ASSERT_EQ(Render("low.jpg", "jpeg:10").exitCode, 0);
    ASSERT_EQ(Render("high.jpg", "jpeg:100").exitCode, 0);
    EXPECT_LT(SizeOf(File("low.jpg")), SizeOf(File("high.jpg")));
}

// Exit code 2 marks a usage error, unlike a failure during the work. Each row pairs a command line
// with a fragment that its message on standard error must contain.
TEST_F(CompressionCommandTest, BadOrUnfitValuesAreUsageErrorsBeforeAnyWork)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"render", File("in.png"), File("o.png"), "--compression", "zip:12"}, "zip:N (N 1 to 9)"},
        {{"render", File("in.png"), File("o.png"), "--compression"}, "--compression needs a value"},
        {{"render", File("in.png"), File("o.png"), "--compression", "lzw"},
         "the png format cannot use lzw compression; it takes none, zip or zip:N"},
        {{"render", File("in.png"), File("o.jpg"), "--compression", "zip"},
         "it takes jpeg or jpeg:Q"},
        {{"render", File("in.png"), File("o.pam"), "--compression", "zip"}, "it takes none"},
        {{"render", File("in.png"), File("o.mp4"), "--compression", "zip"}, "its codec"},
        {{"render", "-", "-", "--format", "png", "--compression", "piz"},
         "png format cannot use piz"},
        {{"render", "-", "-", "--compression", "zip"}, "it takes none"},  // PAM by default
        {{"warp", File("in.png"), File("o.exr"), "--shape", "arc", "--amount", "0.2",
          "--compression", "jpeg:50"},
         "the openexr format cannot use jpeg:50"},
        {{"warp", File("in.png"), File("o.tif"), "--shape", "arc", "--amount", "0.2",
          "--compression", "fast"},
         "not a compression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // The first argument decides which of the two programs runs, so rows for both commands can
        // share the table.
        const std::string program = c.args[0] == "warp" ? DEFORM_CLI_PATH : QUELLOR_CLI_PATH;
        const auto r = RunCommand(program, c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The input must still be alone in the folder: neither an output nor a temporary may
        // appear before the option is refused.
        EXPECT_EQ(folder_.List(), std::vector<std::string>{"in.png"});
    }
}

TEST_F(CompressionCommandTest, SequencesPipesAndTheWarpPassItOn)
{
    // A TIFF output loads the image library (whose libraries start threads)
    // before the frame workers are forked, and the thread checker cannot
    // follow threads started after such a fork; the other builds run it.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker does not support threads after a multi-threaded fork";
#endif
    // Two frames of a sequence.
    ASSERT_EQ(std::rename(File("in.png").c_str(), File("f.0001.png").c_str()), 0);
    ASSERT_EQ(std::system(("cp " + File("f.0001.png") + " " + File("f.0002.png")).c_str()), 0);
    // The "#" takes the frame number, so f.0001.png becomes o.0001.tif. With two jobs the option
    // has to reach the worker processes too, which is why both outputs are checked.
    auto r = RunCommand(QUELLOR_CLI_PATH, {"render", File("f.#.png"), File("o.#.tif"), "--quiet",
                                           "--compression", "lzw", "--jobs", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CompressionOf(File("o.0001.tif"), nullptr), "lzw");
    EXPECT_EQ(CompressionOf(File("o.0002.tif"), nullptr), "lzw");
    // Pipes: TIFF frames to standard output, PNG frames through both.
    RunOptions pipe;
    pipe.stdoutPath = File("piped.tif");
    r = RunCommand(QUELLOR_CLI_PATH,
                   {"render", File("f.0001.png"), "-", "--format", "tif", "--quiet",
                    "--compression", "packbits"},
                   pipe);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CompressionOf(File("piped.tif"), nullptr), "packbits");
    // The same options object is reused: standard input stays on this frame while each pass sets a
    // new output path.
    pipe.stdinPath = File("f.0001.png");
    for (const char* c : {"none", "zip:9"}) {
        pipe.stdoutPath = File(std::string("piped-") + c + ".png");
        r = RunCommand(QUELLOR_CLI_PATH,
                       {"render", "-", "-", "--format", "png", "--quiet", "--compression", c},
                       pipe);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The gap is wide enough to show that both values got through the pipe: had the option been
    // dropped, the two files would be the same size.
    EXPECT_GT(SizeOf(File("piped-none.png")), 2 * SizeOf(File("piped-zip:9.png")));
    // The warp.
    r = RunCommand(DEFORM_CLI_PATH, {"warp", File("f.0001.png"), File("w.exr"), "--shape", "rise",
                                     "--amount", "0.3", "--quiet", "--compression", "zips"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CompressionOf(File("w.exr"), nullptr), "zips");
}

}  // namespace
}  // namespace quellor::host
