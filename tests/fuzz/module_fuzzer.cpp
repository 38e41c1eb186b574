// The module driven through our host library, as a host would drive it.
//
// The input decodes into a host's behaviour (worker threads, which callback
// fails at which call and with what code, how `iterate` runs the workers)
// followed by up to 16 commands: the module's own commands in any order
// (before set-up, twice, after tear-down), renders of small layers with
// sizes, strides, depths and parameter values inside the declared ranges
// (and down-sampling ratios, valid or not), and raw calls with null records.
//
// Checked on every input:
//  - the input layer is never written, and no byte of a row's padding or of
//    a refused render's output changes;
//  - a render returns 0, 4, a code a callback returned, or the refusal code
//    for unusable records (always that one for a bad down-sampling ratio);
//  - a command that needs a record it was given as null is refused;
//  - with no failure injected, 1 and 4 worker threads give the same pixels;
//  - after tear-down no handle and no text catalog is left open.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "effect/dispatch.h"
#include "effect/engine/engine_memory.h"
#include "effect/exception_guard.h"
#include "effect/host_abi.h"
#include "host/module/host_session.h"
#include "host/module/string_catalog.h"
#include "host/module/worker_dispatch.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quellor::fuzz::FuzzInput;
using quellor::host::HostSession;

// The module's entry point, as libquellor.so exports it.
int32_t ModuleEntry(uint32_t command, HostContext* host, ModuleReply* reply, ParamRecord** params,
                    LayerRecord* output)
{
    return quellor::GuardResult(
        [&] { return quellor::Dispatch(command, host, reply, params, output); });
}

// A callback that fails from its `at`-th call on (1-based; 0: never).
struct FailurePlan {
    uint32_t at = 0;
    int32_t code = 0;
    std::atomic<uint32_t> calls{0};

    void Set(uint32_t at_, int32_t code_)
    {
        at = at_;
        code = code_;
        calls.store(0);
    }
    bool FailsNow() { return at != 0 && calls.fetch_add(1) + 1 >= at; }
};

// How `iterate` runs the workers.
enum class IterateMode {
    kSession,   // the host library's own iterate on the session's threads
    kReversed,  // every worker in reverse order on the calling thread
    kRefuse,    // returns a code without running any worker
};

// The behaviour of the host for one input.  Static: the callbacks are plain
// C functions without a reference to it.
struct HostBehaviour {
    FailurePlan newHandle;
    FailurePlan openStrings;
    FailurePlan hostAbort;
    FailurePlan hostProgress;
    FailurePlan engineAlloc;
    bool keepModuleTable = false;  // openStrings leaves the module's word as it was
    IterateMode iterate = IterateMode::kSession;
    int32_t iterateCode = 0;
    HostContext original{};
    HostUtilities originalUtilities{};

    bool InjectsFailures() const
    {
        return newHandle.at != 0 || openStrings.at != 0 || hostAbort.at != 0 ||
               hostProgress.at != 0 || engineAlloc.at != 0 || iterate == IterateMode::kRefuse;
    }
};

HostBehaviour gHost;

Handle NewHandle(uint32_t size)
{
    if (gHost.newHandle.FailsNow()) return nullptr;
    return gHost.originalUtilities.newHandle(size);
}

int32_t OpenStrings(void** word, int32_t kind)
{
    if (gHost.openStrings.FailsNow()) return gHost.openStrings.code;
    if (gHost.keepModuleTable) return 0;
    return gHost.original.openStrings(word, kind);
}

int32_t HostAbort(void* effectRef)
{
    if (gHost.hostAbort.FailsNow()) return gHost.hostAbort.code;
    return gHost.original.hostAbort(effectRef);
}

int32_t HostProgress(void* effectRef, int32_t count, int32_t total)
{
    if (gHost.hostProgress.FailsNow()) return gHost.hostProgress.code;
    return gHost.original.hostProgress(effectRef, count, total);
}

int32_t Iterate(int32_t count, void* context, WorkerProc worker)
{
    switch (gHost.iterate) {
        case IterateMode::kSession:
            return gHost.originalUtilities.iterate(count, context, worker);
        case IterateMode::kReversed: {
            int32_t first = 0;
            for (int32_t i = count - 1; i >= 0; --i) {
                const int32_t r = worker(context, 0, i);
                if (r != 0 && first == 0) first = r;
            }
            return first;
        }
        case IterateMode::kRefuse:
            return gHost.iterateCode;
    }
    return 0;
}

void* EngineAllocate(std::size_t size)
{
    if (gHost.engineAlloc.FailsNow()) return nullptr;
    return std::malloc(size);
}

void EngineRelease(void* block) { std::free(block); }

// A non-zero code of a failing callback; never 4, so that an out-of-memory
// result can only come from the module.
int32_t FailureCode(FuzzInput& in)
{
    const int32_t code = in.Range(1, 200);
    return code == kResultOutOfMemory ? -4 : code;
}

// A layer in its own memory, with padding after every row and, optionally,
// rows running upward.  Bytes outside the pixels are set to a pattern that
// the module must leave alone.
struct TestLayer {
    int32_t width = 0;
    int32_t height = 0;
    bool deep = false;
    bool upward = false;
    size_t elementSize = 1;
    size_t stride = 0;  // bytes from one row to the next, in memory order
    std::vector<uint8_t> memory;

    static constexpr uint8_t kPattern = 0xA5;

    void Make(int32_t w, int32_t h, bool d, size_t paddingElements, bool up)
    {
        width = w;
        height = h;
        deep = d;
        upward = up;
        elementSize = deep ? 2 : 1;
        stride = (static_cast<size_t>(width > 0 ? width : 0) * 4 + paddingElements) * elementSize;
        memory.assign(stride * static_cast<size_t>(height > 0 ? height : 0) + elementSize,
                      kPattern);
    }

    size_t RowOffset(int32_t y) const
    {
        const int32_t row = upward ? height - 1 - y : y;
        return static_cast<size_t>(row) * stride;
    }

    // Whether byte i of the memory belongs to a pixel.
    bool IsPixelByte(size_t i) const
    {
        if (stride == 0) return false;
        const size_t row = i / stride;
        return row < static_cast<size_t>(height) &&
               i % stride < static_cast<size_t>(width) * 4 * elementSize;
    }

    void Fill(FuzzInput& in)
    {
        const uint8_t* bytes = nullptr;
        const size_t n = in.Take(64, &bytes);
        const uint8_t seed = in.Byte();
        size_t k = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t e = 0; e < width * 4; ++e, ++k) {
                const uint32_t b = n > 0 ? bytes[k % n] ^ static_cast<uint8_t>(k / n * seed)
                                         : static_cast<uint8_t>(k * 37 + seed);
                uint8_t* p = memory.data() + RowOffset(y) + static_cast<size_t>(e) * elementSize;
                if (deep) {
                    // 0 ... 32768, the extremes among them.
                    const uint16_t v = static_cast<uint16_t>(b == 255 ? 32768 : b * 129);
                    std::memcpy(p, &v, sizeof v);
                } else {
                    *p = static_cast<uint8_t>(b);
                }
            }
    }

    LayerRecord Record()
    {
        LayerRecord record{};
        record.flags = deep ? kLayer16Bit : 0u;
        record.width = width;
        record.height = height;
        record.rowBytes = static_cast<int32_t>(upward ? -static_cast<int64_t>(stride)
                                                      : static_cast<int64_t>(stride));
        record.pixels = height > 0 ? memory.data() + RowOffset(0) : memory.data();
        return record;
    }

    bool PaddingIntact() const
    {
        for (size_t i = 0; i < memory.size(); ++i)
            if (!IsPixelByte(i) && memory[i] != kPattern) return false;
        return true;
    }
};

struct RenderCase {
    int32_t width, height;
    bool deep, upward;
    size_t padding;
    double radius, threshold;
    int32_t mode, quality;
    int32_t numerator;
    uint32_t denominator;
};

RenderCase DecodeRender(FuzzInput& in)
{
    RenderCase c{};
    const uint8_t shape = in.Byte();
    if ((shape & 7) == 7) {
        // Tall and thin: several bands, their shared rows and margins.
        c.width = in.Range(1, 3);
        c.height = in.Range(250, 530);
    } else {
        c.width = in.Range(0, 24);
        c.height = in.Range(0, 40);
    }
    // 16-bit renders build tables of two million entries per stage: one in
    // four renders, so that the cheap 8-bit ones keep the pace up.
    c.deep = (shape & 0x88) == 0x88;
    c.upward = (shape & 16) != 0;
    c.padding = (shape & 32) != 0 ? in.Range(1, 9) : 0;
    // Mostly small radii, whose stages are few; any radius of the range now
    // and then.
    c.radius = (shape & 64) != 0 ? in.Between(0.1, 100.0) : in.Between(0.1, 6.0);
    c.threshold = in.Between(0.1, 100.0);
    c.mode = in.Range(1, 3);
    c.quality = in.Range(-1, 2);
    switch (in.Byte() % 8) {
        case 5:  // no denominator
            c.numerator = in.Range(-4, 4);
            c.denominator = 0;
            break;
        case 6:  // a ratio of zero or below
            c.numerator = -in.Range(0, 0x7FFFFFFF);
            c.denominator = in.U32() | 1u;
            break;
        case 7:  // any positive ratio, from 1 / (2^32 - 1) to 2^31 - 1
            c.numerator = in.Range(1, 0x7FFFFFFF);
            c.denominator = in.U32() | 1u;
            break;
        default:
            c.numerator = in.Range(1, 4);
            c.denominator = static_cast<uint32_t>(in.Range(1, 4));
            break;
    }
    // Very large ratios make radii whose hundreds of stages take long: keep
    // those to small layers.
    const double ratio = static_cast<double>(c.numerator) / (c.denominator ? c.denominator : 1);
    if (ratio > 16 && c.width * static_cast<int64_t>(c.height) > 64) {
        c.width = c.width < 8 ? c.width : 8;
        c.height = c.height < 8 ? c.height : 8;
    }
    return c;
}

bool RatioUsable(const RenderCase& c) { return c.numerator > 0 && c.denominator != 0; }

int32_t RunRender(HostSession& session, const RenderCase& c, TestLayer& input, TestLayer& output)
{
    ParamRecord records[4]{};
    records[0].u.layer = input.Record();
    records[1].id = 1;
    records[1].type = kParamFloatSlider;
    records[1].u.slider.value = c.radius;
    records[2].id = 2;
    records[2].type = kParamFloatSlider;
    records[2].u.slider.value = c.threshold;
    records[3].id = 3;
    records[3].type = kParamPopup;
    records[3].u.popup.value = c.mode;
    records[3].u.popup.choiceCount = 3;
    ParamRecord* list[4] = {&records[0], &records[1], &records[2], &records[3]};
    LayerRecord out = output.Record();
    session.Context().renderQuality = c.quality;
    session.Context().downsample.numerator = c.numerator;
    session.Context().downsample.denominator = c.denominator;
    return session.Call(kCommandRender, list, &out);
}

void Render(HostSession& session, FuzzInput& in)
{
    const RenderCase c = DecodeRender(in);
    if (std::getenv("QUELLOR_FUZZ_TRACE") != nullptr)
        std::fprintf(stderr,
                     "render %dx%d deep=%d upward=%d padding=%zu radius=%.17g threshold=%.17g "
                     "mode=%d quality=%d ratio=%d/%u threads=%d\n",
                     c.width, c.height, c.deep, c.upward, c.padding, c.radius, c.threshold, c.mode,
                     c.quality, c.numerator, c.denominator, session.ThreadCount());
    TestLayer input, output;
    input.Make(c.width, c.height, c.deep, c.padding, c.upward);
    output.Make(c.width, c.height, c.deep, c.padding, c.upward);
    input.Fill(in);
    const std::vector<uint8_t> inputBefore = input.memory;
    const std::vector<uint8_t> outputBefore = output.memory;

    const auto started = std::chrono::steady_clock::now();
    const int32_t result = RunRender(session, c, input, output);
    if (std::getenv("QUELLOR_FUZZ_TRACE") != nullptr)
        std::fprintf(
            stderr, "  result %d after %.3f s\n", result,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    FUZZ_CHECK(input.memory == inputBefore);
    FUZZ_CHECK(output.PaddingIntact());
    if (!RatioUsable(c)) {
        FUZZ_CHECK(result == kResultBadRecords);
        FUZZ_CHECK(output.memory == outputBefore);
        return;
    }
    const bool known = result == 0 || result == kResultOutOfMemory ||
                       (gHost.hostAbort.at != 0 && result == gHost.hostAbort.code) ||
                       (gHost.hostProgress.at != 0 && result == gHost.hostProgress.code) ||
                       (gHost.iterate == IterateMode::kRefuse && result == gHost.iterateCode);
    FUZZ_CHECK(known);
    if (result == kResultOutOfMemory) FUZZ_CHECK(gHost.engineAlloc.at != 0);

    // The same frame on the other number of threads gives the same pixels.
    if (result == 0 && !gHost.InjectsFailures() && gHost.iterate == IterateMode::kSession) {
        TestLayer again;
        again.Make(c.width, c.height, c.deep, c.padding, c.upward);
        const int32_t threads = session.ThreadCount();
        session.SetThreadCount(threads == 1 ? 4 : 1);
        FUZZ_CHECK(RunRender(session, c, input, again) == 0);
        session.SetThreadCount(threads);
        FUZZ_CHECK(again.memory == output.memory);
    }
}

// A command whose records are partly null.  Commands that need a missing
// record are refused; the others return 0.
void RawCall(HostSession& session, FuzzInput& in)
{
    static const uint32_t kCommands[] = {0, 1, 2, 3, 4, 10, 11, 12, 0xFFFFFFFFu};
    const uint32_t command = kCommands[in.Byte() % (sizeof kCommands / sizeof kCommands[0])];
    const uint8_t nulls = in.Byte();
    TestLayer input, output;
    input.Make(2, 2, false, 0, false);
    output.Make(2, 2, false, 0, false);
    ParamRecord records[4]{};
    records[0].u.layer = input.Record();
    records[1].u.slider.value = 3;
    records[2].u.slider.value = 25;
    records[3].u.popup.value = 1;
    ParamRecord* list[4] = {&records[0], &records[1], &records[2], &records[3]};
    for (int i = 0; i < 4; ++i)
        if ((nulls >> (4 + i)) & 1) list[i] = nullptr;
    LayerRecord out = output.Record();

    HostContext* host = (nulls & 1) ? nullptr : &session.Context();
    ModuleReply* reply = (nulls & 2) ? nullptr : &session.Reply();
    ParamRecord** params = (nulls & 4) ? nullptr : list;
    LayerRecord* layer = (nulls & 8) ? nullptr : &out;
    bool lacking = false;
    switch (command) {
        case 0:
        case 1:
        case 3:
        case 4:
            lacking = host == nullptr || reply == nullptr;
            break;
        case 11:
            lacking =
                host == nullptr || params == nullptr || layer == nullptr || (nulls & 0xF0) != 0;
            break;
        default:
            break;
    }
    // Set-up and tear-down with all their records would change the
    // session's state behind its back: those run through the session.
    if (!lacking && (command == 1 || command == 3)) return;
    const int32_t result = ModuleEntry(command, host, reply, params, layer);
    if (lacking) FUZZ_CHECK(result == kResultBadRecords);
    if (command == 2 || command == 10 || command == 12 || command == 0xFFFFFFFFu)
        FUZZ_CHECK(result == 0);
    FUZZ_CHECK(input.PaddingIntact() && output.PaddingIntact());
}

void DecodeBehaviour(FuzzInput& in, HostSession& session)
{
    const uint8_t flags = in.Byte();
    session.SetThreadCount(1 + (flags & 3));
    gHost.keepModuleTable = (flags & 4) != 0;
    switch ((flags >> 3) & 7) {
        case 6:
            gHost.iterate = IterateMode::kReversed;
            break;
        case 7:
            gHost.iterate = IterateMode::kRefuse;
            break;
        default:
            gHost.iterate = IterateMode::kSession;
            break;
    }
    gHost.iterateCode = FailureCode(in);
    const uint8_t failures = in.Byte();
    auto plan = [&](FailurePlan& p, int bit, int32_t maxCall) {
        if ((failures >> bit) & 1)
            p.Set(static_cast<uint32_t>(in.Range(1, maxCall)), FailureCode(in));
        else
            p.Set(0, 0);
    };
    plan(gHost.newHandle, 0, 3);
    plan(gHost.openStrings, 1, 3);
    plan(gHost.hostAbort, 2, 400);
    plan(gHost.hostProgress, 3, 8);
    plan(gHost.engineAlloc, 4, 40);
    if ((failures >> 5) & 1) session.FailAddParam(in.Range(1, 3), FailureCode(in));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    {
        HostSession session(&ModuleEntry);
        gHost.original = session.Context();
        gHost.originalUtilities = *session.Context().utilities;
        HostUtilities utilities = gHost.originalUtilities;
        utilities.newHandle = NewHandle;
        utilities.iterate = Iterate;
        HostContext& context = session.Context();
        context.utilities = &utilities;
        context.openStrings = OpenStrings;
        context.hostAbort = HostAbort;
        context.hostProgress = HostProgress;
        DecodeBehaviour(in, session);
        const quellor::EngineAllocator previous =
            quellor::SetEngineAllocator({&EngineAllocate, &EngineRelease});

        for (int n = 0; n < 16 && !in.Empty(); ++n) {
            switch (in.Byte() % 8) {
                case 0: {
                    std::string text;
                    const quellor::host::Status status = session.About(&text);
                    if (!session.IsSetUp()) FUZZ_CHECK(!status.ok());
                    break;
                }
                case 1:
                    (void)session.GlobalSetup();
                    break;
                case 2:
                    (void)session.GlobalTeardown();
                    break;
                case 3: {
                    const quellor::host::Status status = session.ParamsSetup();
                    if (!session.IsSetUp()) FUZZ_CHECK(!status.ok());
                    break;
                }
                case 4:
                    (void)session.FrameSetup();
                    break;
                case 5:
                case 6:
                    Render(session, in);
                    break;
                case 7:
                    RawCall(session, in);
                    break;
            }
        }
        if (session.IsSetUp()) (void)session.GlobalTeardown();
        quellor::SetEngineAllocator(previous);
    }
    FUZZ_CHECK(HostSession::LiveHandleCount() == 0);
    FUZZ_CHECK(quellor::host::OpenCatalogCount() == 0);
    return 0;
}
