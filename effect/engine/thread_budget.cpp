/*
 * Settles the process's thread budget from the environment text, capped by the processors it may
 * use.
 */
#include "effect/engine/thread_budget.h"

#include <sched.h>

#include <cstdlib>
#include <thread>

namespace quellor {

int32_t MachineThreads()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    // Reached when the affinity call fails or counts nothing; hardware_concurrency may return 0
    // for unknown, which becomes 1.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 && n < 0x7FFFFFFFu ? static_cast<int32_t>(n) : 1;
}

int32_t ParseThreadBudget(const char* text, int32_t machine)
{
    if (machine < 1) machine = 1;
    if (text == nullptr || *text == '\0') return machine;
    // With machine 8, "123" goes 1, 12 and then stops growing, so long digit strings cannot
    // overflow; the result is 8.
    int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return machine;
        // Past the machine the digits only matter for being digits.
        if (value <= machine) value = value * 10 + (*p - '0');
    }
    if (value < 1) return machine;
    return value < machine ? static_cast<int32_t>(value) : machine;
}

int32_t ProcessThreadBudget()
{
    static const int32_t budget =
        ParseThreadBudget(std::getenv(kThreadBudgetVariable), MachineThreads());
    return budget;
}

}  // namespace quellor
