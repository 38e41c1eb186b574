// Running a module's workers for the host's `iterate` callback.
#ifndef QUELLOR_HOST_MODULE_WORKER_DISPATCH_H
#define QUELLOR_HOST_MODULE_WORKER_DISPATCH_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor::host {

// Which iterations the calling thread (thread 0) runs when there are
// several threads: the first of every n, or the last.
enum class CallerTakes { kFirst, kLast };

// Calls worker(context, threadIndex, i) for every i in 0 .. count - 1 and
// returns after all calls have finished.
//
// At most `threads` calls run at once (values below 1 count as 1).  With one
// thread every call runs in order on the calling thread.  With more, the
// calling thread is thread 0 and n - 1 std::threads join it, n =
// min(threads, count).  With kFirst thread t runs the iterations t, t + n,
// t + 2n, ... in order, so thread 0 runs iteration 0; with kLast thread t
// runs (t + n - 1) mod n, then every n-th after it, so thread 0 runs
// iteration n - 1 (and 2n - 1, ...) and thread 1 iteration 0.  Either way
// the module's host calls (made only by thread 0) stay on the calling
// thread.  If a thread cannot be started, its iterations run on the calling
// thread afterwards, under its own thread index.
//
// Returns 0 when every call returned 0, else the result of the lowest
// iteration that returned non-zero.  count <= 0 calls nothing and returns 0;
// a null worker calls nothing and returns -1.
int32_t RunWorkers(int32_t count, void* context, WorkerProc worker, int32_t threads,
                   CallerTakes callerTakes = CallerTakes::kFirst);

// The first iteration thread `thread` of `n` runs (RunWorkers).
inline int32_t FirstIterationOf(int32_t thread, int32_t n, CallerTakes callerTakes)
{
    return callerTakes == CallerTakes::kFirst ? thread : (thread + n - 1) % n;
}

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_WORKER_DISPATCH_H
