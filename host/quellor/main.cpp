// quellor: drives the Quellor effect module from the command line.
#include "host/command/program_main.h"
#include "host/quellor/quellor_commands.h"

namespace {

// The general help, listing the commands in the same order as the table in main; the two have to
// be kept in step by hand. The interrupt codes are 128 plus the signal number: 128 + 2 = 130 for
// SIGINT, 128 + 15 = 143 for SIGTERM and 128 + 1 = 129 for SIGHUP.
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
    "130, 143, 129 interrupted by SIGINT (Ctrl-C), SIGTERM, SIGHUP.\n";

}  // namespace

// Hands RunProgram the table that ties each command name to its function. For "quellor describe
// x.so", RunDescribe gets "describe" as argv[0] and "x.so" as argv[1]. A new command needs a row
// here, a line in kHelp and a declaration in quellor_commands.h.
int main(int argc, char** argv)
{
    using namespace quellor;
    // Each subcommand sees its own arguments from argv[1] on (its name
    // first), so that argv[0] of each is the subcommand.
    return host::RunProgram(cli::kProgram, kHelp,
                            {{"about", cli::RunAbout},
                             {"params", cli::RunParams},
                             {"describe", cli::RunDescribe},
                             {"render", cli::RunRender},
                             {"preview", cli::RunPreview}},
                            argc, argv);
}
