// Frames in flight: every item runs once, in its own process, and a worker
// that dies costs only its own frame.
#include "host/sequence/frame_jobs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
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

}  // namespace
}  // namespace quellor::testing
