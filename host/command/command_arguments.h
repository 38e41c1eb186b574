// Walking a command's arguments the same way for every command: "--" ends
// the options, -h/--help prints the help, and a bad option is reported in
// one form with a pointer to the help.
#ifndef QUELLOR_HOST_COMMAND_COMMAND_ARGUMENTS_H
#define QUELLOR_HOST_COMMAND_COMMAND_ARGUMENTS_H

#include <cstdint>
#include <string>

namespace quellor::host {

// The arguments of `program command` (argv[0] is the command's name).  A
// loop reads them one at a time:
//
//     CommandArguments args("quellor", "render", help, argc, argv);
//     while (args.Next()) {
//         if (args.IsPositional()) ...
//         else if (args.Option("--radius")) ...
//         else args.Unexpected();
//     }
//     if (args.ExitCode() >= 0) return args.ExitCode();
//
// The first usage error (or the help) ends the loop: Next returns false
// and ExitCode says how the command ends.
class CommandArguments {
public:
    CommandArguments(const char* program, const char* command, std::string help, int argc,
                     char** argv);

    // Moves to the next argument; false after the last one, after the help
    // was printed or once a usage error was reported.  "--" itself is
    // passed over: every argument after it is positional.
    bool Next();
    // -1 while the command should go on; 0 after the help; 2 after a usage
    // error.
    int ExitCode() const { return exitCode_; }

    const std::string& Arg() const { return arg_; }
    // An argument that is no option: after "--", "-" alone or not starting
    // with '-'.
    bool IsPositional() const;
    // Whether the argument is the option `name` with a value ("--name V"
    // or "--name=V", never after "--"); the value is then in Value(), or
    // Missing() is true.
    bool Option(const char* name);
    const std::string& Value() const { return value_; }
    bool Missing() const { return missing_; }

    // Usage errors: each prints one line, ends the loop and returns 2.
    // "REASON (see "PROGRAM COMMAND --help")".
    int Usage(const std::string& reason);
    // For the option `name` just read: "NAME needs a value" when the value
    // is missing, else "NAME VALUE: WHAT".
    int Bad(const char* name, const std::string& what);
    // An unknown option when the argument starts with '-', else a surplus
    // argument.
    int Unexpected();
    // A usage error printed as `reason` alone.
    int Refuse(const std::string& reason);

    // For parsers that walk argv themselves.
    int Argc() const { return argc_; }
    char** Argv() const { return argv_; }
    int* Index() { return &i_; }

    const char* Program() const { return program_; }
    const char* Command() const { return command_; }

private:
    const char* program_;
    const char* command_;
    std::string help_;
    int argc_;
    char** argv_;
    int i_ = 0;
    bool optionsEnded_ = false;
    int exitCode_ = -1;
    std::string arg_;
    std::string value_;
    bool missing_ = false;
};

// The options that several commands share, each read the same way.  Each
// returns true when the argument was the option (a bad value reported).
// --threads N: workers run at once, 1 to 64.
bool TakeThreadsOption(CommandArguments& args, int32_t* threads);
// --max-pixels N: a whole number of pixels, 1 to 1e15.
bool TakeMaxPixelsOption(CommandArguments& args, uint64_t* maxPixels);
// --module PATH: the module file.
bool TakeModuleOption(CommandArguments& args, std::string* modulePath);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_COMMAND_ARGUMENTS_H
