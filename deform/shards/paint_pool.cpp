#include "deform/shards/paint_pool.h"

#include <csignal>
#include <new>

namespace Deform {

// One ForEach call, on its caller's stack while the call runs.
struct TPaintPool::TBatch {
    const std::function<void(int32_t)>* task = nullptr;
    int32_t count = 0;       // tasks
    int32_t next = 0;        // first task not yet taken
    int32_t unfinished = 0;  // tasks not yet returned
    int32_t helpers = 0;     // helpers working on the batch
    int32_t maxHelpers = 0;  // how many may at once
    std::exception_ptr failure;
    std::condition_variable done;  // the caller waits here for the helpers
    TBatch* later = nullptr;       // the next batch in the pool's list
};

TPaintPool::TPaintPool(TThreadStarter s) : start(s) {}

TPaintPool::~TPaintPool() { Shutdown(); }

bool TPaintPool::StartSystemThread(void* (*run)(void*), void* argument, pthread_t& thread)
{
    sigset_t all, old;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int started = pthread_create(&thread, nullptr, run, argument);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started == 0;
}

namespace {

// The process's pool: built on first use in static storage and never
// destroyed, so that a render during the program's exit still finds it
// (stopped: it then runs on its calling thread).
TPaintPool* processPool = nullptr;

// Stops the process's helpers at exit (or when the library holding the
// pool is unloaded).  Built on the pool's first use: static objects built
// before that are destroyed after it, and whatever they render then runs
// on the calling thread.
struct TProcessPoolStopper {
    ~TProcessPoolStopper() { processPool->Shutdown(); }
};

}  // namespace

TPaintPool& TPaintPool::Process()
{
    static TPaintPool* const pool = [] {
        alignas(TPaintPool) static unsigned char storage[sizeof(TPaintPool)];
        processPool = new (storage) TPaintPool();
        // Without the fork handlers a child could inherit the pool's lock
        // held by a helper: the pool then starts no helpers at all.
        if (pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) != 0)
            processPool->stopping = true;
        return processPool;
    }();
    static TProcessPoolStopper stopper;
    return *pool;
}

void TPaintPool::BeforeFork() { processPool->mutex.lock(); }

void TPaintPool::AfterForkInParent() { processPool->mutex.unlock(); }

void TPaintPool::AfterForkInChild()
{
    // The child is the forking thread alone: none of the helpers and none
    // of the other threads whose batches were running came along.  The
    // condition variable may still count the parent's waiters, so it is
    // built afresh rather than used or destroyed.
    TPaintPool& p = *processPool;
    p.helpers = 0;
    p.idle = 0;
    p.first = p.last = nullptr;
    new (&p.wake) std::condition_variable();
    p.mutex.unlock();
}

int32_t TPaintPool::Reserve(int32_t wanted)
{
    if (wanted > MaxHelpers) wanted = MaxHelpers;
    std::lock_guard<std::mutex> lock(mutex);
    while (!stopping && helpers < wanted) {
        if (!start(HelperMain, this, threads[helpers])) break;
        ++helpers;
    }
    return helpers;
}

int32_t TPaintPool::Helpers()
{
    std::lock_guard<std::mutex> lock(mutex);
    return helpers;
}

void TPaintPool::SetThreadStarter(TThreadStarter s)
{
    std::lock_guard<std::mutex> lock(mutex);
    start = s;
}

void TPaintPool::Shutdown()
{
    int32_t count;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        count = helpers;
        helpers = 0;
    }
    wake.notify_all();
    // A helper still in a task of some render's batch finishes it first;
    // that render's caller takes the rest.
    for (int32_t i = 0; i < count; ++i) pthread_join(threads[i], nullptr);
}

void* TPaintPool::HelperMain(void* pool)
{
    static_cast<TPaintPool*>(pool)->HelperLoop();
    return nullptr;
}

TPaintPool::TBatch* TPaintPool::OpenBatch() const
{
    for (TBatch* b = first; b != nullptr; b = b->later)
        if (b->next < b->count && b->helpers < b->maxHelpers) return b;
    return nullptr;
}

void TPaintPool::HelperLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        TBatch* batch = nullptr;
        ++idle;
        wake.wait(lock, [&] { return stopping || (batch = OpenBatch()) != nullptr; });
        --idle;
        if (stopping) return;
        ++batch->helpers;
        RunTasks(*batch, lock);
        // Past this the batch is not touched again: its caller may return
        // as soon as the lock is released.
        if (--batch->helpers == 0 && batch->unfinished == 0) batch->done.notify_one();
    }
}

void TPaintPool::RunTasks(TBatch& batch, std::unique_lock<std::mutex>& lock)
{
    while (batch.next < batch.count) {
        const int32_t i = batch.next++;
        lock.unlock();
        try {
            (*batch.task)(i);
        } catch (...) {
            lock.lock();
            if (!batch.failure) batch.failure = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        --batch.unfinished;
    }
}

void TPaintPool::ForEach(int32_t count, int32_t maxHelpers, const std::function<void(int32_t)>& f)
{
    if (count <= 0) return;
    TBatch batch;
    batch.task = &f;
    batch.count = count;
    batch.unfinished = count;
    batch.maxHelpers = maxHelpers < count - 1 ? maxHelpers : count - 1;
    std::unique_lock<std::mutex> lock(mutex);
    const bool shared = batch.maxHelpers > 0 && helpers > 0 && !stopping;
    int32_t wakeUps = 0;
    if (shared) {
        (last != nullptr ? last->later : first) = &batch;
        last = &batch;
        wakeUps = batch.maxHelpers < idle ? batch.maxHelpers : idle;
        const bool everyone = wakeUps == idle;
        lock.unlock();
        if (everyone) {
            wake.notify_all();
        } else {
            for (int32_t i = 0; i < wakeUps; ++i) wake.notify_one();
        }
        lock.lock();
    }
    RunTasks(batch, lock);
    if (shared) {
        // The batch is over when its tasks are, whether or not every helper
        // woken for it got there: one that comes late finds nothing left.
        // Only helpers that took a task are waited for.
        batch.done.wait(lock, [&] { return batch.unfinished == 0 && batch.helpers == 0; });
        TBatch** link = &first;
        TBatch* before = nullptr;
        while (*link != &batch) {
            before = *link;
            link = &before->later;
        }
        *link = batch.later;
        if (last == &batch) last = before;
    }
    lock.unlock();
    if (batch.failure) std::rethrow_exception(batch.failure);
}

}  // namespace Deform
