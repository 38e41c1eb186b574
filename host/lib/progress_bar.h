// A one-line progress bar on a terminal.
#ifndef QUELLOR_HOST_LIB_PROGRESS_BAR_H
#define QUELLOR_HOST_LIB_PROGRESS_BAR_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace quellor::host {

// Draws "LABEL [#####.....]  count/total" on `stream`, redrawn in place
// only when the drawing changes.  Disabled (draws nothing) when `enabled`
// is false, e.g. for --quiet or a stream that is not a terminal.  Called
// from one thread at a time.
class ProgressBar {
public:
    ProgressBar(std::FILE* stream, std::string label, bool enabled);
    ~ProgressBar();  // ends the line if anything was drawn

    void Update(int32_t count, int32_t total);
    // Ends the line; later updates start a new one.
    void Finish();

    // Whether `stream` is a terminal.
    static bool IsTerminal(std::FILE* stream);

private:
    std::FILE* stream_;
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    std::string last_;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_LIB_PROGRESS_BAR_H
