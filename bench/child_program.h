// Runs another program for a benchmark: its wall and CPU time, and how
// much of the machine it left idle.
#ifndef QUELLOR_BENCH_CHILD_PROGRAM_H
#define QUELLOR_BENCH_CHILD_PROGRAM_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace quellor_bench {

struct ChildRun {
    bool ok = false;  // started and exited with 0
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system of the child and everything it waited for
    double idleCores = 0;   // the machine's processors left idle, on average over the run
};

// The machine's idle time so far (idle + iowait over all processors), in
// seconds, from /proc/stat.
inline double MachineIdleSeconds()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait;
    const long hz = sysconf(_SC_CLK_TCK);
    return static_cast<double>(idle + iowait) / static_cast<double>(hz > 0 ? hz : 100);
}

// Runs `args` (args[0] a path, or a name found along PATH) with its
// standard streams on /dev/null, and waits for it.
inline ChildRun RunChild(const std::vector<std::string>& args)
{
    ChildRun run;
    if (args.empty()) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const double idleBefore = MachineIdleSeconds();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    run.idleCores = run.wallSeconds > 0 ? (MachineIdleSeconds() - idleBefore) / run.wallSeconds : 0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace quellor_bench

#endif  // QUELLOR_BENCH_CHILD_PROGRAM_H
