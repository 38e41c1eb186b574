/*
 * Turns reports of work done in weighted stages into one percentage and shows it on a stream.
 * Update() maps a stage's share onto the whole command and hands it to Show(), which adds the time
 * left and either redraws a terminal line or prints a line per tenth. Complete() shows 100 % and
 * closes the display; Finish(), also run by the destructor, ends a line left open.
 */
#include "host/command/progress_bar.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace quellor::host {

namespace {

constexpr int kBarWidth = 30;
// The time left is shown once this much of the command is done and this
// long has passed: before that the estimate is noise.
constexpr double kEstimateFraction = 0.02;
constexpr double kEstimateSeconds = 1.0;

}  // namespace

ProgressBar::Style ProgressBar::StyleFor(std::FILE* stream, bool quiet)
{
    if (quiet || stream == nullptr) return Style::kOff;
    return isatty(fileno(stream)) == 1 ? Style::kTerminal : Style::kLines;
}

ProgressBar::ProgressBar(std::FILE* stream, std::string label, Style style,
                         std::vector<ProgressStage> stages)
    : stream_(stream),
      label_(std::move(label)),
      style_(stream != nullptr ? style : Style::kOff),
      stages_(std::move(stages)),
      start_(std::chrono::steady_clock::now())
{
    // Negative weights count as zero here and in Update(), so the sum and the shares agree.
    for (const ProgressStage& s : stages_) totalWeight_ += std::max(s.weight, 0.0);
    if (const char* stop = std::getenv("QUELLOR_TEST_STOP_AT")) stopAt_ = stop;
}

ProgressBar::~ProgressBar() { Finish(); }

std::string ProgressBar::Duration(double seconds)
{
    // Rounds to whole seconds before splitting, so 59.6 gives "1:00"; 3725 gives 1, 2 and 5, hence
    // "1:02:05".
    const long total = std::lround(std::max(seconds, 0.0));
    const long h = total / 3600;
    const long m = total / 60 % 60;
    const long s = total % 60;
    char text[32];
    if (h > 0)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", h, m, s);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", m, s);
    return text;
}

std::string ProgressBar::Line(const std::string& label, int percent, const std::string& stage,
                              const std::string& left, bool terminal)
{
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    std::string line = label + " " + number;
    if (terminal) {
        // The percentage must lie in 0 to 100, or a repeat count below turns negative: 37 gives 37
        // * 30 / 100 = 11 marks and 19 dots.
        const int filled = percent * kBarWidth / 100;
        line += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(kBarWidth - filled), '.') + "]";
    }
    if (!stage.empty()) line += " " + stage;
    if (!left.empty()) line += ", " + left + " left";
    return line;
}

void ProgressBar::Update(int stage, int64_t done, int64_t total)
{
    if (stage < 0 || stage >= static_cast<int>(stages_.size()) || total <= 0) return;
    done = std::clamp<int64_t>(done, 0, total);
    // Tested before the style, so the stop works with the display off too; stopped_ keeps it to
    // one stop per bar.
    if (!stopped_ && done > 0 && stopAt_ == stages_[static_cast<size_t>(stage)].name) {
        stopped_ = true;
        raise(SIGSTOP);
    }
    if (style_ == Style::kOff || complete_ || totalWeight_ <= 0) return;
    double before = 0;
    for (int i = 0; i < stage; ++i) before += std::max(stages_[static_cast<size_t>(i)].weight, 0.0);
    const double weight = std::max(stages_[static_cast<size_t>(stage)].weight, 0.0);
    // With weights 1, 2 and 1, stage 1 at 50 of 100 gives (1 + 2 * 0.5) / 4 = 0.5. The checks
    // above keep both divisors positive.
    const double fraction = std::clamp(
        (before + weight * static_cast<double>(done) / static_cast<double>(total)) / totalWeight_,
        0.0, 1.0);
    // 100 % belongs to Complete(): the output is not in place before it.
    const int percent = std::min(static_cast<int>(fraction * 100.0), 99);
    Show(percent, stages_[static_cast<size_t>(stage)].name, fraction);
}

void ProgressBar::Show(int percent, const std::string& stage, double fraction)
{
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string left;
    // Assumes the rest runs at the average pace so far: 10 s at a fraction of 0.25 leaves 10 *
    // 0.75 / 0.25 = 30 s.
    if (fraction >= kEstimateFraction && elapsed >= kEstimateSeconds && fraction < 1.0)
        left = Duration(elapsed * (1.0 - fraction) / fraction);
    if (style_ == Style::kLines) {
        // A line for each tenth reached, and the last one.
        const int tenth = percent / 10;
        // A jump from 12 to 47 % prints one line, for tenth 4. As lastTenth_ starts at 0, nothing
        // appears below 10 %.
        if (percent < 100 && tenth <= lastTenth_) return;
        lastTenth_ = tenth;
        std::fprintf(stream_, "%s\n", Line(label_, percent, stage, left, false).c_str());
        std::fflush(stream_);
        return;
    }
    std::string line = Line(label_, percent, stage, left, true);
    if (line == last_) return;
    // Spaces clear what a longer earlier line left.
    const size_t width = std::max(line.size(), last_.size());
    std::string padded = line;
    padded.resize(width, ' ');
    std::fprintf(stream_, "\r%s", padded.c_str());
    std::fflush(stream_);
    // Kept without the padding: the spaces have already blanked the rest, so the next width needs
    // the visible text alone.
    last_ = std::move(line);
    drawn_ = true;
}

void ProgressBar::Complete()
{
    if (style_ != Style::kOff && !complete_) Show(100, "done", 1.0);
    complete_ = true;
    Finish();
}

void ProgressBar::Finish()
{
    // Clearing drawn_ makes a repeated call harmless: the destructor adds no second newline after
    // Complete().
    if (drawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
    drawn_ = false;
    last_.clear();
}

}  // namespace quellor::host
