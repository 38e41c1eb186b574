#include "effect/engine/band_pool.h"

#include <csignal>
#include <new>

namespace quellor {

namespace {

// The process's pool: built on first use in static storage and never
// destroyed, so that a render during the program's exit still finds it
// (stopped: its bands then go to the host's threads).
BandPool* processPool = nullptr;

// Stops the process's threads at exit, or when the module holding the pool
// is unloaded, while their code is still there.
struct ProcessPoolStopper {
    ~ProcessPoolStopper() { processPool->Shutdown(); }
};

}  // namespace

BandPool::BandPool(ThreadStarter start) : start_(start)
{
    for (Slot& slot : slots_) slot.pool = this;
}

BandPool::~BandPool() { Shutdown(); }

BandPool& BandPool::Process()
{
    static BandPool* const pool = [] {
        alignas(BandPool) static unsigned char storage[sizeof(BandPool)];
        processPool = new (storage) BandPool();
        // Without the fork handlers a child could inherit the pool's lock
        // held by a kept thread: the pool then runs no task at all.
        if (pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) != 0)
            processPool->stopping_ = true;
        return processPool;
    }();
    static ProcessPoolStopper stopper;
    return *pool;
}

bool BandPool::StartSystemThread(void* (*run)(void*), void* argument, pthread_t& thread)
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

bool BandPool::Run(Task task, void* argument, Tasks& tasks)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return false;
    Slot* slot = nullptr;
    if (idleCount_ > 0) {
        idleCount_ -= 1;
        slot = &slots_[idle_[idleCount_]];
    } else {
        if (threads_ >= kMaxThreads) return false;
        slot = &slots_[threads_];
        // The task is handed over before the thread starts: it finds it
        // waiting.
        slot->task = task;
        slot->argument = argument;
        slot->tasks = &tasks;
        if (!start_(&ThreadMain, slot, slot->thread)) {
            slot->task = nullptr;
            slot->tasks = nullptr;
            return false;
        }
        threads_ += 1;
        tasks.running += 1;
        return true;
    }
    slot->task = task;
    slot->argument = argument;
    slot->tasks = &tasks;
    tasks.running += 1;
    slot->wake.notify_one();
    return true;
}

void BandPool::Wait(Tasks& tasks)
{
    std::unique_lock<std::mutex> lock(mutex_);
    tasks.done.wait(lock, [&tasks] { return tasks.running == 0; });
}

int32_t BandPool::Threads()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

int32_t BandPool::Idle()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return idleCount_;
}

void BandPool::SetThreadStarter(ThreadStarter start)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    start_ = start;
}

void BandPool::Shutdown()
{
    int32_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        count = threads_;
        threads_ = 0;
        idleCount_ = 0;
        for (int32_t i = 0; i < count; ++i) slots_[i].wake.notify_one();
    }
    // A thread inside a task finishes it first.
    for (int32_t i = 0; i < count; ++i) pthread_join(slots_[i].thread, nullptr);
}

void* BandPool::ThreadMain(void* slot)
{
    Slot& s = *static_cast<Slot*>(slot);
    s.pool->Serve(s);
    return nullptr;
}

void BandPool::Serve(Slot& slot)
{
    const int32_t index = static_cast<int32_t>(&slot - slots_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        slot.wake.wait(lock, [this, &slot] { return slot.task != nullptr || stopping_; });
        if (slot.task == nullptr) return;
        const Task task = slot.task;
        void* const argument = slot.argument;
        lock.unlock();
        task(argument);
        lock.lock();
        Tasks& tasks = *slot.tasks;
        slot.task = nullptr;
        slot.tasks = nullptr;
        // Past this the caller's Tasks are not touched again: its Wait may
        // return as soon as the lock is released.
        tasks.running -= 1;
        if (tasks.running == 0) tasks.done.notify_all();
        if (stopping_) return;
        idle_[idleCount_] = index;
        idleCount_ += 1;
    }
}

void BandPool::BeforeFork() { processPool->mutex_.lock(); }

void BandPool::AfterForkInParent() { processPool->mutex_.unlock(); }

void BandPool::AfterForkInChild()
{
    // The child is the forking thread alone: none of the kept threads came
    // along, and no task of the parent's renders runs here.  The condition
    // variables may still count the parent's waiters, so they are built
    // afresh rather than used or destroyed.
    BandPool& p = *processPool;
    p.threads_ = 0;
    p.idleCount_ = 0;
    for (Slot& slot : p.slots_) {
        new (&slot.wake) std::condition_variable();
        slot.task = nullptr;
        slot.argument = nullptr;
        slot.tasks = nullptr;
    }
    p.mutex_.unlock();
}

}  // namespace quellor
