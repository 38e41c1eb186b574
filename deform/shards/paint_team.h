// Deform::TPaintTeam: the threads of one render.
//
// The calling thread and up to threads - 1 helpers, started once and then
// given one batch of tasks after another; the caller takes part in every
// batch and gets control back only when the batch is done.  Tasks of a
// batch must not depend on one another's order.  The helpers do nothing
// but run tasks: progress, abort and everything else of the render stay on
// the calling thread.
#ifndef DEFORM_SHARDS_PAINT_TEAM_H
#define DEFORM_SHARDS_PAINT_TEAM_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Deform {

class TPaintTeam {
public:
    // Starts up to threads - 1 helpers; fewer when the system refuses more
    // threads (that is not an error: the team is then smaller).  Throws
    // std::bad_alloc, with no helper left running, when memory runs out.
    explicit TPaintTeam(int32_t threads);
    // Stops and joins the helpers.
    ~TPaintTeam();
    TPaintTeam(const TPaintTeam&) = delete;
    TPaintTeam& operator=(const TPaintTeam&) = delete;

    // The threads that run a batch, the caller included.
    int32_t Size() const { return int32_t(helpers.size()) + 1; }

    // Runs task(i) once for every i from 0 to count - 1, spread over the
    // team in rising order of i, and returns when every call has returned.
    // When tasks throw, the batch still finishes and the first exception
    // is rethrown here.
    void ForEach(int32_t count, const std::function<void(int32_t)>& task);

    // The threads a render may use when asked for `threads`: at least 1,
    // at most the machine's hardware threads; 0 asks for all of them.
    static int32_t UsableThreads(int32_t threads);

private:
    void HelperLoop();
    // Stops and joins every helper.
    void Stop();
    // Takes tasks of the current batch until none is left.
    void RunTasks();

    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable start, done;
    uint64_t batch = 0;  // number of the current batch
    bool stopping = false;
    int32_t count = 0;       // tasks in the current batch
    int32_t next = 0;        // first task not yet taken
    int32_t unfinished = 0;  // tasks of the current batch not yet returned
    const std::function<void(int32_t)>* task = nullptr;
    std::exception_ptr failure;
};

}  // namespace Deform

#endif  // DEFORM_SHARDS_PAINT_TEAM_H
