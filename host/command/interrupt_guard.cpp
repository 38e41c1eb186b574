#include "host/command/interrupt_guard.h"

#include <atomic>
#include <csignal>

#include "host/image/atomic_output_file.h"

namespace quellor::host {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// Lock-free on every platform we build for, hence safe in a handler.  0
// until the first signal, then its number.
std::atomic<int> gSignal{0};
struct sigaction gPrevious[kStopSignalCount];
struct sigaction gPreviousFileSize;

extern "C" void OnStopSignal(int signal)
{
    int none = 0;
    if (gSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed)) return;
    // A second signal: the user insists.  Remove what would be left behind
    // and end the process as the signal's default action does (the signal
    // is blocked while its handler runs, so raise() takes effect when the
    // handler returns).
    AtomicOutputFile::RemovePendingFromSignal();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

}  // namespace

InterruptGuard::InterruptGuard()
{
    gSignal.store(0, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &action, &gPrevious[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &gPreviousFileSize);
}

InterruptGuard::~InterruptGuard()
{
    for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &gPrevious[i], nullptr);
    sigaction(SIGXFSZ, &gPreviousFileSize, nullptr);
}

bool InterruptGuard::Interrupted() { return gSignal.load(std::memory_order_relaxed) != 0; }

int InterruptGuard::ExitCode()
{
    const int signal = gSignal.load(std::memory_order_relaxed);
    return signal == 0 ? 0 : 128 + signal;
}

}  // namespace quellor::host
