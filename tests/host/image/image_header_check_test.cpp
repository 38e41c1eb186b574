// The header checks of PNG and JPEG files: every layout the image library
// writes passes and loads; a file cut inside its pixel data is refused, by
// the check or by the library, and never loads.
#include "host/image/image_header_check.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/image/image_file.h"

namespace quellor::host {
namespace {

using quellor::testing::ReadWholeFile;
using quellor::testing::ScratchFolder;
using quellor::testing::WriteWholeFile;

struct Shape {
    const char* name;
    const char* format;  // "png" or "jpeg"
    int channels;
    OIIO::TypeDesc type;
    const char* attribute;  // an integer attribute set to 1, or empty
    bool metadata;          // with a description and EXIF fields
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class SoundFileTest : public ::testing::TestWithParam<Shape> {};

TEST_P(SoundFileTest, PassesLoadsAndIsRefusedWhenCut)
{
    const Shape& shape = GetParam();
    ScratchFolder folder;
    const std::string path = folder.File("s.img");
    OIIO::ImageSpec spec(53, 41, shape.channels, shape.type);
    if (shape.attribute[0] != '\0') spec.attribute(shape.attribute, 1);
    if (shape.metadata) {
        spec.attribute("ImageDescription", std::string(300, 'd'));
        spec.attribute("Exif:ExposureTime", 0.01f);
    }
    std::vector<float> pixels(static_cast<size_t>(spec.image_pixels()) * shape.channels);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
    auto out = OIIO::ImageOutput::create(shape.format);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();

    const ImageFormat format =
        std::string(shape.format) == "png" ? ImageFormat::kPng : ImageFormat::kJpeg;
    std::string error;
    EXPECT_TRUE(CheckImageHeaders(path, format, kDefaultMaxPixels, &error)) << error;
    EXPECT_FALSE(CheckImageHeaders(path, format, 53 * 41 - 1, &error));
    ImageFileInfo info;
    auto layer = ReadImageFile(path, ReadOptions{}, &info, &error);
    ASSERT_TRUE(layer) << error;
    EXPECT_EQ(info.width, 53);
    EXPECT_EQ(info.height, 41);

    const std::string bytes = ReadWholeFile(path);
    // (Past the last image data chunk of a PNG only its end chunk would
    // be lost: the pixels are all there.  The cuts here are refused by the
    // check, before the library, whose PNG reader leaks on a cut file.)
    for (const size_t keep : {bytes.size() - 16, bytes.size() * 2 / 3}) {
        const std::string cut = folder.File("cut.img");
        WriteWholeFile(cut, bytes.substr(0, keep));
        EXPECT_FALSE(ReadImageFile(cut, ReadOptions{}, &info, &error)) << keep;
        EXPECT_FALSE(error.empty()) << keep;
    }
}

const Shape kShapes[] = {
    {"PngGray8", "png", 1, OIIO::TypeDesc::UINT8, "", false},
    {"PngRgba16", "png", 4, OIIO::TypeDesc::UINT16, "", true},
    {"PngGrayAlpha8", "png", 2, OIIO::TypeDesc::UINT8, "", false},
    {"JpegRgb", "jpeg", 3, OIIO::TypeDesc::UINT8, "", false},
    {"JpegGray", "jpeg", 1, OIIO::TypeDesc::UINT8, "", false},
    {"JpegProgressive", "jpeg", 3, OIIO::TypeDesc::UINT8, "jpeg:progressive", false},
    {"JpegWithExif", "jpeg", 3, OIIO::TypeDesc::UINT8, "", true},
};
INSTANTIATE_TEST_SUITE_P(Layouts, SoundFileTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellor::host
