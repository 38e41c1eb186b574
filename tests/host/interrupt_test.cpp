// Ctrl-C during `quellor render` and `deform warp`: the command stops at its
// next poll, nothing is written, an earlier output survives, the exit code is
// 130.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_runner.h"

extern char** environ;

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

pid_t Spawn(const std::string& program, const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// One interrupted command: its program and arguments after INPUT OUTPUT.
struct InterruptCase {
    const char* name;
    const char* program;
    std::vector<std::string> options;
};

class InterruptTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptTest, FirstCtrlCStopsTheCommandAndWritesNothing)
{
    const InterruptCase& c = GetParam();
    ScratchFolder scratch;
    const std::string input = scratch.File("big.png");
    const std::string output = scratch.File("out.png");
    ASSERT_EQ(RunCommand(QUELLOR_SAMPLE_PATH, {"--size", "1600x1600", "--depth", "16", input})
                  .exitCode,
              0);
    WriteWholeFile(output, "earlier output");

    std::vector<std::string> args{input, output};
    args.insert(args.begin(), c.options.begin(), c.options.begin() + 1);
    args.insert(args.end(), c.options.begin() + 1, c.options.end());
    const pid_t pid = Spawn(c.program, args);
    ASSERT_GT(pid, 0);
    // Once the command has its handler, the interrupt lands in the read or in
    // the render, which takes seconds; either way the command must stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!CatchesInterrupt(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(CatchesInterrupt(pid)) << "the command never took over Ctrl-C";
    kill(pid, SIGINT);

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(ReadWholeFile(output), "earlier output");
    EXPECT_EQ(scratch.List(), (std::vector<std::string>{"big.png", "out.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InterruptTest,
    ::testing::Values(
        // The subcommand comes first, the options after INPUT OUTPUT.
        InterruptCase{"Render", QUELLOR_CLI_PATH, {"render", "--threads", "4", "--quiet"}},
        InterruptCase{"Warp", DEFORM_CLI_PATH,
                      {"warp", "--shape", "arc", "--amount", "0.9", "--smooth", "--quiet"}}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quellor::testing
