// Writing a file so that it appears complete or not at all.
#ifndef QUELLOR_HOST_LIB_ATOMIC_OUTPUT_FILE_H
#define QUELLOR_HOST_LIB_ATOMIC_OUTPUT_FILE_H

#include <memory>
#include <string>

namespace quellor::host {

// A temporary file in the target's folder, named ".NAME.XXXXXX.EXT" (EXT
// kept so that writers choosing a format by extension still see it).  The
// caller writes TempPath(); Commit() renames it over the target, which is
// atomic within one file system, so the target is either the old file or
// the complete new one.  A file that is never committed is removed by the
// destructor.  The new file gets the target's permissions if the target
// exists, else the usual ones for a new file (0666 less the umask).
class AtomicOutputFile {
public:
    // Null with a message when the folder does not exist or is not writable.
    static std::unique_ptr<AtomicOutputFile> Create(const std::string& target, std::string* error);

    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    const std::string& TempPath() const { return temp_; }
    const std::string& Target() const { return target_; }

    // Renames the temporary file into place.  On failure the temporary file
    // is removed, the target is left as it was, and `error` says why.
    bool Commit(std::string* error);

private:
    AtomicOutputFile(std::string target, std::string temp)
        : target_(std::move(target)), temp_(std::move(temp))
    {
    }

    std::string target_;
    std::string temp_;
    bool committed_ = false;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_LIB_ATOMIC_OUTPUT_FILE_H
