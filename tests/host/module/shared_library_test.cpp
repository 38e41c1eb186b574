// The shared-library wrapper both module loaders use.
#include "host/module/shared_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/imageio/image_library_module.h"

namespace quellor::host {
namespace {

// Opens the built image module through SharedLibrary and checks symbol lookup, the refusal of
// paths that cannot be opened, and when the module leaves the process. The first test goes from
// path to entry symbol to a call that returns the version. The last asks dlopen directly whether
// the module is present, so it only means something in a process that has not loaded it yet.
TEST(SharedLibrary, FindsExportedSymbolsAndNullForOthers)
{
    std::string error;
    auto library = SharedLibrary::Open(QUELLOR_IMAGEIO_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(library->Path(), QUELLOR_IMAGEIO_PATH);
    EXPECT_NE(library->FindSymbol(QUELLOR_IMAGEIO_ENTRY), nullptr);
    const auto entry = library->FindFunction<QuellorImageioEntry>(QUELLOR_IMAGEIO_ENTRY);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry()->version, QUELLOR_IMAGEIO_VERSION);
    EXPECT_EQ(library->FindSymbol("no_such_symbol"), nullptr);
}

TEST(SharedLibrary, RefusesWhatIsNotALoadableFile)
{
    struct Case {
        const char* path;
        const char* why;
    } cases[] = {
        {"/nonexistent/libquellor.so", "a missing file"},
        {"/proc/self/status", "a file that is not a library"},
        // The loader would find these on its search path; a bare name is
        // a file in the current folder.
        {"libc.so.6", "a bare name"},
        {"libdl.so.2", "a bare name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.why) + ": " + c.path);
        std::string error;
        EXPECT_EQ(SharedLibrary::Open(c.path, &error), nullptr);
        EXPECT_FALSE(error.empty());
        // The error pointer is optional: the refusal is the same with nowhere to put a message.
        EXPECT_EQ(SharedLibrary::Open(c.path, nullptr), nullptr);
    }
}

TEST(SharedLibrary, ClosesOnDestructionUnlessKeptLoaded)
{
    const auto loaded = [] {
        // RTLD_NOLOAD gives a handle only if the module is already in the process, so the question
        // itself never loads it.
        void* handle = dlopen(QUELLOR_IMAGEIO_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) dlclose(handle);  // drops only the reference taken here
        return handle != nullptr;
    };
    if (loaded()) GTEST_SKIP() << "this process loaded the module before the test";
    {
        auto library = SharedLibrary::Open(QUELLOR_IMAGEIO_PATH, nullptr);
        ASSERT_NE(library, nullptr);
        EXPECT_TRUE(loaded());
    }
    EXPECT_FALSE(loaded());
    auto library = SharedLibrary::Open(QUELLOR_IMAGEIO_PATH, nullptr);
    ASSERT_NE(library, nullptr);
    library->KeepLoaded();
    // KeepLoaded also ends lookups through the wrapper: the symbol the first test finds is now
    // null, while the module outlives the reset below.
    EXPECT_EQ(library->FindSymbol(QUELLOR_IMAGEIO_ENTRY), nullptr);
    library.reset();
    EXPECT_TRUE(loaded());
}

}  // namespace
}  // namespace quellor::host
