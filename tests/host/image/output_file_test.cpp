// Writing OUTPUT safely: a full disk, a file size limit, a very long name
// and a symbolic link never cost the earlier output or leave a temporary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/command_runner.h"

namespace quellor::testing {
namespace {

// Strings and not bare literals, so that the tests can choose a program with a conditional
// expression and pass it on by reference.
const std::string kQuellor = QUELLOR_CLI_PATH;
const std::string kDeform = DEFORM_CLI_PATH;

// --drop-alpha lets the same arguments serve the formats that cannot store alpha, such as jpg and
// ppm.
std::vector<std::string> RenderArgs(const std::string& in, const std::string& out)
{
    return {"render", in, out, "--quiet", "--drop-alpha"};
}
// Has no counterpart to --drop-alpha, so callers must not use it with a format that lacks alpha.
std::vector<std::string> WarpArgs(const std::string& in, const std::string& out)
{
    return {"warp", in, out, "--shape", "flag", "--amount", "0.5", "--quiet"};
}

// A folder on a tmpfs of its own, so that it can be filled; mounting needs
// root (and a system that allows it), else the test is skipped.
class FullDiskTest : public ::testing::TestWithParam<std::string> {
protected:
    // The input is made in the outside folder, where it takes none of the 256k and stays readable
    // once the disk is full. A skip or fatal failure here keeps the test body from running.
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
        if (mount("tmpfs", disk_.Path().c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        // Set only after the mount succeeded, because TearDown also runs after a skip and must not
        // unmount anything then.
        mounted_ = true;
        input_ = outside_.File("in.png");
        ASSERT_EQ(RunCommand(QUELLOR_SAMPLE_PATH, {"--size", "160x120", input_}).exitCode, 0);
    }
    void TearDown() override
    {
        // Runs before the folder members are destroyed, so the mount is gone by then. MNT_DETACH
        // takes it out of the tree even if something still holds it busy.
        if (mounted_) umount2(disk_.Path().c_str(), MNT_DETACH);
    }

    // Fills the disk to its last block with a file named "fill".
    void Fill()
    {
        const int fd = open(disk_.File("fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'x');
        // Whole blocks go first for speed, until a write fails; the single bytes after them use up
        // what is left in the last block.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }

    ScratchFolder outside_;
    ScratchFolder disk_;
    std::string input_;
    bool mounted_ = false;
};

TEST_P(FullDiskTest, FailsWithExit1AndKeepsTheEarlierOutput)
{
    const std::string& output = disk_.File("out." + GetParam());
    // Neither jpg nor ppm can hold alpha, so the warp pass is left out for them.
    const bool alpha = GetParam() != "jpg" && GetParam() != "ppm";
    for (bool warp : {false, true}) {
        if (warp && !alpha) continue;  // the warp writes alpha
        SCOPED_TRACE(warp ? "deform warp" : "quellor render");
        const std::string program = warp ? kDeform : kQuellor;
        // Frees the space that the previous pass filled, so the first run can write its output. In
        // the first pass there is no such file and the call simply fails.
        unlink(disk_.File("fill").c_str());
        const CommandResult first =
            RunCommand(program, warp ? WarpArgs(input_, output) : RenderArgs(input_, output));
        ASSERT_EQ(first.exitCode, 0) << first.err;
        // Read before the disk is filled and compared byte for byte after the failed run.
        const std::string earlier = ReadWholeFile(output);
        Fill();
        const CommandResult r =
            RunCommand(program, warp ? WarpArgs(input_, output) : RenderArgs(input_, output));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("no space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(ReadWholeFile(output), earlier);
        // The exact listing shows that the failed run left no temporary beside the output.
        EXPECT_EQ(disk_.List(), (std::vector<std::string>{"fill", "out." + GetParam()}));
    }
}

// The render runs for all six formats and the warp for four of them: png, tif, exr and pam.
INSTANTIATE_TEST_SUITE_P(Formats, FullDiskTest,
                         ::testing::Values("png", "jpg", "tif", "exr", "pam", "ppm"));

// Runs `program` with `args` under a file size limit of `bytes`.
CommandResult RunWithFileLimit(const std::string& program, const std::vector<std::string>& args,
                               rlim_t bytes)
{
    // A folder of its own for the error output, so the file does not show up in the listing that
    // the caller checks.
    ScratchFolder scratch;
    const std::string errPath = scratch.File("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        // Sets the hard limit as well as the soft one, so a program without privileges cannot
        // raise it again. It is applied in the child, survives execv, and leaves the test process
        // unlimited.
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        // These pointers refer into `all`, which must not change from here on; execv needs the
        // null at the end.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffers copied from the
        // test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    CommandResult result;
    // A death by signal gives -1. Going over the limit raises SIGXFSZ, which ends a process by
    // default, so the expected exit code 1 also shows that the command survives it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadWholeFile(errPath);
    return result;
}

TEST(OutputFile, AFileSizeLimitFailsTheWriteCleanly)
{
    ScratchFolder scratch;
    const std::string input = scratch.File("in.png");
    ASSERT_EQ(RunCommand(QUELLOR_SAMPLE_PATH, {"--size", "300x200", input}).exitCode, 0);
    for (const char* name : {"out.png", "out.jpg", "out.pam"}) {
        SCOPED_TRACE(name);
        const std::string output = scratch.File(name);
        // Any text will do as the earlier output, since it only has to come back unchanged; its 14
        // bytes are far below the limit.
        WriteWholeFile(output, "earlier output");
        const CommandResult r = RunWithFileLimit(kQuellor, RenderArgs(input, output), 4096);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
        EXPECT_EQ(ReadWholeFile(output), "earlier output");
        EXPECT_EQ(scratch.List(), (std::vector<std::string>{"in.png", name}));
        // Clears the way for the next name, whose listing must hold the input and its own output
        // alone.
        unlink(output.c_str());
    }
}

TEST(OutputFile, ANameAtTheLengthLimitStillGetsATemporary)
{
    ScratchFolder scratch;
    const std::string input = scratch.File("in.png");
    ASSERT_EQ(RunCommand(QUELLOR_SAMPLE_PATH, {"--size", "40x30", input}).exitCode, 0);
    // 255 bytes, the usual limit, with a multi-byte character at the cut.
    const std::string name = std::string(235, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9" + "bbbbbbbbbb.png";
    // 235 + 3 * 2 + 14 = 255, so a temporary named by adding anything to this name would be too
    // long to create.
    ASSERT_EQ(name.size(), 255u);
    const std::string output = scratch.File(name);
    for (const auto& args : {RenderArgs(input, output), WarpArgs(input, output)}) {
        // The warp runs second and so replaces the output that the render has just written.
        const CommandResult r = RunCommand(args[0] == "render" ? kQuellor : kDeform, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(scratch.List(), (std::vector<std::string>{name, "in.png"}));
    }
}

TEST(OutputFile, ASymbolicLinkIsWrittenThrough)
{
    ScratchFolder scratch;
    const std::string input = scratch.File("in.png");
    ASSERT_EQ(RunCommand(QUELLOR_SAMPLE_PATH, {"--size", "40x30", input}).exitCode, 0);
    ASSERT_EQ(mkdir(scratch.File("real").c_str(), 0755), 0);
    const std::string target = scratch.File("real/target.png");
    WriteWholeFile(target, "earlier output");
    // An explicit mode, which chmod sets regardless of the umask, to recognise after the write.
    chmod(target.c_str(), 0640);
    // A relative link to a relative link.
    ASSERT_EQ(symlink("real/target.png", scratch.File("middle.png").c_str()), 0);
    ASSERT_EQ(symlink("middle.png", scratch.File("link.png").c_str()), 0);

    const CommandResult r = RunCommand(kQuellor, RenderArgs(input, scratch.File("link.png")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat status;
    // lstat looks at the link itself; stat would follow it and could not tell whether it had been
    // replaced by a file.
    ASSERT_EQ(lstat(scratch.File("link.png").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(lstat(target.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask drops the file type bits and keeps the permissions, which must survive the new
    // content.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Bytes 1 to 3 of a PNG signature spell "PNG", so the target at the end of both links got the
    // image.
    EXPECT_EQ(ReadWholeFile(target).substr(1, 3), "PNG");
    EXPECT_EQ(scratch.List(),
              (std::vector<std::string>{"in.png", "link.png", "middle.png", "real"}));
}

}  // namespace
}  // namespace quellor::testing
