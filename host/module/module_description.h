// The descriptive resources of a module file, read without loading it.
#ifndef QUELLOR_HOST_MODULE_MODULE_DESCRIPTION_H
#define QUELLOR_HOST_MODULE_MODULE_DESCRIPTION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellor::host {

// One property of a property list, its data without the padding.
struct ModuleProperty {
    std::string vendor;  // four characters
    std::string key;     // four characters
    int32_t id = 0;
    std::vector<uint8_t> data;
};

// One language copy of the module property list, decoded.
struct PropertyList {
    int32_t language = 0;
    int16_t version = 0;
    int32_t count = 0;
    std::vector<ModuleProperty> properties;

    // The values the list describes; filled by ParseModuleResources, which
    // refuses a list that lacks one of them or holds it in the wrong size.
    std::string kind;      // four characters
    std::string name;      // UTF-8
    std::string category;  // UTF-8
    std::string entryPoint;
    int32_t listVersion = 0;
    int16_t hostVersionMajor = 0;
    int16_t hostVersionMinor = 0;
    uint32_t effectVersion = 0;
    int16_t infoFlags = 0;
    uint32_t globalOptions = 0;
    std::string matchName;
    int32_t effectFlags = 0;

    const ModuleProperty* Find(const char* key) const;
};

// The version resource.
struct VersionResource {
    uint16_t fileVersion[4] = {0, 0, 0, 0};
    uint16_t language = 0;
    uint16_t codePage = 0;
    std::vector<std::string> texts;  // "key=value", without the closing empty text

    // The value of `key` ("" when absent).
    std::string Value(const std::string& key) const;
};

struct ModuleDescription {
    std::vector<PropertyList> propertyLists;  // in the order of the section
    VersionResource version;
    bool hasVersion = false;

    // The copy for `language`, or null.
    const PropertyList* ForLanguage(int32_t language) const;
};

// Parses the bytes of a resource section (module_resources.h): every record
// and property length is checked against what is left of its container, the
// padding must stay inside it, the property lists must hold their declared
// count of properties and the values a host needs, and texts must be
// terminated inside their record.  Returns false with one line in `error` on
// the first inconsistency.
bool ParseModuleResources(const uint8_t* data, size_t size, ModuleDescription* out,
                          std::string* error);

// Reads the resource section of the module file `path` (never loading it)
// and parses it.  The error names what is wrong with the file.
bool ReadModuleDescription(const std::string& path, ModuleDescription* out, std::string* error);

// The version word as "major.minor" (major from bit 19 upward, minor in
// bits 15 to 18).
std::string VersionWordText(uint32_t version);

// An English name for a language id ("French" for 1036), or "language N".
std::string LanguageName(int32_t language);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_MODULE_DESCRIPTION_H
