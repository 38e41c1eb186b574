// Frames in flight: every item runs once, in its own process, and a worker
// that dies costs only its own frame.
#include "host/sequence/frame_jobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "command_runner.h"
#include "host/command/interrupt_guard.h"

namespace quellor::testing {
namespace {

// What a worker answers for item i: a code that encodes i, so that a mix-up
// of answers shows.
int CodeFor(size_t i) { return static_cast<int>(i % 50) + 3; }

class FrameJobsTest : public ::testing::TestWithParam<int> {};

TEST_P(FrameJobsTest, EveryItemRunsOnceAndAnswersForItself)
{
    const int jobs = GetParam();
    ScratchFolder folder;
    const pid_t parent = getpid();
    host::InterruptGuard guard;
    std::map<size_t, int> answers;
    const size_t count = 23;
    const bool complete = host::RunFrameJobs(
        count, jobs,
        [&](size_t i) {
            // A mark per item and per process that ran it.
            WriteWholeFile(folder.File(std::to_string(i) + "." + std::to_string(getpid())), "");
            return CodeFor(i);
        },
        [&](size_t i, int code) { EXPECT_TRUE(answers.emplace(i, code).second) << i; });
    EXPECT_TRUE(complete);
    ASSERT_EQ(answers.size(), count);
    for (const auto& [i, code] : answers) EXPECT_EQ(code, CodeFor(i)) << i;

    std::set<std::string> items;
    std::set<std::string> processes;
    for (const std::string& name : folder.List()) {
        const size_t dot = name.find('.');
        EXPECT_TRUE(items.insert(name.substr(0, dot)).second) << "ran twice: " << name;
        processes.insert(name.substr(dot + 1));
    }
    EXPECT_EQ(items.size(), count);
    if (jobs == 1) {
        EXPECT_EQ(processes, std::set<std::string>{std::to_string(parent)});
    } else {
        // Never in this process: each frame has its own copy of the module.
        EXPECT_EQ(processes.count(std::to_string(parent)), 0u);
        EXPECT_LE(processes.size(), static_cast<size_t>(jobs));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FrameJobsTest, ::testing::Values(1, 2, 5, 40));

TEST(FrameJobs, AWorkerThatDiesFailsOnlyItsFrame)
{
    host::InterruptGuard guard;
    std::map<size_t, int> answers;
    const bool complete = host::RunFrameJobs(
        12, 3,
        [](size_t i) {
            if (i == 4) _exit(9);
            if (i == 7) kill(getpid(), SIGKILL);
            return 0;
        },
        [&](size_t i, int code) { answers[i] = code; });
    EXPECT_TRUE(complete);
    ASSERT_EQ(answers.size(), 12u);
    for (const auto& [i, code] : answers) EXPECT_EQ(code, i == 4 || i == 7 ? 1 : 0) << i;
}

// The results leave through a pipe that holds far less than they come to,
// read by another process: the run passes them on as the pipe has room, and
// ends only when all of them are through, in the order they were given.
TEST_P(FrameJobsTest, AnOutletTakesEveryResultAsItHasRoom)
{
    const int jobs = GetParam();
    ScratchFolder folder;
    const std::string received = folder.File("received");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(fds[1]);
        FILE* out = std::fopen(received.c_str(), "wb");
        char buffer[4096];
        ssize_t n = 0;
        while (out != nullptr && (n = read(fds[0], buffer, sizeof buffer)) > 0)
            std::fwrite(buffer, 1, static_cast<size_t>(n), out);
        _exit(out != nullptr && std::fclose(out) == 0 ? 0 : 1);
    }
    close(fds[0]);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);

    host::InterruptGuard guard;
    std::string given;    // every result, in the order done saw them
    std::string pending;  // what the pipe has not taken yet
    host::FrameJobHooks hooks;
    hooks.work = [](size_t i) { return CodeFor(i); };
    hooks.done = [&](size_t i, int code) {
        // A result of 200 KiB that names its item.
        const std::string result(200 * 1024, static_cast<char>('a' + code % 26));
        given += result;
        pending += result;
        EXPECT_EQ(code, CodeFor(i));
        return true;
    };
    int passes = 0;
    hooks.outlet = [&] { return pending.empty() ? -1 : fds[1]; };
    hooks.pass = [&] {
        ++passes;
        const ssize_t n = write(fds[1], pending.data(), pending.size());
        if (n > 0) pending.erase(0, static_cast<size_t>(n));
        return n > 0 || errno == EAGAIN;
    };
    EXPECT_TRUE(host::RunFrameJobs(9, jobs, hooks));
    EXPECT_TRUE(pending.empty());
    EXPECT_GT(passes, 1);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadWholeFile(received), given);
}

}  // namespace
}  // namespace quellor::testing
