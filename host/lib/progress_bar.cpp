/*
 * Draws a labelled bar over itself on one terminal line, remembering the last text drawn to skip
 * equal redraws and whether a line still needs ending.
 */
#include "host/lib/progress_bar.h"

#include <unistd.h>

#include <utility>

namespace quellor::host {

namespace {
constexpr int kBarWidth = 30;
}

ProgressBar::ProgressBar(std::FILE* stream, std::string label, bool enabled)
    : stream_(stream), label_(std::move(label)), enabled_(enabled && stream != nullptr)
{
}

ProgressBar::~ProgressBar() { Finish(); }

bool ProgressBar::IsTerminal(std::FILE* stream)
{
    return stream != nullptr && isatty(fileno(stream)) == 1;
}

void ProgressBar::Update(int32_t count, int32_t total)
{
    if (!enabled_ || total <= 0) return;
    if (count < 0) count = 0;
    if (count > total) count = total;
    // Widened to 64 bits so a large count times 30 cannot overflow; 50 of 99 gives 1500 / 99 = 15
    // filled cells.
    const int filled = static_cast<int>(static_cast<int64_t>(count) * kBarWidth / total);
    std::string line = label_ + " [" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " +
                       std::to_string(count) + "/" + std::to_string(total);
    if (line == last_) return;
    std::fprintf(stream_, "\r%s", line.c_str());
    std::fflush(stream_);
    last_ = std::move(line);
    drawn_ = true;
}

void ProgressBar::Finish()
{
    // Clearing drawn_ below makes a second call, such as the destructor's after an explicit
    // Finish, print nothing.
    if (drawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
    drawn_ = false;
    last_.clear();
}

}  // namespace quellor::host
