/*
 * Reads a module file's descriptive resources and prints them as a table, with no session and no
 * call into the module. RunDescribe settles the path from the arguments, checks the file, fills a
 * ModuleDescription and hands it to Print. Print shows one property list in full, then a line for
 * each language copy, then the version resource if there is one.
 */
#include <cstdio>

#include "effect/module_resources.h"
#include "host/command/command_arguments.h"
#include "host/command/command_line.h"
#include "host/image/image_format.h"
#include "host/module/module_description.h"
#include "host/module/module_folder.h"
#include "host/quellor/quellor_commands.h"

namespace quellor::cli {

namespace {

const char kDescribeHelp[] =
    "Usage: quellor describe [MODULE] [--module PATH]\n"
    "\n"
    "Reads the descriptive resources of a module file without loading it\n"
    "and prints its name, category, version, flags, the name and category\n"
    "of each language copy, and the texts of its version resource.  A file\n"
    "that is not an ELF module or lacks the resources is an error (exit 2).\n"
    "\n"
    "  MODULE, --module PATH   the module file (default: the libquellor.so\n"
    "                          installed with this program)\n"
    "  -h, --help              show this text\n";

// Expects at least one property list in d: without a US English list it falls back to the first,
// and front() on an empty vector is undefined.
void Print(const host::ModuleDescription& d)
{
    const host::PropertyList* main = d.ForLanguage(kLanguageEnglishUS);
    if (main == nullptr) main = &d.propertyLists.front();
    std::printf("Name:            %s\n", main->name.c_str());
    std::printf("Category:        %s\n", main->category.c_str());
    std::printf("Match name:      %s\n", main->matchName.c_str());
    std::printf("Kind:            %s\n", main->kind.c_str());
    std::printf("Entry point:     %s\n", main->entryPoint.c_str());
    std::printf("Version:         %s (0x%08X)\n",
                host::VersionWordText(main->effectVersion).c_str(), main->effectVersion);
    std::printf("Host interface:  %d.%d\n", main->hostVersionMajor, main->hostVersionMinor);
    std::printf("List version:    %d\n", main->listVersion);
    std::printf(
        "Global options:  0x%08X%s\n", main->globalOptions,
        (main->globalOptions & QUELLOR_GLOBAL_OPTIONS) != 0 ? " (renders 16-bit layers)" : "");
    // Going through uint16_t first keeps a negative value from being sign-extended to 32 bits: -1
    // prints as 0xFFFF, not 0xFFFFFFFF.
    std::printf("Info flags:      0x%04X\n",
                static_cast<unsigned>(static_cast<uint16_t>(main->infoFlags)));
    std::printf("Effect flags:    0x%08X\n", static_cast<unsigned>(main->effectFlags));
    std::printf("Languages (%zu):\n", d.propertyLists.size());
    // Goes over all the lists, so the one shown in full above appears here again.
    for (const host::PropertyList& list : d.propertyLists)
        std::printf("  %d %-13s %s / %s\n", list.language,
                    host::LanguageName(list.language).c_str(), list.name.c_str(),
                    list.category.c_str());
    if (!d.hasVersion) {
        std::printf("Version resource: none\n");
        return;
    }
    const host::VersionResource& v = d.version;
    std::printf("Version resource:\n");
    std::printf("  %-18s %u.%u.%u.%u\n", "File version:", v.fileVersion[0], v.fileVersion[1],
                v.fileVersion[2], v.fileVersion[3]);
    std::printf("  %-18s %u, code page %u\n", "Language:", v.language, v.codePage);
    for (const std::string& text : v.texts) {
        // Splits at the first equals sign, so a value may hold more of them: "A=B=C" prints as
        // "A:" and "B=C". A text without one is printed whole.
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            std::printf("  %s\n", text.c_str());
        else
            std::printf("  %-18s %s\n", (text.substr(0, equals) + ":").c_str(),
                        text.substr(equals + 1).c_str());
    }
}

}  // namespace

int RunDescribe(int argc, char** argv)
{
    std::string modulePath = host::DefaultModulePath();
    // Set once a bare MODULE argument has been taken, so that a second one is refused. It does not
    // count --module, which writes to the same path.
    bool positional = false;
    host::CommandArguments args(kProgram, "describe", kDescribeHelp, argc, argv);
    while (args.Next()) {
        if (host::TakeModuleOption(args, &modulePath)) continue;
        if (!args.IsPositional() || positional) {
            args.Unexpected();
        } else {
            modulePath = args.Arg();
            positional = true;
        }
    }
    // Checked after the loop and before the file is touched, so a bad argument ends the command
    // without reading anything.
    if (args.ExitCode() >= 0) return args.ExitCode();
    host::ModuleDescription description;
    std::string error;
    // A device or a FIFO is refused before it is opened: its read may never end.
    if (!host::CheckInputFile(modulePath, &error) ||
        !host::ReadModuleDescription(modulePath, &description, &error)) {
        host::PrintError(kProgram, modulePath, error);
        return host::kExitUsage;
    }
    Print(description);
    return host::kExitOk;
}

}  // namespace quellor::cli
