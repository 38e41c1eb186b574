/*
 * Turns a command line into an exit code: help, the version and unknown names are answered here,
 * other first arguments are looked up in the caller's table and run. The whole choice sits in one
 * try block, so a std::exception thrown by a subcommand ends as a printed error.
 */
#include "host/command/program_main.h"

#include <cstdio>
#include <exception>
#include <string>

#include "host/command/command_line.h"

namespace quellor::host {

int RunProgram(const char* program, const char* help, const std::vector<Subcommand>& commands,
               int argc, char** argv)
{
    try {
        if (argc < 2) {
            std::fputs(help, stderr);
            return kExitUsage;
        }
        const std::string command = argv[1];
        if (command == "-h" || command == "--help" || command == "help") {
            std::fputs(help, stdout);
            return kExitOk;
        }
        if (command == "--version") {
            PrintVersion(program);
            return kExitOk;
        }
        // The built-in words were tested above, so a subcommand named "help" would not be reached.
        for (const Subcommand& sub : commands)
            if (command == sub.name) return sub.run(argc - 1, argv + 1);
        PrintError(program, "",
                   "unknown command \"" + command + "\" (see \"" + program + " --help\")");
        return kExitUsage;
    } catch (const std::exception& e) {
        PrintError(program, "", e.what());
        return kExitModuleError;
    }
}

}  // namespace quellor::host
