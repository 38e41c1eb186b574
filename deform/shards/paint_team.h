// Deform::TPaintTeam: the threads of one render.
//
// The calling thread and up to threads - 1 helpers of a TPaintPool (the
// process's, unless given another), given one batch of tasks after
// another; the caller takes part in every batch and gets control back only
// when the batch is done.  Tasks of a batch must not depend on one
// another's order.  The helpers do nothing but run tasks: progress, abort
// and everything else of the render stay on the calling thread.  The
// helpers stay in the pool when the team ends, for the next render.
#ifndef DEFORM_SHARDS_PAINT_TEAM_H
#define DEFORM_SHARDS_PAINT_TEAM_H

#include <cstdint>
#include <functional>

#include "deform/shards/paint_pool.h"

namespace Deform {

class TPaintTeam {
public:
    // Up to threads - 1 helpers of pool, which starts those it lacks;
    // fewer when the system refuses more threads (that is not an error:
    // the team is then smaller).
    explicit TPaintTeam(int32_t threads, TPaintPool& pool = TPaintPool::Process());
    TPaintTeam(const TPaintTeam&) = delete;
    TPaintTeam& operator=(const TPaintTeam&) = delete;

    // The most threads that run a batch, the caller included (helpers
    // busy with another render's batch join this one's when they are
    // done there).
    int32_t Size() const { return helpers + 1; }

    // Runs task(i) once for every i from 0 to count - 1, spread over the
    // team in rising order of i, and returns when every call has returned.
    // When tasks throw, the batch still finishes and the first exception
    // is rethrown here.
    void ForEach(int32_t count, const std::function<void(int32_t)>& task)
    {
        pool.ForEach(count, helpers, task);
    }

    // The threads a render may use when asked for `threads`: at least 1,
    // at most the machine's hardware threads; 0 asks for all of them.
    static int32_t UsableThreads(int32_t threads);

private:
    TPaintPool& pool;
    int32_t helpers = 0;
};

}  // namespace Deform

#endif  // DEFORM_SHARDS_PAINT_TEAM_H
