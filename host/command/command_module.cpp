/*
 * Takes a command from its arguments to a module that is loaded and set up. StartModuleCommand
 * reads all arguments before it opens anything, so help or a usage error loads no module.
 * OpenCommandModule then fills the caller's CommandModule step by step, and each step needs the
 * one before.
 */
#include "host/command/command_module.h"

#include "host/command/command_arguments.h"
#include "host/command/command_line.h"
#include "host/module/module_folder.h"

namespace quellor::host {

int OpenCommandModule(const char* program, const std::string& path, bool declareParams,
                      CommandModule* module)
{
    if (path.empty()) {
        PrintError(program, "",
                   "cannot find the folder of this program; name the module with --module");
        return kExitUsage;
    }
    module->path = path;
    std::string error;
    module->loader = ModuleLoader::Open(path, &error);
    if (!module->loader) {
        PrintError(program, path, error);
        return kExitUsage;
    }
    // The session is built on the loader's entry, so the loader has to stay in the struct as long
    // as the session is used.
    module->session = std::make_unique<HostSession>(module->loader->Entry());
    Status status = module->session->GlobalSetup();
    if (status.ok() && declareParams) status = module->session->ParamsSetup();
    if (!status.ok()) {
        PrintError(program, path, status.message);
        return kExitModuleError;
    }
    return kExitOk;
}

int StartModuleCommand(const char* program, const char* command, const char* help,
                       bool declareParams, int argc, char** argv, CommandModule* module)
{
    std::string modulePath = DefaultModulePath();
    CommandArguments args(program, command, help, argc, argv);
    while (args.Next())
        if (!TakeModuleOption(args, &modulePath)) args.Unexpected();
    if (args.ExitCode() >= 0) return args.ExitCode();
    // Success is 0 here but becomes -1 for the caller, to whom 0 means that the help was printed
    // and the command is over.
    if (const int code = OpenCommandModule(program, modulePath, declareParams, module); code != 0)
        return code;
    return -1;
}

}  // namespace quellor::host
