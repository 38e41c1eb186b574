// Ctrl-C, SIGTERM and SIGHUP for the commands: the first such signal asks
// the running work to stop, a second one ends the process at once.
#ifndef QUELLOR_HOST_COMMAND_INTERRUPT_GUARD_H
#define QUELLOR_HOST_COMMAND_INTERRUPT_GUARD_H

namespace quellor::host {

// While an object lives, SIGINT, SIGTERM and SIGHUP set a flag instead of
// ending the process, once: the next of any of them removes the output's
// unfinished temporary file (AtomicOutputFile) and then ends the process
// with that signal's default action.  SIGXFSZ is ignored, so that a write
// past the file size limit (ulimit -f) fails with "File too large" and is
// cleaned up like any other failed write instead of killing the process.
// The destructor puts the previous actions back.  One object at a time.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once one of the signals has arrived; safe from any thread.
    static bool Interrupted();
    // The exit code for the first signal, as shells report a process ended
    // by it: 128 + the signal's number (130 SIGINT, 143 SIGTERM, 129
    // SIGHUP); 0 while none arrived.
    static int ExitCode();
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_INTERRUPT_GUARD_H
