/*
 * Counts SIGINTs in a handler placed in front of the one already installed. The first live watch
 * puts it in and the last one takes it out; between them gChained holds the handler to call on.
 * The watches share one rising counter, and each compares it with the value it saw when made.
 */
#include "python/src/interrupt_watch.h"

#include <atomic>
#include <csignal>

namespace quellor::python {

namespace {

std::atomic<uint64_t> gInterrupts{0};
// The handler we chain to, set before ours is installed.
struct sigaction gChained;
int gWatches = 0;  // guarded by the interpreter lock
bool gInstalled = false;

extern "C" void OnInterrupt(int signal, siginfo_t* info, void* context)
{
    gInterrupts.fetch_add(1, std::memory_order_relaxed);
    if ((gChained.sa_flags & SA_SIGINFO) != 0)
        gChained.sa_sigaction(signal, info, context);
    else if (gChained.sa_handler != SIG_DFL && gChained.sa_handler != SIG_IGN)
        gChained.sa_handler(signal);
}

bool IsOurs(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnInterrupt;
}

}  // namespace

InterruptWatch::InterruptWatch() : start_(gInterrupts.load(std::memory_order_relaxed))
{
    if (gWatches++ > 0) return;
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0 || IsOurs(current)) return;
    const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!handled) return;
    gChained = current;
    struct sigaction ours = current;
    // SA_RESETHAND would remove our handler after the first SIGINT, so it is cleared. SA_SIGINFO
    // is set because OnInterrupt takes three arguments, even where the chained handler takes one.
    ours.sa_flags = (current.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
    ours.sa_sigaction = OnInterrupt;
    gInstalled = sigaction(SIGINT, &ours, nullptr) == 0;
}

InterruptWatch::~InterruptWatch()
{
    if (--gWatches > 0 || !gInstalled) return;
    gInstalled = false;
    // Someone may have set another handler meanwhile; that one stays.
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) == 0 && IsOurs(current))
        sigaction(SIGINT, &gChained, nullptr);
}

bool InterruptWatch::Interrupted() const
{
    return gInterrupts.load(std::memory_order_relaxed) != start_;
}

}  // namespace quellor::python
