/*
 * Shows how far a run over many frames has come, as one terminal line, as a line per frame, or not
 * at all. The style is fixed at construction, and each FrameDone then redraws or adds a line to
 * match. drawn_ tells whether a terminal line is still open; Finish ends that line and clears the
 * mark, so the destructor's own call adds no second line break.
 */
#include "host/sequence/frame_progress.h"

#include <unistd.h>

#include <cmath>
#include <utility>

namespace quellor::host {

FrameProgress::Style FrameProgress::StyleFor(std::FILE* stream, bool quiet)
{
    if (quiet || stream == nullptr) return Style::kOff;
    return isatty(fileno(stream)) == 1 ? Style::kTerminal : Style::kLines;
}

FrameProgress::FrameProgress(std::FILE* stream, std::string label, Style style, int64_t total)
    : stream_(stream),
      label_(std::move(label)),
      style_(stream == nullptr ? Style::kOff : style),
      total_(total),
      start_(std::chrono::steady_clock::now())
{
    // Drawn at once with 0 frames, so that the run is visible before its first frame ends.
    if (style_ == Style::kTerminal) {
        std::fprintf(stream_, "\r%s", Line(label_, 0, total_, 0).c_str());
        std::fflush(stream_);
        drawn_ = true;
    }
}

FrameProgress::~FrameProgress() { Finish(); }

std::string FrameProgress::Duration(double seconds)
{
    // The negated test also turns NaN into 0, as NaN fails each comparison; llround needs a real
    // number.
    if (!(seconds >= 0)) seconds = 0;
    const int64_t s = static_cast<int64_t>(std::llround(seconds));
    char text[64];
    // 3725 seconds give "1:02:05", and 67 give "1:07".
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    return text;
}

std::string FrameProgress::Line(const std::string& label, int64_t done, int64_t total,
                                double seconds)
{
    // A total of 0 or less: not known (a stream).
    std::string line = label + " frames " + std::to_string(done);
    if (total > 0) line += "/" + std::to_string(total);
    // Without a finished frame or elapsed time there is no rate to divide by. For 12 of 240 frames
    // after 6 seconds the rate is 2.00 fps, and the 228 left take 114 seconds: "1:54 left".
    if (done > 0 && seconds > 0) {
        const double fps = static_cast<double>(done) / seconds;
        char rate[32];
        std::snprintf(rate, sizeof rate, "  %.*f fps", fps < 10 ? 2 : 1, fps);
        line += rate;
        // An unknown total is 0 or less, so it is never above done and no time left is shown.
        if (done < total)
            line += "  " + Duration(static_cast<double>(total - done) / fps) + " left";
    }
    return line;
}

void FrameProgress::FrameDone(int64_t frame, bool ok)
{
    ++done_;
    if (style_ == Style::kOff) return;
    if (style_ == Style::kLines) {
        std::fprintf(stream_, "%s frame %lld %s (%lld%s)\n", label_.c_str(),
                     static_cast<long long>(frame), ok ? "done" : "FAILED",
                     static_cast<long long>(done_),
                     total_ > 0 ? ("/" + std::to_string(total_)).c_str() : "");
        std::fflush(stream_);
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Padding wipes what a longer earlier line left behind.
    std::fprintf(stream_, "\r%s   ", Line(label_, done_, total_, seconds).c_str());
    std::fflush(stream_);
    drawn_ = true;
}

void FrameProgress::Finish()
{
    if (drawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
    drawn_ = false;
}

}  // namespace quellor::host
