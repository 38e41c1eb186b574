// A command's run when INPUT or OUTPUT is a stream of frames: a video file
// or "-".
#ifndef QUELLOR_HOST_SEQUENCE_FRAME_STREAM_RUN_H
#define QUELLOR_HOST_SEQUENCE_FRAME_STREAM_RUN_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/sequence/frame_plan.h"
#include "host/sequence/sequence_run.h"

namespace quellor::host {

// Whether `path` is a stream: "-" or a video file (IsVideoPath).
bool IsStreamPath(const std::string& path);

// Runs frame(task) over the frames of INPUT into OUTPUT, at least one of
// them a stream, `settings.jobs` at a time; frame works from file to file
// as for a sequence (RunFrameSequence).  A stream INPUT's frames and a
// stream OUTPUT's frames pass through temporary files in a private folder
// of the system's temporary folder, at most a few per frame in flight.
// Into a stream OUTPUT the frames go in order, and a frame that fails ends
// the run: exit code 1 and no video file.  Into an OUTPUT pattern a failed
// frame is listed as for a sequence.  Errors before any work (a missing
// ffmpeg, an input that is not a video) give exit code 2; an interrupt 130
// with no output file.  The caller holds an InterruptGuard.
int RunFrameStream(const SequenceRunSettings& settings, const std::string& input,
                   const std::string& output, const SequenceOptions& options, uint64_t maxPixels,
                   const std::function<int(const FrameTask&)>& frame);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_FRAME_STREAM_RUN_H
