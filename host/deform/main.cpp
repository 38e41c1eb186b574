// deform: warps image files with the Deform library.
#include "host/command/program_main.h"
#include "host/deform/warp_command.h"

namespace {

// Printed by RunProgram() as it stands, so a new entry in the table in main() needs its lines here
// too, and the exit codes must match those the commands return.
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
    "a missing, unreadable or unsupported file; 130, 143, 129 interrupted by\n"
    "SIGINT (Ctrl-C), SIGTERM, SIGHUP.\n";

}  // namespace

int main(int argc, char** argv)
{
    using namespace quellor;
    // RunWarp() receives "warp" as its argv[0]; its return value becomes the process's exit code.
    return host::RunProgram(cli::kDeformProgram, kHelp, {{"warp", cli::RunWarp}}, argc, argv);
}
