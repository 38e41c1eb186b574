#include "deform/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "effect/nimbo_progress.h"

namespace {

using Deform::TNimboProgress;
using Deform::TProgress;

// A host that records progress and abort calls and answers from scripts.
// The callbacks receive the effect reference, so each test owns its host.
struct ProgressHost {
    HostContext context{};
    std::vector<std::pair<int32_t, int32_t>> progressCalls;
    int abortCalls = 0;
    int32_t progressResult = 0;
    int32_t abortResult = 0;

    ProgressHost()
    {
        context.effectRef = this;
        context.hostProgress = [](void* ref, int32_t count, int32_t total) {
            auto* self = static_cast<ProgressHost*>(ref);
            self->progressCalls.emplace_back(count, total);
            return self->progressResult;
        };
        context.hostAbort = [](void* ref) {
            auto* self = static_cast<ProgressHost*>(ref);
            ++self->abortCalls;
            return self->abortResult;
        };
    }
};

using Calls = std::vector<std::pair<int32_t, int32_t>>;

// The worker index of the calling thread, -1 outside the workers.
thread_local int tWorkerIndex = -1;

TEST(TProgress, CountsAndNeverStops)
{
    TProgress p;
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.total, 0);
    p.SetTotal(3);
    EXPECT_EQ(p.total, 3);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(p.Step(), 0);
        EXPECT_EQ(p.count, i);
        EXPECT_EQ(p.CheckAbort(), 0);
    }
    p.SetCount(-2);
    EXPECT_EQ(p.count, -2);
}

TEST(TNimboProgress, NoTotalCallsNothing)
{
    ProgressHost host;
    TNimboProgress p(&host.context, nullptr);
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.total, 0);
    EXPECT_EQ(p.Step(), 0);
    EXPECT_EQ(p.count, 1);
    p.SetTotal(-4);
    EXPECT_EQ(p.Step(), 0);  // a negative total does not report either
    EXPECT_TRUE(host.progressCalls.empty());
}

TEST(TNimboProgress, ReportsCountAfterTheIncrement)
{
    ProgressHost host;
    TNimboProgress p(&host.context, nullptr);
    p.SetTotal(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.Step(), 0);
    EXPECT_EQ(host.progressCalls, (Calls{{1, 3}, {2, 3}, {3, 3}}));
}

// The count is not reset by SetTotal: steps taken while the total was 0
// still count, so one object reports from 2 on.  (1, 3), (2, 3), (3, 3)
// needs a fresh object, as in the test above.
TEST(TNimboProgress, CountKeepsGrowingAcrossSetTotal)
{
    ProgressHost host;
    TNimboProgress p(&host.context, nullptr);
    EXPECT_EQ(p.Step(), 0);
    p.SetTotal(3);
    for (int i = 0; i < 3; ++i) p.Step();
    EXPECT_EQ(host.progressCalls, (Calls{{2, 3}, {3, 3}, {4, 3}}));
}

TEST(TNimboProgress, SetCountMovesTheCount)
{
    ProgressHost host;
    TNimboProgress p(&host.context, nullptr);
    p.SetTotal(20);
    p.SetCount(10);
    p.Step();
    EXPECT_EQ(host.progressCalls, (Calls{{11, 20}}));
}

TEST(TNimboProgress, ProgressAnswerIsReturnedButNotShared)
{
    ProgressHost host;
    host.progressResult = 5;
    std::atomic<int32_t> shared{0};
    TNimboProgress p(&host.context, &shared);
    p.SetTotal(2);
    EXPECT_EQ(p.Step(), 5);
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(host.abortCalls, 0);
}

TEST(TNimboProgress, SharedCodeAnswersWithoutAskingTheHost)
{
    ProgressHost host;
    std::atomic<int32_t> shared{7};
    TNimboProgress p(&host.context, &shared);
    EXPECT_EQ(p.CheckAbort(), 7);
    EXPECT_EQ(host.abortCalls, 0);
    EXPECT_EQ(shared.load(), 7);
}

TEST(TNimboProgress, HostAbortAnswerIsStoredAndReturned)
{
    for (int32_t answer : {0, 9, -1}) {
        SCOPED_TRACE(answer);
        ProgressHost host;
        host.abortResult = answer;
        std::atomic<int32_t> shared{0};
        TNimboProgress p(&host.context, &shared);
        EXPECT_EQ(p.CheckAbort(), answer);
        EXPECT_EQ(host.abortCalls, 1);
        EXPECT_EQ(shared.load(), answer);
        // Once stopped, the next poll answers from the shared word.
        host.abortResult = 0;
        EXPECT_EQ(p.CheckAbort(), answer);
        EXPECT_EQ(host.abortCalls, answer == 0 ? 2 : 1);
    }
}

TEST(TNimboProgress, WithoutSharedWordAsksEveryTime)
{
    ProgressHost host;
    host.abortResult = 3;
    TNimboProgress p(&host.context, nullptr);
    EXPECT_EQ(p.CheckAbort(), 3);
    EXPECT_EQ(p.CheckAbort(), 3);
    EXPECT_EQ(host.abortCalls, 2);
}

TEST(TNimboProgress, WithoutHostNeverStopsOnItsOwn)
{
    TNimboProgress alone(nullptr, nullptr);
    alone.SetTotal(2);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(alone.Step(), 0);
        EXPECT_EQ(alone.CheckAbort(), 0);
        EXPECT_EQ(alone.count, i);
    }
    // With a shared word it reads, but never writes.
    std::atomic<int32_t> shared{0};
    TNimboProgress reader(nullptr, &shared);
    EXPECT_EQ(reader.CheckAbort(), 0);
    shared.store(6);
    EXPECT_EQ(reader.CheckAbort(), 6);
    EXPECT_EQ(shared.load(), 6);
}

// Callers hold a TProgress: the host-bound behaviour comes through the
// base's virtual slots, and deleting through the base is sound.
TEST(TNimboProgress, WorksThroughTheBase)
{
    ProgressHost host;
    host.abortResult = 2;
    std::atomic<int32_t> shared{0};
    std::unique_ptr<TProgress> p = std::make_unique<TNimboProgress>(&host.context, &shared);
    p->SetTotal(1);
    p->Step();
    EXPECT_EQ(host.progressCalls, (Calls{{1, 1}}));
    EXPECT_EQ(p->CheckAbort(), 2);
    EXPECT_EQ(shared.load(), 2);
}

// Four workers as the blur runs them: only worker 0 has the host, all
// share one word.  The host's abort answer, given to worker 0 alone, stops
// every worker with the same code, and no other thread calls the host.
TEST(TNimboProgress, AbortReachesEveryWorkerThroughTheSharedWord)
{
    constexpr int kWorkers = 4;
    constexpr int kPollsBeforeAbort = 50;
    constexpr int32_t kAbortCode = 3;

    struct AbortingHost {
        HostContext context{};
        std::atomic<int> polls{0};
        std::atomic<int> calledFromOtherThread{0};
    } host;
    host.context.effectRef = &host;
    host.context.hostAbort = [](void* ref) -> int32_t {
        auto* self = static_cast<AbortingHost*>(ref);
        if (tWorkerIndex != 0) self->calledFromOtherThread.fetch_add(1);
        return self->polls.fetch_add(1) + 1 >= kPollsBeforeAbort ? kAbortCode : 0;
    };
    host.context.hostProgress = [](void* ref, int32_t, int32_t) -> int32_t {
        auto* self = static_cast<AbortingHost*>(ref);
        if (tWorkerIndex != 0) self->calledFromOtherThread.fetch_add(1);
        return 0;
    };

    std::atomic<int32_t> shared{0};
    std::atomic<int> started{0};
    int32_t results[kWorkers] = {};
    long polls[kWorkers] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t) {
        threads.emplace_back([&, t] {
            tWorkerIndex = t;
            TNimboProgress progress(t == 0 ? &host.context : nullptr, &shared);
            progress.SetTotal(1000000);
            // Let every worker start before worker 0 may abort.
            started.fetch_add(1);
            while (started.load() < kWorkers) std::this_thread::yield();
            int32_t code = 0;
            while (code == 0) {
                code = progress.Step();
                if (code == 0) code = progress.CheckAbort();
                ++polls[t];
                if (t != 0) std::this_thread::yield();
            }
            results[t] = code;
        });
    }
    for (std::thread& th : threads) th.join();

    for (int t = 0; t < kWorkers; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t], kAbortCode);
        EXPECT_GT(polls[t], 0);
    }
    EXPECT_EQ(host.polls.load(), kPollsBeforeAbort);  // worker 0 stopped at the answer
    EXPECT_EQ(host.calledFromOtherThread.load(), 0);
    EXPECT_EQ(shared.load(), kAbortCode);
}

}  // namespace
