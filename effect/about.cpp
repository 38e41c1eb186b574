#include "effect/about.h"

#include "effect/global_setup.h"
#include "effect/module_resources.h"
#include "effect/string_table.h"

namespace quellor {

namespace {

// Version 1.0 from the version word: the major number stands from bit 19
// upward and every lower bit is 0, so the minor number is 0.
constexpr int32_t kVersionMajor =
    static_cast<int32_t>(QUELLOR_MODULE_VERSION >> kModuleVersionMajorShift);
constexpr int32_t kVersionMinor = 0;
static_assert(kVersionMajor == 1, "the about text shows version 1.0");

}  // namespace

int32_t About(HostContext* host, ModuleReply* reply)
{
    const char* format = host->getString(StringsReference(host), kStringAbout, 0, 0);
    if (format != nullptr)
        host->utilities->formatText(reply->message, format, kVersionMajor, kVersionMinor);
    return kResultOk;
}

}  // namespace quellor
