/*
 * Decides which folder modules are opened from and joins the built-in file names to it.
 * ModuleFolder works the answer out anew on each call, from the folder SetModuleFolder stored or
 * else from the program's own path, so a later choice affects only later calls. A mutex guards the
 * stored folder, and an empty string stands for an unknown place throughout.
 */
#include "host/module/module_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

// The build states the modules' file names and where an installed tree
// keeps them relative to its commands.
#ifndef QUELLOR_MODULE_FILE
#error "QUELLOR_MODULE_FILE must name the effect module's file"
#endif
#ifndef QUELLOR_IMAGEIO_FILE
#error "QUELLOR_IMAGEIO_FILE must name the image library module's file"
#endif
#ifndef QUELLOR_INSTALLED_MODULE_FOLDER
#error "QUELLOR_INSTALLED_MODULE_FOLDER must give the module folder relative to the commands"
#endif

namespace quellor::host {

std::string ProgramFolder()
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "";
    // readlink writes no closing zero, so the length has to come from its result.
    std::string path(buffer.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

std::mutex gChosenLock;
std::string gChosenFolder;

std::string InModuleFolder(const char* file)
{
    const std::string folder = ModuleFolder();
    // An unknown folder stays empty; a bare file name would look like a usable path.
    return folder.empty() ? folder : folder + file;
}

}  // namespace

void SetModuleFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(gChosenLock);
    // An empty folder gets no '/', which would mean the root; it undoes an earlier choice instead.
    gChosenFolder = folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

std::string ModuleFolder()
{
    {
        // The lock covers only the test and the copy, not the file system calls below.
        std::lock_guard<std::mutex> lock(gChosenLock);
        if (!gChosenFolder.empty()) return gChosenFolder;
    }
    const std::string program = ProgramFolder();
    if (program.empty()) return "";
    // The program's path has every link resolved, so ".." is its folder's
    // real parent and may be folded away.
    const std::string installed =
        std::filesystem::path(program + QUELLOR_INSTALLED_MODULE_FOLDER "/")
            .lexically_normal()
            .string();
    struct stat info;
    // stat follows links, so a link to a folder counts too.
    if (stat(installed.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return installed;
    return program;
}

std::string DefaultModulePath() { return InModuleFolder(QUELLOR_MODULE_FILE); }

std::string ImageLibraryModulePath() { return InModuleFolder(QUELLOR_IMAGEIO_FILE); }

}  // namespace quellor::host
