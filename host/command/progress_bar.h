// The progress of a whole command: reading, the work, writing.
#ifndef QUELLOR_HOST_COMMAND_PROGRESS_BAR_H
#define QUELLOR_HOST_COMMAND_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quellor::host {

// One step of a command and what it costs relative to the others.
struct ProgressStage {
    std::string name;  // "reading", "rendering", "writing", ...
    double weight = 1;
};

// Shows how far a command is as a percentage of the whole command, with
// the time left once it can be estimated.  On a terminal one line is
// redrawn in place:
//     Rendering  37% [###########...................] writing, 0:12 left
// elsewhere (a log, a pipe) a plain line is printed each time another
// tenth of the command is done, and nothing at all when the style is kOff
// (--quiet).  100 % is shown only by Complete(), once the output is in
// place.  Called from one thread at a time.
//
// For tests: when the environment variable QUELLOR_TEST_STOP_AT names a
// stage, the process stops itself (SIGSTOP) at that stage's first report
// of work done, so that a test can act at a known moment and continue it.
class ProgressBar {
public:
    enum class Style { kOff, kTerminal, kLines };

    // kOff with `quiet`, kTerminal when `stream` is a terminal, else kLines.
    static Style StyleFor(std::FILE* stream, bool quiet);

    ProgressBar(std::FILE* stream, std::string label, Style style,
                std::vector<ProgressStage> stages);
    ~ProgressBar();  // ends the line if anything was drawn

    // Stage `stage` (an index into the stages) is `done` of `total` units
    // through; the stages before it count as done.
    void Update(int stage, int64_t done, int64_t total);
    // The command succeeded: 100 % and the line ends.
    void Complete();
    // Ends the line as it stands (failure or interrupt).
    void Finish();

    // The text of the display for `percent` in `stage`, with the time left
    // ("" when unknown); for the tests of its form.
    static std::string Line(const std::string& label, int percent, const std::string& stage,
                            const std::string& left, bool terminal);
    // "m:ss" or "h:mm:ss".
    static std::string Duration(double seconds);

private:
    void Show(int percent, const std::string& stage, double fraction);

    std::FILE* stream_;
    std::string label_;
    Style style_;
    std::vector<ProgressStage> stages_;
    double totalWeight_ = 0;
    std::string stopAt_;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
    bool complete_ = false;
    int lastPercent_ = -1;
    int lastTenth_ = 0;
    std::string last_;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_PROGRESS_BAR_H
