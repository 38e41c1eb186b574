// Host mistakes that once reached the module's handlers: null records and
// callbacks, stale handles, layer records that disagree,
// commands before global set-up, and down-sampling ratios that make the
// scaled radius and threshold zero, negative or not finite.  The built
// module is loaded as a host loads it and driven through its only export.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effect/host_abi.h"

namespace {

// A host that answers every callback and counts the calls.  Handles come
// from the heap; iterate runs the workers in order on this thread.
struct CountingHost {
    HostContext context{};
    HostUtilities utilities{};
    ModuleReply reply{};
    static int calls;

    static Handle NewHandle(uint32_t size)
    {
        ++calls;
        auto* h = static_cast<void**>(std::malloc(sizeof(void*)));
        *h = std::calloc(size == 0 ? 1 : size, 1);
        return h;
    }
    static void DisposeHandle(Handle h)
    {
        ++calls;
        if (h == nullptr) return;
        std::free(*h);
        std::free(h);
    }
    static int32_t FormatText(char* buffer, const char* format, ...)
    {
        ++calls;
        std::strncpy(buffer, format, kHostTextBufferSize - 1);
        buffer[kHostTextBufferSize - 1] = '\0';
        return static_cast<int32_t>(std::strlen(buffer));
    }
    static char* CopyText(char* buffer, const char* text)
    {
        ++calls;
        std::strncpy(buffer, text, kHostTextBufferSize - 1);
        buffer[kHostTextBufferSize - 1] = '\0';
        return buffer;
    }
    static int32_t Iterate(int32_t count, void* context, WorkerProc worker)
    {
        ++calls;
        int32_t first = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t r = worker(context, 0, i);
            if (r != 0 && first == 0) first = r;
        }
        return first;
    }
    static int32_t AddParam(void*, int32_t, ParamRecord*) { return ++calls, 0; }
    static int32_t Abort(void*) { return ++calls, 0; }
    static int32_t Progress(void*, int32_t, int32_t) { return ++calls, 0; }
    static int32_t OpenStrings(void**, int32_t) { return ++calls, 0; }
    static const char* GetString(void*, int32_t, int32_t, int32_t) { return ++calls, "x"; }
    static int32_t CloseStrings(void**) { return ++calls, 0; }

    CountingHost()
    {
        calls = 0;
        utilities = {NewHandle, DisposeHandle, FormatText, CopyText, Iterate};
        context.addParam = AddParam;
        context.hostAbort = Abort;
        context.hostProgress = Progress;
        context.openStrings = OpenStrings;
        context.getString = GetString;
        context.closeStrings = CloseStrings;
        context.utilities = &utilities;
        context.renderQuality = 1;
        context.downsample = {1, 1};
    }
};
int CountingHost::calls = 0;

// The module file, loaded for the whole test program.
class ModuleBoundary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        library_ = dlopen(QUELLOR_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        entry_ = reinterpret_cast<ModuleMainProc>(dlsym(library_, "main"));
        ASSERT_NE(entry_, nullptr);
    }
    static void TearDownTestSuite()
    {
        if (library_ != nullptr) dlclose(library_);
        library_ = nullptr;
    }

    static void* library_;
    static ModuleMainProc entry_;
};
void* ModuleBoundary::library_ = nullptr;
ModuleMainProc ModuleBoundary::entry_ = nullptr;

// An 8-bit layer of w x h pixels in a buffer filled with a pattern.
struct Layer {
    std::vector<uint8_t> bytes;
    LayerRecord record{};
    Layer(int32_t w, int32_t h, uint8_t pattern)
        : bytes(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, pattern)
    {
        record.pixels = bytes.data();
        record.rowBytes = w * 4;
        record.width = w;
        record.height = h;
    }
};

// The four render parameters: input layer, Radius 3, Threshold 25, Normal.
struct RenderParams {
    ParamRecord records[4]{};
    ParamRecord* list[4] = {&records[0], &records[1], &records[2], &records[3]};
    explicit RenderParams(const LayerRecord& input)
    {
        records[0].u.layer = input;
        records[1].u.slider.value = 3;
        records[2].u.slider.value = 25;
        records[3].u.popup.value = 1;
    }
};

// Each case once crashed the module (null dereference in the handler).
TEST_F(ModuleBoundary, NullRecordsAreRefusedWithoutCallbacks)
{
    CountingHost host;
    Layer input(4, 3, 7), output(4, 3, 0xEE);
    RenderParams params(input.record);
    struct Case {
        const char* what;
        uint32_t command;
        bool nullHost, nullReply, nullParams, nullOutput;
        int nullRecord;  // index of a null parameter record, or -1
    };
    const Case cases[] = {
        {"about without host", kCommandAbout, true, false, false, false, -1},
        {"about without reply", kCommandAbout, false, true, false, false, -1},
        {"set-up without host", kCommandGlobalSetup, true, false, false, false, -1},
        {"set-up without reply", kCommandGlobalSetup, false, true, false, false, -1},
        {"tear-down without host", kCommandGlobalTeardown, true, false, false, false, -1},
        {"tear-down without reply", kCommandGlobalTeardown, false, true, false, false, -1},
        {"parameters without host", kCommandParamsSetup, true, false, false, false, -1},
        {"parameters without reply", kCommandParamsSetup, false, true, false, false, -1},
        {"render without host", kCommandRender, true, false, false, false, -1},
        {"render without parameters", kCommandRender, false, false, true, false, -1},
        {"render without output", kCommandRender, false, false, false, true, -1},
        {"render without input record", kCommandRender, false, false, false, false, 0},
        {"render without Mode record", kCommandRender, false, false, false, false, 3},
    };
    for (const Case& c : cases) {
        ParamRecord* list[4] = {params.list[0], params.list[1], params.list[2], params.list[3]};
        if (c.nullRecord >= 0) list[c.nullRecord] = nullptr;
        const std::vector<uint8_t> before = output.bytes;
        CountingHost::calls = 0;
        const int32_t result = entry_(
            c.command, c.nullHost ? nullptr : &host.context, c.nullReply ? nullptr : &host.reply,
            c.nullParams ? nullptr : list, c.nullOutput ? nullptr : &output.record);
        EXPECT_NE(result, 0) << c.what;
        EXPECT_EQ(CountingHost::calls, 0) << c.what;
        EXPECT_EQ(output.bytes, before) << c.what;
    }
}

// About and parameter set-up read the text table's reference from the
// global-data handle: before set-up there is none (once a null
// dereference).
TEST_F(ModuleBoundary, CommandsBeforeSetUpAreRefused)
{
    for (const uint32_t command : {kCommandAbout, kCommandParamsSetup}) {
        CountingHost host;
        EXPECT_NE(entry_(command, &host.context, &host.reply, nullptr, nullptr), 0) << command;
        void* empty = nullptr;
        host.context.globalData = &empty;  // a handle whose block is missing
        EXPECT_NE(entry_(command, &host.context, &host.reply, nullptr, nullptr), 0) << command;
        EXPECT_EQ(CountingHost::calls, 0) << command;
    }
}

// A ratio with denominator 0 or a numerator of 0 or below made the scaled
// radius and threshold 0, negative, infinite or NaN before they reached the
// band arithmetic.  Refused before anything is called or written; positive
// ratios, however extreme, still render.
TEST_F(ModuleBoundary, DownsampleRatiosThatAreNotPositiveAreRefused)
{
    struct Ratio {
        int32_t numerator;
        uint32_t denominator;
        bool renders;
    };
    const Ratio ratios[] = {
        {1, 0, false},           // 3 / 0: infinite radius
        {0, 0, false},           // 0 / 0: NaN
        {0, 1, false},           // radius and threshold 0
        {-1, 2, false},          // negative radius, negative band margin
        {INT_MIN, 1, false},     // the most negative numerator
        {1, 1, true},            // full resolution
        {1, 0xFFFFFFFFu, true},  // the smallest positive ratio
        {INT_MAX, 1, true},      // the largest
    };
    for (const Ratio& r : ratios) {
        CountingHost host;
        host.context.downsample = {r.numerator, r.denominator};
        Layer input(5, 4, 100), output(5, 4, 0xEE);
        RenderParams params(input.record);
        const int32_t result =
            entry_(kCommandRender, &host.context, &host.reply, params.list, &output.record);
        if (r.renders) {
            EXPECT_EQ(result, 0) << r.numerator << "/" << r.denominator;
            EXPECT_GT(CountingHost::calls, 0);
        } else {
            EXPECT_NE(result, 0) << r.numerator << "/" << r.denominator;
            EXPECT_EQ(CountingHost::calls, 0) << r.numerator << "/" << r.denominator;
            EXPECT_EQ(output.bytes, std::vector<uint8_t>(output.bytes.size(), 0xEE));
        }
    }
}

// A layer with rows but no pixel memory is a host error the module can see.
TEST_F(ModuleBoundary, LayersWithoutPixelsAreRefused)
{
    CountingHost host;
    Layer input(3, 3, 1), output(3, 3, 0xEE);
    {
        RenderParams params(input.record);
        LayerRecord out = output.record;
        out.pixels = nullptr;
        EXPECT_NE(entry_(kCommandRender, &host.context, &host.reply, params.list, &out), 0);
    }
    {
        LayerRecord in = input.record;
        in.pixels = nullptr;
        RenderParams params(in);
        EXPECT_NE(entry_(kCommandRender, &host.context, &host.reply, params.list, &output.record),
                  0);
    }
    EXPECT_EQ(CountingHost::calls, 0);
    // An empty layer has nothing to point at and still renders.
    Layer none(0, 0, 0);
    none.record.pixels = nullptr;
    RenderParams params(none.record);
    EXPECT_EQ(entry_(kCommandRender, &host.context, &host.reply, params.list, &none.record), 0);
}

}  // namespace

namespace {

// Records that disagree on the layer's size: the render reads the input at
// the output's size, so an input that states fewer rows or columns (the
// 0 x 0 input with null pixels once made the module read through null) or
// output rows that overlap in memory are refused before anything is read.
TEST_F(ModuleBoundary, InconsistentLayerRecordsAreRefused)
{
    struct Case {
        const char* what;
        int32_t inWidth, inHeight;  // the input record's stated size
        bool inPixels;
        int32_t outRowBytes;  // 0: rows of 4 x 4 bytes
        uint32_t outFlags;
    };
    const Case cases[] = {
        {"empty input without pixels", 0, 0, false, 0, 0},
        {"empty input with pixels", 0, 0, true, 0, 0},
        {"narrower input", 3, 3, true, 0, 0},
        {"shorter input", 4, 2, true, 0, 0},
        {"negative input size", -4, -3, true, 0, 0},
        {"output rows overlap", 4, 3, true, 8, 0},
        {"output rows overlap, upward", 4, 3, true, -8, 0},
        {"16-bit output rows of 8-bit width", 4, 3, true, 16, kLayer16Bit},
    };
    for (const Case& c : cases) {
        CountingHost host;
        Layer input(4, 3, 7), output(4, 3, 0xEE);
        std::vector<uint8_t> deepOutput(4 * 3 * 8, 0xEE);
        LayerRecord in = input.record;
        in.width = c.inWidth;
        in.height = c.inHeight;
        if (!c.inPixels) in.pixels = nullptr;
        RenderParams params(in);
        LayerRecord out = output.record;
        out.flags = c.outFlags;
        if (c.outFlags & kLayer16Bit) out.pixels = deepOutput.data();
        if (c.outRowBytes != 0) out.rowBytes = c.outRowBytes;
        if (c.outRowBytes < 0)
            out.pixels =
                static_cast<uint8_t*>(out.pixels) + 2 * static_cast<size_t>(-c.outRowBytes);
        CountingHost::calls = 0;
        EXPECT_EQ(entry_(kCommandRender, &host.context, &host.reply, params.list, &out), -2)
            << c.what;
        EXPECT_EQ(CountingHost::calls, 0) << c.what;
        EXPECT_EQ(output.bytes, std::vector<uint8_t>(output.bytes.size(), 0xEE)) << c.what;
        EXPECT_EQ(deepOutput, std::vector<uint8_t>(deepOutput.size(), 0xEE)) << c.what;
    }
    // A larger input than the output (a host's crop) and padded rows are
    // fine, as is an empty output with whatever input.
    CountingHost host;
    Layer input(6, 5, 7), output(4, 3, 0xEE);
    RenderParams params(input.record);
    LayerRecord out = output.record;
    EXPECT_EQ(entry_(kCommandRender, &host.context, &host.reply, params.list, &out), 0);
    Layer padded(8, 3, 0xEE);
    out = padded.record;
    out.width = 4;
    EXPECT_EQ(entry_(kCommandRender, &host.context, &host.reply, params.list, &out), 0);
    Layer none(0, 0, 0);
    none.record.pixels = nullptr;
    RenderParams noInput(none.record);
    EXPECT_EQ(entry_(kCommandRender, &host.context, &host.reply, noInput.list, &none.record), 0);
}

// After tear-down the host's old handle points at freed memory: a host that
// kept it (or makes one up) is refused by every command that would read or
// free through it, without a callback.
TEST_F(ModuleBoundary, HandlesNotLiveAreRefused)
{
    CountingHost host;
    ASSERT_EQ(entry_(kCommandGlobalSetup, &host.context, &host.reply, nullptr, nullptr), 0);
    Handle kept = host.context.globalData;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(entry_(kCommandAbout, &host.context, &host.reply, nullptr, nullptr), 0);
    ASSERT_EQ(entry_(kCommandGlobalTeardown, &host.context, &host.reply, nullptr, nullptr), 0);
    EXPECT_EQ(host.context.globalData, nullptr);

    void* word = &host;  // a block that holds a plausible word
    void* madeUp[1] = {&word};
    for (Handle stale : {kept, static_cast<Handle>(madeUp)}) {
        for (const uint32_t command :
             {kCommandAbout, kCommandParamsSetup, kCommandGlobalTeardown}) {
            host.context.globalData = stale;
            host.reply.globalData = stale;
            CountingHost::calls = 0;
            EXPECT_EQ(entry_(command, &host.context, &host.reply, nullptr, nullptr), -2) << command;
            EXPECT_EQ(CountingHost::calls, 0) << command;
        }
    }
    // A fresh set-up works again, and tear-down without a handle stays
    // harmless.
    host.context.globalData = nullptr;
    host.reply.globalData = nullptr;
    EXPECT_EQ(entry_(kCommandGlobalTeardown, &host.context, &host.reply, nullptr, nullptr), 0);
    ASSERT_EQ(entry_(kCommandGlobalSetup, &host.context, &host.reply, nullptr, nullptr), 0);
    EXPECT_EQ(entry_(kCommandParamsSetup, &host.context, &host.reply, nullptr, nullptr), 0);
    EXPECT_EQ(entry_(kCommandGlobalTeardown, &host.context, &host.reply, nullptr, nullptr), 0);
}

// A null callback that a command would call once crashed the module: it is
// refused before any other callback runs.
TEST_F(ModuleBoundary, NullCallbacksAreRefused)
{
    struct Case {
        const char* what;
        uint32_t command;
        bool setUpFirst;
        void (*clear)(CountingHost&);
    };
    const Case cases[] = {
        {"set-up without openStrings", kCommandGlobalSetup, false,
         [](CountingHost& h) { h.context.openStrings = nullptr; }},
        {"set-up without closeStrings", kCommandGlobalSetup, false,
         [](CountingHost& h) { h.context.closeStrings = nullptr; }},
        {"set-up without newHandle", kCommandGlobalSetup, false,
         [](CountingHost& h) { h.utilities.newHandle = nullptr; }},
        {"set-up without copyText", kCommandGlobalSetup, false,
         [](CountingHost& h) { h.utilities.copyText = nullptr; }},
        {"about without getString", kCommandAbout, true,
         [](CountingHost& h) { h.context.getString = nullptr; }},
        {"about without formatText", kCommandAbout, true,
         [](CountingHost& h) { h.utilities.formatText = nullptr; }},
        {"parameters without addParam", kCommandParamsSetup, true,
         [](CountingHost& h) { h.context.addParam = nullptr; }},
        {"parameters without getString", kCommandParamsSetup, true,
         [](CountingHost& h) { h.context.getString = nullptr; }},
        {"tear-down without closeStrings", kCommandGlobalTeardown, true,
         [](CountingHost& h) { h.context.closeStrings = nullptr; }},
        {"tear-down without disposeHandle", kCommandGlobalTeardown, true,
         [](CountingHost& h) { h.utilities.disposeHandle = nullptr; }},
        {"render without iterate", kCommandRender, false,
         [](CountingHost& h) { h.utilities.iterate = nullptr; }},
    };
    for (const Case& c : cases) {
        CountingHost host;
        if (c.setUpFirst) {
            ASSERT_EQ(entry_(kCommandGlobalSetup, &host.context, &host.reply, nullptr, nullptr), 0);
        }
        const CountingHost complete = host;
        c.clear(host);
        Layer input(4, 3, 7), output(4, 3, 0xEE);
        RenderParams params(input.record);
        CountingHost::calls = 0;
        EXPECT_EQ(entry_(c.command, &host.context, &host.reply, params.list, &output.record), -2)
            << c.what;
        EXPECT_EQ(CountingHost::calls, 0) << c.what;
        EXPECT_EQ(output.bytes, std::vector<uint8_t>(output.bytes.size(), 0xEE)) << c.what;
        if (c.setUpFirst) {
            host.context = complete.context;
            host.context.utilities = &host.utilities;
            host.utilities = complete.utilities;
            EXPECT_EQ(entry_(kCommandGlobalTeardown, &host.context, &host.reply, nullptr, nullptr),
                      0);
        }
    }
}

// Without a progress or an abort callback the render runs to the same
// pixels, reporting nothing and never stopping.
TEST_F(ModuleBoundary, MissingProgressAndAbortMeanNone)
{
    Layer input(9, 7, 0);
    for (size_t i = 0; i < input.bytes.size(); ++i)
        input.bytes[i] = static_cast<uint8_t>(i * 37 % 251);
    RenderParams params(input.record);
    CountingHost full;
    Layer expected(9, 7, 0xEE);
    ASSERT_EQ(entry_(kCommandRender, &full.context, &full.reply, params.list, &expected.record), 0);
    for (int which = 0; which < 3; ++which) {
        CountingHost host;
        if (which != 1) host.context.hostProgress = nullptr;
        if (which != 0) host.context.hostAbort = nullptr;
        Layer output(9, 7, 0xEE);
        EXPECT_EQ(entry_(kCommandRender, &host.context, &host.reply, params.list, &output.record),
                  0)
            << which;
        EXPECT_EQ(output.bytes, expected.bytes) << which;
    }
}

}  // namespace
