// Frames in flight: a pool of worker processes that each work one frame at
// a time.
#ifndef QUELLOR_HOST_SEQUENCE_FRAME_JOBS_H
#define QUELLOR_HOST_SEQUENCE_FRAME_JOBS_H

#include <cstddef>
#include <functional>

namespace quellor::host {

// The processors this process may run on (its affinity mask), at least 1.
int UsableCores();

// What a run of frame jobs does with each item i.
struct FrameJobHooks {
    // In a worker (or here with jobs 1): the frame's work; returns a
    // command exit code (command_line.h).
    std::function<int(size_t)> work;
    // Here, before item i is handed out (optional): makes it ready, e.g.
    // reads the frame from a stream.  False: there is no item i, and none
    // after it.
    std::function<bool(size_t)> prepare;
    // Here, as each item ends, in the order they end.  False: hand out no
    // further items (those in flight still end and are reported).
    std::function<bool(size_t, int)> done;
    // At most this many items are handed out past the lowest one not yet
    // done, so that a consumer that takes results in order holds a bounded
    // number of them.
    size_t window = static_cast<size_t>(-1);
    // Where the results leave (optional): while outlet gives a descriptor
    // (not -1), it is waited on for room (POLLOUT) beside the workers, and
    // pass is called when it has some; Run returns only when outlet gives
    // -1 (or on an interrupt).  pass false: as done's false.
    std::function<int()> outlet;
    std::function<bool()> pass;
};

// Runs the items 0 to count - 1 (or until prepare says there are no more),
// `jobs` at a time.
//
// With jobs 1 the work runs here, in order.  With more, each item runs in
// one of up to `jobs` worker processes forked from this one, so that every
// frame has its own copy of everything this process loaded (the module and
// its state included): no two frames share an instance of anything.  A
// worker keeps only its standard error and its two pipes to us.  A worker
// that ends without answering counts as exit code 1 for its item, and
// another takes its place.  The caller must be single-threaded when it
// calls Run with jobs above 1.
//
// The caller holds an InterruptGuard.  Once it reports an interrupt no
// further work starts; the workers are asked to stop (SIGINT, which their
// copy of the guard turns into a stop at the next check), and Run returns
// false when they all have ended.  A worker whose parent dies gets SIGTERM.
// Returns false when interrupted, else true.
bool RunFrameJobs(size_t count, int jobs, const FrameJobHooks& hooks);

// The same for items that need no preparing, with every answer taken.
bool RunFrameJobs(size_t count, int jobs, const std::function<int(size_t)>& work,
                  const std::function<void(size_t, int)>& done);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_FRAME_JOBS_H
