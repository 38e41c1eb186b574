// Reading a command's input image, the same way for every command.
#ifndef QUELLOR_HOST_COMMAND_COMMAND_INPUT_H
#define QUELLOR_HOST_COMMAND_COMMAND_INPUT_H

#include <memory>
#include <string>

#include "host/image/image_file.h"

namespace quellor::host {

// Reads `path` for the command `program`, printing any error itself in the
// commands' one-line form.  Returns the layer, or null with *exitCode set:
// kExitInterrupted when Ctrl-C came during the read (the caller must hold an
// InterruptGuard), kExitUsage for a missing, unreadable or unsupported file
// or one that is not a regular file (CheckInputFile), refused before it is
// opened.
std::unique_ptr<LayerImage> ReadCommandInput(const char* program, const std::string& path,
                                             const ReadOptions& options, ImageFileInfo* info,
                                             int* exitCode);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_COMMAND_INPUT_H
