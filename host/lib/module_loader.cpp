#include "host/lib/module_loader.h"

#include <dlfcn.h>

#include <new>
#include <utility>

namespace quellor::host {

namespace {

std::string LastLoaderError(const char* fallback)
{
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

ModuleLoader::ModuleLoader(void* library, ModuleMainProc entry, std::string path)
    : library_(library), entry_(entry), path_(std::move(path))
{
}

ModuleLoader::~ModuleLoader()
{
    if (library_ != nullptr) dlclose(library_);
}

std::unique_ptr<ModuleLoader> ModuleLoader::Open(const std::string& path, std::string* error)
{
    // dlopen searches the library path for a bare name; a module is always
    // a file, so make a name without a slash relative to the current folder.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (error != nullptr) *error = LastLoaderError("cannot load the module");
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(library, "main");
    if (symbol == nullptr) {
        if (error != nullptr) *error = "the module has no entry point \"main\"";
        dlclose(library);
        return nullptr;
    }
    // POSIX guarantees that a data pointer from dlsym converts to a
    // function pointer.
    auto entry = reinterpret_cast<ModuleMainProc>(symbol);
    std::unique_ptr<ModuleLoader> loader(new (std::nothrow) ModuleLoader(library, entry, path));
    if (!loader) {
        dlclose(library);
        if (error != nullptr) *error = "out of memory";
    }
    return loader;
}

void* ModuleLoader::FindSymbol(const char* name) const { return dlsym(library_, name); }

}  // namespace quellor::host
