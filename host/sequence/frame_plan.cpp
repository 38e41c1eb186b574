/*
 * Decides which frames of a numbered sequence are to be worked and pairs each with its input and
 * output file. The frames come from --frames or, without it, from the files found in the input's
 * folder. PlanFrames checks both patterns first, then looks at each frame on disk and files it as
 * a task, as missing or as already done. Errors are printed here, so a caller has only the exit
 * code to pass on.
 */
#include "host/sequence/frame_plan.h"

#include <sys/stat.h>

#include "host/command/command_line.h"
#include "host/sequence/frame_pattern.h"

namespace quellor::host {

namespace {

// stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
// looked up. A folder counts as present.
bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Most missing frames named one by one before the rest are counted.
constexpr size_t kMissingNamed = 10;

}  // namespace

bool IsFrameSequence(const std::string& input, const SequenceOptions& options)
{
    if (options.haveFrames) return true;
    FramePattern pattern;
    bool hasField = false;
    std::string error;
    // A malformed pattern is a sequence too, so that planning reports it.
    if (!FramePattern::Parse(input, &pattern, &hasField, &error)) return true;
    return hasField && !Exists(input);
}

int PlanFrames(const char* program, const std::string& input, const std::string& output,
               const SequenceOptions& options, FramePlan* plan, bool outputPerFrame)
{
    *plan = FramePlan{};
    FramePattern in;
    FramePattern out;
    bool inField = false;
    bool outField = false;
    std::string error;
    if (!FramePattern::Parse(input, &in, &inField, &error)) {
        PrintError(program, input, error);
        return kExitUsage;
    }
    if (!FramePattern::Parse(output, &out, &outField, &error)) {
        PrintError(program, output, error);
        return kExitUsage;
    }
    if (!inField) {
        PrintError(program, input,
                   "--frames needs an INPUT with a frame-number field (#, @, %d or %0Nd)");
        return kExitUsage;
    }
    if (!outField && outputPerFrame) {
        PrintError(program, output,
                   "OUTPUT needs a frame-number field (#, @, %d or %0Nd) to receive a sequence");
        return kExitUsage;
    }

    std::vector<int64_t> frames = options.frames;
    if (!options.haveFrames) {
        if (!in.FramesOnDisk(&frames, &error)) {
            PrintError(program, input, error);
            return kExitUsage;
        }
        if (frames.empty()) {
            PrintError(program, input, "no file matches the frame pattern");
            return kExitUsage;
        }
    }

    std::vector<int64_t> missing;
    for (const int64_t frame : frames) {
        FrameTask task{frame, in.Path(frame), out.Path(frame), "", ""};
        // Missing input is tested before existing output, so a frame whose input is gone counts as
        // missing even when its output is already there.
        if (!Exists(task.input)) {
            missing.push_back(frame);
            continue;
        }
        if (outputPerFrame && options.skipExisting && Exists(task.output)) {
            plan->skippedExisting.push_back(frame);
            continue;
        }
        plan->tasks.push_back(std::move(task));
    }
    // Refused only after the whole list has been looked at, so that one run reports all the
    // missing frames together.
    if (!missing.empty() && !options.skipMissing) {
        ReportMissingFrames(
            program, missing,
            [&in](int64_t frame) {
                return std::make_pair(in.Path(frame),
                                      "frame " + std::to_string(frame) + " is missing");
            },
            "nothing done (--skip-missing leaves missing frames out)");
        return kExitUsage;
    }
    plan->skippedMissing = std::move(missing);
    // Exit codes are 0 or more, so -1 cannot be taken for one.
    return -1;
}

void ReportMissingFrames(const char* program, const std::vector<int64_t>& frames,
                         const std::function<std::pair<std::string, std::string>(int64_t)>& line,
                         const std::string& closing)
{
    // With 13 missing frames, ten get a line of their own and one further line counts the other 3.
    for (size_t k = 0; k < frames.size() && k < kMissingNamed; ++k) {
        const std::pair<std::string, std::string> named = line(frames[k]);
        PrintError(program, named.first, named.second);
    }
    if (frames.size() > kMissingNamed)
        PrintError(program, "",
                   "and " + std::to_string(frames.size() - kMissingNamed) +
                       " more missing frames: " + FrameRanges(frames));
    PrintError(program, "", closing);
}

std::string FrameRanges(const std::vector<int64_t>& frames)
{
    std::string text;
    for (size_t k = 0; k < frames.size();) {
        // Extends the run while the next number is one higher: 1, 2, 3, 5 gives "1-3, 5". The
        // numbers must ascend; a repeated one would start a new run.
        size_t end = k;
        while (end + 1 < frames.size() && frames[end + 1] == frames[end] + 1) ++end;
        if (!text.empty()) text += ", ";
        text += std::to_string(frames[k]);
        if (end > k) text += "-" + std::to_string(frames[end]);
        k = end + 1;
    }
    return text;
}

}  // namespace quellor::host
