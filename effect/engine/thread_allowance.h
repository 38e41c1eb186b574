// The threads a render may still set to work: its thread budget less the
// threads busy on it, shared by the channel workers and the band threads.
#ifndef QUELLOR_EFFECT_ENGINE_THREAD_ALLOWANCE_H
#define QUELLOR_EFFECT_ENGINE_THREAD_ALLOWANCE_H

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace quellor {

class ThreadAllowance {
public:
    // `budget` threads, of which `workers` are counted busy from the start:
    // the host's workers, which may run at once however late each starts,
    // so that band threads never take a thread a worker still needs.  The
    // count is below 0 when the workers alone pass the budget; no band
    // thread starts then.
    ThreadAllowance(int32_t budget, int32_t workers) : free_(budget - workers) {}
    ThreadAllowance(const ThreadAllowance&) = delete;
    ThreadAllowance& operator=(const ThreadAllowance&) = delete;

    // Up to `most` threads more, as many as are free; returns how many.
    int32_t Take(int32_t most)
    {
        int32_t free = free_.load(std::memory_order_relaxed);
        for (;;) {
            const int32_t taken = std::clamp(free, 0, std::max(most, 0));
            if (taken == 0) return 0;
            if (free_.compare_exchange_weak(free, free - taken, std::memory_order_relaxed))
                return taken;
        }
    }

    // `n` threads of Take, or workers, are done.
    void Leave(int32_t n = 1) { free_.fetch_add(n, std::memory_order_relaxed); }

    // A worker's own thread, counted busy since the render started: free
    // once the worker returns.
    class Busy {
    public:
        explicit Busy(ThreadAllowance& allowance) : allowance_(allowance) {}
        ~Busy() { allowance_.Leave(); }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        ThreadAllowance& allowance_;
    };

private:
    std::atomic<int32_t> free_;
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_THREAD_ALLOWANCE_H
