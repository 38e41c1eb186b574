#include "effect/global_setup.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>

#include "effect/module_resources.h"
#include "effect/string_table.h"

namespace quellor {

const char kSetupFailedMessage[] = "Quellor could not be initialized.";

namespace {

// The block of a handle holds exactly the reference word.
void*& ReferenceWord(Handle handle) { return *static_cast<void**>(*handle); }

int32_t FailSetup(HostContext* host, ModuleReply* reply, void* ref, int32_t err)
{
    // Close with the word openStrings left: if the host replaced our table's
    // address by a reference of its own, that is what it must get back.
    if (ref != nullptr) host->closeStrings(&ref);
    reply->replyFlags |= kReplyShowMessage;
    host->utilities->copyText(reply->message, kSetupFailedMessage);
    return err;
}

// The handles set-up has handed out and tear-down has not yet disposed of.
// A host sets up once, so this holds one handle, rarely a few; a fixed
// table needs no memory of its own.  The lock only guards the table; it is
// never held while calling the host.
constexpr size_t kMaxLiveHandles = 64;
std::mutex liveHandlesLock;
std::array<Handle, kMaxLiveHandles> liveHandles{};

bool RememberHandle(Handle handle)
{
    std::lock_guard<std::mutex> lock(liveHandlesLock);
    for (Handle& slot : liveHandles) {
        if (slot == nullptr) {
            slot = handle;
            return true;
        }
    }
    return false;
}

void ForgetHandle(Handle handle)
{
    std::lock_guard<std::mutex> lock(liveHandlesLock);
    for (Handle& slot : liveHandles)
        if (slot == handle) slot = nullptr;
}

}  // namespace

bool IsLiveGlobalHandle(Handle handle)
{
    if (handle == nullptr) return false;
    std::lock_guard<std::mutex> lock(liveHandlesLock);
    return std::find(liveHandles.begin(), liveHandles.end(), handle) != liveHandles.end();
}

int32_t GlobalSetup(HostContext* host, ModuleReply* reply)
{
    // The host only reads the table; the word is untyped in its interface.
    void* ref = const_cast<StringTable*>(&kStringTable);
    const int32_t err = host->openStrings(&ref, kOpenStringsKind);
    if (err != 0) return FailSetup(host, reply, ref, err);

    // sizeof(void*), not 4 bytes: the block must hold a 64-bit reference.
    Handle handle = host->utilities->newHandle(kGlobalDataSize);
    if (handle == nullptr) return FailSetup(host, reply, ref, kResultOutOfMemory);
    if (!RememberHandle(handle)) {
        host->utilities->disposeHandle(handle);
        return FailSetup(host, reply, ref, kResultOutOfMemory);
    }

    ReferenceWord(handle) = ref;
    reply->globalData = handle;
    host->globalData = handle;
    reply->replyFlags |= kReplyRenders16Bit;
    reply->version = QUELLOR_MODULE_VERSION;
    return kResultOk;
}

int32_t GlobalTeardown(HostContext* host, ModuleReply* reply)
{
    if (host->globalData != nullptr && *host->globalData != nullptr) {
        void* ref = ReferenceWord(host->globalData);
        host->closeStrings(&ref);
    }
    if (reply->globalData != nullptr && *reply->globalData != nullptr)
        ReferenceWord(reply->globalData) = nullptr;
    ForgetHandle(host->globalData);
    host->utilities->disposeHandle(host->globalData);
    host->globalData = nullptr;
    reply->globalData = nullptr;
    return kResultOk;
}

void* StringsReference(const HostContext* host) { return ReferenceWord(host->globalData); }

}  // namespace quellor
