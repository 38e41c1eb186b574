/*
 * Wraps a dlopen handle in an object that closes it when destroyed, so symbols found through it
 * must not be used after that.
 */
#include "host/module/shared_library.h"

#include <dlfcn.h>

#include <new>
#include <utility>

namespace quellor::host {

SharedLibrary::SharedLibrary(void* handle, std::string path)
    : handle_(handle), path_(std::move(path))
{
}

SharedLibrary::~SharedLibrary()
{
    if (handle_ != nullptr) dlclose(handle_);
}

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string* error)
{
    // dlopen searches the system's library folders for a name without a slash; "./" ties it to the
    // current folder.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // module's symbols from serving libraries loaded later.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* text = dlerror();
            *error = text != nullptr ? text : "cannot load the library";
        }
        return nullptr;
    }
    std::unique_ptr<SharedLibrary> library(new (std::nothrow) SharedLibrary(handle, path));
    if (!library) {
        // No object owns the handle yet, so it is closed by hand.
        dlclose(handle);
        if (error != nullptr) *error = "out of memory";
    }
    return library;
}

void* SharedLibrary::FindSymbol(const char* name) const
{
    if (handle_ == nullptr) return nullptr;
    // dlsym's own "not found" text stays with the loader; callers name the
    // missing symbol themselves.
    void* symbol = dlsym(handle_, name);
    dlerror();
    return symbol;
}

}  // namespace quellor::host
