// Runs one of the project's programs and collects what it printed.
#ifndef QUELLOR_TESTS_HOST_COMMAND_RUNNER_H
#define QUELLOR_TESTS_HOST_COMMAND_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace quellor::testing {

struct CommandResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Where a command's standard streams go, and what it finds in its
// environment.
struct RunOptions {
    std::string stdinPath = "/dev/null";
    std::string stdoutPath;                // "": collected into CommandResult::out
    std::vector<std::string> environment;  // "NAME=value" set over ours
};

// Runs `program` with `args` (no shell), stdin from /dev/null, and waits.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = RunOptions{});

// Starts `program` with `args` (no shell), stdin, stdout and stderr on
// /dev/null and `extraEnv` ("NAME=value") added to the environment, without
// waiting; returns its process id, or -1.
pid_t StartCommand(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {});

// A fresh empty folder under the system's temporary folder, removed with
// everything in it by the destructor.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries of the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace quellor::testing

#endif  // QUELLOR_TESTS_HOST_COMMAND_RUNNER_H
