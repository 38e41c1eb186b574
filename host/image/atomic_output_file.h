// Writing a file so that it appears complete or not at all.
#ifndef QUELLOR_HOST_IMAGE_ATOMIC_OUTPUT_FILE_H
#define QUELLOR_HOST_IMAGE_ATOMIC_OUTPUT_FILE_H

#include <memory>
#include <string>

namespace quellor::host {

// A temporary file beside the target, written by the caller under
// TempPath() and renamed over the target by Commit(), which is atomic
// within one file system: the target is either the old file or the
// complete new one.
//
// A target that is a symbolic link is written through it: the temporary
// goes beside the file the link finally names, and that file is replaced
// (the link stays).  The new file gets the replaced file's permissions, or
// the usual ones of a new file (0666 less the umask).
//
// The temporary is named ".NAME.partial-XXXXXX.EXT" after the target's
// name NAME (shortened at its end, when needed, to keep the whole name
// within the folder's name length limit) and extension EXT (kept so that
// writers which pick the format by extension still see it); XXXXXX is
// random.  It is removed by the destructor when it was never committed, at
// exit() (some encoder libraries end the process on a write error), and by
// a second interrupt (InterruptGuard).  While the process lives it holds a
// lock on its temporary; a temporary of the same target that nobody holds
// locked belongs to a process that died (SIGKILL, a crash, a power cut)
// and is removed by the next process's Create for that target (a folder is
// read for such files once per process).
class AtomicOutputFile {
public:
    // Null with a message when the folder does not exist or is not
    // writable, or the target is not a regular file.
    static std::unique_ptr<AtomicOutputFile> Create(const std::string& target, std::string* error);

    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    const std::string& TempPath() const { return temp_; }
    // The file that Commit() replaces (the target, or what its links name).
    const std::string& Target() const { return target_; }

    // Starts writing to the disk what the temporary holds so far, without
    // waiting for it, so that Commit has less left to wait for; nothing
    // is reported (Commit reports every failure).  Where the system cannot,
    // it does nothing.
    void StartWriteback();

    // Forces the temporary file's contents to the disk (a full disk can
    // show only here) and renames it into place.  On failure the temporary
    // file is removed, the target is left as it was, and `error` says why
    // in our words ("no space left on device").  Without `durable` it only
    // renames: for a file the process's own run reads back from the
    // system's cache and removes, which need not wait for the disk.
    bool Commit(std::string* error, bool durable = true);

    // Removes every temporary file not yet committed; only
    // async-signal-safe calls, for a signal handler about to end the
    // process.
    static void RemovePendingFromSignal();

private:
    AtomicOutputFile(std::string target, std::string temp, int lock);

    std::string target_;
    std::string temp_;
    int lock_ = -1;  // open on the temporary, holding its lock
    int slot_ = -1;  // its entry among the pending temporaries
    bool committed_ = false;
};

// The reason of an errno value for the commands' messages: the system's
// text starting in lower case ("no space left on device").
std::string ErrnoText(int error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_ATOMIC_OUTPUT_FILE_H
