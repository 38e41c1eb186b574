// An open shared library: dlopen, symbol lookup and dlclose in one owner.
#ifndef QUELLOR_HOST_MODULE_SHARED_LIBRARY_H
#define QUELLOR_HOST_MODULE_SHARED_LIBRARY_H

#include <memory>
#include <string>

namespace quellor::host {

// The library stays loaded as long as the object lives; the destructor
// closes it (unless KeepLoaded was called).  Not copyable.
class SharedLibrary {
public:
    // Loads the file `path` (RTLD_NOW | RTLD_LOCAL).  A name without a
    // slash is taken relative to the current folder, never searched on the
    // loader's library path.  On failure returns null and, if `error` is not
    // null, stores one line saying why (the loader's own message).
    static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string* error);

    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of the exported symbol `name`; null when the library
    // does not export it.
    void* FindSymbol(const char* name) const;

    // FindSymbol for a function.  POSIX guarantees that an address from the
    // loader converts to a function pointer.
    template <typename Function>
    Function FindFunction(const char* name) const
    {
        return reinterpret_cast<Function>(FindSymbol(name));
    }

    const std::string& Path() const { return path_; }

    // Leaves the library loaded for the rest of the process: the destructor
    // no longer closes it.  For libraries whose code may still run at exit.
    void KeepLoaded() { handle_ = nullptr; }

private:
    SharedLibrary(void* handle, std::string path);

    void* handle_;
    std::string path_;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_SHARED_LIBRARY_H
