// The module's boundary: the one exported function and the descriptive
// resources that a host reads from the file without loading it.
//
// Everything else of the module has hidden visibility, and the linker's
// version script keeps only `main` in the dynamic symbol table, so no
// inline function or template instantiation leaks out.
#include <cstring>

#include "effect/dispatch.h"
#include "effect/exception_guard.h"
#include "effect/host_abi.h"
#include "effect/resource_section.h"

namespace {

// Clang's address sanitizer pads instrumented globals with a redzone, which
// in a section of its own would become trailing zero bytes that a host
// reads as a damaged record; GCC leaves globals in named sections alone.
#if defined(__clang__)
#define QUELLOR_NO_REDZONE no_sanitize("address")
#else
#define QUELLOR_NO_REDZONE
#endif

// The section's only object, so that the section holds exactly these bytes
// (no padding between arrays).  `used` keeps it although nothing refers to
// it.  (alignas first: clang accepts no attribute list after it.)
alignas(4) __attribute__((section(".nimbo_resources"), used,
                          QUELLOR_NO_REDZONE)) constexpr quellor::ResourceSectionBytes kResources =
    quellor::BuildResourceSection();

constexpr bool SameName(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
static_assert(SameName(kResourceSectionName, ".nimbo_resources"),
              "the section attribute must name the documented section");

}  // namespace

// A C++ function cannot be called `main` with this signature; the assembler
// label gives the exported symbol that name.
extern "C" __attribute__((visibility("default"))) int32_t ModuleMain(
    uint32_t command, HostContext* host, ModuleReply* reply, ParamRecord** params,
    LayerRecord* output) __asm__("main");

extern "C" int32_t ModuleMain(uint32_t command, HostContext* host, ModuleReply* reply,
                              ParamRecord** params, LayerRecord* output)
{
    // No exception crosses into the host's C code.
    return quellor::GuardResult(
        [&] { return quellor::Dispatch(command, host, reply, params, output); });
}
