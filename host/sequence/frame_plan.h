// Which frames a run over a sequence works on, and their files.
#ifndef QUELLOR_HOST_SEQUENCE_FRAME_PLAN_H
#define QUELLOR_HOST_SEQUENCE_FRAME_PLAN_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/sequence/sequence_options.h"

namespace quellor::host {

struct FrameTask {
    int64_t frame = 0;
    std::string input;
    std::string output;
    // For a frame on its way to a video or to standard output (`output` is
    // then a file of the run's own): OUTPUT as the user named it ("-" for
    // standard output), and the run's folder, where a notice that holds for
    // every frame is marked as given.  Empty otherwise.
    std::string streamOutput;
    std::string runFolder;
};

struct FramePlan {
    std::vector<FrameTask> tasks;  // ascending frames
    std::vector<int64_t> skippedMissing;
    std::vector<int64_t> skippedExisting;
};

// Whether INPUT asks for a run over frames: --frames was given, or its file
// name holds a frame-number field and no file of exactly that name exists
// (so that an existing "photo@2x.png" is still one image).
bool IsFrameSequence(const std::string& input, const SequenceOptions& options);

// Plans the run of `program` from INPUT to OUTPUT, printing any error in the
// commands' one-line form.  Without `outputPerFrame` (OUTPUT is one stream
// of all frames) OUTPUT needs no field and --skip-existing does not apply.  Returns -1 to go on, or
// exit code 2 for bad usage: a pattern with two fields, an OUTPUT without a field, no frame on
// disk, or (without --skip-missing) a listed frame whose input is missing,
// each missing frame named.  The plan may be empty when every frame is
// skipped.
int PlanFrames(const char* program, const std::string& input, const std::string& output,
               const SequenceOptions& options, FramePlan* plan, bool outputPerFrame = true);

// Reports frames that a list asks for and that are not there: the first
// few each on a line of their own, line(frame) giving its path and message
// for PrintError, then a count of the rest, then `closing`.
void ReportMissingFrames(const char* program, const std::vector<int64_t>& frames,
                         const std::function<std::pair<std::string, std::string>(int64_t)>& line,
                         const std::string& closing);

// "1-5, 9, 12-14": frames in ascending order, runs joined.
std::string FrameRanges(const std::vector<int64_t>& frames);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_FRAME_PLAN_H
