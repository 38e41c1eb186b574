// Deform::TPaintPool: helper threads kept from one render to the next.
//
// A render hands a batch of tasks to the pool and runs tasks of that batch
// itself until none is left; it then waits for exactly the tasks of its
// own batch that helpers took.  Helpers are started when a render first
// asks for them and stay, idle, for later renders; the pool grows when a
// render asks for more than it has.  Renders on different threads share
// the helpers: each batch names how many helpers may work on it at once,
// and a helper takes the oldest batch that still has tasks and room.
//
// The pool holds nothing on the heap: helpers are system threads started
// directly, the batches live on their callers' stacks.  A thread the
// system refuses is not an error; the renders then share the helpers
// there are (none at all: every render runs on its own calling thread).
//
// Process() is the pool of the whole process.  A child forked from the
// process starts with an empty pool (the helpers stayed in the parent) and
// starts its own when it renders; at exit the helpers are stopped and
// joined.
#ifndef DEFORM_SHARDS_PAINT_POOL_H
#define DEFORM_SHARDS_PAINT_POOL_H

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace Deform {

class TPaintPool {
public:
    // Starts a thread running run(argument) into thread; false when the
    // system refuses it.
    using TThreadStarter = bool (*)(void* (*run)(void*), void* argument, pthread_t& thread);

    // A pool with no helpers yet, which starts them with start.
    explicit TPaintPool(TThreadStarter start = StartSystemThread);
    // Stops and joins the helpers.  No batch may still be running.
    ~TPaintPool();
    TPaintPool(const TPaintPool&) = delete;
    TPaintPool& operator=(const TPaintPool&) = delete;

    // The pool every render of the process uses; never destroyed.
    static TPaintPool& Process();

    // The most helpers a pool keeps.
    static constexpr int32_t MaxHelpers = 1023;

    // Starts helpers until the pool has helpers of them (at most
    // MaxHelpers) or the system refuses one; returns how many it has.
    int32_t Reserve(int32_t helpers);
    // How many helpers the pool has.
    int32_t Helpers();
    // How the helpers the pool still lacks are started (tests make the
    // system refuse threads with it).
    void SetThreadStarter(TThreadStarter start);

    // Runs task(i) once for every i from 0 to count - 1, taken in rising
    // order by the calling thread and by at most `helpers` helpers at
    // once, and returns when every call has returned.  When tasks throw,
    // the batch still finishes and the first exception is rethrown here.
    void ForEach(int32_t count, int32_t helpers, const std::function<void(int32_t)>& task);

    // Stops and joins every helper; the pool starts none after that, and
    // batches run on their calling threads alone.
    void Shutdown();

    // pthread_create with every signal that does not report a fault of
    // the thread itself blocked: helpers only paint, so signals go to the
    // program's own threads.
    static bool StartSystemThread(void* (*run)(void*), void* argument, pthread_t& thread);

private:
    struct TBatch;
    static void* HelperMain(void* pool);
    void HelperLoop();
    // The oldest batch with a task left and room for a helper, or null.
    TBatch* OpenBatch() const;
    // Takes tasks of batch until none is left; lock held on entry and
    // return.
    static void RunTasks(TBatch& batch, std::unique_lock<std::mutex>& lock);
    // fork: the parent's state stays consistent while the process is
    // copied, and the child's copy starts empty.
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

    std::mutex mutex;
    std::condition_variable wake;  // idle helpers wait here
    TThreadStarter start;
    pthread_t threads[MaxHelpers];
    int32_t helpers = 0;  // threads[0 ... helpers - 1] are running
    int32_t idle = 0;     // helpers waiting for a batch
    bool stopping = false;
    TBatch* first = nullptr;  // the batches being run, oldest first
    TBatch* last = nullptr;
};

}  // namespace Deform

#endif  // DEFORM_SHARDS_PAINT_POOL_H
