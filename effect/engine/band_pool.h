// The helper threads of the renders' band boards (band_board.h), kept from
// one render to the next.
//
// A board hands a task to the pool where it used to start a thread: an
// idle kept thread takes it, or the pool starts one for it when none is
// idle.  The board's Tasks count what it handed out; it waits for them
// before it goes.  A render then starts no thread once the pool has as many
// as the renders at once have needed.  Kept threads wait idle, blocking
// every signal that does not report a fault of the thread itself, so that
// the host's signals go to the host's threads.
//
// Process() is the pool of the whole process.  A child forked from the
// process starts with an empty pool (the kept threads stayed in the
// parent) and starts threads of its own when it renders; when the process
// exits, or the module holding the pool is unloaded, the threads are
// stopped and joined.
#ifndef QUELLOR_EFFECT_ENGINE_BAND_POOL_H
#define QUELLOR_EFFECT_ENGINE_BAND_POOL_H

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quellor {

class BandPool {
public:
    using Task = void (*)(void* argument);

    // Starts a thread running run(argument) into thread; false when the
    // system refuses it.
    using ThreadStarter = bool (*)(void* (*run)(void*), void* argument, pthread_t& thread);

    // The tasks one caller handed to the pool that have not yet returned.
    class Tasks {
    public:
        Tasks() = default;
        Tasks(const Tasks&) = delete;
        Tasks& operator=(const Tasks&) = delete;

    private:
        friend class BandPool;
        int32_t running = 0;           // guarded by the pool's mutex
        std::condition_variable done;  // running fell to 0
    };

    // The most threads a pool keeps.
    static constexpr int32_t kMaxThreads = 256;

    // A pool without threads yet, which starts them with `start`.
    explicit BandPool(ThreadStarter start = StartSystemThread);
    // Stops and joins the threads.  No task may still be running.
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // The pool of every render of the process; never destroyed.
    static BandPool& Process();

    // Runs task(argument) on an idle kept thread, or on one started for it
    // when none is idle, and counts it in `tasks` until it returns.  False
    // when no thread can be had: the pool keeps kMaxThreads, is stopped,
    // or the system refuses a thread; the task is then not run.
    bool Run(Task task, void* argument, Tasks& tasks);

    // Returns once every task counted in `tasks` has returned; the threads
    // touch nothing of them after that.
    void Wait(Tasks& tasks);

    // The threads the pool keeps, and how many of them wait for a task.
    int32_t Threads();
    int32_t Idle();

    // How the threads the pool still lacks are started (tests make the
    // system refuse threads with it).
    void SetThreadStarter(ThreadStarter start);

    // Stops and joins every thread once its task, if any, has returned;
    // the pool runs no task after that.
    void Shutdown();

    // pthread_create with every signal that does not report a fault of the
    // thread itself blocked.
    static bool StartSystemThread(void* (*run)(void*), void* argument, pthread_t& thread);

private:
    // One kept thread and the task handed to it.
    struct Slot {
        pthread_t thread{};
        std::condition_variable wake;  // a task was handed over, or stop
        Task task = nullptr;
        void* argument = nullptr;
        Tasks* tasks = nullptr;
        BandPool* pool = nullptr;
    };

    static void* ThreadMain(void* slot);
    void Serve(Slot& slot);
    // fork: the parent's state stays consistent while the process is
    // copied, and the child's copy starts empty.
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

    std::mutex mutex_;
    ThreadStarter start_;
    bool stopping_ = false;
    int32_t threads_ = 0;    // slots_[0 ... threads_ - 1] run a thread
    int32_t idleCount_ = 0;  // idle_[0 ... idleCount_ - 1] wait for a task
    Slot slots_[kMaxThreads];
    int32_t idle_[kMaxThreads] = {};  // slot indices
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_BAND_POOL_H
