// The result of a host-library call: success, or a code and a message.
//
// The library never lets an exception out of its API; every call that can
// fail returns a Status (or an empty unique_ptr plus a message).
#ifndef QUELLOR_HOST_MODULE_STATUS_H
#define QUELLOR_HOST_MODULE_STATUS_H

#include <cstdint>
#include <string>
#include <utility>

namespace quellor::host {

struct Status {
    // 0 on success.  For a module command, the module's result code; for a
    // failure of the host itself, kHostFailure.
    int32_t code = 0;
    // Empty on success; otherwise one line saying what went wrong.
    std::string message;

    bool ok() const { return code == 0 && message.empty(); }

    static Status Ok() { return Status{}; }
    static Status Error(int32_t code, std::string message)
    {
        return Status{code, std::move(message)};
    }
};

// Code of a failure of the host itself (not a code from the module).
constexpr int32_t kHostFailure = -1;

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_STATUS_H
