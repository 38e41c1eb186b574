// A recording host for the module's command tests.
//
// The host callbacks are plain C function pointers, most without a context
// argument, so the callbacks reach the one live FakeHost through a global;
// a test uses at most one at a time, on one thread.
#ifndef QUELLOR_TESTS_EFFECT_FAKE_HOST_H
#define QUELLOR_TESTS_EFFECT_FAKE_HOST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "effect/host_abi.h"

namespace quellor_test {

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // The records handed to the module.
    HostContext context{};
    HostUtilities utilities{};
    ModuleReply reply{};

    // --- behaviour ---
    int32_t openStringsResult = 0;
    // When set, openStrings replaces the reference word by this value.
    bool replaceReference = false;
    void* replacementReference = nullptr;
    bool newHandleFails = false;
    // addParam's result for call i (0-based); calls past the end return 0.
    std::vector<int32_t> addParamResults;
    // Texts that getString returns for the reference `translatedReference`
    // (by entry index); for the module's own table it returns the text after
    // the first "=" of the entry.
    void* translatedReference = nullptr;
    std::map<int32_t, std::string> translations;

    // --- records ---
    int openStringsCalls = 0, closeStringsCalls = 0, getStringCalls = 0;
    int newHandleCalls = 0, disposeHandleCalls = 0, formatTextCalls = 0, copyTextCalls = 0;
    int addParamCalls = 0, hostAbortCalls = 0, hostProgressCalls = 0;
    void* openStringsWordOnEntry = nullptr;
    int32_t openStringsKind = 0;
    std::vector<void*> getStringReferences;
    std::vector<const char*> getStringResults;
    std::vector<void*> closeStringsWords;
    uint32_t newHandleSize = 0;
    // The reference word in the block at the time it was disposed of.
    std::vector<void*> disposedWords;
    std::vector<ParamRecord> params;  // byte copies, as addParam saw them
    std::vector<void*> addParamRefs;
    std::vector<int32_t> addParamIndices;

    int CallCount() const;
    int LiveHandles() const { return liveHandles_; }

    static FakeHost* current;

private:
    friend struct FakeHostCallbacks;
    int liveHandles_ = 0;
};

// The effectRef that FakeHost puts in its context.
extern char kFakeEffectRef;

}  // namespace quellor_test

#endif  // QUELLOR_TESTS_EFFECT_FAKE_HOST_H
