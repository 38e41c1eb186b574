// Running a module's workers for the host's `iterate` callback.
#ifndef QUELLOR_HOST_MODULE_WORKER_DISPATCH_H
#define QUELLOR_HOST_MODULE_WORKER_DISPATCH_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor::host {

// Calls worker(context, threadIndex, i) for every i in 0 .. count - 1 and
// returns after all calls have finished.
//
// At most `threads` calls run at once (values below 1 count as 1).  With one
// thread every call runs in order on the calling thread.  With more, the
// calling thread is thread 0 and min(threads, count) - 1 std::threads join
// it; thread t runs the iterations t, t + n, t + 2n, ... in order, so thread
// 0 always runs iteration 0 and the module's host calls (made only by
// thread 0) stay on the calling thread.  If a thread cannot be started, its
// iterations run on the calling thread afterwards.
//
// Returns 0 when every call returned 0, else the result of the lowest
// iteration that returned non-zero.  count <= 0 calls nothing and returns 0;
// a null worker calls nothing and returns -1.
int32_t RunWorkers(int32_t count, void* context, WorkerProc worker, int32_t threads);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_WORKER_DISPATCH_H
