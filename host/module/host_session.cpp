/*
 * Drives a module through its single entry point, one command at a time, and supplies the
 * callbacks the module uses meanwhile. The constructor fills the callback tables, and commands go
 * through Call, which also marks the session as current on the thread. Callbacks that are given
 * effectRef find their session through it, the others through that thread-local mark. ParamsSetup
 * gathers the declared parameters by way of AddParam, and Render builds its records from them, so
 * it has to run first for the declarations to reach the module.
 */
#include "host/module/host_session.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/module/string_catalog.h"
#include "host/module/text_formatter.h"
#include "host/module/worker_dispatch.h"

namespace quellor::host {

namespace {

// Counts blocks across sessions and threads. Relaxed order is enough because no other data is
// published through the number.
std::atomic<int32_t> gLiveHandles{0};

// "<what> failed: <the code's name>", or with the number for a code the
// module passed back from a callback.
std::string Failure(const char* what, int32_t code)
{
    const char* name = ResultCodeName(code);
    return std::string(what) +
           " failed: " + (name != nullptr ? name : "code " + std::to_string(code));
}

// The session whose command is running on this thread: `iterate` has no
// reference argument, and the module calls it from inside that command.
thread_local HostSession* tCurrentSession = nullptr;

Handle AllocateHandle(uint32_t size)
{
    // Both allocations report failure as null instead of throwing, so no exception runs into the
    // module. The count goes up only after both have succeeded.
    auto* handle = new (std::nothrow) void*;
    if (handle == nullptr) return nullptr;
    // A zero-byte block still gets a unique address.
    *handle = std::calloc(size == 0 ? 1 : size, 1);
    if (*handle == nullptr) {
        delete handle;
        return nullptr;
    }
    gLiveHandles.fetch_add(1, std::memory_order_relaxed);
    return handle;
}

void DisposeHandle(Handle handle)
{
    if (handle == nullptr) return;
    std::free(*handle);
    delete handle;
    gLiveHandles.fetch_sub(1, std::memory_order_relaxed);
}

int32_t FormatTextCallback(char* buffer, const char* format, ...)
{
    // The module passes no size, so the buffer is taken to hold kHostTextBufferSize bytes.
    if (buffer == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const int32_t length = FormatTextNumbers(buffer, kHostTextBufferSize, format, args);
    va_end(args);
    return length;
}

char* CopyTextCallback(char* buffer, const char* text)
{
    if (buffer == nullptr) return nullptr;
    return CopyText(buffer, kHostTextBufferSize, text);
}

// Keeps a copy of at most `size` bytes of a fixed text field: the module
// may have filled it to the end without a terminator.
std::string FieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

}  // namespace

std::vector<std::string> DeclaredParam::ChoiceLabels() const
{
    std::vector<std::string> labels;
    if (choices.empty()) return labels;
    size_t start = 0;
    while (true) {
        const size_t bar = choices.find('|', start);
        // When no bar is left, bar - start is a huge count that substr clips to the end of the
        // text. "Fast|Good" gives 4 characters from 0 and then the rest from 5; two bars in a row
        // give an empty label.
        labels.push_back(choices.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return labels;
}

HostSession::HostSession(ModuleMainProc entry) : entry_(entry)
{
    utilities_.newHandle = NewHandle;
    utilities_.disposeHandle = DisposeHandle;
    utilities_.formatText = FormatTextCallback;
    utilities_.copyText = CopyTextCallback;
    utilities_.iterate = Iterate;

    context_.addParam = AddParam;
    context_.hostAbort = HostAbort;
    context_.hostProgress = HostProgress;
    context_.openStrings = OpenStrings;
    context_.getString = CatalogString;
    context_.closeStrings = CloseStringCatalog;
    context_.utilities = &utilities_;
    // The context keeps the addresses of this object and of utilities_, so the session must stay
    // where it was built for as long as the module uses them.
    context_.effectRef = this;
    context_.renderQuality = 1;
    context_.downsample.numerator = 1;
    context_.downsample.denominator = 1;
    context_.globalData = nullptr;
}

HostSession::~HostSession()
{
    if (setUp_) GlobalTeardown();
}

int32_t HostSession::LiveHandleCount() { return gLiveHandles.load(std::memory_order_relaxed); }

int32_t HostSession::Call(uint32_t command, ParamRecord** params, LayerRecord* output)
{
    // The previous session is put back afterwards, so a command run from inside another one leaves
    // the outer one current again.
    HostSession* previous = tCurrentSession;
    tCurrentSession = this;
    const int32_t result = entry_(command, &context_, &reply_, params, output);
    tCurrentSession = previous;
    return result;
}

Status HostSession::Result(int32_t code, const char* what)
{
    if (code == 0) return Status::Ok();
    std::string message;
    // The module's own text is used only when its reply flag asks for it. GlobalSetup clears flags
    // and text beforehand, so an older message cannot show up.
    if ((reply_.replyFlags & kReplyShowMessage) != 0)
        message = FieldText(reply_.message, sizeof reply_.message);
    if (message.empty()) message = Failure(what, code);
    return Status::Error(code, message);
}

Status HostSession::GlobalSetup()
{
    if (setUp_) return Status::Ok();
    reply_.replyFlags = 0;
    std::memset(reply_.message, 0, sizeof reply_.message);
    const int32_t code = Call(kCommandGlobalSetup, nullptr, nullptr);
    if (code != 0) return Result(code, "global set-up");
    // Set only on success, so the destructor does not tear down a set-up that failed.
    setUp_ = true;
    return Status::Ok();
}

Status HostSession::About(std::string* text)
{
    std::memset(reply_.message, 0, sizeof reply_.message);
    const int32_t code = Call(kCommandAbout, nullptr, nullptr);
    if (text != nullptr) *text = FieldText(reply_.message, sizeof reply_.message);
    return code == 0 ? Status::Ok() : Status::Error(code, Failure("about", code));
}

Status HostSession::ParamsSetup()
{
    // Starting empty keeps a second set-up from doubling the list, and the call counter restarts
    // with it.
    params_.clear();
    addParamCalls_ = 0;
    const int32_t code = Call(kCommandParamsSetup, nullptr, nullptr);
    if (code != 0) return Status::Error(code, Failure("parameter set-up", code));
    return Status::Ok();
}

Status HostSession::FrameSetup()
{
    const int32_t code = Call(kCommandFrameSetup, nullptr, nullptr);
    return code == 0 ? Status::Ok() : Status::Error(code, Failure("frame set-up", code));
}

Status HostSession::GlobalTeardown()
{
    const int32_t code = Call(kCommandGlobalTeardown, nullptr, nullptr);
    // Cleared whatever the module answered, so the destructor does not repeat the command.
    setUp_ = false;
    return code == 0 ? Status::Ok() : Status::Error(code, Failure("global tear-down", code));
}

const DeclaredParam* HostSession::FindParam(int32_t id) const
{
    for (const DeclaredParam& p : params_)
        if (p.record.id == id) return &p;
    return nullptr;
}

Status HostSession::Render(const RenderRequest& request)
{
    if (request.input == nullptr || request.output == nullptr)
        return Status::Error(kHostFailure, "render needs an input and an output layer");

    // The declared records carry the current values, as a host keeps them.
    auto declared = [this](int32_t id, int32_t type) {
        // An undeclared id starts from a zeroed record; id and type are then set to match the
        // union member filled in below.
        const DeclaredParam* p = FindParam(id);
        ParamRecord record{};
        if (p != nullptr) record = p->record;
        record.id = id;
        record.type = type;
        return record;
    };
    ParamRecord layer{};
    layer.u.layer = *request.input;
    ParamRecord radius = declared(1, kParamFloatSlider);
    radius.u.slider.value = request.radius;
    ParamRecord threshold = declared(2, kParamFloatSlider);
    threshold.u.slider.value = request.threshold;
    ParamRecord mode = declared(3, kParamPopup);
    mode.u.popup.value = request.mode;
    const DeclaredParam* modeParam = FindParam(3);
    // AddParam cleared the module's pointer, so the choices come from the session's own copy in
    // params_.
    mode.u.popup.choices = modeParam != nullptr ? modeParam->choices.c_str() : nullptr;
    // Positions are fixed: the layer, then ids 1, 2 and 3. The records are locals, so these
    // pointers hold only until Render returns.
    ParamRecord* list[4] = {&layer, &radius, &threshold, &mode};

    context_.renderQuality = request.renderQuality;
    context_.downsample.numerator = request.downsampleNumerator;
    context_.downsample.denominator = request.downsampleDenominator;
    const int32_t code = Call(kCommandRender, list, request.output);
    if (code == 0) return Status::Ok();
    if (code == kResultOutOfMemory) return Status::Error(code, "the module ran out of memory");
    if (const char* name = ResultCodeName(code))
        return Status::Error(code, std::string("the module stopped: ") + name);
    return Status::Error(code, "the module stopped with code " + std::to_string(code));
}

int32_t HostSession::AddParam(void* effectRef, int32_t index, ParamRecord* param)
{
    auto* session = static_cast<HostSession*>(effectRef);
    if (session == nullptr || param == nullptr) return kHostFailure;
    ++session->addParamCalls_;
    // With failAddParamAt_ at 3, calls 1 and 2 are stored and the third and later ones return the
    // chosen code; 0 turns this off.
    if (session->failAddParamAt_ > 0 && session->addParamCalls_ >= session->failAddParamAt_)
        return session->failAddParamCode_;
    try {
        DeclaredParam copy;
        copy.index = index;
        copy.record = *param;
        // A name that fills the field loses its last character in the record, while copy.name
        // below is taken from param and keeps it.
        copy.record.name[kParamNameSize - 1] = '\0';
        copy.name = FieldText(param->name, kParamNameSize);
        if (param->type == kParamPopup) {
            if (param->u.popup.choices != nullptr) copy.choices = param->u.popup.choices;
            // The text was copied above and the pointer is dropped, so nothing here depends on how
            // long the module keeps its string.
            copy.record.u.popup.choices = nullptr;
        }
        session->params_.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        // Turned into a result code so that the exception does not unwind through the module's
        // code.
        return kResultOutOfMemory;
    }
    return 0;
}

int32_t HostSession::HostAbort(void* effectRef)
{
    auto* session = static_cast<HostSession*>(effectRef);
    if (session == nullptr || !session->abort_) return 0;
    try {
        return session->abort_();
    } catch (...) {
        return kHostFailure;  // a host that cannot answer stops the render
    }
}

int32_t HostSession::HostProgress(void* effectRef, int32_t count, int32_t total)
{
    auto* session = static_cast<HostSession*>(effectRef);
    if (session == nullptr || !session->progress_) return 0;
    try {
        if (session->zeroRuns_ > 1 && total > 0) {
            // The k-th of m workers on this thread at count / total: the
            // share (k + count / total) / m, in ten-thousandths.
            constexpr int64_t kScale = 10000;
            const int64_t runs = session->zeroRuns_;
            // With 4 runs, 1 done and count 5 of 10, the result is (1 * 10 + 5) * 10000 / (4 * 10)
            // = 3750. Capping done at runs - 1 keeps the share from passing 10000.
            const int64_t done = std::min<int64_t>(session->zeroDone_, runs - 1);
            const int64_t part = std::clamp<int64_t>(count, 0, total);
            return session->progress_(
                static_cast<int32_t>((done * total + part) * kScale / (runs * total)),
                static_cast<int32_t>(kScale));
        }
        return session->progress_(count, total);
    } catch (...) {
        return kHostFailure;
    }
}

int32_t HostSession::OpenStrings(void** referenceWord, int32_t kind)
{
    // On a thread that is running no command the pointer is null, and the call goes straight
    // through.
    if (tCurrentSession != nullptr && tCurrentSession->failOpenStrings_ != 0)
        return tCurrentSession->failOpenStrings_;
    return OpenStringCatalog(referenceWord, kind);
}

Handle HostSession::NewHandle(uint32_t size)
{
    if (tCurrentSession != nullptr && tCurrentSession->failNewHandle_) return nullptr;
    return AllocateHandle(size);
}

namespace {

// A module's worker, counting the calls that thread 0 finishes.
struct CountedWorker {
    WorkerProc worker;
    void* context;
    int32_t* zeroDone;
};

int32_t RunCounted(void* context, int32_t threadIndex, int32_t i)
{
    auto* counted = static_cast<CountedWorker*>(context);
    // Counting after the worker returns means that during a call zeroDone_ holds the number of
    // runs finished before it, as HostProgress expects.
    const int32_t result = counted->worker(counted->context, threadIndex, i);
    // Thread 0 is the calling thread, the only one that reads the count.
    if (threadIndex == 0) ++*counted->zeroDone;
    return result;
}

}  // namespace

int32_t HostSession::Iterate(int32_t count, void* context, WorkerProc worker)
{
    HostSession* session = tCurrentSession;
    const int32_t threads = session != nullptr ? session->threads_ : 1;
    const CallerTakes callerTakes =
        session != nullptr ? session->callerTakes_ : CallerTakes::kFirst;
    // These cases skip the counting wrapper: a null worker passed on behind RunCounted would be
    // hidden from RunWorkers.
    if (session == nullptr || worker == nullptr || count <= 0) {
        try {
            return RunWorkers(count, context, worker, threads, callerTakes);
        } catch (const std::bad_alloc&) {
            return kResultOutOfMemory;
        } catch (...) {
            return kHostFailure;
        }
    }
    // Thread 0 runs every n-th iteration from its first (see RunWorkers).
    const int32_t n = std::max<int32_t>(1, std::min(threads, count));
    const int32_t first = FirstIterationOf(0, n, callerTakes);
    CountedWorker counted{worker, context, &session->zeroDone_};
    // Rounds up the iterations left from first in steps of n. For count 10 and n 4, first 0 gives
    // 13 / 4 = 3 (0, 4, 8) and first 3 gives 10 / 4 = 2 (3, 7).
    session->zeroRuns_ = (count - first + n - 1) / n;
    session->zeroDone_ = 0;
    int32_t result = kHostFailure;
    try {
        result = RunWorkers(count, &counted, RunCounted, threads, callerTakes);
    } catch (const std::bad_alloc&) {
        result = kResultOutOfMemory;
    } catch (...) {
        result = kHostFailure;
    }
    // Reset even after an exception, since HostProgress passes its numbers through unscaled unless
    // zeroRuns_ is above 1.
    session->zeroRuns_ = 0;
    session->zeroDone_ = 0;
    return result;
}

}  // namespace quellor::host
