// `deform warp` end to end on real files.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "deform/deformers/arc_deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"
#include "host/image/image_file.h"

namespace quellor::testing {
namespace {

using host::DepthChoice;
using host::ImageFileInfo;
using host::LayerImage;
using host::SampleType;

const std::string kDeform = DEFORM_CLI_PATH;

// Makes the 41 x 23 test image. Channel 0 is alpha: it steps down over five columns from `top` to
// about half of it, 255 to 131 in 8 bits, and never reaches 0. The transparent pixels that
// WarpsToTheBoundsOfTheShape counts can therefore come only from the warp.
std::unique_ptr<LayerImage> Card(bool deep)
{
    std::string error;
    auto layer = LayerImage::Create(41, 23, deep, host::kDefaultMaxPixels, &error);
    // Full value in a deep layer is 32768 here, not 65535.
    const uint32_t top = deep ? 32768 : 255;
    for (int32_t y = 0; y < layer->Height(); ++y)
        for (int32_t x = 0; x < layer->Width(); ++x) {
            layer->Set(x, y, 0, static_cast<uint16_t>(top - (x % 5) * (top / 8)));
            // Channels 1 and 2 are ramps that reach `top` at the last column, 40, and the last
            // row, 22, so a swapped or shifted axis changes the values.
            layer->Set(x, y, 1, static_cast<uint16_t>(top * x / 40));
            layer->Set(x, y, 2, static_cast<uint16_t>(top * y / 22));
            // A checkerboard of 4 x 4 cells: at (5, 0) the sum is 1 + 0, which is odd, so the
            // pixel gets `top`; at (5, 4) it is 2 and the pixel gets 0.
            layer->Set(x, y, 3, static_cast<uint16_t>(((x / 4 + y / 4) % 2) * top));
        }
    return layer;
}

// Read as the command reads (OpenEXR's associated colour divided out).
std::unique_ptr<LayerImage> Read(const std::string& path, ImageFileInfo* info)
{
    std::string error;
    host::ReadOptions options;
    options.associatedAlpha = true;
    auto layer = host::ReadImageFile(path, options, info, &error);
    // An ASSERT can only be used in a function that returns void, so this records the failure and
    // the function returns null; a caller that goes on to use the layer has to check it.
    EXPECT_TRUE(layer) << path << ": " << error;
    return layer;
}

// One kind of file to run the warp on. `name` becomes the test's suffix, and the extension in
// `file` is what tells the format, as the other fields give only the channels and the sample type.
struct Source {
    const char* name;
    const char* file;
    int channels;
    SampleType sample;
};

void PrintTo(const Source& c, std::ostream* os) { *os << c.name; }

// Writes the card as the kind of file under test and reads it back before each test. Results are
// compared with `inputLayer_`, not with `card_`, because a file may hold less than the card: a
// gray or RGB file carries no alpha, and a gray one no colour.
class DeformWarpTest : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override
    {
        const Source& s = GetParam();
        input_ = folder_.File(std::string("in-") + s.file);
        ImageFileInfo like;
        like.channels = s.channels;
        like.hasAlpha = s.channels == 2 || s.channels == 4;
        like.sample = s.sample;
        std::string error;
        // Every sample type wider than 8 bits starts from the deep card, the float one too.
        card_ = Card(s.sample != SampleType::kUInt8);
        host::WriteOptions options;
        options.associatedAlpha = true;  // as the command writes
        ASSERT_TRUE(host::WriteImageFile(input_, *card_, like, options, &error)) << error;
        inputLayer_ = Read(input_, &inputInfo_);
    }

    ScratchFolder folder_;
    std::string input_;
    std::unique_ptr<LayerImage> card_;
    std::unique_ptr<LayerImage> inputLayer_;
    ImageFileInfo inputInfo_;
};

// An amount of 0 leaves the patch flat: the plain warp copies the image.
// (The flat patch's float bounds may end a hair past the last column or
// row, which then adds a transparent one.)
TEST_P(DeformWarpTest, ZeroAmountCopiesThePixels)
{
    // (The arc's flat form is not placed on whole pixels, so it is left to
    // the warp test below.)
    for (const char* shape : {"flag", "rise"}) {
        const std::string output =
            folder_.File(std::string("flat-") + shape + "-" + GetParam().file);
        const CommandResult r = RunCommand(
            kDeform, {"warp", input_, output, "--shape", shape, "--amount", "0", "--quiet"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ImageFileInfo info;
        auto out = Read(output, &info);
        ASSERT_TRUE(out);
        // The output gains an alpha channel even when the input, such as the gray TIFF, has none.
        EXPECT_TRUE(info.hasAlpha);
        EXPECT_EQ(info.sample,
                  inputInfo_.sample == SampleType::kHalf ? SampleType::kHalf : inputInfo_.sample);
        ASSERT_GE(out->Width(), inputLayer_->Width());
        ASSERT_LE(out->Width(), inputLayer_->Width() + 1);
        ASSERT_GE(out->Height(), inputLayer_->Height());
        ASSERT_LE(out->Height(), inputLayer_->Height() + 1);
        for (int32_t y = 0; y < out->Height(); ++y)
            for (int32_t x = 0; x < out->Width(); ++x) {
                // Past the input's size there is nothing to compare with; the extra column 41 or
                // row 23 only has to have zero alpha.
                if (x >= inputLayer_->Width() || y >= inputLayer_->Height()) {
                    ASSERT_EQ(out->Get(x, y, 0), 0) << shape << " at " << x << "," << y;
                    continue;
                }
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(out->Get(x, y, c), inputLayer_->Get(x, y, c))
                        << shape << " at " << x << "," << y << " channel " << c;
            }
    }
}

// A real warp: the output covers the deformer's bounds in whole pixels,
// keeps the depth and has transparent pixels outside the warped image.
TEST_P(DeformWarpTest, WarpsToTheBoundsOfTheShape)
{
    // Pairs the name given to --shape with the same deformer built in this process, which supplies
    // the expected size.
    struct Shape {
        const char* name;
        std::unique_ptr<Deform::TPresetDeform> preset;
    };
    // Has to match the size that Card() makes.
    const TRect rect(0, 0, 41, 23);
    std::vector<Shape> shapes;
    shapes.push_back({"flag", std::make_unique<Deform::TFlagDeform>(rect)});
    shapes.push_back({"rise", std::make_unique<Deform::TRiseDeform>(rect)});
    shapes.push_back({"arc", std::make_unique<Deform::TArcDeform>(rect)});
    for (Shape& s : shapes) {
        for (bool smooth : {false, true}) {
            s.preset->SetAmount(0.4, 0);
            const TRect b = s.preset->GetBounds();
            // The size runs from the floor of one edge to the ceiling of the other: bounds from
            // -0.3 to 41.2 would give 42 - (-1) = 43 columns.
            const int32_t width = static_cast<int32_t>(std::ceil(b.right) - std::floor(b.left));
            const int32_t height = static_cast<int32_t>(std::ceil(b.bottom) - std::floor(b.top));
            // The plain and the smooth run share this name, so the second one has to replace the
            // first one's file.
            const std::string output = folder_.File(std::string("w-") + s.name + GetParam().file);
            std::vector<std::string> args = {"warp", input_,     output, "--shape",
                                             s.name, "--amount", "0.4"};
            if (smooth) args.push_back("--smooth");
            const CommandResult r = RunCommand(kDeform, args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            ImageFileInfo info;
            auto out = Read(output, &info);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->Width(), width) << s.name;
            EXPECT_EQ(out->Height(), height) << s.name;
            EXPECT_EQ(out->Deep(), inputLayer_->Deep());
            // The warp adds alpha and keeps gray as gray: 1 channel becomes 2 and 3 become 4.
            EXPECT_EQ(info.channels, inputInfo_.channels <= 2 ? 2 : 4);
            int transparent = 0;
            for (int32_t y = 0; y < out->Height(); ++y)
                for (int32_t x = 0; x < out->Width(); ++x) transparent += out->Get(x, y, 0) == 0;
            EXPECT_GT(transparent, 0) << s.name << (smooth ? " smooth" : "");
        }
    }
}

// Both PNG rows use one file name without clashing, as each test has its own ScratchFolder.
INSTANTIATE_TEST_SUITE_P(Files, DeformWarpTest,
                         ::testing::Values(Source{"Png8", "a.png", 4, SampleType::kUInt8},
                                           Source{"Png16", "a.png", 4, SampleType::kUInt16},
                                           Source{"Tiff16Gray", "a.tif", 1, SampleType::kUInt16},
                                           Source{"ExrFloat", "a.exr", 4, SampleType::kFloat},
                                           Source{"Pam8Rgb", "a.pam", 3, SampleType::kUInt8}),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             return info.param.name;
                         });

// Each case must end with exit code 2, a recognisable message and no output file. The input PNG is
// readable in itself, so a refusal comes from the arguments or the file names.
TEST(DeformWarp, RefusesBadValuesWithExit2)
{
    ScratchFolder folder;
    const std::string input = folder.File("in.png");
    ImageFileInfo like;
    like.channels = 4;
    like.hasAlpha = true;
    std::string error;
    ASSERT_TRUE(host::WriteImageFile(input, *Card(false), like, host::WriteOptions{}, &error));
    // Exists and is named like a PNG but holds no image, unlike "none.png" below, which is never
    // made.
    WriteWholeFile(folder.File("text.png"), "no image here");
    const std::string out = folder.File("out.png");
    // Some numbers sit just outside what is allowed: --grid 31 against 0 to 30 and --threads 0
    // against 1 to 64. `errorPart` is a piece of the message, so the rest of the wording is free.
    struct Case {
        std::vector<std::string> args;
        const char* errorPart;
    } cases[] = {
        {{"warp", input, out, "--shape", "flag", "--amount", "1.5"}, "outside the range -1 to 1"},
        {{"warp", input, out, "--shape", "flag", "--amount", "-2"}, "outside the range -1 to 1"},
        {{"warp", input, out, "--shape", "flag", "--amount", "x"}, "not a number"},
        {{"warp", input, out, "--shape", "twist", "--amount", "0.5"}, "not flag, rise or arc"},
        {{"warp", input, out, "--amount", "0.5"}, "--shape is required"},
        {{"warp", input, out, "--shape", "arc"}, "--amount is required"},
        {{"warp", input, out, "--shape", "arc", "--amount", "0.5", "--grid", "31"}, "0 to 30"},
        {{"warp", input, out, "--shape", "arc", "--amount", "0.5", "--bend"}, "unknown option"},
        {{"warp", input, out, "--shape", "arc", "--amount", "0.5", "--threads", "0"}, "1 to 64"},
        {{"warp", input, folder.File("out.jpg"), "--shape", "arc", "--amount", "0.5"},
         "cannot hold an alpha channel"},
        {{"warp", folder.File("text.png"), out, "--shape", "arc", "--amount", "0.5"}, "text.png"},
        {{"warp", folder.File("none.png"), out, "--shape", "arc", "--amount", "0.5"},
         "No such file"},
        {{"twist"}, "unknown command"},
    };
    for (const Case& c : cases) {
        const CommandResult r = RunCommand(kDeform, c.args);
        EXPECT_EQ(r.exitCode, 2) << c.errorPart;
        EXPECT_EQ(r.err.rfind("deform ERROR: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    }
    // Neither out.png nor out.jpg may be left after the refusals.
    EXPECT_EQ(folder.List(), (std::vector<std::string>{"in.png", "text.png"}));
}

// The painting's threads change nothing in the file.
TEST(DeformWarp, ThreadsGiveTheSameFile)
{
    ScratchFolder folder;
    const std::string input = folder.File("in.pam");
    ImageFileInfo like;
    like.channels = 4;
    like.hasAlpha = true;
    std::string error;
    ASSERT_TRUE(host::WriteImageFile(input, *Card(false), like, host::WriteOptions{}, &error));
    std::vector<std::string> files;
    for (const char* threads : {"1", "3", "8"}) {
        files.push_back(folder.File(std::string("out") + threads + ".pam"));
        const CommandResult r =
            RunCommand(kDeform, {"warp", input, files.back(), "--shape", "flag", "--amount", "0.5",
                                 "--smooth", "--threads", threads});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(ReadWholeFile(files[0]), ReadWholeFile(files[1]));
    EXPECT_EQ(ReadWholeFile(files[0]), ReadWholeFile(files[2]));
}

// Runs --vertical and --grid on a 16-bit RGB TIFF and checks only that they work and that the grid
// has an effect, not how the picture looks.
TEST(DeformWarp, GridAndVerticalRun)
{
    ScratchFolder folder;
    const std::string input = folder.File("in.tif");
    ImageFileInfo like;
    like.channels = 3;
    like.sample = SampleType::kUInt16;
    std::string error;
    ASSERT_TRUE(host::WriteImageFile(input, *Card(true), like, host::WriteOptions{}, &error));
    const std::string plain = folder.File("plain.png");
    const std::string grid = folder.File("grid.png");
    ASSERT_EQ(RunCommand(kDeform,
                         {"warp", input, plain, "--shape", "flag", "--amount", "0.3", "--vertical"})
                  .exitCode,
              0);
    const CommandResult r = RunCommand(kDeform, {"warp", input, grid, "--shape", "flag", "--amount",
                                                 "0.3", "--vertical", "--grid", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The two runs differ only in --grid 1, so equal files would mean that the option was ignored.
    EXPECT_NE(ReadWholeFile(plain), ReadWholeFile(grid));
    const CommandResult help = RunCommand(kDeform, {"warp", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: deform warp", 0), 0u);
}

}  // namespace
}  // namespace quellor::testing
