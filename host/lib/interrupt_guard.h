// Ctrl-C for the commands: the first SIGINT asks the running work to stop,
// the second ends the process as SIGINT normally does.
#ifndef QUELLOR_HOST_LIB_INTERRUPT_GUARD_H
#define QUELLOR_HOST_LIB_INTERRUPT_GUARD_H

namespace quellor::host {

// While an object lives, SIGINT sets a flag instead of ending the process,
// once: the handler is installed with SA_RESETHAND, so a second SIGINT gets
// the default action.  The destructor puts the previous action back.  One
// object at a time.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once SIGINT has arrived; safe from any thread.
    static bool Interrupted();
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_LIB_INTERRUPT_GUARD_H
