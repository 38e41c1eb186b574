// A host for one loaded module: the records and every callback of the
// module interface, and the module's commands as library calls.
#ifndef QUELLOR_HOST_MODULE_HOST_SESSION_H
#define QUELLOR_HOST_MODULE_HOST_SESSION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "effect/host_abi.h"
#include "host/module/status.h"
#include "host/module/worker_dispatch.h"

namespace quellor::host {

// A parameter the module declared through `addParam`, copied: the record
// itself (name always terminated; the popup's `choices` pointer cleared,
// since it points into the module's texts) and the texts it named.
struct DeclaredParam {
    int32_t index = -1;  // the position the module asked for (-1: append)
    ParamRecord record{};
    std::string name;
    std::string choices;  // popup labels, separated by '|'

    // The popup labels one by one.
    std::vector<std::string> ChoiceLabels() const;
};

// The values of one render call.
struct RenderRequest {
    LayerRecord* input = nullptr;   // read only by the module
    LayerRecord* output = nullptr;  // same size and depth as the input
    double radius = 0;
    double threshold = 0;
    int32_t mode = 1;           // 1-based popup value
    int32_t renderQuality = 1;  // 1 high, 0 draft
    int32_t downsampleNumerator = 1;
    uint32_t downsampleDenominator = 1;
};

// The session owns the HostContext, ModuleReply and HostUtilities records
// handed to the module and provides:
//  - handles from the heap (the block zero-filled), freed by disposeHandle;
//  - formatText and copyText bounded to 256 bytes (text_formatter.h);
//  - openStrings/getString/closeStrings over the module's own table
//    (string_catalog.h);
//  - addParam, which copies what it is given into Params();
//  - hostProgress and hostAbort, forwarded to the caller's functions (0 when
//    none is set); they run on the thread that runs worker 0, which is the
//    thread that issued the command;
//  - iterate on up to ThreadCount() threads (worker_dispatch.h).
// Commands are issued from one thread at a time.  The destructor tears the
// module down if it is still set up.  Not copyable or movable (the module
// may keep pointers into the records).
class HostSession {
public:
    using ProgressFunction = std::function<int32_t(int32_t count, int32_t total)>;
    using AbortFunction = std::function<int32_t()>;

    explicit HostSession(ModuleMainProc entry);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    void SetThreadCount(int32_t threads) { threads_ = threads < 1 ? 1 : threads; }
    int32_t ThreadCount() const { return threads_; }
    // Which of the module's iterations the calling thread runs when the
    // workers run on several threads (RunWorkers); the first by default.
    void SetCallerTakes(CallerTakes callerTakes) { callerTakes_ = callerTakes; }
    void SetProgress(ProgressFunction progress) { progress_ = std::move(progress); }
    void SetAbort(AbortFunction abort) { abort_ = std::move(abort); }
    // Makes addParam fail with `code` from its `call`-th call on (1-based;
    // 0 switches it off).  For tests of the module's error path.
    void FailAddParam(int32_t call, int32_t code)
    {
        failAddParamAt_ = call;
        failAddParamCode_ = code;
    }

    // Makes openStrings fail with `code` (0 switches it off), or newHandle
    // return null, for the commands this session issues.  For tests of the
    // module's set-up failures.
    void FailOpenStrings(int32_t code) { failOpenStrings_ = code; }
    void FailNewHandle(bool fail) { failNewHandle_ = fail; }

    // Global set-up.  On failure: the module's code and, when the module
    // asked for its message to be shown, that message.
    Status GlobalSetup();
    // Formats the about text (line-break marks left as they are).
    Status About(std::string* text);
    // Declares the parameters anew: Params() holds what addParam received.
    Status ParamsSetup();
    Status FrameSetup();
    // Renders one frame with the declared Radius, Threshold and Mode records
    // (ids 1, 2, 3) carrying the request's values.  Needs ParamsSetup.
    Status Render(const RenderRequest& request);
    Status GlobalTeardown();

    // Issues any command as it stands, with the session as the current
    // session of this thread (for iterate).
    int32_t Call(uint32_t command, ParamRecord** params, LayerRecord* output);

    bool IsSetUp() const { return setUp_; }
    const std::vector<DeclaredParam>& Params() const { return params_; }
    const DeclaredParam* FindParam(int32_t id) const;
    HostContext& Context() { return context_; }
    ModuleReply& Reply() { return reply_; }
    int32_t AddParamCalls() const { return addParamCalls_; }

    // Handles allocated and not yet disposed of, in the whole process.
    static int32_t LiveHandleCount();

private:
    static int32_t AddParam(void* effectRef, int32_t index, ParamRecord* param);
    static int32_t HostAbort(void* effectRef);
    static int32_t HostProgress(void* effectRef, int32_t count, int32_t total);
    static int32_t Iterate(int32_t count, void* context, WorkerProc worker);
    static int32_t OpenStrings(void** referenceWord, int32_t kind);
    static Handle NewHandle(uint32_t size);

    Status Result(int32_t code, const char* what);

    ModuleMainProc entry_;
    HostUtilities utilities_{};
    HostContext context_{};
    ModuleReply reply_{};
    std::vector<DeclaredParam> params_;
    ProgressFunction progress_;
    AbortFunction abort_;
    int32_t threads_ = 1;
    CallerTakes callerTakes_ = CallerTakes::kFirst;
    // While the module's workers run: how many of them the calling thread
    // (thread 0, the one that reports progress) runs one after another, and
    // how many of those have finished.  Each worker reports its own
    // progress from the start, so with more than one the counts passed on
    // are the whole of thread 0's share, which never goes back.
    int32_t zeroRuns_ = 0;
    int32_t zeroDone_ = 0;
    int32_t addParamCalls_ = 0;
    int32_t failAddParamAt_ = 0;
    int32_t failAddParamCode_ = 0;
    int32_t failOpenStrings_ = 0;
    bool failNewHandle_ = false;
    bool setUp_ = false;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_HOST_SESSION_H
