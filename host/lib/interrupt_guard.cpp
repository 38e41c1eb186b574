#include "host/lib/interrupt_guard.h"

#include <atomic>
#include <csignal>

namespace quellor::host {

namespace {

// Lock-free on every platform we build for, hence safe in a handler.
std::atomic<bool> gInterrupted{false};
struct sigaction gPrevious;

extern "C" void OnInterrupt(int) { gInterrupted.store(true, std::memory_order_relaxed); }

}  // namespace

InterruptGuard::InterruptGuard()
{
    gInterrupted.store(false, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &gPrevious);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &gPrevious, nullptr); }

bool InterruptGuard::Interrupted() { return gInterrupted.load(std::memory_order_relaxed); }

}  // namespace quellor::host
