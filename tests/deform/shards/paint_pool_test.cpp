#include "deform/shards/paint_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "deform/shards/paint_team.h"

namespace {

using Deform::TPaintPool;
using Deform::TPaintTeam;

// Thread starts the tests' pools ask for, and how many more the system
// grants before it refuses (negative: no limit).
std::atomic<int32_t> startsAsked{0};
std::atomic<int32_t> startsLeft{-1};

bool CountedStart(void* (*run)(void*), void* argument, pthread_t& thread)
{
    startsAsked.fetch_add(1);
    int32_t left = startsLeft.load();
    while (left != 0) {
        if (left < 0 || startsLeft.compare_exchange_weak(left, left - 1))
            return TPaintPool::StartSystemThread(run, argument, thread);
    }
    return false;
}

class PaintPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startsAsked = 0;
        startsLeft = -1;
    }
};

// The threads that ran each task of one batch.
struct TaskThreads {
    explicit TaskThreads(int32_t count) : runs(size_t(count)), threads(size_t(count)) {}
    std::function<void(int32_t)> Task()
    {
        return [this](int32_t i) {
            runs[size_t(i)].fetch_add(1);
            threads[size_t(i)] = std::this_thread::get_id();
        };
    }
    std::set<std::thread::id> Distinct() const { return {threads.begin(), threads.end()}; }
    std::vector<std::atomic<int32_t>> runs;
    std::vector<std::thread::id> threads;
};

// Teams of several sizes one after another share the helpers: the pool
// starts only what the largest asks for, and every batch runs every task
// once on at most its team's threads.
TEST_F(PaintPoolTest, KeepsItsHelpersForLaterTeams)
{
    TPaintPool pool(CountedStart);
    const int32_t sizes[] = {3, 5, 2, 5, 1, 4};
    for (int32_t threads : sizes) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        TPaintTeam team(threads, pool);
        EXPECT_EQ(team.Size(), threads);
        for (int32_t count : {0, 1, 3, 40}) {
            TaskThreads seen(count);
            team.ForEach(count, seen.Task());
            for (int32_t i = 0; i < count; ++i) ASSERT_EQ(seen.runs[size_t(i)].load(), 1);
            EXPECT_LE(int32_t(seen.Distinct().size()), threads);
            if (count == 1) {
                EXPECT_EQ(seen.threads[0], std::this_thread::get_id());
            }
        }
    }
    EXPECT_EQ(startsAsked.load(), 4);
    EXPECT_EQ(pool.Helpers(), 4);
}

// Threads the system refuses make the team smaller, down to the calling
// thread alone; a later team asks again.
TEST_F(PaintPoolTest, WorksWithTheThreadsTheSystemGrants)
{
    for (int32_t granted : {0, 2}) {
        SCOPED_TRACE(::testing::Message() << granted << " threads granted");
        startsLeft = granted;
        TPaintPool pool(CountedStart);
        {
            TPaintTeam team(6, pool);
            EXPECT_EQ(team.Size(), granted + 1);
            TaskThreads seen(30);
            team.ForEach(30, seen.Task());
            for (int32_t i = 0; i < 30; ++i) ASSERT_EQ(seen.runs[size_t(i)].load(), 1);
            EXPECT_LE(int32_t(seen.Distinct().size()), granted + 1);
            if (granted == 0) {
                EXPECT_EQ(*seen.Distinct().begin(), std::this_thread::get_id());
            }
        }
        startsLeft = -1;
        TPaintTeam again(6, pool);
        EXPECT_EQ(again.Size(), 6);
    }
}

// Two callers' batches in the pool at once: the first one's tasks wait
// until the second batch has run a task, which its own caller sees to
// whatever the helpers do, so both are in the pool together.  Each runs
// every one of its tasks once and returns its own exception only.
TEST_F(PaintPoolTest, RunsBatchesOfSeveralCallersAtOnce)
{
    TPaintPool pool;
    pool.Reserve(4);
    std::mutex mutex;
    std::condition_variable secondStarted;
    bool started = false;
    std::vector<std::atomic<int32_t>> firstRuns(24), secondRuns(24);
    bool firstThrew = false, secondThrew = false;
    std::thread firstCaller([&] {
        try {
            pool.ForEach(24, 4, [&](int32_t i) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    secondStarted.wait(lock, [&] { return started; });
                }
                firstRuns[size_t(i)].fetch_add(1);
                if (i == 5) throw std::runtime_error("first");
            });
        } catch (const std::runtime_error&) {
            firstThrew = true;
        }
    });
    std::thread secondCaller([&] {
        try {
            pool.ForEach(24, 4, [&](int32_t i) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    started = true;
                }
                secondStarted.notify_all();
                secondRuns[size_t(i)].fetch_add(1);
            });
        } catch (const std::runtime_error&) {
            secondThrew = true;
        }
    });
    firstCaller.join();
    secondCaller.join();
    for (size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(firstRuns[i].load(), 1) << i;
        EXPECT_EQ(secondRuns[i].load(), 1) << i;
    }
    EXPECT_TRUE(firstThrew);
    EXPECT_FALSE(secondThrew);
}

// After Shutdown the pool has no helpers and starts none: batches run on
// their callers.
TEST_F(PaintPoolTest, RunsOnTheCallerOnceShutDown)
{
    TPaintPool pool(CountedStart);
    EXPECT_EQ(pool.Reserve(3), 3);
    pool.Shutdown();
    EXPECT_EQ(pool.Helpers(), 0);
    EXPECT_EQ(pool.Reserve(3), 0);
    TaskThreads seen(10);
    pool.ForEach(10, 3, seen.Task());
    EXPECT_EQ(seen.Distinct(), std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(startsAsked.load(), 3);
}

}  // namespace
