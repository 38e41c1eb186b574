// deform: warps image files with the Deform library.
#include <cstdio>
#include <exception>
#include <string>

#include "host/deform/warp_command.h"
#include "host/command/command_line.h"

namespace {

const char kHelp[] =
    "Usage: deform COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  warp INPUT OUTPUT --shape flag|rise|arc --amount A [options]\n"
    "        warp an image file through a preset deformer\n"
    "\n"
    "Run \"deform warp --help\" for its options; \"deform --version\" prints\n"
    "the version.\n"
    "\n"
    "Exit codes: 0 success; 1 the warp or the output failed; 2 bad usage, or\n"
    "a missing, unreadable or unsupported file; 130 interrupted (Ctrl-C).\n";

}  // namespace

int main(int argc, char** argv)
{
    using namespace quellor;
    try {
        if (argc < 2) {
            std::fputs(kHelp, stderr);
            return host::kExitUsage;
        }
        const std::string command = argv[1];
        if (command == "-h" || command == "--help" || command == "help") {
            std::fputs(kHelp, stdout);
            return host::kExitOk;
        }
        if (command == "--version") {
            host::PrintVersion(cli::kDeformProgram);
            return host::kExitOk;
        }
        if (command == "warp") return cli::RunWarp(argc - 1, argv + 1);
        host::PrintError(cli::kDeformProgram, "",
                         "unknown command \"" + command + "\" (see \"deform --help\")");
        return host::kExitUsage;
    } catch (const std::exception& e) {
        host::PrintError(cli::kDeformProgram, "", e.what());
        return host::kExitModuleError;
    }
}
