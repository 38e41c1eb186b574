// The subcommands of the `quellor` command.  Each takes the arguments after
// its own name and returns the process exit code (command_line.h).
#ifndef QUELLOR_HOST_QUELLOR_QUELLOR_COMMANDS_H
#define QUELLOR_HOST_QUELLOR_QUELLOR_COMMANDS_H

#include <memory>
#include <string>

#include "host/module/host_session.h"
#include "host/module/module_loader.h"

namespace quellor::cli {

constexpr const char* kProgram = "quellor";

int RunAbout(int argc, char** argv);
int RunParams(int argc, char** argv);
int RunDescribe(int argc, char** argv);
int RunRender(int argc, char** argv);
int RunPreview(int argc, char** argv);

// A loaded module with a session that has been globally set up.
struct OpenModule {
    std::unique_ptr<host::ModuleLoader> loader;
    std::unique_ptr<host::HostSession> session;
};

// Loads `path` and runs global set-up.  On failure prints the error and
// returns the exit code (2: the module cannot be loaded; 1: its set-up
// failed, with the module's own message); returns 0 on success.
int OpenAndSetUp(const std::string& path, OpenModule* module);

// Parses the options every subcommand has.  Returns true when argv[*i] was
// one of them (--module PATH, -h/--help); sets *exitCode to a value >= 0
// when the command should end now (help printed, or a usage error).
bool TakeCommonOption(int argc, char** argv, int* i, const char* help, std::string* modulePath,
                      int* exitCode);

// Reports an unknown option or a surplus argument of `command`: exit 2.
int UsageError(const char* command, const std::string& reason);

// UsageError for an argument the command does not take: an unknown option
// when it starts with '-', else a surplus argument.
int UnexpectedArgument(const char* command, const std::string& arg);

}  // namespace quellor::cli

#endif  // QUELLOR_HOST_QUELLOR_QUELLOR_COMMANDS_H
