// Loading a module file and finding its entry point.
#ifndef QUELLOR_HOST_MODULE_MODULE_LOADER_H
#define QUELLOR_HOST_MODULE_MODULE_LOADER_H

#include <memory>
#include <string>

#include "effect/host_abi.h"
#include "host/module/shared_library.h"

namespace quellor::host {

// An open module: the dynamic library stays loaded as long as the object
// lives and is closed by the destructor.  Not copyable.
class ModuleLoader {
public:
    // Loads `path` (SharedLibrary::Open) and resolves `main`.  On failure
    // returns null and, if `error` is not null, stores one line saying why.
    static std::unique_ptr<ModuleLoader> Open(const std::string& path, std::string* error);

    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // The module's entry point; never null for an object Open returned.
    ModuleMainProc Entry() const { return entry_; }
    const std::string& Path() const { return library_->Path(); }

    // Looks up any other symbol; null when the module does not export it.
    void* FindSymbol(const char* name) const { return library_->FindSymbol(name); }

private:
    ModuleLoader(std::unique_ptr<SharedLibrary> library, ModuleMainProc entry);

    std::unique_ptr<SharedLibrary> library_;
    ModuleMainProc entry_;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_MODULE_LOADER_H
