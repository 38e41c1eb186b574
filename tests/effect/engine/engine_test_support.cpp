/*
 * Keeps the state behind the test doubles in file-level variables, because the iterate and
 * allocator callbacks receive no object to find it through. A RecordingHost registers itself on
 * construction; Iterate looks it up there, marks each worker's thread index in a thread-local, and
 * Abort and Progress check that mark while logging calls under one mutex. A CountingHeap zeroes
 * the shared atomic counters, installs the counting functions as the engine's allocator and puts
 * the previous allocator back when destroyed.
 */
#include "engine_test_support.h"

#include <cstdlib>
#include <mutex>
#include <thread>

namespace quellor_test {

namespace {

thread_local int32_t tThreadIndex = -1;
RecordingHost* gCurrentHost = nullptr;

}  // namespace

int32_t CurrentThreadIndex() { return tThreadIndex; }

RecordingHost::RecordingHost(Dispatch dispatch) : dispatch_(dispatch)
{
    utilities_.iterate = &Iterate;
    context_.hostAbort = &Abort;
    context_.hostProgress = &Progress;
    context_.utilities = &utilities_;
    context_.effectRef = this;
    context_.renderQuality = 1;
    context_.downsample = {1, 1};
    gCurrentHost = this;
}

RecordingHost::~RecordingHost()
{
    // A later host may have taken over the pointer, and then it must stay. Destroying the latest
    // host leaves null; an earlier one is not reinstated.
    if (gCurrentHost == this) gCurrentHost = nullptr;
}

int32_t RecordingHost::Abort(void* effectRef)
{
    RecordingHost* host = static_cast<RecordingHost*>(effectRef);
    // Index -1 counts too, so a call made outside a worker is also a violation.
    if (tThreadIndex != 0) host->violations += 1;
    int32_t call = 0;
    {
        std::lock_guard<std::mutex> lock(host->mutex_);
        call = host->abortCalls += 1;
        host->callLog.push_back(-1);
    }
    // Runs after the lock is released, so a callback that waits for another thread's Progress call
    // cannot deadlock on the mutex.
    if (host->onAbortCall) host->onAbortCall(call);
    if (host->abortCall_ > 0 && call >= host->abortCall_) return host->abortCode_;
    return 0;
}

int32_t RecordingHost::Progress(void* effectRef, int32_t count, int32_t total)
{
    RecordingHost* host = static_cast<RecordingHost*>(effectRef);
    if (tThreadIndex != 0) host->violations += 1;
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->progressCalls.emplace_back(count, total);
    host->callLog.push_back(count);
    if (host->progressCall_ > 0 &&
        static_cast<int32_t>(host->progressCalls.size()) >= host->progressCall_)
        return host->progressCode_;
    return 0;
}

int32_t RecordingHost::Iterate(int32_t count, void* context, WorkerProc worker)
{
    // iterate gets no host argument; tests run one render at a time.
    RecordingHost* host = gCurrentHost;
    host->iterateCalls += 1;
    host->iterateCount = count;
    // Sized before any worker starts, so threads write separate elements and nothing reallocates.
    // A negative count gives an empty vector.
    host->workerResults.assign(count > 0 ? count : 0, 0);
    const auto run = [&](int32_t threadIndex, int32_t i) {
        tThreadIndex = threadIndex;
        host->workerResults[i] = worker(context, threadIndex, i);
        tThreadIndex = -1;
    };
    if (host->dispatch_ == Dispatch::kThreads) {
        std::vector<std::thread> threads;
        for (int32_t i = 0; i < count; ++i) threads.emplace_back(run, i, i);
        for (std::thread& t : threads) t.join();
    } else {
        for (int32_t i = 0; i < count; ++i)
            run(host->dispatch_ == Dispatch::kOneThreadIndexZero ? 0 : i, i);
    }
    // Picks by iteration, not by finishing time: results 0, 5, 3 return 5.
    for (int32_t result : host->workerResults)
        if (result != 0) return result;
    return 0;
}

namespace {

std::atomic<int64_t> gAllocations{0};
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gFailAt{0};
std::atomic<int64_t> gLargest{0};

void* CountedAllocate(std::size_t size)
{
    const int64_t n = ++gAllocations;
    // Only this one attempt fails: with 3, the fourth succeeds again. The failed block enters
    // neither the live count nor the largest size.
    if (n == gFailAt.load()) return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr) ++gLive;
    int64_t largest = gLargest.load();
    // A failed exchange reloads largest, so the loop ends once another thread has stored a size at
    // least this big.
    while (static_cast<int64_t>(size) > largest &&
           !gLargest.compare_exchange_weak(largest, static_cast<int64_t>(size))) {
    }
    return block;
}

void CountedRelease(void* block)
{
    --gLive;
    std::free(block);
}

}  // namespace

CountingHeap::CountingHeap(int64_t failAt)
{
    gAllocations = 0;
    gLive = 0;
    gLargest = 0;
    gFailAt = failAt;
    previous_ = quellor::SetEngineAllocator({&CountedAllocate, &CountedRelease});
}

CountingHeap::~CountingHeap() { quellor::SetEngineAllocator(previous_); }

int64_t CountingHeap::Allocations() { return gAllocations.load(); }
int64_t CountingHeap::Live() { return gLive.load(); }
int64_t CountingHeap::LargestBlock() { return gLargest.load(); }

int32_t ScriptedProgress::Step()
{
    steps += 1;
    return TProgress::Step();
}

int32_t ScriptedProgress::CheckAbort()
{
    checks += 1;
    return (abortAtCheck > 0 && checks >= abortAtCheck) ? abortCode : 0;
}

void ScriptedProgress::SetTotal(int32_t n)
{
    totals.push_back(n);
    TProgress::SetTotal(n);
}

}  // namespace quellor_test
