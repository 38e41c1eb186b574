// The image library module is loaded only when a file other than PNG, PAM or
// PNM is read or written: those files never map it (nor the image library).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "command_runner.h"
#include "host/image/image_file.h"
#include "host/image/layer_image.h"

namespace quellor::host {
namespace {

using quellor::testing::RunCommand;
using quellor::testing::ScratchFolder;

const std::string kModule = QUELLOR_IMAGEIO_PATH;

// Whether this process has the module mapped (RTLD_NOLOAD only looks).
bool ModuleLoaded()
{
    void* handle = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);  // drops only the reference taken just now
    return true;
}

// A small 8-bit RGBA layer whose every sample differs from its neighbours.
std::unique_ptr<LayerImage> Card(int32_t width, int32_t height)
{
    std::string error;
    auto layer = LayerImage::Create(width, height, false, kDefaultMaxPixels, &error);
    EXPECT_TRUE(layer) << error;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = layer->Row8(y);
        for (int32_t i = 0; i < 4 * width; ++i) row[i] = static_cast<uint8_t>(37 * y + 11 * i + 5);
    }
    return layer;
}

ImageFileInfo Rgba8()
{
    ImageFileInfo like;
    like.channels = 4;
    like.hasAlpha = true;
    like.sample = SampleType::kUInt8;
    return like;
}

// Writes `layer` to `path`, reads it back and checks every sample.
void RoundTrip(const LayerImage& layer, const std::string& path, const std::string& formatName)
{
    std::string error;
    ASSERT_TRUE(WriteImageFile(path, layer, Rgba8(), WriteOptions{}, &error)) << error;
    ImageFileInfo info;
    auto back = ReadImageFile(path, ReadOptions{}, &info, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(info.formatName, formatName);
    ASSERT_EQ(back->Width(), layer.Width());
    ASSERT_EQ(back->Height(), layer.Height());
    for (int32_t y = 0; y < layer.Height(); ++y)
        for (int32_t i = 0; i < 4 * layer.Width(); ++i)
            ASSERT_EQ(back->Row8(y)[i], layer.Row8(y)[i])
                << path << " row " << y << " sample " << i;
}

// A variable's value for the life of the guard.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name_); }

private:
    const char* name_;
};

constexpr char kFreshProcess[] = "QUELLOR_TEST_FRESH_PROCESS";

// ctest runs every test in a process of its own, but run together with
// tests that read other formats this process may have loaded the module
// already.  Then the current test runs alone in a fresh process of this
// program instead; true when that happened (and the caller returns).
bool RanInFreshProcess()
{
    if (!ModuleLoaded()) return false;
    if (std::getenv(kFreshProcess) != nullptr) {
        ADD_FAILURE() << "the module is loaded before the test starts";
        return true;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ScopedVariable fresh(kFreshProcess, "1");
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find this program";
        return true;
    }
    const auto result =
        RunCommand(std::string(self, static_cast<size_t>(length)),
                   {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
    return true;
}

TEST(ImageLibraryModule, NetpbmFilesDoNotLoadIt)
{
    if (RanInFreshProcess()) return;
    ScratchFolder folder;
    const auto card = Card(7, 5);
    RoundTrip(*card, folder.File("card.pam"), "pam");
    EXPECT_FALSE(ModuleLoaded()) << "a PAM round trip loaded the module";
    std::string error;
    EXPECT_TRUE(CanWriteImageFile(folder.File("card.pnm"), false, &error)) << error;
    EXPECT_TRUE(WriteImageFile(folder.File("card.ppm"), *card, Rgba8(), WriteOptions{}, &error))
        << error;
    ImageFileInfo info;
    EXPECT_TRUE(ReadImageFile(folder.File("card.ppm"), ReadOptions{}, &info, &error)) << error;
    EXPECT_EQ(info.formatName, "pnm");
    EXPECT_FALSE(ModuleLoaded()) << "a PNM round trip loaded the module";
}

TEST(ImageLibraryModule, OtherFormatsLoadItOnce)
{
    if (RanInFreshProcess()) return;
    ScratchFolder folder;
    const auto card = Card(7, 5);
    RoundTrip(*card, folder.File("card.tif"), "tiff");
    EXPECT_TRUE(ModuleLoaded()) << "a TIFF was written and read without the module";
    // Later files use the module already loaded.
    RoundTrip(*card, folder.File("again.tiff"), "tiff");
    std::string error;
    EXPECT_FALSE(CanWriteImageFile(folder.File("card.nosuchformat"), false, &error));
    EXPECT_EQ(error, "no image format for the extension \".nosuchformat\"");
}

// The loader's account (LD_DEBUG=files) of every shared object the
// program mapped, for `quellor render` from `input` to `output`.
std::string LibrariesMappedByRender(const std::string& input, const std::string& output)
{
    ScopedVariable debug("LD_DEBUG", "files");
    const auto result = RunCommand(QUELLOR_CLI_PATH, {"render", input, output, "--quiet"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.err;
}

TEST(ImageLibraryModule, RenderCommandMapsTheImageLibraryOnlyForOtherFormats)
{
    ScratchFolder folder;
    const auto card = Card(16, 12);
    std::string error;
    ASSERT_TRUE(WriteImageFile(folder.File("in.pam"), *card, Rgba8(), WriteOptions{}, &error))
        << error;
    ASSERT_TRUE(WriteImageFile(folder.File("in.png"), *card, Rgba8(), WriteOptions{}, &error))
        << error;
    ASSERT_TRUE(WriteImageFile(folder.File("in.tif"), *card, Rgba8(), WriteOptions{}, &error))
        << error;
    struct Case {
        const char* input;
        const char* output;
        bool mapsLibrary;
    } cases[] = {
        {"in.pam", "out.pam", false},  // netpbm in and out: neither is mapped
        {"in.pam", "out.tif", true},   // the output needs it
        {"in.tif", "out.pam", true},   // the input needs it
        {"in.png", "out.png", false},  // the host reads and writes PNG itself
        {"in.png", "out.pam", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const std::string mapped =
            LibrariesMappedByRender(folder.File(c.input), folder.File(c.output));
        ASSERT_NE(mapped.find("libquellor.so"), std::string::npos)
            << "the loader's account is missing:\n"
            << mapped.substr(0, 2000);
        EXPECT_EQ(mapped.find("libquellor-imageio.so") != std::string::npos, c.mapsLibrary);
        EXPECT_EQ(mapped.find("libOpenImageIO") != std::string::npos, c.mapsLibrary);
    }
}

}  // namespace
}  // namespace quellor::host
