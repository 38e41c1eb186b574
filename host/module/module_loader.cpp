/*
 * Opens a module through SharedLibrary, looks up its "main" and returns an object that keeps the
 * library loaded, since the entry pointer is valid only that long.
 */
#include "host/module/module_loader.h"

#include <new>
#include <utility>

namespace quellor::host {

ModuleLoader::ModuleLoader(std::unique_ptr<SharedLibrary> library, ModuleMainProc entry)
    : library_(std::move(library)), entry_(entry)
{
}

std::unique_ptr<ModuleLoader> ModuleLoader::Open(const std::string& path, std::string* error)
{
    std::unique_ptr<SharedLibrary> library = SharedLibrary::Open(path, error);
    if (!library) return nullptr;
    const auto entry = library->FindFunction<ModuleMainProc>("main");
    if (entry == nullptr) {
        if (error != nullptr) *error = "the module has no entry point \"main\"";
        // Leaving here destroys `library`, which closes the file again.
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<ModuleLoader> loader(new (std::nothrow)
                                             ModuleLoader(std::move(library), entry));
    if (!loader && error != nullptr) *error = "out of memory";
    return loader;
}

}  // namespace quellor::host
