#include "host/image/atomic_output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <vector>

namespace quellor::host {

namespace {

// The permissions a newly created file gets: 0666 less the umask, which can
// be read only by setting it, so it is set back at once.
mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

constexpr char kMarker[] = ".partial-";
constexpr size_t kRandomLength = 6;
// Links followed before a target counts as a loop, as the kernel does.
constexpr int kMostLinks = 40;
// An extension longer than this names no format; it is not kept.
constexpr size_t kLongestExtension = 32;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write to `target` finally replaces: `target` itself, or the
// end of its chain of symbolic links.  False with a message for a loop, a
// folder or something that is not a regular file.
bool ResolveTarget(const std::string& target, std::string* resolved, std::string* error)
{
    std::string path = target;
    for (int hops = 0;; ++hops) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) break;  // a new file
            *error = ErrnoText(errno);
            return false;
        }
        if (S_ISLNK(status.st_mode)) {
            if (hops >= kMostLinks) {
                *error = "too many levels of symbolic links";
                return false;
            }
            char link[PATH_MAX];
            const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
            if (n <= 0) {
                *error = ErrnoText(errno);
                return false;
            }
            const std::string to(link, static_cast<size_t>(n));
            path = to[0] == '/' ? to : FolderOf(path) + to;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            *error = "is a folder, not a file";
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            *error = "is not a regular file (a device, pipe or socket is not replaced)";
            return false;
        }
        break;
    }
    if (NameOf(path).empty()) {
        *error = "the output names a folder, not a file";
        return false;
    }
    *resolved = path;
    return true;
}

// The name pieces of the temporaries of `target`: "." + stem + kMarker,
// then kRandomLength characters, then the extension.  The stem is the
// target's name, cut at its end (on a character boundary) so that the
// whole name stays within the folder's name length limit.
struct TempNaming {
    std::string folder;
    std::string prefix;
    std::string extension;
};

bool NamingFor(const std::string& target, TempNaming* naming, std::string* error)
{
    naming->folder = FolderOf(target);
    std::string name = NameOf(target);
    const size_t dot = name.rfind('.');
    naming->extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    if (naming->extension.size() > kLongestExtension) naming->extension.clear();
    const long limit =
        pathconf(naming->folder.empty() ? "." : naming->folder.c_str(), _PC_NAME_MAX);
    const size_t most = limit > 0 ? static_cast<size_t>(limit) : size_t{NAME_MAX};
    const size_t fixed = 1 + (sizeof kMarker - 1) + kRandomLength + naming->extension.size();
    if (fixed >= most) {
        *error = "the output's name is too long";
        return false;
    }
    if (name.size() > most - fixed) {
        size_t keep = most - fixed;
        // Not inside a UTF-8 sequence.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    naming->prefix = "." + name + kMarker;
    return true;
}

std::string RandomPart()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    std::string part;
    for (size_t i = 0; i < kRandomLength; ++i)
        part += kLetters[generator() % (sizeof kLetters - 1)];
    return part;
}

// The names in `folder` that look like temporaries, read once per folder
// and process: a sequence writes thousands of outputs into one folder, and
// reading it again for each would cost more than the frames.  A temporary
// left by a process that dies while this one runs is found by the next
// run.
std::vector<std::string> TakeTemporaryNames(const std::string& folder, const TempNaming& naming)
{
    static std::mutex mutex;
    static std::map<std::string, std::vector<std::string>> seen;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = seen.find(folder);
    if (found == seen.end()) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.empty() ? "." : folder.c_str())) {
            while (const dirent* entry = readdir(dir))
                if (std::strstr(entry->d_name, kMarker) != nullptr) names.push_back(entry->d_name);
            closedir(dir);
        }
        found = seen.emplace(folder, std::move(names)).first;
    }
    // Those of this target leave the list: they are dealt with now.
    std::vector<std::string> mine;
    std::vector<std::string>& names = found->second;
    const size_t length = naming.prefix.size() + kRandomLength + naming.extension.size();
    for (size_t i = 0; i < names.size();) {
        const std::string& name = names[i];
        if (name.size() == length && name.compare(0, naming.prefix.size(), naming.prefix) == 0 &&
            name.compare(length - naming.extension.size(), std::string::npos, naming.extension) ==
                0) {
            mine.push_back(name);
            names[i] = names.back();
            names.pop_back();
        } else {
            ++i;
        }
    }
    return mine;
}

// Removes the temporaries of `naming` that no living process holds: ours,
// regular, and not locked.
void RemoveStaleTemporaries(const TempNaming& naming)
{
    for (const std::string& name : TakeTemporaryNames(naming.folder, naming)) {
        const std::string path = naming.folder + name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid())
            continue;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
            opened.st_ino == status.st_ino && opened.st_dev == status.st_dev)
            unlink(path.c_str());
        close(fd);
    }
}

// Creates and locks a new temporary of `naming`; the file appears in the
// folder already locked where the file system can make unnamed files, so
// that a cleaner in another process never sees it unlocked.  -1 with errno
// set on failure.
int CreateLockedTemporary(const TempNaming& naming, std::string* path)
{
    const std::string folder = naming.folder.empty() ? std::string(".") : naming.folder;
    const int unnamed = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        if (flock(unnamed, LOCK_EX) == 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
            for (int attempt = 0; attempt < 100; ++attempt) {
                *path = naming.folder + naming.prefix + RandomPart() + naming.extension;
                if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path->c_str(), AT_SYMLINK_FOLLOW) == 0)
                    return unnamed;
                if (errno != EEXIST) break;
            }
        }
        const int saved = errno;
        close(unnamed);
        // Where /proc is missing, fall back to the named file below.
        if (saved != ENOENT && saved != EPERM && saved != EXDEV) {
            errno = saved;
            return -1;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = naming.folder + naming.prefix + RandomPart() + naming.extension;
        const int fd = open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            flock(fd, LOCK_EX);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// The temporaries not yet committed, for the exit and signal clean-ups,
// which may run at any moment: a slot is 0 free, 1 being filled, 2 ready.
constexpr int kPendingSlots = 8;
struct PendingSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
PendingSlot gPending[kPendingSlots];

int AddPending(const std::string& path)
{
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = 0;
        if (!gPending[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(gPending[i].path, path.c_str(), path.size() + 1);
        gPending[i].state.store(2);
        return i;
    }
    return -1;
}

void DropPending(int slot)
{
    if (slot >= 0) gPending[slot].state.store(0);
}

extern "C" void RemovePendingAtExit() { AtomicOutputFile::RemovePendingFromSignal(); }

}  // namespace

std::string ErrnoText(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

void AtomicOutputFile::RemovePendingFromSignal()
{
    for (PendingSlot& slot : gPending)
        if (slot.state.load() == 2) unlink(slot.path);
}

AtomicOutputFile::AtomicOutputFile(std::string target, std::string temp, int lock)
    : target_(std::move(target)), temp_(std::move(temp)), lock_(lock)
{
}

std::unique_ptr<AtomicOutputFile> AtomicOutputFile::Create(const std::string& target,
                                                           std::string* error)
{
    std::string why;
    std::string resolved;
    TempNaming naming;
    if (!ResolveTarget(target, &resolved, &why) || !NamingFor(resolved, &naming, &why)) {
        if (error != nullptr) *error = why;
        return nullptr;
    }
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(RemovePendingAtExit); });
    RemoveStaleTemporaries(naming);

    std::string temp;
    const int fd = CreateLockedTemporary(naming, &temp);
    if (fd < 0) {
        if (error != nullptr)
            *error = "cannot create a file in " +
                     (naming.folder.empty() ? std::string("the current folder") : naming.folder) +
                     ": " + ErrnoText(errno);
        return nullptr;
    }
    struct stat existing;
    const mode_t mode =
        stat(resolved.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
    fchmod(fd, mode);
    std::unique_ptr<AtomicOutputFile> file(new (std::nothrow) AtomicOutputFile(resolved, temp, fd));
    if (!file) {
        unlink(temp.c_str());
        close(fd);
        if (error != nullptr) *error = "out of memory";
        return nullptr;
    }
    file->slot_ = AddPending(temp);
    return file;
}

AtomicOutputFile::~AtomicOutputFile()
{
    if (!committed_) unlink(temp_.c_str());
    DropPending(slot_);
    if (lock_ >= 0) close(lock_);
}

void AtomicOutputFile::StartWriteback()
{
#if defined(__linux__)
    if (!committed_ && lock_ >= 0) sync_file_range(lock_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool AtomicOutputFile::Commit(std::string* error, bool durable)
{
    if (committed_) return true;
    auto fail = [&](const std::string& message) {
        if (error != nullptr) *error = message;
        unlink(temp_.c_str());
        DropPending(slot_);
        slot_ = -1;
        committed_ = true;  // nothing left to remove
        return false;
    };
    // A write the file system accepted into its cache can still fail on
    // the way to the disk; the file is complete only when this succeeds.
    if (durable && fsync(lock_) != 0) return fail("cannot write the output: " + ErrnoText(errno));
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail("cannot replace the output: " + ErrnoText(errno));
    committed_ = true;
    DropPending(slot_);
    slot_ = -1;
    if (!durable) return true;
    // The rename itself reaches the disk with the folder.
    const std::string folder = FolderOf(target_);
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace quellor::host
