// How many threads one render of the module may keep busy.
//
// The host's records have no field for it, so a host states it in the
// environment variable QUELLOR_THREADS_VARIABLE (host_abi.h) before the
// module's first render: the threads busy in all, the workers the host's
// `iterate` runs included.  The module reads it once per process.  Without
// it (or with a value that is not a whole number from 1 up) a render may
// use every processor the process may run on; it never uses more than
// those.
#ifndef QUELLOR_EFFECT_ENGINE_THREAD_BUDGET_H
#define QUELLOR_EFFECT_ENGINE_THREAD_BUDGET_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor {

// The variable a host sets.
inline constexpr char kThreadBudgetVariable[] = QUELLOR_THREADS_VARIABLE;

// The processors this process may run on (its affinity mask), at least 1.
int32_t MachineThreads();

// The budget `text` states, from 1 to `machine`: decimal digits alone that
// name a number of at least 1 (larger than `machine` gives `machine`).
// Null, empty or anything else gives `machine`.
int32_t ParseThreadBudget(const char* text, int32_t machine);

// The process's budget: the variable against MachineThreads(), read on the
// first call (thread-safe) and kept.
int32_t ProcessThreadBudget();

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_THREAD_BUDGET_H
