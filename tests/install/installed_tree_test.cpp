// The installed tree: installed into one prefix, copied to another and the
// first removed, everything must still work from the copy, read nothing of
// the first prefix or of the build, and name neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "install/client/flag_samples.h"

namespace quellor::testing {
namespace {

namespace fs = std::filesystem;

// A 4 x 3 RGBA image as PAM, which the commands read without the image
// library; the outputs below are PNG, which loads it.
const char kPamHeader[] =
    "P7\nWIDTH 4\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";

std::string SmallPam()
{
    std::string pixels;
    for (int i = 0; i < 4 * 3; ++i) {
        pixels += static_cast<char>(40 + 17 * i);
        pixels += static_cast<char>(200 - 13 * i);
        pixels += static_cast<char>(i % 2 == 0 ? 30 : 220);
        pixels += static_cast<char>(255);
    }
    return kPamHeader + pixels;
}

std::string Describe(const CommandResult& r)
{
    return "exit " + std::to_string(r.exitCode) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string first = folder_.File("first");
        const std::string moved = folder_.File("moved");
        const auto install =
            RunCommand(CMAKE_COMMAND, {"--install", QUELLOR_BUILD_DIR, "--prefix", first});
        ASSERT_EQ(install.exitCode, 0) << Describe(install);
        const auto copy = RunCommand("/bin/cp", {"-a", first, moved});
        ASSERT_EQ(copy.exitCode, 0) << Describe(copy);
        fs::remove_all(first);
        ASSERT_FALSE(fs::exists(first));
        // The commands see their own path with every link resolved.
        first_ = fs::weakly_canonical(first).string();
        tree_ = fs::canonical(moved).string();
    }

    std::string Bin(const std::string& program) const
    {
        return tree_ + "/" QUELLOR_INSTALL_BINDIR "/" + program;
    }
    std::string ModuleFolder() const { return tree_ + "/" QUELLOR_INSTALL_MODULEDIR "/"; }

    // Runs an installed program with the loader's account of every shared
    // object it maps on stderr.
    CommandResult RunTraced(const std::string& program, std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"LD_DEBUG=files", Bin(program)});
        return RunCommand("/usr/bin/env", args);
    }

    // Fails when the loader's account names a file of the removed prefix,
    // the build or the sources.
    void ExpectNothingMappedFromElsewhere(const std::string& trace) const
    {
        for (const std::string& place :
             {first_, std::string(QUELLOR_BUILD_DIR), std::string(QUELLOR_SOURCE_DIR)})
            EXPECT_EQ(trace.find(place), std::string::npos) << place << " in\n" << trace;
    }

    ScratchFolder folder_;
    std::string first_;
    std::string tree_;
};

TEST_F(InstalledTree, CommandsWorkFromAMovedCopy)
{
    const auto about = RunTraced("quellor", {"about"});
    ASSERT_EQ(about.exitCode, 0) << Describe(about);
    EXPECT_NE(about.out.find("Quellor"), std::string::npos) << about.out;
    EXPECT_NE(about.err.find(ModuleFolder() + "libquellor.so"), std::string::npos) << about.err;
    ExpectNothingMappedFromElsewhere(about.err);

    const auto describe = RunCommand(Bin("quellor"), {"describe"});
    ASSERT_EQ(describe.exitCode, 0) << Describe(describe);
    EXPECT_NE(describe.out.find("OriginalFilename:  libquellor.so"), std::string::npos)
        << describe.out;

    const std::string input = folder_.File("in.pam");
    WriteWholeFile(input, SmallPam());
    const std::string blurred = folder_.File("blurred.tif");
    const auto render = RunTraced("quellor", {"render", input, blurred, "--quiet"});
    ASSERT_EQ(render.exitCode, 0) << Describe(render);
    EXPECT_NE(render.err.find(ModuleFolder() + "libquellor-imageio.so"), std::string::npos)
        << render.err;
    ExpectNothingMappedFromElsewhere(render.err);
    EXPECT_TRUE(fs::exists(blurred));

    const std::string warped = folder_.File("warped.tif");
    const auto warp = RunTraced(
        "deform", {"warp", blurred, warped, "--shape", "arc", "--amount", "0.5", "--quiet"});
    ASSERT_EQ(warp.exitCode, 0) << Describe(warp);
    EXPECT_NE(warp.err.find(ModuleFolder() + "libquellor-imageio.so"), std::string::npos)
        << warp.err;
    ExpectNothingMappedFromElsewhere(warp.err);
    EXPECT_TRUE(fs::exists(warped));
}

TEST_F(InstalledTree, ModuleOptionStillOverrides)
{
    const auto result =
        RunCommand(Bin("quellor"), {"about", "--module", folder_.File("none/libquellor.so")});
    EXPECT_EQ(result.exitCode, 2) << Describe(result);
    EXPECT_NE(result.err.find(folder_.File("none/libquellor.so")), std::string::npos) << result.err;
}

TEST_F(InstalledTree, CommandsPrintTheModulesVersion)
{
    const auto describe = RunCommand(Bin("quellor"), {"describe"});
    ASSERT_EQ(describe.exitCode, 0) << Describe(describe);
    EXPECT_NE(describe.out.find("File version:      " QUELLOR_VERSION "."), std::string::npos)
        << describe.out;
    for (const char* program : {"quellor", "deform"}) {
        const auto version = RunCommand(Bin(program), {"--version"});
        EXPECT_EQ(version.exitCode, 0) << Describe(version);
        EXPECT_EQ(version.out, std::string(program) + " " QUELLOR_VERSION "\n");
    }
}

TEST_F(InstalledTree, NamesNoBuildSourceOrInstallPath)
{
    ASSERT_FALSE(fs::is_empty(tree_));
    std::vector<std::string> places = {first_};
    // The sanitizers' runtime reports name the sources as the compiler was
    // given them; an instrumented build is for testing, not for installing.
    const bool sanitized = std::string(QUELLOR_SANITIZE).size() > 0;
    if (!sanitized) places.insert(places.end(), {QUELLOR_BUILD_DIR, QUELLOR_SOURCE_DIR});
    for (const std::string& place : places) {
        const auto grep = RunCommand("/usr/bin/grep", {"-r", "-l", "-F", place, tree_});
        EXPECT_EQ(grep.exitCode, 1) << place << " is named in:\n" << Describe(grep);
    }
    if (sanitized) GTEST_SKIP() << "sanitized build: only the install prefix was looked for";
}

TEST_F(InstalledTree, CMakeClientBuildsAgainstTheDeformPackage)
{
    const std::string build = folder_.File("client-build");
    std::string flags = "-ffast-math";
    std::string linkFlags;
    if (std::string(QUELLOR_SANITIZE).size() > 0) {
        flags += " -fsanitize=" QUELLOR_SANITIZE;
        linkFlags = "-fsanitize=" QUELLOR_SANITIZE;
    }
    const auto configure = RunCommand(
        CMAKE_COMMAND, {"-S", QUELLOR_SOURCE_DIR "/tests/install/client", "-B", build,
                        "-DCMAKE_PREFIX_PATH=" + tree_, "-DDEFORM_VERSION=" QUELLOR_VERSION,
                        "-DCMAKE_CXX_COMPILER=" QUELLOR_CXX_COMPILER, "-DCMAKE_BUILD_TYPE=Release",
                        "-DCMAKE_CXX_FLAGS=" + flags, "-DCMAKE_EXE_LINKER_FLAGS=" + linkFlags});
    ASSERT_EQ(configure.exitCode, 0) << Describe(configure);
    const auto compile = RunCommand(CMAKE_COMMAND, {"--build", build});
    ASSERT_EQ(compile.exitCode, 0) << Describe(compile);
    const std::string cache = ReadWholeFile(build + "/CMakeCache.txt");
    EXPECT_NE(cache.find("deform_DIR:PATH=" + tree_ + "/"), std::string::npos)
        << "the package was not found in the installed tree";
    const auto app = RunCommand(build + "/app", {});
    ASSERT_EQ(app.exitCode, 0) << Describe(app);
    EXPECT_EQ(app.out, FlagSamples()) << "the installed library computes other values";
}

TEST_F(InstalledTree, PythonPackageImports)
{
    const std::string packages = QUELLOR_PYTHON_INSTALL_DIR;
    if (packages.empty()) GTEST_SKIP() << "this build has no Python package";
    // An instrumented extension needs the sanitizer's runtime preloaded
    // into the interpreter; the package's own tests do that.
    if (std::string(QUELLOR_SANITIZE).size() > 0)
        GTEST_SKIP() << "sanitized build: the instrumented extension is not imported here";
    // The package finds the modules it keeps beside itself: the effect
    // module by default, the image library module for the TIFF output.
    const std::string input = folder_.File("in.pam");
    WriteWholeFile(input, SmallPam());
    const std::string output = folder_.File("out.tif");
    const std::string where = tree_ + "/" + packages + "/quellor/";
    const auto result = RunCommand(
        "/usr/bin/env", {"PYTHONPATH=" + tree_ + "/" + packages, "PYTHONDONTWRITEBYTECODE=1",
                         "LD_DEBUG=files", "/usr/bin/python3", "-c",
                         "import sys, quellor\n"
                         "print(quellor.__file__)\n"
                         "print(quellor.Module().path)\n"
                         "quellor.render_file(sys.argv[1], sys.argv[2])\n",
                         input, output});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.out, where + "__init__.py\n" + where + "libquellor.so\n");
    EXPECT_NE(result.err.find(where + "libquellor-imageio.so"), std::string::npos) << result.err;
    ExpectNothingMappedFromElsewhere(result.err);
    EXPECT_TRUE(fs::exists(output));
}

}  // namespace
}  // namespace quellor::testing
