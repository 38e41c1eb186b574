/*
 * Runs a helper program and moves frame data to and from it. A caller finds the program's path,
 * makes pipes, starts the child on their ends, transfers bytes with the full-length read and write
 * loops, then waits and, on failure, asks for the child's messages. The process id and the reaped
 * flag tie waiting, killing and destruction together: once the child is reaped, its id is not used
 * again.
 */
#include "host/sequence/child_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/command/interrupt_guard.h"

namespace quellor::host {

namespace {

// The most of a child's messages shown.
constexpr size_t kErrorTextLimit = 4000;

}  // namespace

// Tries the PATH entries in order and returns the first regular file we may execute. The
// regular-file test matters because directories can pass the X_OK check too.
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Uses <= so that an empty last entry is still visited: for "/a:" the second round starts at
    // 3, the length, and yields "", which means the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& args, int input,
                                                  int output, std::string* error)
{
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->errorFile_ = memfd_create("child-messages", MFD_CLOEXEC);
    if (child->errorFile_ < 0) {
        *error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return nullptr;
    }
    // execv wants writable char pointers, so they point into a copy that outlives the fork. The
    // vector is built before fork because allocating in the child could deadlock if another thread
    // held the heap lock.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return nullptr;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive execv. If
        // /dev/null failed to open and is needed, dup2 gets -1 and the child ends here.
        if (dup2(input >= 0 ? input : null, 0) < 0 || dup2(output >= 0 ? output : null, 1) < 0 ||
            dup2(child->errorFile_, 2) < 0)
            _exit(127);
        // Signals we ignore or catch must not reach the program so.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        // A blocked signal mask is inherited through execv, so it is emptied as well.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Everything else we hold is close-on-exec or closed here.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. Start has already succeeded in the parent by then, so the
        // failure shows up as "exit code 127" from Wait.
        _exit(127);
    }
    child->pid_ = pid;
    return child;
}

ChildProcess::~ChildProcess()
{
    if (!reaped_ && pid_ > 0) Kill();
    if (errorFile_ >= 0) close(errorFile_);
}

// The status is kept, so later calls return the same result without waiting again. An interrupted
// waitpid is retried; any other failure stores -1, which is neither an exit nor a signal and reads
// as "an unknown end".
bool ChildProcess::Wait(std::string* how)
{
    while (!reaped_) {
        if (waitpid(pid_, &status_, 0) == pid_) {
            reaped_ = true;
        } else if (errno != EINTR) {
            reaped_ = true;
            status_ = -1;
        }
    }
    if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return true;
    if (how != nullptr) {
        if (WIFEXITED(status_))
            *how = "exit code " + std::to_string(WEXITSTATUS(status_));
        else if (WIFSIGNALED(status_))
            *how = "signal " + std::to_string(WTERMSIG(status_));
        else
            *how = "an unknown end";
    }
    return false;
}

void ChildProcess::Kill()
{
    // After reaping, the system may give the id to another process, so no signal may be sent then.
    if (reaped_ || pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Wait(nullptr);
}

std::string ChildProcess::ErrorText() const
{
    if (errorFile_ < 0) return "";
    struct stat st {};
    if (fstat(errorFile_, &st) != 0 || st.st_size <= 0) return "";
    const off_t size = st.st_size;
    // Keeps the tail: of 10000 bytes, reading starts at 6000, possibly in mid-line.
    const off_t start =
        size > static_cast<off_t>(kErrorTextLimit) ? size - static_cast<off_t>(kErrorTextLimit) : 0;
    std::string text(static_cast<size_t>(size - start), '\0');
    // pread leaves the file offset alone; the child shares that offset, and moving it would
    // misplace its next message.
    const ssize_t n = pread(errorFile_, text.data(), text.size(), start);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool OpenFramePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Best effort: a smaller pipe only costs more wake-ups.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    return true;
}

// Loops because a pipe may deliver fewer bytes than asked. EINTR is retried unless an interrupt is
// flagged, in which case it ends the loop like an error. A *got of 0 means nothing arrived, a
// smaller count than size a frame cut short.
bool ReadFully(int fd, void* data, size_t size, size_t* got)
{
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR && !InterruptGuard::Interrupted()) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (got != nullptr) *got = done;
    return done == size;
}

// A reader that has gone away gives false only while SIGPIPE is ignored or handled; by default
// that signal ends the process. On failure, part of the data may already have been written.
bool WriteFully(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR && !InterruptGuard::Interrupted()) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace quellor::host
