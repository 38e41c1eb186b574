#include "deform/shards/paint_team.h"

#include <system_error>

namespace Deform {

TPaintTeam::TPaintTeam(int32_t threads)
{
    const int32_t wanted = threads > 1 ? threads - 1 : 0;
    helpers.reserve(size_t(wanted));
    for (int32_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back([this] { HelperLoop(); });
        } catch (const std::system_error&) {
            break;  // no more threads: the team works with those it has
        } catch (...) {
            Stop();  // out of memory: no helper outlives the team
            throw;
        }
    }
}

TPaintTeam::~TPaintTeam() { Stop(); }

void TPaintTeam::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    start.notify_all();
    for (std::thread& t : helpers) t.join();
    helpers.clear();
}

int32_t TPaintTeam::UsableThreads(int32_t threads)
{
    const unsigned hardware = std::thread::hardware_concurrency();
    const int32_t machine = hardware > 0 ? int32_t(hardware > 1024 ? 1024 : hardware) : 1;
    if (threads <= 0 || threads > machine) return machine;
    return threads;
}

void TPaintTeam::ForEach(int32_t n, const std::function<void(int32_t)>& f)
{
    if (n <= 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        task = &f;
        count = n;
        next = 0;
        unfinished = n;
        failure = nullptr;
        ++batch;
    }
    start.notify_all();
    // The batch is over when its tasks are, whether or not every helper
    // got to it: a helper the system has not run yet finds nothing left.
    RunTasks();
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return unfinished == 0; });
    task = nullptr;
    count = 0;
    next = 0;
    if (failure) std::rethrow_exception(failure);
}

void TPaintTeam::RunTasks()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (next < count) {
        const int32_t i = next++;
        const std::function<void(int32_t)>* f = task;
        lock.unlock();
        try {
            (*f)(i);
        } catch (...) {
            lock.lock();
            if (!failure) failure = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        if (--unfinished == 0) done.notify_all();
    }
}

void TPaintTeam::HelperLoop()
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            start.wait(lock, [&] { return stopping || batch != seen; });
            if (stopping) return;
            seen = batch;
        }
        RunTasks();
    }
}

}  // namespace Deform
