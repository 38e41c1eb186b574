/*
 * Walks argv for one command and turns usage errors into its exit code. Next loads an argument,
 * the caller tests it with IsPositional or Option, and Option may move the shared index past a
 * separate value. Errors end in Refuse, which sets the exit code that makes the following Next
 * return false. The Take functions build on Option and report bad values themselves.
 */
#include "host/command/command_arguments.h"

#include <cstdio>
#include <utility>

#include "host/command/command_line.h"

namespace quellor::host {

CommandArguments::CommandArguments(const char* program, const char* command, std::string help,
                                   int argc, char** argv)
    : program_(program), command_(command), help_(std::move(help)), argc_(argc), argv_(argv)
{
}

bool CommandArguments::Next()
{
    // The index starts at 0 and is raised before use, so argv[0], the command's name, is skipped.
    while (exitCode_ < 0 && ++i_ < argc_) {
        arg_ = argv_[i_];
        if (optionsEnded_) return true;
        if (arg_ == "--") {
            optionsEnded_ = true;
            continue;
        }
        if (arg_ == "-h" || arg_ == "--help") {
            std::fputs(help_.c_str(), stdout);
            exitCode_ = kExitOk;
            return false;
        }
        return true;
    }
    return false;
}

bool CommandArguments::IsPositional() const
{
    // "" and "-" are too short to be options and count as positional; "-5" does so only after
    // "--".
    return optionsEnded_ || arg_.size() < 2 || arg_[0] != '-';
}

bool CommandArguments::Option(const char* name)
{
    if (optionsEnded_) return false;
    return TakeOption(argc_, argv_, &i_, name, &value_, &missing_);
}

int CommandArguments::Usage(const std::string& reason)
{
    return Refuse(reason + " (see \"" + program_ + " " + command_ + " --help\")");
}

int CommandArguments::Bad(const char* name, const std::string& what)
{
    // Tested first because a missing value leaves value_ as it was, perhaps with an earlier
    // option's text.
    if (missing_) return Usage(std::string(name) + " needs a value");
    return Usage(std::string(name) + " " + value_ + ": " + what);
}

int CommandArguments::Unexpected()
{
    if (arg_.size() > 1 && arg_[0] == '-') return Usage("unknown option \"" + arg_ + "\"");
    return Usage("unexpected argument \"" + arg_ + "\"");
}

int CommandArguments::Refuse(const std::string& reason)
{
    PrintError(program_, "", reason);
    exitCode_ = kExitUsage;
    return exitCode_;
}

bool TakeThreadsOption(CommandArguments& args, int32_t* threads)
{
    if (!args.Option("--threads")) return false;
    if (args.Missing() || !ParseInt32(args.Value(), threads) || *threads < 1 || *threads > 64)
        args.Bad("--threads", "not a whole number from 1 to 64");
    // True even for a refused value, so that the caller does not go on to Unexpected and print a
    // second error.
    return true;
}

bool TakeMaxPixelsOption(CommandArguments& args, uint64_t* maxPixels)
{
    if (!args.Option("--max-pixels")) return false;
    double v = 0;
    // The range test must precede the cast, which is undefined for a double that uint64_t cannot
    // hold. The comparison then refuses fractions: 1e6 passes, 2.5 does not.
    if (args.Missing() || !ParseDouble(args.Value(), &v) || v < 1 || v > 1e15 ||
        v != static_cast<double>(static_cast<uint64_t>(v)))
        args.Bad("--max-pixels", "not a whole number of pixels");
    else
        *maxPixels = static_cast<uint64_t>(v);
    return true;
}

bool TakeModuleOption(CommandArguments& args, std::string* modulePath)
{
    if (!args.Option("--module")) return false;
    if (args.Missing() || args.Value().empty())
        args.Refuse("--module needs a file name");
    else
        *modulePath = args.Value();
    return true;
}

}  // namespace quellor::host
