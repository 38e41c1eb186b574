/*
 * Create makes an empty temporary file beside the target, closes it and returns an object holding
 * both paths. The caller fills that file by name and then calls Commit, which renames it. The flag
 * committed_ links Commit and the destructor: while it is false, destruction unlinks the temporary
 * file.
 */
#include "host/lib/atomic_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace quellor::host {

namespace {

// The permissions a newly created file gets: 0666 less the umask, which can
// be read only by setting it, so it is set back at once.
mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    // A umask of 022 gives 0644.
    return 0666 & ~mask;
}

}  // namespace

std::unique_ptr<AtomicOutputFile> AtomicOutputFile::Create(const std::string& target,
                                                           std::string* error)
{
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) {
        if (error != nullptr) *error = "the output names a folder, not a file";
        return nullptr;
    }
    // For "out/a.tar.gz" the extension is ".gz" and the pattern "out/.a.tar.gz.XXXXXX.gz". A dot
    // that starts the name, as in ".profile", begins no extension.
    const size_t dot = name.rfind('.');
    const std::string extension =
        dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    std::string pattern = folder + "." + name + ".XXXXXX" + extension;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemps overwrites the six X in place, so it needs a writable, NUL-terminated buffer, which
    // afterwards holds the real name.
    const int fd = mkstemps(buffer.data(), static_cast<int>(extension.size()));
    if (fd < 0) {
        if (error != nullptr)
            *error = std::string("cannot create a file in ") +
                     (folder.empty() ? std::string("the current folder") : folder) + ": " +
                     std::strerror(errno);
        return nullptr;
    }
    // mkstemps creates the file as 0600, so the mode is set explicitly; 07777 drops the file type
    // bits, turning 0100644 into 0644.
    struct stat existing;
    const mode_t mode =
        stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
    fchmod(fd, mode);
    close(fd);
    std::unique_ptr<AtomicOutputFile> file(
        new (std::nothrow) AtomicOutputFile(target, std::string(buffer.data())));
    // Without an object no destructor will remove the file.
    if (!file) {
        unlink(buffer.data());
        if (error != nullptr) *error = "out of memory";
    }
    return file;
}

AtomicOutputFile::~AtomicOutputFile()
{
    if (!committed_) unlink(temp_.c_str());
}

bool AtomicOutputFile::Commit(std::string* error)
{
    if (committed_) return true;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        // The message is built before unlink, which may change errno.
        if (error != nullptr)
            *error = std::string("cannot replace the output: ") + std::strerror(errno);
        unlink(temp_.c_str());
        committed_ = true;  // nothing left to remove
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace quellor::host
