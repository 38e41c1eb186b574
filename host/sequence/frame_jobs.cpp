#include "host/sequence/frame_jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "host/command/command_line.h"
#include "host/command/interrupt_guard.h"

namespace quellor::host {

namespace {

// How often the waiting parent looks at the interrupt flag when nothing
// else wakes it (a signal usually does, by ending poll early).
constexpr int kPollMilliseconds = 100;

// Descriptors below this are closed in a new worker.
constexpr int kMaxDescriptors = 4096;

struct Answer {
    uint64_t index;
    int32_t exitCode;
};

struct Worker {
    pid_t pid = -1;
    int toWorker = -1;    // the parent writes frame indices here
    int fromWorker = -1;  // and reads answers here
    bool busy = false;
    size_t index = 0;
};

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; false at end of file or on an error.
bool ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void WorkerLoop(int in, int out, const std::function<int(size_t)>& work)
{
    uint64_t index = 0;
    while (ReadAll(in, &index, sizeof index)) {
        int code = kExitModuleError;
        try {
            code = work(static_cast<size_t>(index));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "frame worker: %s\n", e.what());
        } catch (...) {
        }
        const Answer answer{index, code};
        if (!WriteAll(out, &answer, sizeof answer)) break;
    }
    // Nothing of the parent's state is ours to tear down.
    std::fflush(nullptr);
    _exit(0);
}

void CloseWorker(Worker* w)
{
    if (w->toWorker >= 0) close(w->toWorker);
    if (w->fromWorker >= 0) close(w->fromWorker);
    w->toWorker = w->fromWorker = -1;
    if (w->pid > 0) {
        while (waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    w->pid = -1;
    w->busy = false;
}

bool StartWorker(Worker* w, const std::function<int(size_t)>& work)
{
    int down[2];
    int up[2];
    if (pipe2(down, O_CLOEXEC) != 0) return false;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        return false;
    }
    const pid_t parent = getpid();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        // Only the parent hears Ctrl-C from the terminal and passes it on
        // once; a worker left alone by its parent stops.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(kExitInterrupted);
        // The worker keeps its standard error and its two pipes, nothing
        // else: no other worker's pipes, no pipe to a helper program (whose
        // end of file would then never come), no standard input or output.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        for (int fd = 3; fd < kMaxDescriptors; ++fd)
            if (fd != down[0] && fd != up[1]) close(fd);
        WorkerLoop(down[0], up[1], work);
    }
    close(down[0]);
    close(up[1]);
    w->pid = pid;
    w->toWorker = down[1];
    w->fromWorker = up[0];
    w->busy = false;
    return true;
}

// Restores SIGPIPE's action on the way out: a worker that died must give
// a failed write, not end the parent.
class IgnoreBrokenPipes {
public:
    IgnoreBrokenPipes()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~IgnoreBrokenPipes() { sigaction(SIGPIPE, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

}  // namespace

int UsableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

bool RunFrameJobs(size_t count, int jobs, const std::function<int(size_t)>& work,
                  const std::function<void(size_t, int)>& done)
{
    FrameJobHooks hooks;
    hooks.work = work;
    hooks.done = [&done](size_t i, int code) {
        done(i, code);
        return true;
    };
    return RunFrameJobs(count, jobs, hooks);
}

bool RunFrameJobs(size_t count, int jobs, const FrameJobHooks& hooks)
{
    const auto prepare = [&hooks](size_t i) { return !hooks.prepare || hooks.prepare(i); };
    // Here alone: waits until the outlet has taken everything (or fails).
    const auto drain = [&hooks] {
        while (hooks.outlet && !InterruptGuard::Interrupted()) {
            const int outlet = hooks.outlet();
            if (outlet < 0) return true;
            pollfd room{outlet, POLLOUT, 0};
            if (poll(&room, 1, kPollMilliseconds) > 0 && !hooks.pass()) return false;
        }
        return true;
    };
    if (jobs <= 1) {
        for (size_t i = 0; i < count; ++i) {
            if (InterruptGuard::Interrupted() || !prepare(i)) break;
            const int code = hooks.work(i);
            if (InterruptGuard::Interrupted()) break;
            if (!hooks.done(i, code) || !drain()) break;
        }
        return !InterruptGuard::Interrupted();
    }

    IgnoreBrokenPipes ignorePipes;
    std::vector<Worker> workers(std::min(count, static_cast<size_t>(jobs)));
    size_t next = 0;
    bool interrupted = false;
    bool stopSent = false;
    bool stopping = false;  // no further items: the end, or done said so
    // The lowest item not yet done, and which items past it are.
    size_t lowest = 0;
    std::vector<bool> finished;
    auto finish = [&](size_t index, int code) {
        if (index >= lowest) {
            if (finished.size() <= index - lowest) finished.resize(index - lowest + 1, false);
            finished[index - lowest] = true;
            size_t k = 0;
            while (k < finished.size() && finished[k]) ++k;
            finished.erase(finished.begin(), finished.begin() + static_cast<std::ptrdiff_t>(k));
            lowest += k;
        }
        if (!interrupted && !hooks.done(index, code)) stopping = true;
    };
    // A frame whose worker died: it fails here.
    auto lost = [&](Worker* w) {
        const size_t index = w->index;
        const bool wasBusy = w->busy;
        CloseWorker(w);
        if (wasBusy) {
            if (!interrupted)
                PrintError("frame worker", "",
                           "a worker process ended without finishing its frame");
            finish(index, kExitModuleError);
        }
    };
    for (Worker& w : workers) {
        if (!StartWorker(&w, hooks.work)) break;
    }

    while (true) {
        if (!interrupted && InterruptGuard::Interrupted()) interrupted = true;
        if (interrupted && !stopSent) {
            for (Worker& w : workers)
                if (w.pid > 0) kill(w.pid, SIGINT);
            stopSent = true;
        }
        // Hand out items to idle workers, starting any that are missing.
        for (Worker& w : workers) {
            if (interrupted || stopping || next >= count) break;
            if (next - lowest >= hooks.window) break;
            if (w.pid < 0 && !StartWorker(&w, hooks.work)) continue;
            if (w.busy) continue;
            if (!prepare(next)) {
                stopping = true;
                break;
            }
            w.index = next;
            w.busy = true;
            const uint64_t index = next;
            ++next;
            if (!WriteAll(w.toWorker, &index, sizeof index)) lost(&w);
        }
        std::vector<pollfd> fds;
        std::vector<Worker*> owners;
        for (Worker& w : workers)
            if (w.busy) {
                fds.push_back(pollfd{w.fromWorker, POLLIN, 0});
                owners.push_back(&w);
            }
        const int outlet = hooks.outlet && !interrupted && !stopping ? hooks.outlet() : -1;
        if (fds.empty() && outlet < 0) {
            if (interrupted || stopping || next >= count) break;
            bool any = false;
            for (Worker& w : workers) any = any || w.pid > 0;
            if (!any) {
                // No worker can be started: the rest of the items fail.
                PrintError("frame worker", "", "cannot start worker processes");
                while (next < count && !stopping && prepare(next)) finish(next++, kExitModuleError);
                break;
            }
            continue;
        }
        if (outlet >= 0) fds.push_back(pollfd{outlet, POLLOUT, 0});
        const int ready = poll(fds.data(), fds.size(), kPollMilliseconds);
        if (ready <= 0) continue;
        if (outlet >= 0 && fds.back().revents != 0 && !hooks.pass()) stopping = true;
        for (size_t k = 0; k < owners.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Worker* w = owners[k];
            Answer answer{};
            if (!ReadAll(w->fromWorker, &answer, sizeof answer) || answer.index != w->index) {
                lost(w);
                continue;
            }
            w->busy = false;
            finish(w->index, answer.exitCode);
        }
    }
    for (Worker& w : workers) CloseWorker(&w);
    return !interrupted && !InterruptGuard::Interrupted();
}

}  // namespace quellor::host
