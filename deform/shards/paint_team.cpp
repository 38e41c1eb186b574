/*
 * Turns a requested thread count into one render's share of the pool's helpers.
 */
#include "deform/shards/paint_team.h"

#include <thread>

namespace Deform {

TPaintTeam::TPaintTeam(int32_t threads, TPaintPool& p) : pool(p)
{
    if (threads > 1) {
        const int32_t have = pool.Reserve(threads - 1);
        // Reserve may report more, kept from larger renders: 4 threads use 3 of 7.
        helpers = have < threads - 1 ? have : threads - 1;
    }
}

int32_t TPaintTeam::UsableThreads(int32_t threads)
{
    const unsigned hardware = std::thread::hardware_concurrency();
    // 0 means unknown; 1024 is MaxHelpers plus the caller.
    const int32_t machine = hardware > 0 ? int32_t(hardware > 1024 ? 1024 : hardware) : 1;
    if (threads <= 0 || threads > machine) return machine;
    return threads;
}

}  // namespace Deform
