// A command's run over the frames of a plan.
#ifndef QUELLOR_HOST_SEQUENCE_SEQUENCE_RUN_H
#define QUELLOR_HOST_SEQUENCE_SEQUENCE_RUN_H

#include <functional>

#include "host/sequence/frame_plan.h"

namespace quellor::host {

struct SequenceRunSettings {
    const char* program = "";
    const char* label = "";  // "Rendering", "Warping"
    int jobs = 1;            // frames in flight (RunFrameJobs)
    bool quiet = false;
    bool dropAlpha = false;  // --drop-alpha: an output may lose transparency
};

// Runs frame(task) for every task of `plan`, `jobs` at a time, with the
// progress over frames on stderr (FrameProgress).  frame does one frame
// from file to file as the single-image command does, printing its own
// errors, with its own progress display off, and returns its exit code.
// The caller holds an InterruptGuard.  Returns the run's exit code: 0 when
// every frame was done; 1 when any failed, after a summary listing them;
// 130 when interrupted (no frame in progress is written).
int RunFrameSequence(const SequenceRunSettings& settings, const FramePlan& plan,
                     const std::function<int(const FrameTask&)>& frame);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_SEQUENCE_RUN_H
