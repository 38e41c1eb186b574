// OpenEXR headers are walked before the image library reads the file:
// damaged declarations are refused, every sound file still loads.
#include "host/image/exr_header_check.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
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

std::string Int32(int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    return {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
            static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24)};
}

const std::string kNul(1, '\0');

// Magic number and version word (version 2, with the given flag bits).
std::string Start(uint32_t flags = 0)
{
    return std::string(reinterpret_cast<const char*>(kExrMagic), 4) +
           Int32(static_cast<int32_t>(2u | flags));
}

// One attribute with a declared size that need not match the value.
std::string Attribute(const std::string& name, const std::string& type, int32_t size,
                      const std::string& value)
{
    return name + kNul + type + kNul + Int32(size) + value;
}

std::string Attribute(const std::string& name, const std::string& type, const std::string& value)
{
    return Attribute(name, type, static_cast<int32_t>(value.size()), value);
}

constexpr uint32_t kMultiPart = 1u << 12;

// A channel list of `n` half channels named A, B, ... and its end.
std::string Channels(int n)
{
    std::string list;
    for (int i = 0; i < n; ++i)
        list += std::string(1, char('A' + i)) + kNul + Int32(1) + std::string(4, '\0') + Int32(1) +
                Int32(1);
    return list + kNul;
}

TEST(CheckExrHeaders, WalksHandMadeHeaders)
{
    const std::string a = Attribute("owner", "string", "abc");
    struct Case {
        const char* what;
        std::string bytes;
        bool sound;
    } cases[] = {
        {"one header and its end", Start() + a + kNul, true},
        {"no attributes", Start() + kNul, true},
        {"value exactly up to the end name", Start() + Attribute("o", "string", 3, "abc") + kNul,
         true},
        {"size takes the end name too", Start() + Attribute("o", "string", 4, "abc") + kNul, false},
        {"size one past the file", Start() + Attribute("o", "string", 5, "abc") + kNul, false},
        {"negative size", Start() + Attribute("o", "string", -1, "abc") + kNul, false},
        {"most negative size", Start() + Attribute("o", "string", INT32_MIN, "") + kNul, false},
        {"no end name", Start() + a, false},
        {"ends inside a name", Start() + "own", false},
        {"ends inside a type name", Start() + "owner" + kNul + "str", false},
        {"ends inside the size", Start() + "owner" + kNul + "string" + kNul + "\x03", false},
        {"only the magic", Start().substr(0, 4), false},
        {"half a version word", Start().substr(0, 6), false},
        {"name of 255 bytes", Start() + Attribute(std::string(255, 'n'), "string", "") + kNul,
         true},
        {"name of 256 bytes", Start() + Attribute(std::string(256, 'n'), "string", "") + kNul,
         false},
        {"type name of 256 bytes", Start() + Attribute("o", std::string(256, 't'), "") + kNul,
         false},
        // Values of fixed-size types: the library reads the type's size
        // whatever the file says, so any other size is a different header.
        {"box2i of its 16 bytes", Start() + Attribute("w", "box2i", std::string(16, '\0')) + kNul,
         true},
        {"box2i of 20 bytes", Start() + Attribute("w", "box2i", std::string(20, '\0')) + kNul,
         false},
        {"box2i of 12 bytes", Start() + Attribute("w", "box2i", std::string(12, '\0')) + kNul,
         false},
        {"compression of 2 bytes",
         Start() + Attribute("compression", "compression", std::string(2, '\0')) + kNul, false},
        {"int of 8 bytes", Start() + Attribute("n", "int", std::string(8, '\0')) + kNul, false},
        // Channel lists end at their empty name, which must be where their
        // size says; more than four channels are refused before the
        // library sizes its buffers by them.
        {"one channel", Start() + Attribute("channels", "chlist", Channels(1)) + kNul, true},
        {"four channels", Start() + Attribute("channels", "chlist", Channels(4)) + kNul, true},
        {"list ends before its size",
         Start() + Attribute("channels", "chlist", Channels(1) + "xx") + kNul, false},
        {"list runs past its size",
         Start() +
             Attribute("channels", "chlist", static_cast<int32_t>(Channels(2).size() - 3),
                       Channels(2)) +
             kNul,
         false},
        // Multi-part files: headers, then an empty header.
        {"two parts and the end", Start(kMultiPart) + a + kNul + a + kNul + kNul, true},
        {"two parts, no empty header", Start(kMultiPart) + a + kNul + a + kNul, false},
        {"second part cut", Start(kMultiPart) + a + kNul + a, false},
        {"second part lies",
         Start(kMultiPart) + a + kNul + Attribute("o", "string", 99, "abc") + kNul + kNul, false},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.File("h.exr");
        WriteWholeFile(path, c.bytes);
        ASSERT_TRUE(HasExrMagic(path)) << c.what;
        std::string error;
        EXPECT_EQ(CheckExrHeaders(path, &error), c.sound) << c.what << ": " << error;
        if (!c.sound) {
            EXPECT_NE(error.find("damaged OpenEXR"), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        }
    }
}

TEST(CheckExrHeaders, MoreThanFourChannelsAreRefusedAsTheCommandsRefuseThem)
{
    ScratchFolder folder;
    const std::string path = folder.File("five.exr");
    WriteWholeFile(path, Start() + Attribute("channels", "chlist", Channels(5)) + kNul);
    std::string error;
    EXPECT_FALSE(CheckExrHeaders(path, &error));
    EXPECT_EQ(error, "has 5 channels; the commands take 1 to 4 (gray, gray and alpha, RGB, RGBA)");
}

TEST(CheckExrHeaders, MessageNamesTheAttributeAndShowsOnlyPrintableBytes)
{
    ScratchFolder folder;
    const std::string path = folder.File("m.exr");
    WriteWholeFile(path, Start() + Attribute("cap\nDate", "string", 1768161299, "x") + kNul);
    std::string error;
    ASSERT_FALSE(CheckExrHeaders(path, &error));
    EXPECT_NE(error.find("\"cap?Date\""), std::string::npos) << error;
    EXPECT_NE(error.find("1768161299"), std::string::npos) << error;
}

TEST(HasExrMagic, OnlyTheFourMagicBytes)
{
    ScratchFolder folder;
    WriteWholeFile(folder.File("a"), Start().substr(0, 4));
    WriteWholeFile(folder.File("b"), Start().substr(0, 3));
    WriteWholeFile(folder.File("c"), "\x76\x2f\x31\x02rest");
    EXPECT_TRUE(HasExrMagic(folder.File("a")));
    EXPECT_FALSE(HasExrMagic(folder.File("b")));
    EXPECT_FALSE(HasExrMagic(folder.File("c")));
    EXPECT_FALSE(HasExrMagic(folder.File("missing")));
}

// Files the image library writes itself, in the shapes OpenEXR allows.
struct ExrShape {
    const char* name;
    bool tiled;
    int parts;
    std::string longAttribute;  // a string attribute with this name, if any
};

void PrintTo(const ExrShape& shape, std::ostream* os) { *os << shape.name; }

void WriteExr(const std::string& path, const ExrShape& shape)
{
    std::vector<OIIO::ImageSpec> specs;
    for (int p = 0; p < shape.parts; ++p) {
        OIIO::ImageSpec spec(5 + p, 3, 4, OIIO::TypeDesc::HALF);
        spec.alpha_channel = 3;
        spec.full_width = 8;  // the parts share one display window
        spec.full_height = 3;
        if (shape.tiled) {
            spec.tile_width = 16;
            spec.tile_height = 16;
        }
        if (!shape.longAttribute.empty()) spec.attribute(shape.longAttribute, "value");
        if (shape.parts > 1) spec.attribute("oiio:subimagename", "part" + std::to_string(p));
        specs.push_back(spec);
    }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, shape.parts, specs.data())) << out->geterror();
    for (int p = 0; p < shape.parts; ++p) {
        if (p > 0) {
            ASSERT_TRUE(out->open(path, specs[p], OIIO::ImageOutput::AppendSubimage))
                << out->geterror();
        }
        const std::vector<uint16_t> pixels(static_cast<size_t>(specs[p].image_pixels()) * 4,
                                           0x3c00);  // 1.0 in half
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::HALF, pixels.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close()) << out->geterror();
}

class SoundExrFileTest : public ::testing::TestWithParam<ExrShape> {};

TEST_P(SoundExrFileTest, PassesAndLoads)
{
    ScratchFolder folder;
    const std::string path = folder.File("s.exr");
    WriteExr(path, GetParam());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The file has the shape the case is about.
    const std::string bytes = ReadWholeFile(path);
    ASSERT_GT(bytes.size(), 8u);
    const auto flags = static_cast<uint8_t>(bytes[5]);  // bits 8 to 15 of the version word
    EXPECT_EQ((flags & (kMultiPart >> 8)) != 0, GetParam().parts > 1);
    EXPECT_EQ((flags & 0x02) != 0, GetParam().tiled && GetParam().parts == 1);  // bit 9: tiled
    if (!GetParam().longAttribute.empty()) {
        EXPECT_NE(flags & 0x04, 0);  // bit 10: long names
        EXPECT_NE(bytes.find(GetParam().longAttribute + kNul), std::string::npos);
    }
    std::string error;
    ASSERT_TRUE(HasExrMagic(path));
    EXPECT_TRUE(CheckExrHeaders(path, &error)) << error;
    ImageFileInfo info;
    auto layer = ReadImageFile(path, ReadOptions{}, &info, &error);
    ASSERT_TRUE(layer) << error;
    EXPECT_EQ(layer->Width(), 5);  // the first part
    EXPECT_EQ(layer->Get(4, 2, 0), 32768);
    EXPECT_EQ(layer->Get(4, 2, 3), 32768);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SoundExrFileTest,
    ::testing::Values(ExrShape{"Scanlines", false, 1, ""}, ExrShape{"Tiles", true, 1, ""},
                      ExrShape{"TwoParts", false, 2, ""}, ExrShape{"TwoTiledParts", true, 2, ""},
                      // More than 31 bytes sets the long-names flag.
                      ExrShape{"LongName", false, 1, std::string(200, 'n')},
                      ExrShape{"LongNameTwoParts", false, 2, std::string(255, 'n')}),
    [](const ::testing::TestParamInfo<ExrShape>& info) { return info.param.name; });

// Where the value of attribute `name` ends in a file the library wrote.
size_t EndOfAttribute(const std::string& file, const std::string& name)
{
    const size_t at = file.find(name + kNul);
    if (at == std::string::npos) return 0;
    const size_t typeEnd = file.find(kNul, at + name.size() + 1);
    const auto* size = reinterpret_cast<const uint8_t*>(file.data() + typeEnd + 1);
    const uint32_t bytes = size[0] | size[1] << 8 | size[2] << 16 | uint32_t{size[3]} << 24;
    return typeEnd + 1 + 4 + bytes;
}

TEST(ReadImageFile, ExrCutAnywhereInItsHeaderIsRefusedByTheCheck)
{
    ScratchFolder folder;
    const std::string whole = folder.File("whole.exr");
    WriteExr(whole, ExrShape{"", false, 1, ""});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::string bytes = ReadWholeFile(whole);
    // The header holds at least these; it ends with a NUL after the last.
    size_t headerEnd = 0;
    for (const char* name : {"channels", "compression", "dataWindow", "displayWindow", "lineOrder",
                             "pixelAspectRatio", "screenWindowCenter", "screenWindowWidth"})
        headerEnd = std::max(headerEnd, EndOfAttribute(bytes, name));
    ASSERT_GT(headerEnd, 8u);
    ASSERT_LT(headerEnd, bytes.size());

    const std::string cut = folder.File("cut.exr");
    for (size_t length = 4; length <= headerEnd; ++length) {
        WriteWholeFile(cut, bytes.substr(0, length));
        std::string error;
        EXPECT_FALSE(ReadImageFile(cut, ReadOptions{}, nullptr, &error)) << length;
        EXPECT_EQ(error.rfind("damaged OpenEXR", 0), 0u) << length << ": " << error;
    }
}

// Files the fuzzer made: a capDate string claiming 1.7 GB; a data window
// of 20 bytes and a channel list shorter than its size, after which the
// library read other attributes than the check (a data window 16 million
// pixels wide) and reserved 2 GB for its line buffer, half a gigabyte
// resident, for a file of a few hundred bytes.
TEST(ReadImageFile, DamagedExrIsRefusedWhateverItsName)
{
    const struct {
        const char* file;
        const char* message;
    } reproducers[] = {
        {"exr_huge_attribute.exr", "damaged OpenEXR header: attribute \"capDate\""},
        {"exr_box2i_size.exr",
         "damaged OpenEXR header: attribute \"dataWindow\" of type \"box2i\" has 20 bytes"},
        {"exr_channel_list_size.exr",
         "damaged OpenEXR header: attribute \"channels\" of type \"chlist\" ends after 39"},
    };
    ScratchFolder folder;
    for (const auto& r : reproducers) {
        const std::string reproducer =
            ReadWholeFile(std::string(QUELLOR_TEST_DATA) + "/regression/" + r.file);
        ASSERT_FALSE(reproducer.empty()) << r.file;
        for (const char* name : {"a.exr", "a.tif", "a.png", "a.pgm", "no_extension"}) {
            WriteWholeFile(folder.File(name), reproducer);
            std::string error;
            EXPECT_FALSE(ReadImageFile(folder.File(name), ReadOptions{}, nullptr, &error))
                << r.file << " as " << name;
            EXPECT_EQ(error.rfind(r.message, 0), 0u) << r.file << " as " << name << ": " << error;
        }
    }
}

}  // namespace
}  // namespace quellor::host
