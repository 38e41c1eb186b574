#include <cstdio>

#include "host/command/command_line.h"
#include "host/module/module_folder.h"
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
    std::string modulePath = host::DefaultModulePath();
    for (int i = 1; i < argc; ++i) {
        int exitCode = -1;
        if (TakeCommonOption(argc, argv, &i, kAboutHelp, &modulePath, &exitCode)) {
            if (exitCode >= 0) return exitCode;
            continue;
        }
        return UnexpectedArgument("about", argv[i]);
    }
    OpenModule module;
    if (const int code = OpenAndSetUp(modulePath, &module); code != 0) return code;
    std::string text;
    const host::Status status = module.session->About(&text);
    if (!status.ok()) {
        host::PrintError(kProgram, modulePath, status.message);
        return host::kExitModuleError;
    }
    std::printf("%s\n", host::ExpandLineBreaks(text).c_str());
    return host::kExitOk;
}

}  // namespace quellor::cli
