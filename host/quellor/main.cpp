// quellor: drives the Quellor effect module from the command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "host/command/command_line.h"
#include "host/quellor/quellor_commands.h"

namespace {

const char kHelp[] =
    "Usage: quellor COMMAND [options]\n"
    "\n"
    "Drives the Quellor edge-preserving blur module as a compositing host\n"
    "would: loads the module, sets it up and sends it its commands.\n"
    "\n"
    "Commands:\n"
    "  about                 print the module's about text\n"
    "  params                list the parameters the module declares\n"
    "  describe [MODULE]     show the module's descriptive resources, read\n"
    "                        from the file without loading it\n"
    "  render INPUT OUTPUT   blur an image file into another (PNG, TIFF, JPEG,\n"
    "                        OpenEXR, PNM, PAM)\n"
    "  preview IMAGE         tune the effect on IMAGE in a web browser\n"
    "\n"
    "Options of every command:\n"
    "  --module PATH         the module file (default: the libquellor.so\n"
    "                        installed with this program)\n"
    "  -h, --help            explain the command\n"
    "\n"
    "Run \"quellor COMMAND --help\" for the options of one command;\n"
    "\"quellor --version\" prints the version.\n"
    "\n"
    "Exit codes: 0 success; 1 the module failed or the output could not be\n"
    "written; 2 bad usage, or a missing, unreadable or unsupported file;\n"
    "130 interrupted (Ctrl-C).\n";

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
            host::PrintVersion(cli::kProgram);
            return host::kExitOk;
        }
        // The subcommands see their own arguments from argv[1] on (their
        // name first), so that argv[0] of each is the subcommand.
        if (command == "about") return cli::RunAbout(argc - 1, argv + 1);
        if (command == "params") return cli::RunParams(argc - 1, argv + 1);
        if (command == "describe") return cli::RunDescribe(argc - 1, argv + 1);
        if (command == "render") return cli::RunRender(argc - 1, argv + 1);
        if (command == "preview") return cli::RunPreview(argc - 1, argv + 1);
        host::PrintError(cli::kProgram, "",
                         "unknown command \"" + command + "\" (see \"quellor --help\")");
        return host::kExitUsage;
    } catch (const std::exception& e) {
        host::PrintError(cli::kProgram, "", e.what());
        return host::kExitModuleError;
    }
}
