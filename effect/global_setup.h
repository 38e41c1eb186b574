// Global set-up and tear-down: the module's only state between commands.
//
// The state is one word, the reference to the localised-text table that the
// host's openStrings left, kept in a host handle of sizeof(void*) bytes from
// global set-up to global tear-down.  The handle travels in `globalData` of
// both host records.
#ifndef QUELLOR_EFFECT_GLOBAL_SETUP_H
#define QUELLOR_EFFECT_GLOBAL_SETUP_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor {

// Shown to the user when global set-up fails.
extern const char kSetupFailedMessage[];

// Size of the global-data block: the one reference word.
constexpr uint32_t kGlobalDataSize = sizeof(void*);

// Command 1.  Opens the module's string table through openStrings (the host
// may replace the reference word), keeps the word it left in a new handle
// stored in host->globalData and reply->globalData, ORs kReplyRenders16Bit
// into reply->replyFlags and sets reply->version; returns 0.  Leaves
// `message` and `paramCount` alone.
//
// On failure (openStrings's non-zero code, or 4 when newHandle returns null)
// it closes the strings again when the reference word is not null, ORs
// kReplyShowMessage into replyFlags, copies kSetupFailedMessage into
// `message` through copyText and returns the code; `version` and both
// `globalData` fields stay as they were.  A set-up whose handle cannot be
// recorded as live (64 set-ups without tear-down) disposes of it and fails
// with 4.
int32_t GlobalSetup(HostContext* host, ModuleReply* reply);

// Command 3.  Closes the strings with the kept reference word, zeroes the
// word, disposes of the handle and sets both `globalData` fields to null.
// Returns 0; results of the host's callbacks are not examined.  A missing
// handle (tear-down without set-up, or twice) skips the closing and the
// zeroing rather than reading through null.  The entry refuses a non-null
// handle that is not live (IsLiveGlobalHandle) before this runs.
int32_t GlobalTeardown(HostContext* host, ModuleReply* reply);

// True when `handle` is one that GlobalSetup handed out and GlobalTeardown
// has not yet disposed of.  Lets the entry refuse a handle the host kept
// after tear-down (its block is freed) or made up itself, instead of
// reading through it.  Null is never live.
bool IsLiveGlobalHandle(Handle handle);

// The reference word kept by global set-up.  Requires a successful global
// set-up (host->globalData set); not checked.
void* StringsReference(const HostContext* host);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_GLOBAL_SETUP_H
