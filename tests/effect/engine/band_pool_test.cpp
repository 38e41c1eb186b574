// The kept helper threads of the band boards: tasks run on threads kept
// from one batch to the next, a refused thread leaves its task to the
// caller, renders reuse the process's threads with the same bytes, and a
// forked child renders with threads of its own.
#include "effect/engine/band_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "effect/engine/band_board.h"
#include "effect/engine/band_geometry.h"
#include "effect/engine/blur_engine.h"
#include "engine_test_support.h"

namespace {

using quellor::BandPool;
using quellor_test::Dispatch;
using quellor_test::Layer;
using quellor_test::RecordingHost;
using quellor_test::TestCard;

// Tasks that note their thread and wait at a gate until it opens.
class GatedTasks {
public:
    static void Task(void* self)
    {
        GatedTasks& g = *static_cast<GatedTasks*>(self);
        std::unique_lock<std::mutex> lock(g.mutex_);
        g.threads_.insert(pthread_self());
        g.arrived_ += 1;
        g.changed_.notify_all();
        g.changed_.wait(lock, [&g] { return g.open_; });
    }
    void AwaitArrivals(int32_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, count] { return arrived_ >= count; });
    }
    void Open()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::set<pthread_t> Threads()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t arrived_ = 0;
    bool open_ = false;
    std::set<pthread_t> threads_;
};

// Three tasks at once need three threads; the next three, handed out once
// those have returned, run on the same three.
TEST(BandPool, KeepsItsThreadsForTheNextTasks)
{
    BandPool pool;
    GatedTasks first;
    BandPool::Tasks firstTasks;
    for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(pool.Run(&GatedTasks::Task, &first, firstTasks));
    first.AwaitArrivals(3);
    EXPECT_EQ(pool.Threads(), 3);
    EXPECT_EQ(pool.Idle(), 0);
    first.Open();
    pool.Wait(firstTasks);
    EXPECT_EQ(pool.Idle(), 3);

    GatedTasks second;
    BandPool::Tasks secondTasks;
    for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(pool.Run(&GatedTasks::Task, &second, secondTasks));
    second.AwaitArrivals(3);
    second.Open();
    pool.Wait(secondTasks);
    EXPECT_EQ(pool.Threads(), 3);
    EXPECT_EQ(second.Threads(), first.Threads());
    EXPECT_EQ(first.Threads().size(), 3u);
}

// A thread the system refuses: the task is not run and not counted, and
// the threads there are still serve; a stopped pool runs nothing.
TEST(BandPool, RefusedThreadsLeaveTheTaskToTheCaller)
{
    static std::atomic<int32_t> granted;
    granted = 1;
    BandPool pool([](void* (*run)(void*), void* argument, pthread_t& thread) {
        if (granted.fetch_sub(1) <= 0) return false;
        return BandPool::StartSystemThread(run, argument, thread);
    });
    GatedTasks gated;
    BandPool::Tasks tasks;
    ASSERT_TRUE(pool.Run(&GatedTasks::Task, &gated, tasks));
    EXPECT_FALSE(pool.Run(&GatedTasks::Task, &gated, tasks));
    gated.AwaitArrivals(1);
    gated.Open();
    pool.Wait(tasks);
    EXPECT_EQ(pool.Threads(), 1);
    EXPECT_TRUE(pool.Run(&GatedTasks::Task, &gated, tasks));  // the kept one
    pool.Wait(tasks);
    EXPECT_EQ(gated.Threads().size(), 1u);

    pool.Shutdown();
    EXPECT_FALSE(pool.Run(&GatedTasks::Task, &gated, tasks));
    pool.Wait(tasks);
    EXPECT_EQ(pool.Threads(), 0);
}

// `input` rendered at radius 3, threshold 25, 5 sweeps, "Normal", with the
// host's workers on threads of their own and a thread budget of `budget`.
Layer<uint8_t> Render(const Layer<uint8_t>& input, int32_t budget, int32_t* result)
{
    Layer<uint8_t> output(input.width, input.height, 0);
    RecordingHost host(budget == 1 ? Dispatch::kOneThreadIndexed : Dispatch::kThreads);
    const quellor::BlurEngine8 engine(input.InRows(), output.OutRows(), input.height, input.width,
                                      4, 3, 25, 5, quellor::kModeNormal,
                                      quellor::EngineKernels::Detected(), budget);
    *result = engine.Run(host.Context());
    return output;
}

// Renders one after the other take their helpers from the threads kept by
// the renders before: every thread is idle again after a render, the bytes
// stay those of one thread, and over eight renders the process's pool
// grows by no more than one render can have at once (a helper handed out
// again while its former thread returns makes two), where threads started
// afresh would add at least one a render.
TEST(BandPoolRenders, ReuseTheKeptThreads)
{
    const auto input = TestCard<uint8_t>(24, 766, 255, 4);  // three bands a channel
    int32_t result = -1;
    const auto expected = Render(input, 1, &result);
    ASSERT_EQ(result, 0);
    BandPool& pool = BandPool::Process();
    const int32_t before = pool.Threads();
    const int32_t helpers = quellor::BoardHelpersFor(10, quellor::BandCount(input.height));
    ASSERT_EQ(helpers, 6);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Render(input, 10, &result).pixels, expected.pixels) << i;
        EXPECT_EQ(result, 0);
        EXPECT_GT(pool.Threads(), 0) << i;
        EXPECT_EQ(pool.Idle(), pool.Threads()) << i;
    }
    EXPECT_LE(pool.Threads(), before + 2 * helpers);
}

// A forked child has none of its parent's kept threads: its renders start
// threads of their own and give the bytes of one thread.  A thread of the
// parent renders throughout, so that the fork may come while the pool is
// busy.  Exit codes of the child: 0 right, 1 other bytes, 2 threads
// inherited, 3 a failed render.
TEST(BandPoolRenders, AForkedChildRendersWithThreadsOfItsOwn)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker stops a child of a threaded process that starts threads";
#elif defined(__SANITIZE_ADDRESS__)
    // The address checker's allocator does not take its region locks around
    // fork: a child forked while a parent thread allocates can find one held
    // for ever.
    GTEST_SKIP() << "the address checker's allocator may stay locked in a child forked while "
                    "another thread allocates";
#endif
    const auto input = TestCard<uint8_t>(24, 511, 255, 6);
    int32_t result = -1;
    const auto expected = Render(input, 1, &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(Render(input, 8, &result).pixels, expected.pixels);
    ASSERT_GT(BandPool::Process().Threads(), 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> busySame{true};
    std::thread busy([&] {
        while (!stop.load()) {
            int32_t r = -1;
            const bool same = Render(input, 8, &r).pixels == expected.pixels && r == 0;
            if (!same) busySame = false;
        }
    });
    for (int32_t round = 0; round < 3; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            BandPool& pool = BandPool::Process();
            if (pool.Threads() != 0) _exit(2);
            int32_t r = -1;
            const bool same = Render(input, 8, &r).pixels == expected.pixels;
            if (r != 0) _exit(3);
            if (!same) _exit(1);
            _exit(pool.Threads() > 0 ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << round;
    }
    stop = true;
    busy.join();
    EXPECT_TRUE(busySame.load());
}

}  // namespace
