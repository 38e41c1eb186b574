#include "host/command/command_input.h"

#include "host/command/command_line.h"
#include "host/command/interrupt_guard.h"
#include "host/image/image_format.h"

namespace quellor::host {

std::unique_ptr<LayerImage> ReadCommandInput(const char* program, const std::string& path,
                                             const ReadOptions& options, ImageFileInfo* info,
                                             int* exitCode)
{
    std::string error;
    // Only regular files are read: a device or a FIFO could hold the read
    // for ever.  (This is the one place to admit another kind of input,
    // such as standard input, with a bounded read of its own.)
    if (!CheckInputFile(path, &error)) {
        PrintError(program, path, error);
        *exitCode = kExitUsage;
        return nullptr;
    }
    std::unique_ptr<LayerImage> input = ReadImageFile(path, options, info, &error);
    // A read that ended after Ctrl-C counts as interrupted even when it
    // succeeded: the user asked to stop.
    if (InterruptGuard::Interrupted()) {
        PrintError(program, path, "interrupted; nothing written");
        *exitCode = kExitInterrupted;
        return nullptr;
    }
    if (!input) {
        PrintError(program, path, error);
        *exitCode = kExitUsage;
    }
    return input;
}

}  // namespace quellor::host
