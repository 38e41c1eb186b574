// An OpenEXR file of a few hundred bytes whose first attribute declared
// 1768161299 bytes: the image library allocated that much (1.85 GB
// resident) before finding the file short, so `quellor render` took
// gigabytes or was killed before it could say the input was bad (found by
// fuzzing).  Now the header is walked first and the file is refused with
// one line and exit code 2, whatever its extension, and so is a sound
// file cut inside its header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "regression/refused_input_test.h"

namespace {

using quellor::testing::ReadWholeFile;
using quellor::testing::WriteWholeFile;

// A private folder for the inputs and outputs of one test.
using ImageInputRegression = quellor::testing::RefusedInputTest;

const std::string kReproducer =
    std::string(QUELLOR_TEST_DATA) + "/regression/exr_huge_attribute.exr";

std::string Int32(int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    return {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
            static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24)};
}

std::string Attribute(const std::string& name, const std::string& type, const std::string& value)
{
    return name + '\0' + type + '\0' + Int32(static_cast<int32_t>(value.size())) + value;
}

// A sound single-part scan-line file of one half-float pixel (R = 1.0),
// made by hand; sets *headerEnd to the length of its header (up to and
// including the NUL that ends it).
std::string OnePixelExr(size_t* headerEnd)
{
    const std::string zero = Int32(0);
    const std::string one = Int32(1);
    const std::string oneFloat("\x00\x00\x80\x3f", 4);
    // name, pixel type 1 (half), linear flag and 3 reserved bytes, x and
    // y sampling; then the list's end.
    const std::string channels =
        std::string("R\0", 2) + one + std::string(4, '\0') + one + one + '\0';
    std::string file = std::string("\x76\x2f\x31\x01", 4) + Int32(2);
    file += Attribute("channels", "chlist", channels);
    file += Attribute("compression", "compression", std::string(1, '\0'));
    file += Attribute("dataWindow", "box2i", zero + zero + zero + zero);
    file += Attribute("displayWindow", "box2i", zero + zero + zero + zero);
    file += Attribute("lineOrder", "lineOrder", std::string(1, '\0'));
    file += Attribute("pixelAspectRatio", "float", oneFloat);
    file += Attribute("screenWindowCenter", "v2f", zero + zero);
    file += Attribute("screenWindowWidth", "float", oneFloat);
    file += '\0';
    *headerEnd = file.size();
    // The offset table (one 64-bit offset), then the one chunk: its y,
    // its size and the sample.
    file += Int32(static_cast<int32_t>(file.size() + 8)) + zero;
    file += zero + Int32(2) + std::string("\x00\x3c", 2);
    return file;
}

#if defined(QUELLOR_CLI_PATH)
TEST_F(ImageInputRegression, ExrAttributeLargerThanTheFileIsRefusedByRender)
{
    const std::string bytes = ReadWholeFile(kReproducer);
    ASSERT_EQ(bytes.size(), 481u);
    size_t headerEnd = 0;
    const std::string sound = OnePixelExr(&headerEnd);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"huge.exr", bytes},
        {"huge.tif", bytes},  // the library reads by content, not by name
        {"cut-in-first-name.exr", sound.substr(0, 12)},
        {"cut-in-last-value.exr", sound.substr(0, headerEnd - 3)},
        {"cut-before-end-name.exr", sound.substr(0, headerEnd - 1)},
    };
    for (const Case& c : cases) {
        const std::string input = File(c.name);
        const std::string output = File(std::string(c.name) + ".out.png");
        WriteWholeFile(input, c.bytes);
        std::string err;
        EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", input, output}, &err), 2) << c.name;
        EXPECT_NE(err.find("damaged OpenEXR header"), std::string::npos) << c.name << ": " << err;
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": " << err;  // one line
        EXPECT_NE(access(output.c_str(), F_OK), 0) << c.name << ": an output was written";
    }

    // The whole file renders.
    const std::string input = File("sound.exr");
    const std::string output = File("sound.out.exr");
    WriteWholeFile(input, sound);
    std::string err;
    EXPECT_EQ(Run(QUELLOR_CLI_PATH, {"render", input, output}, &err), 0) << err;
    EXPECT_EQ(access(output.c_str(), F_OK), 0);
}
#endif

#if defined(DEFORM_CLI_PATH)
TEST_F(ImageInputRegression, ExrAttributeLargerThanTheFileIsRefusedByWarp)
{
    const std::string output = File("warp.out.png");
    std::string err;
    EXPECT_EQ(Run(DEFORM_CLI_PATH,
                  {"warp", kReproducer, output, "--shape", "flag", "--amount", "0.5"}, &err),
              2);
    EXPECT_NE(err.find("damaged OpenEXR header"), std::string::npos) << err;
    EXPECT_NE(access(output.c_str(), F_OK), 0);
}
#endif

// Three channels, one of them called alpha (found by fuzzing): the reader
// divided colour by "the alpha" of a layer that had none, reading the
// sample before each pixel (before the rows themselves for the first).
// Such a file is three colour channels, its values as they are stored.
// (Its damaged pixel data decodes to whatever the library's buffers held,
// values outside 0 to 1 under the address checker's filled allocations,
// hence --clip.)
#if defined(QUELLOR_CLI_PATH)
TEST_F(ImageInputRegression, ExrOfThreeChannelsOneCalledAlphaIsReadAsColour)
{
    const std::string output = File("three.out.png");
    std::string err;
    EXPECT_EQ(Run(QUELLOR_CLI_PATH,
                  {"render", std::string(QUELLOR_TEST_DATA) + "/regression/exr_alpha_of_three.exr",
                   output, "--quiet", "--clip"},
                  &err),
              0)
        << err;
    EXPECT_EQ(access(output.c_str(), F_OK), 0);
}
#endif

}  // namespace
