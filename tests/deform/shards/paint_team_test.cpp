#include "deform/shards/paint_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Deform::TPaintTeam;

// Every task of every batch runs exactly once, on the team's threads, and
// the batch is over when ForEach returns.
TEST(PaintTeam, RunsEveryTaskOnceInEachBatch)
{
    for (int32_t threads : {1, 2, 5}) {
        TPaintTeam team(threads);
        EXPECT_GE(team.Size(), 1);
        EXPECT_LE(team.Size(), threads);
        for (int32_t count : {0, 1, 3, 40}) {
            std::vector<std::atomic<int32_t>> runs(size_t(count) + 1);
            team.ForEach(count, [&](int32_t i) { runs[size_t(i)].fetch_add(1); });
            for (int32_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[size_t(i)].load(), 1) << threads << " threads, task " << i;
            EXPECT_EQ(runs[size_t(count)].load(), 0);
        }
    }
}

// A task that throws does not end the batch early; the first exception
// reaches the caller, and the team goes on with the next batch.
TEST(PaintTeam, PassesTheFirstExceptionOnAfterTheBatch)
{
    TPaintTeam team(3);
    std::atomic<int32_t> ran{0};
    EXPECT_THROW(team.ForEach(12,
                              [&](int32_t i) {
                                  ran.fetch_add(1);
                                  if (i % 4 == 1) throw std::runtime_error("task");
                              }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 12);
    ran = 0;
    team.ForEach(5, [&](int32_t) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 5);
}

TEST(PaintTeam, UsableThreadsStayWithinTheMachine)
{
    const int32_t machine = TPaintTeam::UsableThreads(0);
    EXPECT_GE(machine, 1);
    EXPECT_EQ(TPaintTeam::UsableThreads(1), 1);
    EXPECT_EQ(TPaintTeam::UsableThreads(-3), machine);
    EXPECT_EQ(TPaintTeam::UsableThreads(machine + 100), machine);
}

}  // namespace
