// A helper program (ffmpeg, ffprobe) run with an argument vector, never
// through a shell.
#ifndef QUELLOR_HOST_SEQUENCE_CHILD_PROCESS_H
#define QUELLOR_HOST_SEQUENCE_CHILD_PROCESS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace quellor::host {

// The path of the executable `name` found along PATH, or "".
std::string FindProgram(const std::string& name);

// A running child.  Its standard input and output are the descriptors
// given (or /dev/null for -1); its standard error goes to an anonymous
// memory file that ErrorText() reads, so that its messages can be shown
// only when it fails.  It runs in a process group of its own (Ctrl-C on
// the terminal reaches only us, and we decide) and is killed if we die.
class ChildProcess {
public:
    // Starts `program` (a path) with `args` (args[0] is its name).  The
    // descriptors are the child's only open files besides its standard
    // error.  Null with a message when it cannot be started.
    static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                               const std::vector<std::string>& args, int input,
                                               int output, std::string* error);
    ~ChildProcess();  // kills the child if it still runs, and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits for the end; true when it exited with 0.  *how says how it
    // ended otherwise ("exit code 1", "signal 9").
    bool Wait(std::string* how);
    // Ends the child at once (SIGKILL) and reaps it.
    void Kill();
    // What it wrote on its standard error, its last lines at most.
    std::string ErrorText() const;

private:
    ChildProcess() = default;

    pid_t pid_ = -1;
    int errorFile_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// A close-on-exec pipe for frames, enlarged (to 1 MiB where the system
// allows) so that a frame passes in few steps.  False when none can be made.
bool OpenFramePipe(int fds[2]);

// Reads exactly `size` bytes from `fd`, or fails at the end of the data, on
// an error, or once an InterruptGuard reports an interrupt.  *got (if
// given) is how many arrived.
bool ReadFully(int fd, void* data, size_t size, size_t* got = nullptr);
// Writes all of `data` to `fd`, or fails on an error or an interrupt.
bool WriteFully(int fd, const void* data, size_t size);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_CHILD_PROCESS_H
