#include "host/module/worker_dispatch.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace quellor::host {

namespace {

// Runs the iterations first, first + stride, ... and records each result.
void RunStrided(int32_t first, int32_t stride, int32_t count, void* context, WorkerProc worker,
                int32_t threadIndex, std::vector<int32_t>* results)
{
    for (int32_t i = first; i < count; i += stride)
        (*results)[static_cast<size_t>(i)] = worker(context, threadIndex, i);
}

}  // namespace

int32_t RunWorkers(int32_t count, void* context, WorkerProc worker, int32_t threads,
                   CallerTakes callerTakes)
{
    if (count <= 0) return 0;
    if (worker == nullptr) return -1;
    const int32_t n = std::max<int32_t>(1, std::min(threads, count));
    if (n == 1) {
        int32_t first = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t r = worker(context, 0, i);
            if (r != 0 && first == 0) first = r;
        }
        return first;
    }

    // Each iteration writes only its own slot; the joins order those writes
    // before the reads below.
    std::vector<int32_t> results(static_cast<size_t>(count), 0);
    std::vector<std::thread> pool;
    std::vector<int32_t> notStarted;
    pool.reserve(static_cast<size_t>(n - 1));
    notStarted.reserve(static_cast<size_t>(n - 1));
    for (int32_t t = 1; t < n; ++t) {
        try {
            pool.emplace_back(RunStrided, FirstIterationOf(t, n, callerTakes), n, count, context,
                              worker, t, &results);
        } catch (...) {  // no thread (system_error) or no memory for its state
            notStarted.push_back(t);
        }
    }
    RunStrided(FirstIterationOf(0, n, callerTakes), n, count, context, worker, 0, &results);
    for (std::thread& thread : pool) thread.join();
    // A thread that could not start: its share runs here, still under its
    // own thread index so that no second caller poses as thread 0.
    for (int32_t t : notStarted)
        RunStrided(FirstIterationOf(t, n, callerTakes), n, count, context, worker, t, &results);

    for (int32_t r : results)
        if (r != 0) return r;
    return 0;
}

}  // namespace quellor::host
