// iterate: every iteration once, on at most N threads, thread 0 the caller.
#include "host/module/worker_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellor::host {
namespace {

struct Record {
    std::mutex mutex;
    std::vector<int32_t> order;             // iterations in the order run
    std::vector<int32_t> threadOf;          // threadIndex per iteration
    std::vector<std::thread::id> systemOf;  // the thread that ran it
    std::vector<int32_t> results;           // what each iteration returns
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
};

int32_t Worker(void* context, int32_t threadIndex, int32_t i)
{
    auto* r = static_cast<Record*>(context);
    const int now = ++r->running;
    int seen = r->mostAtOnce.load();
    while (now > seen && !r->mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->order.push_back(i);
        r->threadOf[static_cast<size_t>(i)] = threadIndex;
        r->systemOf[static_cast<size_t>(i)] = std::this_thread::get_id();
    }
    --r->running;
    return r->results[static_cast<size_t>(i)];
}

void Prepare(Record* r, int32_t count)
{
    r->threadOf.assign(static_cast<size_t>(count), -1);
    r->systemOf.assign(static_cast<size_t>(count), std::thread::id());
    r->results.assign(static_cast<size_t>(count), 0);
}

TEST(RunWorkers, OneThreadRunsInOrderOnTheCaller)
{
    Record r;
    Prepare(&r, 5);
    EXPECT_EQ(RunWorkers(5, &r, Worker, 1), 0);
    EXPECT_EQ(r.order, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.threadOf[static_cast<size_t>(i)], 0);
        EXPECT_EQ(r.systemOf[static_cast<size_t>(i)], std::this_thread::get_id());
    }
    EXPECT_EQ(r.mostAtOnce.load(), 1);
}

TEST(RunWorkers, FourThreadsRunEveryIterationOnce)
{
    Record r;
    Prepare(&r, 4);
    EXPECT_EQ(RunWorkers(4, &r, Worker, 4), 0);
    std::vector<int32_t> sorted = r.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2, 3}));
    // Iteration i on thread i; thread 0 is the caller, the others are not.
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r.threadOf[static_cast<size_t>(i)], i);
    EXPECT_EQ(r.systemOf[0], std::this_thread::get_id());
    for (size_t i = 1; i < 4; ++i) EXPECT_NE(r.systemOf[i], std::this_thread::get_id());
    EXPECT_LE(r.mostAtOnce.load(), 4);
}

TEST(RunWorkers, MoreIterationsThanThreadsShareThem)
{
    Record r;
    Prepare(&r, 10);
    EXPECT_EQ(RunWorkers(10, &r, Worker, 3), 0);
    EXPECT_EQ(r.order.size(), 10u);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(r.threadOf[static_cast<size_t>(i)], i % 3);
    EXPECT_LE(r.mostAtOnce.load(), 3);
}

// The calling thread may take the last of every n iterations instead of
// the first; every iteration still runs once, thread 0 on the caller.
TEST(RunWorkers, CallerTakesTheLastOfEveryN)
{
    struct Case {
        int32_t count;
        int32_t threads;
        std::vector<int32_t> threadOf;
    } cases[] = {
        {4, 4, {1, 2, 3, 0}}, {4, 3, {1, 2, 0, 1}}, {4, 2, {1, 0, 1, 0}},
        {3, 1, {0, 0, 0}},    {2, 4, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " iterations, " + std::to_string(c.threads) +
                     " threads");
        Record r;
        Prepare(&r, c.count);
        EXPECT_EQ(RunWorkers(c.count, &r, Worker, c.threads, CallerTakes::kLast), 0);
        EXPECT_EQ(r.order.size(), static_cast<size_t>(c.count));
        EXPECT_EQ(r.threadOf, c.threadOf);
        for (int32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(r.systemOf[static_cast<size_t>(i)] == std::this_thread::get_id(),
                      r.threadOf[static_cast<size_t>(i)] == 0)
                << "iteration " << i;
    }
}

TEST(RunWorkers, ResultIsZeroOrTheLowestIterationsCode)
{
    for (int32_t threads : {1, 4}) {
        Record r;
        Prepare(&r, 4);
        r.results = {0, 0, 7, 9};
        EXPECT_EQ(RunWorkers(4, &r, Worker, threads), 7) << threads << " threads";
        // Every iteration still ran: a failing one does not stop the rest.
        EXPECT_EQ(r.order.size(), 4u);
    }
}

TEST(RunWorkers, NothingToRun)
{
    Record r;
    Prepare(&r, 1);
    EXPECT_EQ(RunWorkers(0, &r, Worker, 4), 0);
    EXPECT_EQ(RunWorkers(-3, &r, Worker, 4), 0);
    EXPECT_TRUE(r.order.empty());
    EXPECT_NE(RunWorkers(2, &r, nullptr, 4), 0);
}

}  // namespace
}  // namespace quellor::host
