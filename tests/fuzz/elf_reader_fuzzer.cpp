// The module-file reader of `quellor describe`: the input is a whole file.
//
// The bytes go through the reader twice: as the contents of a file
// (ReadModuleDescription: ELF headers, section table, names, then the
// resource records) and directly as a resource section
// (ParseModuleResources), so that mutations of the records are not wasted
// on ELF headers that no longer parse.  Whatever the bytes, the reader must
// answer with a result and a one-line message, read nothing outside the
// file and allocate no more than the file justifies.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "effect/module_resources.h"
#include "host/module/elf_section_reader.h"
#include "host/module/module_description.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quellor::host::ModuleDescription;

// One in-memory file for the whole run, rewritten for every input.
class ScratchFile {
public:
    ScratchFile()
    {
        fd_ = memfd_create("quellor-fuzz-elf", 0);
        FUZZ_CHECK(fd_ >= 0);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    const std::string& Write(const uint8_t* data, size_t size)
    {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            FUZZ_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

void CheckMessage(bool ok, const std::string& error)
{
    // A failure always says why, on one line.
    if (!ok) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(error.find('\n') == std::string::npos);
    }
}

// What `quellor describe` shows of a parsed description.
void Describe(const ModuleDescription& description)
{
    for (const auto& list : description.propertyLists) {
        (void)quellor::host::LanguageName(list.language);
        (void)quellor::host::VersionWordText(list.effectVersion);
        FUZZ_CHECK(list.properties.size() == static_cast<size_t>(list.count));
    }
    (void)description.ForLanguage(1033);
    (void)description.version.Value("InternalName");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile file;

    ModuleDescription description;
    std::string error;
    bool ok = quellor::host::ParseModuleResources(data, size, &description, &error);
    CheckMessage(ok, error);
    if (ok) Describe(description);

    const std::string& path = file.Write(data, size);
    std::vector<uint8_t> section;
    error.clear();
    ok = quellor::host::ReadElfSection(path, kResourceSectionName, &section, &error);
    CheckMessage(ok, error);
    if (ok) FUZZ_CHECK(section.size() <= size);

    error.clear();
    ok = quellor::host::ReadModuleDescription(path, &description, &error);
    CheckMessage(ok, error);
    if (ok) Describe(description);
    return 0;
}
