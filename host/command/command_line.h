// Small pieces shared by the commands: error lines, strict number parsing
// and options.
#ifndef QUELLOR_HOST_COMMAND_COMMAND_LINE_H
#define QUELLOR_HOST_COMMAND_COMMAND_LINE_H

#include <cstdint>
#include <string>

#include "host/image/output_compression.h"

namespace quellor::host {

// Exit codes of the commands.
constexpr int kExitOk = 0;
constexpr int kExitModuleError = 1;  // the module (or the work) failed
constexpr int kExitUsage = 2;        // bad usage, unreadable or unsupported input
constexpr int kExitInterrupted = 130;

// Prints `PROGRAM ERROR: "file" : reason` (or `PROGRAM ERROR: reason` when
// file is empty) as one line on stderr.
void PrintError(const char* program, const std::string& file, const std::string& reason);

// Whole-text number parsing: no sign for unsigned, no trailing characters,
// no overflow; a double must be finite.
bool ParseInt32(const std::string& text, int32_t* value);
bool ParseUInt32(const std::string& text, uint32_t* value);
bool ParseDouble(const std::string& text, double* value);

// The shortest plain decimal text that reads back as `value` (as a float
// when `single`): 0.1, 100, 100.00001; exponent form only beyond 1e15.
std::string ShortestNumberText(double value, bool single = false);

// "--name=value" or "--name value": when argv[*i] is the option `name`,
// stores its value (advancing *i past a separate value) and returns true.
// Sets *missing when the value is absent.
bool TakeOption(int argc, char** argv, int* i, const char* name, std::string* value, bool* missing);

// Whether `compression` (--compression) suits OUTPUT `output`: its format's
// methods (CompressionFits), those of `pipeFormat` (--format, "" for PAM)
// when OUTPUT is "-"; a `video` OUTPUT takes none (its codec decides).
// False with a message for the command's usage error.
bool CheckOutputCompression(const OutputCompression& compression, const std::string& output,
                            const std::string& pipeFormat, bool video, std::string* error);

// Whether the folder that would receive the file `path` lets us create
// files; stores the folder's name in *folder.
bool OutputFolderWritable(const std::string& path, std::string* folder);

// Prints "PROGRAM VERSION" on stdout for --version: the file version of
// the module's version resource (1.0.96 for 1.0.96.0), which every program
// of the project shares.
void PrintVersion(const char* program);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_COMMAND_LINE_H
