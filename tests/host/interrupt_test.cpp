// Signals during `quellor render` and `deform warp`: at every stage (read,
// work, write) the command stops, an earlier output survives, no temporary
// file is left, and the exit code is the shell's one for the signal.
//
// The tests act at a known moment without timing: QUELLOR_TEST_STOP_AT
// makes the command stop itself (SIGSTOP) once a stage has begun, the test
// sees it stopped through waitpid, sends its signals and lets it go on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "command_runner.h"
#include "host/image/atomic_output_file.h"

namespace quellor::testing {
namespace {

// Whether a running process has a handler for SIGINT, from /proc.
bool CatchesInterrupt(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
}

// A large input (many bands to read, a render of a good part of a second,
// many bands to write) and an earlier output, in a fresh folder.
struct BigJob {
    ScratchFolder scratch;
    std::string input = scratch.File("big.png");
    std::string output = scratch.File("out.png");

    BigJob()
    {
        EXPECT_EQ(RunCommand(QUELLOR_SAMPLE_PATH, {"--size", "1600x1600", "--depth", "16", input})
                      .exitCode,
                  0);
        WriteWholeFile(output, "earlier output");
    }
    // INPUT OUTPUT after the subcommand, then the rest of `command`.
    std::vector<std::string> Args(const std::vector<std::string>& command) const
    {
        std::vector<std::string> args{command.front(), input, output};
        args.insert(args.end(), command.begin() + 1, command.end());
        return args;
    }
    void ExpectUntouched() const
    {
        EXPECT_EQ(ReadWholeFile(output), "earlier output");
        EXPECT_EQ(scratch.List(), (std::vector<std::string>{"big.png", "out.png"}));
    }
};

// Draft quality: the stages are the same, and a render under the
// sanitizers takes half as long.
const std::vector<std::string> kRender{"render", "--threads", "4", "--quality", "draft", "--quiet"};
const std::vector<std::string> kWarp{"warp", "--shape", "arc", "--amount", "0.9", "--smooth"};

// One signal case: the command, the stage it stops at, the signals sent
// there, and how the command must end.
struct SignalCase {
    const char* name;
    const char* program;
    const std::vector<std::string>* command;
    const char* stage;
    std::vector<int> signals;
    int exitCode;  // the exit status, or -1 for death by one of `signals`
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StageSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StageSignalTest, StopsLeavesTheEarlierOutputAndNoTemporary)
{
    const SignalCase& c = GetParam();
    BigJob job;
    const pid_t pid = StartCommand(c.program, job.Args(*c.command),
                                   {std::string("QUELLOR_TEST_STOP_AT=") + c.stage});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the command never reached " << c.stage;
    if (std::string(c.stage) == "writing") {
        EXPECT_EQ(job.scratch.List().size(), 3u) << "the temporary is being written";
    }
    for (int s : c.signals) kill(pid, s);
    kill(pid, SIGCONT);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.exitCode >= 0) {
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    } else {
        // Signals pending together reach a process of several threads in
        // no promised order, and two threads can take one each at once:
        // whichever the command took second ends it.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), WTERMSIG(status)), c.signals.end())
            << "killed by signal " << WTERMSIG(status);
    }
    job.ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StageSignalTest,
    ::testing::Values(
        SignalCase{"RenderReadInt", QUELLOR_CLI_PATH, &kRender, "reading", {SIGINT}, 130},
        SignalCase{"RenderWorkTerm", QUELLOR_CLI_PATH, &kRender, "rendering", {SIGTERM}, 143},
        SignalCase{"RenderWriteInt", QUELLOR_CLI_PATH, &kRender, "writing", {SIGINT}, 130},
        SignalCase{"RenderWriteHup", QUELLOR_CLI_PATH, &kRender, "writing", {SIGHUP}, 129},
        SignalCase{"RenderWriteTerm", QUELLOR_CLI_PATH, &kRender, "writing", {SIGTERM}, 143},
        // Two pending signals are both delivered: the second ends the
        // process at once, and still takes the temporary with it.
        SignalCase{"RenderWriteSecondSignal",
                   QUELLOR_CLI_PATH,
                   &kRender,
                   "writing",
                   {SIGINT, SIGTERM},
                   -1},
        SignalCase{"WarpReadHup", DEFORM_CLI_PATH, &kWarp, "reading", {SIGHUP}, 129},
        SignalCase{"WarpWorkInt", DEFORM_CLI_PATH, &kWarp, "warping", {SIGINT}, 130},
        SignalCase{"WarpWriteTerm", DEFORM_CLI_PATH, &kWarp, "writing", {SIGTERM}, 143},
        SignalCase{
            "WarpWriteSecondSignal", DEFORM_CLI_PATH, &kWarp, "writing", {SIGHUP, SIGINT}, -1}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST(StaleTemporary, AKilledWriteIsCleanedUpByTheNextRun)
{
    BigJob job;
    const pid_t pid =
        StartCommand(QUELLOR_CLI_PATH, job.Args(kRender), {"QUELLOR_TEST_STOP_AT=writing"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(pid, SIGKILL);  // nothing can clean up after this
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::vector<std::string> left = job.scratch.List();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(ReadWholeFile(job.output), "earlier output");
    const std::string temporary = left[0];
    EXPECT_EQ(temporary.rfind(".out.png.partial-", 0), 0u) << temporary;

    // A temporary of another output, and one held by a living process,
    // are not touched.
    const std::string other = job.scratch.File(".other.png.partial-abcdef.png");
    WriteWholeFile(other, "another output's");
    std::string error;
    auto living = host::AtomicOutputFile::Create(job.output, &error);
    ASSERT_TRUE(living) << error;
    const std::string livingName = living->TempPath().substr(job.scratch.Path().size() + 1);
    const CommandResult r = RunCommand(QUELLOR_CLI_PATH, job.Args(kRender));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(job.scratch.List(), (std::vector<std::string>{".other.png.partial-abcdef.png",
                                                            livingName, "big.png", "out.png"}));
    EXPECT_NE(ReadWholeFile(job.output), "earlier output");
    living.reset();
    EXPECT_EQ(job.scratch.List().size(), 3u);
}

// An interrupt at an arbitrary moment: whatever stage it lands in, the
// command must stop.
struct InterruptCase {
    const char* name;
    const char* program;
    std::vector<std::string> options;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptTest, FirstCtrlCStopsTheCommandAndWritesNothing)
{
    const InterruptCase& c = GetParam();
    // Once the command has its handler, the test stops it wherever it is
    // (in the read, the render or the write), sends Ctrl-C and lets it go
    // on; wherever it was, it must stop.  Only a command that already has
    // its output in place when it is stopped has nothing left to
    // interrupt; then it must have succeeded, and a fresh job is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        BigJob job;
        const pid_t pid = StartCommand(c.program, job.Args(c.options));
        ASSERT_GT(pid, 0);
        int status = 0;
        while (!CatchesInterrupt(pid)) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            ASSERT_NE(ended, -1);
            ASSERT_NE(ended, pid) << "the command ended before it took over Ctrl-C";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGSTOP);
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        if (WIFSTOPPED(status) && ReadWholeFile(job.output) == "earlier output") {
            kill(pid, SIGINT);
            kill(pid, SIGCONT);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 130);
            job.ExpectUntouched();
            return;
        }
        if (WIFSTOPPED(status)) {
            kill(pid, SIGCONT);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    FAIL() << "the command finished each time before it could be interrupted";
}

INSTANTIATE_TEST_SUITE_P(Commands, InterruptTest,
                         ::testing::Values(InterruptCase{"Render", QUELLOR_CLI_PATH, kRender},
                                           InterruptCase{"Warp",
                                                         DEFORM_CLI_PATH,
                                                         {"warp", "--shape", "arc", "--amount",
                                                          "0.9", "--smooth", "--quiet"}}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace quellor::testing
