// The threads a render may still set to work: its thread budget less the
// threads busy on it, shared by the channel workers and their band threads.
#ifndef QUELLOR_EFFECT_ENGINE_THREAD_ALLOWANCE_H
#define QUELLOR_EFFECT_ENGINE_THREAD_ALLOWANCE_H

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace quellor {

class ThreadAllowance {
public:
    explicit ThreadAllowance(int32_t budget) : free_(budget) {}
    ThreadAllowance(const ThreadAllowance&) = delete;
    ThreadAllowance& operator=(const ThreadAllowance&) = delete;

    // A thread that works whatever is free: a worker the host runs.  The
    // count may fall below 0 when the host runs more than the budget; no
    // band thread starts then.
    void Enter() { free_.fetch_sub(1, std::memory_order_relaxed); }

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

    // `n` threads of Enter or Take are done.
    void Leave(int32_t n = 1) { free_.fetch_add(n, std::memory_order_relaxed); }

    // A worker's own thread, for its life.
    class Busy {
    public:
        explicit Busy(ThreadAllowance& allowance) : allowance_(allowance) { allowance_.Enter(); }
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
