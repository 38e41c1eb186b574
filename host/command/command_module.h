// Finding, loading and setting up the effect module for a command.
#ifndef QUELLOR_HOST_COMMAND_COMMAND_MODULE_H
#define QUELLOR_HOST_COMMAND_COMMAND_MODULE_H

#include <memory>
#include <string>

#include "host/module/host_session.h"
#include "host/module/module_loader.h"

namespace quellor::host {

// A loaded module with a session that has been globally set up.
struct CommandModule {
    std::string path;
    std::unique_ptr<ModuleLoader> loader;
    std::unique_ptr<HostSession> session;
};

// Loads `path` for the command `program` and runs global set-up, and with
// `declareParams` parameter set-up too.  On failure prints the error and
// returns the exit code (2: no module path, or the module cannot be loaded;
// 1: a set-up failed, with the module's own message); 0 on success.
int OpenCommandModule(const char* program, const std::string& path, bool declareParams,
                      CommandModule* module);

// The whole start of a command that takes no argument but --module PATH
// (default: the module installed with the program): reads the arguments
// (-h/--help prints `help`) and opens the module as OpenCommandModule does.
// -1 to go on, else the exit code.
int StartModuleCommand(const char* program, const char* command, const char* help,
                       bool declareParams, int argc, char** argv, CommandModule* module);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_COMMAND_MODULE_H
