// Where the running program finds its modules: found from the program's own
// file, so that an installed tree works wherever it is moved or copied.
// The place is never taken from the environment or the command line: that
// would let outside input choose which code runs.
#ifndef QUELLOR_HOST_MODULE_MODULE_FOLDER_H
#define QUELLOR_HOST_MODULE_MODULE_FOLDER_H

#include <string>

namespace quellor::host {

// The folder of the running program (from /proc/self/exe), with a
// trailing '/'; "" when it cannot be found.
std::string ProgramFolder();

// The folder that holds the modules, with a trailing '/': the one given to
// SetModuleFolder, else the project's
// library folder of an installed tree (bin/../lib/quellor/) when the
// program has one, else the program's own folder, where the build puts
// the modules beside the commands.  "" when the program's own file cannot
// be found.
std::string ModuleFolder();

// For code that carries the host library in a file other than the program
// (the Python extension, whose program is the interpreter): names the
// folder of the modules, found from that file's own place, for every later
// ModuleFolder().  Call it before the first module or image file is opened;
// the commands never do.
void SetModuleFolder(const std::string& folder);

// The effect module (libquellor.so) and the image library module
// (libquellor-imageio.so) in ModuleFolder(); "" when that is unknown.
std::string DefaultModulePath();
std::string ImageLibraryModulePath();

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_MODULE_FOLDER_H
