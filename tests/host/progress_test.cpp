// The progress display of the commands: the whole command on a terminal,
// plain lines elsewhere, nothing with --quiet; 100 % only at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "command_runner.h"

namespace quellor::testing {
namespace {

// The percentages shown in `text`, in order.
std::vector<int> Percentages(const std::string& text)
{
    std::vector<int> found;
    // Only digits directly before the sign count: "rendering 37%" gives 37.
    static const std::regex kPercent("([0-9]+)%");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kPercent);
         it != std::sregex_iterator(); ++it)
        found.push_back(std::stoi((*it)[1]));
    return found;
}

// An empty list or a single value passes, so the tests check separately that percentages were
// found.
bool NonDecreasing(const std::vector<int>& values)
{
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] < values[i - 1]) return false;
    return true;
}

// Reads what is waiting on `fd` without blocking.
void Drain(int fd, std::string* out)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Ends on nothing waiting, on end of file and on the error a terminal gives once its other
        // side is closed. The descriptor must be non-blocking, or the read would hang here.
        if (n <= 0) return;
        out->append(buffer, static_cast<size_t>(n));
    }
}

// The renders run at draft quality: the same stages and progress, half
// the time under the sanitizers.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RunCommand(QUELLOR_SAMPLE_PATH, {"--size", "1200x900", "--depth", "16", input_})
                      .exitCode,
                  0);
    }
    // Declared before the two paths, whose initializers call it.
    ScratchFolder scratch_;
    std::string input_ = scratch_.File("in.png");
    std::string output_ = scratch_.File("out.png");
};

TEST_F(ProgressTest, OnATerminalOneHundredPercentComesOnlyOnceTheOutputIsWritten)
{
    int master = -1;
    // The child gets a new terminal as its standard streams, which makes the command choose the
    // redrawn display; the test reads the other end.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("QUELLOR_TEST_STOP_AT", "writing", 1);
        execl(QUELLOR_CLI_PATH, QUELLOR_CLI_PATH, "render", input_.c_str(), output_.c_str(),
              "--quality", "draft", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the test program's own
        // exit handlers.
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Everything printed until the command stops itself in the write.
    std::string before;
    int status = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 100);
        // Drained on every turn, since a full terminal buffer would block the command before it
        // reaches its stop.
        Drain(master, &before);
        // WUNTRACED makes waitpid report a stopped child too; without it the loop would never end.
        const pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
        ASSERT_NE(r, -1);
        if (r == pid) break;
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << before;
    // Picks up what was printed between the last drain and the stop.
    Drain(master, &before);
    EXPECT_NE(before.find("reading"), std::string::npos) << before;
    EXPECT_NE(before.find("rendering"), std::string::npos) << before;
    const std::vector<int> early = Percentages(before);
    ASSERT_FALSE(early.empty());
    EXPECT_LT(early.back(), 100);
    EXPECT_GT(early.back(), 0);
    EXPECT_TRUE(NonDecreasing(early)) << before;

    kill(pid, SIGCONT);
    std::string after;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 100);
        const size_t had = after.size();
        Drain(master, &after);
        // The exit is asked for only after a turn that brought no new output. The first success
        // reaps the child, so the loop must end there.
        if (after.size() == had && waitpid(pid, &status, WNOHANG) == pid) break;
    }
    Drain(master, &after);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << after;
    EXPECT_NE(after.find("writing"), std::string::npos) << after;
    const std::vector<int> late = Percentages(after);
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(late.back(), 100);
    EXPECT_EQ(std::count(late.begin(), late.end(), 100), 1) << after;
    EXPECT_TRUE(NonDecreasing(late)) << after;
    // The display may not fall back after the stop: if it last showed 90, it goes on from 90 or
    // more.
    EXPECT_GE(late.front(), early.back());
    // Redrawn in place: carriage returns, one line in all.
    EXPECT_NE(before.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
}

TEST_F(ProgressTest, ElsewherePlainLinesAndWithQuietNothing)
{
    for (const char* program : {QUELLOR_CLI_PATH, DEFORM_CLI_PATH}) {
        SCOPED_TRACE(program);
        const bool warp = std::string(program) == DEFORM_CLI_PATH;
        // The commands differ in name and options, but the checks on their progress are the same.
        std::vector<std::string> args{warp ? "warp" : "render", input_, output_};
        if (warp) args.insert(args.end(), {"--shape", "rise", "--amount", "0.4"});
        if (!warp) args.insert(args.end(), {"--quality", "draft"});
        const CommandResult shown = RunCommand(program, args);
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_EQ(shown.err.find('\r'), std::string::npos);
        const std::vector<int> p = Percentages(shown.err);
        ASSERT_GE(p.size(), 3u) << shown.err;
        EXPECT_TRUE(NonDecreasing(p)) << shown.err;
        EXPECT_EQ(p.back(), 100);
        EXPECT_LE(p.size(), 11u) << shown.err;  // a line per tenth at most
        EXPECT_NE(shown.err.find("writing"), std::string::npos) << shown.err;

        // Added after the file names, so this also needs options to be accepted there.
        args.push_back("--quiet");
        const CommandResult quiet = RunCommand(program, args);
        ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "");
    }
}

TEST_F(ProgressTest, TwoDashesEndTheOptions)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // A full path starts with a slash, so only a relative name can start with a dash. The working
    // directory belongs to the whole process, hence the EXPECTs from here on: an ASSERT would
    // return before the old folder is restored.
    ASSERT_EQ(chdir(scratch_.Path().c_str()), 0);
    const CommandResult r = RunCommand(
        QUELLOR_CLI_PATH, {"render", "--quiet", "--quality", "draft", "--", "in.png", "-out.png"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const CommandResult w = RunCommand(
        DEFORM_CLI_PATH,
        {"warp", "--shape", "arc", "--amount", "0.2", "--quiet", "--", "in.png", "-w.png"});
    EXPECT_EQ(w.exitCode, 0) << w.err;
    EXPECT_EQ(chdir(here), 0);
    // The dash names must have become files, not options; they come first because '-' sorts before
    // letters.
    EXPECT_EQ(scratch_.List(), (std::vector<std::string>{"-out.png", "-w.png", "in.png"}));
}

}  // namespace
}  // namespace quellor::testing
