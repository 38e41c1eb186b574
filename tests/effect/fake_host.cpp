/*
 * Plays the host towards the module: the FakeHost constructor publishes the object through a
 * global and fills the context and utilities records with callbacks. Each callback finds the live
 * object through that global and counts its call; several also record their arguments or answer as
 * the test's behaviour fields tell them. The destructor frees a handle still left in the context,
 * then clears the global, so the callbacks work only between construction and destruction.
 */
#include "fake_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effect/string_table.h"

namespace quellor_test {

char kFakeEffectRef;
FakeHost* FakeHost::current = nullptr;

struct FakeHostCallbacks {
    static FakeHost& Host() { return *FakeHost::current; }

    static int32_t AddParam(void* effectRef, int32_t index, ParamRecord* param)
    {
        FakeHost& h = Host();
        // The count before the increment is this call's index: with addParamResults {0, 5} the
        // second call returns 5 and the third 0. The parameter is recorded even when the answer is
        // a failure.
        const size_t call = static_cast<size_t>(h.addParamCalls++);
        h.addParamRefs.push_back(effectRef);
        h.addParamIndices.push_back(index);
        h.params.push_back(*param);
        return call < h.addParamResults.size() ? h.addParamResults[call] : 0;
    }
    static int32_t HostAbort(void*)
    {
        ++Host().hostAbortCalls;
        return 0;
    }
    static int32_t HostProgress(void*, int32_t, int32_t)
    {
        ++Host().hostProgressCalls;
        return 0;
    }
    static int32_t OpenStrings(void** word, int32_t kind)
    {
        FakeHost& h = Host();
        ++h.openStringsCalls;
        h.openStringsWordOnEntry = *word;
        h.openStringsKind = kind;
        // The word is replaced whatever the result, so a test can pair a failure code with a
        // changed or cleared word.
        if (h.replaceReference) *word = h.replacementReference;
        return h.openStringsResult;
    }
    static const char* GetString(void* reference, int32_t index, int32_t, int32_t)
    {
        FakeHost& h = Host();
        ++h.getStringCalls;
        h.getStringReferences.push_back(reference);
        const char* result = nullptr;
        if (reference == &quellor::kStringTable) {
            // The last counted entry is out of reach: with an entryCount of 10, indices 0 to 8
            // give a text and 9 gives null.
            if (index >= 0 && index < quellor::kStringTable.entryCount - 1) {
                const char* text = quellor::kStringTable.entries[index].text;
                const char* eq = std::strchr(text, '=');
                result = eq ? eq + 1 : text;
            }
        } else if (reference != nullptr && reference == h.translatedReference) {
            // The result points into the map's string, so it holds only while that translation
            // stays unchanged.
            auto it = h.translations.find(index);
            if (it != h.translations.end()) result = it->second.c_str();
        }
        h.getStringResults.push_back(result);
        return result;
    }
    static int32_t CloseStrings(void** word)
    {
        FakeHost& h = Host();
        ++h.closeStringsCalls;
        h.closeStringsWords.push_back(*word);
        return 0;
    }
    static Handle NewHandle(uint32_t size)
    {
        FakeHost& h = Host();
        ++h.newHandleCalls;
        h.newHandleSize = size;
        if (h.newHandleFails) return nullptr;
        Handle handle = new void*;
        // Not zeroed: the module must write the word it keeps.
        *handle = std::malloc(size);
        std::memset(*handle, 0xA5, size);
        ++h.liveHandles_;
        return handle;
    }
    static void DisposeHandle(Handle handle)
    {
        FakeHost& h = Host();
        ++h.disposeHandleCalls;
        if (handle == nullptr) return;
        void* word = nullptr;
        // The word is copied out before the block is freed; a block smaller than a pointer is
        // recorded as null rather than read past its end.
        if (h.newHandleSize >= sizeof(void*)) std::memcpy(&word, *handle, sizeof word);
        h.disposedWords.push_back(word);
        std::free(*handle);
        delete handle;
        --h.liveHandles_;
    }
    // Enough of printf for the module's texts: %d and %ld take int32_t,
    // %s a text, %% a percent sign; bounded to the 256-byte buffer.
    static int32_t FormatText(char* buffer, const char* format, ...)
    {
        ++Host().formatTextCalls;
        std::string out;
        va_list args;
        va_start(args, format);
        for (const char* p = format; *p != '\0'; ++p) {
            if (*p != '%') {
                out += *p;
                continue;
            }
            ++p;
            if (*p == 'l') ++p;
            if (*p == 'd')
                out += std::to_string(va_arg(args, int32_t));
            else if (*p == 's')
                out += va_arg(args, const char*);
            else if (*p == '%')
                out += '%';
            else
                break;
        }
        va_end(args);
        // Keeps room for the terminator: 300 characters are cut to 255, and the copy below then
        // writes 256 bytes. The length returned is the one after the cut.
        out.resize(std::min<size_t>(out.size(), kHostTextBufferSize - 1));
        std::memcpy(buffer, out.c_str(), out.size() + 1);
        return static_cast<int32_t>(out.size());
    }
    static char* CopyText(char* buffer, const char* text)
    {
        ++Host().copyTextCalls;
        // Going through "%s" keeps percent signs in the text from being taken as conversions; a
        // longer text is cut and still terminated.
        std::snprintf(buffer, kHostTextBufferSize, "%s", text);
        return buffer;
    }
};

FakeHost::FakeHost()
{
    current = this;
    utilities.newHandle = &FakeHostCallbacks::NewHandle;
    utilities.disposeHandle = &FakeHostCallbacks::DisposeHandle;
    utilities.formatText = &FakeHostCallbacks::FormatText;
    utilities.copyText = &FakeHostCallbacks::CopyText;
    utilities.iterate = nullptr;  // none of the tested commands iterates
    context.addParam = &FakeHostCallbacks::AddParam;
    context.hostAbort = &FakeHostCallbacks::HostAbort;
    context.hostProgress = &FakeHostCallbacks::HostProgress;
    context.openStrings = &FakeHostCallbacks::OpenStrings;
    context.getString = &FakeHostCallbacks::GetString;
    context.closeStrings = &FakeHostCallbacks::CloseStrings;
    context.utilities = &utilities;
    context.effectRef = &kFakeEffectRef;
    context.renderQuality = 1;
    context.downsample = {1, 1};
}

FakeHost::~FakeHost()
{
    // Release what a test left set up, so that leak checkers see only
    // the module's leaks.
    if (context.globalData != nullptr && liveHandles_ > 0)
        FakeHostCallbacks::DisposeHandle(context.globalData);
    // Cleared last, because DisposeHandle above still reaches the object through it.
    current = nullptr;
}

// Sums the counters of all the callbacks, so that the difference around one command also shows
// calls the test did not expect.
int FakeHost::CallCount() const
{
    return openStringsCalls + closeStringsCalls + getStringCalls + newHandleCalls +
           disposeHandleCalls + formatTextCalls + copyTextCalls + addParamCalls + hostAbortCalls +
           hostProgressCalls;
}

}  // namespace quellor_test
