// Where the host finds the modules: beside the program in the build, or a
// folder its embedder names.
#include "host/module/module_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quellor::host {
namespace {

// The folder given to SetModuleFolder outlasts the test that set it, so TearDown puts the default
// back even when a check has ended the test early.
class ModuleFolderTest : public ::testing::Test {
protected:
    void TearDown() override { SetModuleFolder(""); }
};

TEST_F(ModuleFolderTest, BuildTreeKeepsTheModulesBesideTheProgram)
{
    const std::string program = ProgramFolder();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.back(), '/');
    EXPECT_EQ(ModuleFolder(), program);
    EXPECT_EQ(DefaultModulePath(), program + "libquellor.so");
    // canonical resolves links and relative parts, so the two paths can be compared as text; it
    // throws if the module has not been built.
    EXPECT_EQ(ImageLibraryModulePath(), std::filesystem::canonical(QUELLOR_IMAGEIO_PATH).string());
}

TEST_F(ModuleFolderTest, AnEmbedderNamesTheFolder)
{
    struct Case {
        const char* given;
        const char* folder;
    } cases[] = {
        {"/opt/q/lib/quellor", "/opt/q/lib/quellor/"},
        {"/opt/q/lib/quellor/", "/opt/q/lib/quellor/"},
    };
    // With or without a closing slash, the folder must come out with exactly one, since the file
    // names are simply appended. Nothing here creates the folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        SetModuleFolder(c.given);
        EXPECT_EQ(ModuleFolder(), c.folder);
        EXPECT_EQ(DefaultModulePath(), std::string(c.folder) + "libquellor.so");
        EXPECT_EQ(ImageLibraryModulePath(), std::string(c.folder) + "libquellor-imageio.so");
    }
    SetModuleFolder("");
    EXPECT_EQ(ModuleFolder(), ProgramFolder());
}

}  // namespace
}  // namespace quellor::host
