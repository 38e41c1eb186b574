/*
 * Starts the module through the shared start-up code, asks its session for the about text and
 * prints that text to standard output with its line-break marks expanded.
 */
#include <cstdio>

#include "host/command/command_line.h"
#include "host/command/command_module.h"
#include "host/module/text_formatter.h"
#include "host/quellor/quellor_commands.h"

namespace quellor::cli {

namespace {

const char kAboutHelp[] =
    "Usage: quellor about [--module PATH]\n"
    "\n"
    "Sets the module up and prints its about text, each line-break mark of\n"
    "the text shown as a line break.\n"
    "\n"
    "  --module PATH   the module file (default: the libquellor.so installed\n"
    "                  with this program)\n"
    "  -h, --help      show this text\n";

}  // namespace

int RunAbout(int argc, char** argv)
{
    host::CommandModule module;
    // Zero ends the command as well, so the test is >= 0 and not != 0; a negative code means the
    // session is there for the About call below.
    if (const int code =
            host::StartModuleCommand(kProgram, "about", kAboutHelp, false, argc, argv, &module);
        code >= 0)
        return code;
    std::string text;
    const host::Status status = module.session->About(&text);
    if (!status.ok()) {
        host::PrintError(kProgram, module.path, status.message);
        return host::kExitModuleError;
    }
    std::printf("%s\n", host::ExpandLineBreaks(text).c_str());
    return host::kExitOk;
}

}  // namespace quellor::cli
