// TIFF directories are checked before the image library reads the file:
// every layout the library writes passes and loads, and cutting a sound
// file anywhere inside its pixels is refused rather than read as zeros.
#include "host/image/tiff_header_check.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstdint>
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

struct TiffShape {
    const char* name;
    int channels;
    OIIO::TypeDesc type;
    const char* compression;
    bool tiled;
    bool separate;
    bool big;
    int rowsPerStrip;  // 0: the library's choice
};

void PrintTo(const TiffShape& shape, std::ostream* os) { *os << shape.name; }

// A 37 x 29 image with varied samples, so that compression has work to do.
void WriteTiff(const std::string& path, const TiffShape& shape)
{
    OIIO::ImageSpec spec(37, 29, shape.channels, shape.type);
    spec.attribute("compression", shape.compression);
    if (shape.tiled) {
        spec.tile_width = 16;
        spec.tile_height = 16;
    }
    if (shape.separate) spec.attribute("planarconfig", "separate");
    if (shape.big) spec.attribute("tiff:bigtiff", 1);
    if (shape.rowsPerStrip > 0) spec.attribute("tiff:RowsPerStrip", shape.rowsPerStrip);
    std::vector<float> pixels(static_cast<size_t>(spec.image_pixels()) * shape.channels);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
    auto out = OIIO::ImageOutput::create("tiff");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();
}

class SoundTiffTest : public ::testing::TestWithParam<TiffShape> {};

TEST_P(SoundTiffTest, PassesAndLoadsAndIsRefusedWhenCut)
{
    ScratchFolder folder;
    const std::string path = folder.File("s.tif");
    WriteTiff(path, GetParam());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::string error;
    EXPECT_TRUE(CheckTiffHeader(path, kDefaultMaxPixels, &error)) << error;
    ImageFileInfo info;
    auto layer = ReadImageFile(path, ReadOptions{}, &info, &error);
    ASSERT_TRUE(layer) << error;
    EXPECT_EQ(info.width, 37);
    EXPECT_EQ(info.height, 29);

    // The pixel limit holds the image and its tiles.
    EXPECT_FALSE(CheckTiffHeader(path, 37 * 29 - 1, &error));
    EXPECT_TRUE(CheckTiffHeader(path, 37 * 29, &error)) << error;

    // Cut inside the data that the directory points to: the file is
    // refused before the library reads it, or the library itself fails;
    // it never loads.
    const std::string bytes = ReadWholeFile(path);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[2], GetParam().big ? 43 : 42);  // the file has the shape the case is about
    for (const size_t keep : {bytes.size() - 1, bytes.size() / 2, size_t{64}}) {
        const std::string cut = folder.File("cut.tif");
        WriteWholeFile(cut, bytes.substr(0, keep));
        EXPECT_FALSE(ReadImageFile(cut, ReadOptions{}, &info, &error)) << keep;
        EXPECT_FALSE(error.empty());
    }
}

const TiffShape kShapes[] = {
    {"Gray8Strips", 1, OIIO::TypeDesc::UINT8, "none", false, false, false, 4},
    {"Rgb8OneStrip", 3, OIIO::TypeDesc::UINT8, "none", false, false, false, 29},
    {"Rgba16Lzw", 4, OIIO::TypeDesc::UINT16, "lzw", false, false, false, 0},
    {"Rgb8Deflate", 3, OIIO::TypeDesc::UINT8, "zip", false, false, false, 0},
    {"Gray16PackBits", 1, OIIO::TypeDesc::UINT16, "packbits", false, false, false, 0},
    {"RgbaFloatTiled", 4, OIIO::TypeDesc::FLOAT, "zip", true, false, false, 0},
    {"Rgb8TiledUncompressed", 3, OIIO::TypeDesc::UINT8, "none", true, false, false, 0},
    {"Rgb16SeparatePlanes", 3, OIIO::TypeDesc::UINT16, "none", false, true, false, 8},
    {"RgbaTiledSeparatePlanes", 4, OIIO::TypeDesc::UINT8, "lzw", true, true, false, 0},
    {"BigTiffStrips", 3, OIIO::TypeDesc::UINT8, "none", false, false, true, 5},
    {"BigTiffTiled", 2, OIIO::TypeDesc::UINT16, "zip", true, false, true, 0},
};
INSTANTIATE_TEST_SUITE_P(Layouts, SoundTiffTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellor::host
