/*
 * Runs one callback per task of a frame plan and folds the results into a single exit code.
 * Skipped frames are announced first, then RunFrameJobs drives the work while its completion
 * callback counts frames, collects failures and moves the progress display. The summary comes
 * last, once the display is finished.
 */
#include "host/sequence/sequence_run.h"

#include <algorithm>
#include <cstdio>

#include "host/command/command_line.h"
#include "host/command/interrupt_guard.h"
#include "host/sequence/frame_jobs.h"
#include "host/sequence/frame_progress.h"

namespace quellor::host {

int RunFrameSequence(const SequenceRunSettings& settings, const FramePlan& plan,
                     const std::function<int(const FrameTask&)>& frame)
{
    const int64_t total = static_cast<int64_t>(plan.tasks.size());
    if (!settings.quiet && !plan.skippedExisting.empty())
        std::fprintf(stderr, "%s: %zu frames already written, left as they are: %s\n",
                     settings.program, plan.skippedExisting.size(),
                     FrameRanges(plan.skippedExisting).c_str());
    if (!settings.quiet && !plan.skippedMissing.empty())
        std::fprintf(stderr, "%s: %zu frames missing, left out: %s\n", settings.program,
                     plan.skippedMissing.size(), FrameRanges(plan.skippedMissing).c_str());

    FrameProgress progress(stderr, settings.label, FrameProgress::StyleFor(stderr, settings.quiet),
                           total);
    // Changed by the completion callback without a lock, so its calls must not overlap.
    std::vector<int64_t> failed;
    int64_t done = 0;
    const bool complete = RunFrameJobs(
        plan.tasks.size(), settings.jobs, [&](size_t i) { return frame(plan.tasks[i]); },
        [&](size_t i, int code) {
            ++done;
            if (code != kExitOk) failed.push_back(plan.tasks[i].frame);
            progress.FrameDone(plan.tasks[i].frame, code == kExitOk);
        });
    progress.Finish();
    // With several jobs, frames can finish out of order.
    std::sort(failed.begin(), failed.end());
    // Interruption comes before failure: frames that failed earlier are then not listed. It also
    // counts when every job had already ended.
    if (!complete || InterruptGuard::Interrupted()) {
        PrintError(settings.program, "",
                   "interrupted after " + std::to_string(done) + " of " + std::to_string(total) +
                       " frames; no frame in progress was written");
        // The fallback keeps an incomplete run from returning 0 when the guard has no code to
        // give.
        return InterruptGuard::ExitCode() != 0 ? InterruptGuard::ExitCode() : kExitInterrupted;
    }
    if (!failed.empty()) {
        PrintError(settings.program, "",
                   std::to_string(failed.size()) + " of " + std::to_string(total) +
                       " frames failed: " + FrameRanges(failed));
        return kExitModuleError;
    }
    return kExitOk;
}

}  // namespace quellor::host
