// `deform warp` refuses a warp whose image would dwarf its input: the work
// of a warp follows the area it covers, so an arc of a long thin strip
// would otherwise take minutes for a frame of a few thousand pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_runner.h"
#include "host/image/image_file.h"

namespace quellor::testing {
namespace {

const std::string kDeform = DEFORM_CLI_PATH;

// A strip of width x 1 pixels, written as PAM with alpha.
void WriteStrip(const std::string& path, int32_t width)
{
    std::string error;
    auto layer = host::LayerImage::Create(width, 1, false, host::kDefaultMaxPixels, &error);
    ASSERT_TRUE(layer) << error;
    for (int32_t x = 0; x < width; ++x)
        for (int32_t c = 0; c < 4; ++c)
            layer->Set(x, 0, c, static_cast<uint16_t>((x * 7 + c * 50) % 256));
    host::ImageFileInfo like;
    like.channels = 4;
    like.hasAlpha = true;
    ASSERT_TRUE(host::WriteImageFile(path, *layer, like, host::WriteOptions{}, &error)) << error;
}

TEST(DeformWarpBound, RefusesAWarpFarLargerThanItsInput)
{
    ScratchFolder folder;
    const std::string input = folder.File("strip.pam");
    WriteStrip(input, 4000);
    struct Case {
        std::vector<std::string> options;
        bool refused;
    } cases[] = {
        // A half circle of a 4000-pixel strip: about 4000 x 2000 pixels.
        {{"--shape", "arc", "--amount", "1"}, true},
        {{"--shape", "arc", "--amount", "-1", "--vertical"}, true},
        // A slight arc, a flag and a rise stay within a few times the strip.
        {{"--shape", "arc", "--amount", "0.02"}, false},
        {{"--shape", "flag", "--amount", "1"}, false},
        {{"--shape", "rise", "--amount", "-1", "--smooth"}, false},
    };
    for (const Case& c : cases) {
        const std::string output = folder.File("out.pam");
        std::vector<std::string> args = {"warp", input, output, "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = RunCommand(kDeform, args);
        const std::string what = c.options[1] + " " + c.options[3];
        if (c.refused) {
            EXPECT_EQ(r.exitCode, 1) << what;
            EXPECT_NE(r.err.find("more than 32 times the input's"), std::string::npos) << r.err;
            EXPECT_EQ(folder.List(), (std::vector<std::string>{"strip.pam"})) << what;
        } else {
            EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
            std::remove(output.c_str());
        }
    }
}

}  // namespace
}  // namespace quellor::testing
