// The one place where exceptions become result codes.
#ifndef QUELLOR_EFFECT_EXCEPTION_GUARD_H
#define QUELLOR_EFFECT_EXCEPTION_GUARD_H

#include <cstdint>
#include <new>

#include "effect/host_abi.h"

namespace quellor {

// Calls `body` (returning int32_t) and returns its result; an exception
// escaping it becomes kResultOutOfMemory for std::bad_alloc and
// kResultInternalError for anything else, so that none crosses into the
// host's C code.
template <typename Body>
int32_t GuardResult(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kResultOutOfMemory;
    } catch (...) {
        return kResultInternalError;
    }
}

}  // namespace quellor

#endif  // QUELLOR_EFFECT_EXCEPTION_GUARD_H
