// The progress of a run of many frames.
#ifndef QUELLOR_HOST_SEQUENCE_FRAME_PROGRESS_H
#define QUELLOR_HOST_SEQUENCE_FRAME_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quellor::host {

// On a terminal one line, redrawn in place as frames end:
//     Rendering frames 12/240  3.4 fps  1:07 left
// elsewhere (a log, a pipe) one plain line per frame:
//     Rendering frame 17 done (12/240)
// and nothing at all when off (--quiet).  Called from one thread.
class FrameProgress {
public:
    enum class Style { kOff, kTerminal, kLines };

    // kOff with `quiet`, kTerminal when `stream` is a terminal, else kLines.
    static Style StyleFor(std::FILE* stream, bool quiet);

    FrameProgress(std::FILE* stream, std::string label, Style style, int64_t total);
    ~FrameProgress();  // ends the line if one was drawn

    // Frame `frame` ended, well or not.
    void FrameDone(int64_t frame, bool ok);
    // Ends the terminal line, so that messages start on a line of their own.
    void Finish();

    // The terminal line for `done` of `total` frames after `seconds`.
    static std::string Line(const std::string& label, int64_t done, int64_t total, double seconds);
    // "m:ss" or "h:mm:ss".
    static std::string Duration(double seconds);

private:
    std::FILE* stream_;
    std::string label_;
    Style style_;
    int64_t total_;
    int64_t done_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_FRAME_PROGRESS_H
