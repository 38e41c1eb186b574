// The `main` of a program made of subcommands (`quellor about`, `deform
// warp`): the help, --version, the choice of the subcommand and the last
// word on an exception.
#ifndef QUELLOR_HOST_COMMAND_PROGRAM_MAIN_H
#define QUELLOR_HOST_COMMAND_PROGRAM_MAIN_H

#include <vector>

namespace quellor::host {

struct Subcommand {
    const char* name;
    // Takes the arguments from the subcommand's name on (argv[0] is the
    // name); returns the exit code.
    int (*run)(int argc, char** argv);
};

// Runs `program`'s subcommand named by argv[1]: no argument prints `help`
// on stderr (exit 2), -h, --help or help prints it on stdout, --version the
// version; an unknown name is a usage error, and an exception that reaches
// here is reported as a failure (exit 1).
int RunProgram(const char* program, const char* help, const std::vector<Subcommand>& commands,
               int argc, char** argv);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_PROGRAM_MAIN_H
