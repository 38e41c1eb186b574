// The subcommands of the `quellor` command.  Each takes the arguments after
// its own name and returns the process exit code (command_line.h).
#ifndef QUELLOR_HOST_QUELLOR_QUELLOR_COMMANDS_H
#define QUELLOR_HOST_QUELLOR_QUELLOR_COMMANDS_H

namespace quellor::cli {

constexpr const char* kProgram = "quellor";

int RunAbout(int argc, char** argv);
int RunParams(int argc, char** argv);
int RunDescribe(int argc, char** argv);
int RunRender(int argc, char** argv);
int RunPreview(int argc, char** argv);

}  // namespace quellor::cli

#endif  // QUELLOR_HOST_QUELLOR_QUELLOR_COMMANDS_H
