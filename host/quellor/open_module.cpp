/*
 * Opens and sets up a module, and handles the options and usage errors that commands share. The
 * helpers print their own messages, so a caller has just the returned code to pass on.
 */
#include <cstdio>
#include <cstring>

#include "host/command/command_line.h"
#include "host/quellor/quellor_commands.h"

namespace quellor::cli {

int OpenAndSetUp(const std::string& path, OpenModule* module)
{
    if (path.empty()) {
        host::PrintError(kProgram, "",
                         "cannot find the folder of this program; name the module with --module");
        return host::kExitUsage;
    }
    std::string error;
    module->loader = host::ModuleLoader::Open(path, &error);
    if (!module->loader) {
        host::PrintError(kProgram, path, error);
        return host::kExitUsage;
    }
    // The session is built on the loader's entry point, so the loader is kept in module beside it
    // and has to stay open while the session is in use.
    module->session = std::make_unique<host::HostSession>(module->loader->Entry());
    const host::Status status = module->session->GlobalSetup();
    if (!status.ok()) {
        host::PrintError(kProgram, path, status.message);
        return host::kExitModuleError;
    }
    return host::kExitOk;
}

bool TakeCommonOption(int argc, char** argv, int* i, const char* help, std::string* modulePath,
                      int* exitCode)
{
    *exitCode = -1;
    // Help counts as a taken argument with exit code 0, so callers have to test for >= 0 to stop;
    // -1 means go on.
    if (std::strcmp(argv[*i], "-h") == 0 || std::strcmp(argv[*i], "--help") == 0) {
        std::fputs(help, stdout);
        *exitCode = host::kExitOk;
        return true;
    }
    bool missing = false;
    if (host::TakeOption(argc, argv, i, "--module", modulePath, &missing)) {
        if (missing || modulePath->empty()) {
            host::PrintError(kProgram, "", "--module needs a file name");
            *exitCode = host::kExitUsage;
        }
        return true;
    }
    return false;
}

int UsageError(const char* command, const std::string& reason)
{
    host::PrintError(kProgram, "", reason + " (see \"quellor " + command + " --help\")");
    return host::kExitUsage;
}

int UnexpectedArgument(const char* command, const std::string& arg)
{
    // The size test makes a lone "-" an unexpected argument, while "-x" is an unknown option.
    if (arg.size() > 1 && arg[0] == '-')
        return UsageError(command, "unknown option \"" + arg + "\"");
    return UsageError(command, "unexpected argument \"" + arg + "\"");
}

}  // namespace quellor::cli
