#include "effect/dispatch.h"

#include "effect/about.h"
#include "effect/global_setup.h"
#include "effect/params_setup.h"
#include "effect/render.h"

namespace quellor {

namespace {

constexpr int32_t kRenderParamCount = 4;  // input layer, Radius, Threshold, Mode

bool HasHost(const HostContext* host) { return host != nullptr && host->utilities != nullptr; }

// A handle that global set-up handed out and tear-down has not disposed of,
// or none at all: anything else (kept after tear-down, made up) would be
// read or freed through.
bool NoneOrLive(Handle handle) { return handle == nullptr || IsLiveGlobalHandle(handle); }

bool SetupUsable(const HostContext* host, const ModuleReply* reply)
{
    return HasHost(host) && reply != nullptr && host->openStrings != nullptr &&
           host->closeStrings != nullptr && host->utilities->newHandle != nullptr &&
           host->utilities->disposeHandle != nullptr && host->utilities->copyText != nullptr;
}

bool TeardownUsable(const HostContext* host, const ModuleReply* reply)
{
    return HasHost(host) && reply != nullptr && host->closeStrings != nullptr &&
           host->utilities->disposeHandle != nullptr && NoneOrLive(host->globalData) &&
           NoneOrLive(reply->globalData);
}

// About and ParamsSetup read the text table's reference out of the handle
// that global set-up filled, and ask the host for texts.
bool HasStrings(const HostContext* host)
{
    return HasHost(host) && host->getString != nullptr && IsLiveGlobalHandle(host->globalData) &&
           *host->globalData != nullptr;
}

bool AboutUsable(const HostContext* host, const ModuleReply* reply)
{
    return HasStrings(host) && reply != nullptr && host->utilities->formatText != nullptr;
}

bool ParamsUsable(const HostContext* host, const ModuleReply* reply)
{
    return HasStrings(host) && reply != nullptr && host->addParam != nullptr &&
           host->utilities->copyText != nullptr;
}

bool HasPixelsIfNotEmpty(const LayerRecord& layer)
{
    return layer.pixels != nullptr || layer.width <= 0 || layer.height <= 0;
}

// The render takes the input's size to be the output's: an input record
// that states fewer rows or columns than the output has would be read past
// its end.
bool InputCoversOutput(const LayerRecord& input, const LayerRecord& output)
{
    if (output.width <= 0 || output.height <= 0) return true;
    return input.width >= output.width && input.height >= output.height;
}

// The four channel workers write the output rows at once, each its own
// channel: rows that overlap in memory would have them write each other's
// samples.
bool OutputRowsApart(const LayerRecord& output)
{
    if (output.width <= 0 || output.height <= 1) return true;
    const int64_t pixelBytes = (output.flags & kLayer16Bit) != 0 ? 8 : 4;
    const int64_t rowBytes = output.rowBytes;
    return (rowBytes < 0 ? -rowBytes : rowBytes) >= pixelBytes * output.width;
}

// The render scales Radius and Threshold by numerator / denominator: only a
// positive ratio keeps them positive and finite.
bool RatioUsable(const DownsampleRatio& ratio)
{
    return ratio.numerator > 0 && ratio.denominator != 0;
}

bool RenderUsable(const HostContext* host, ParamRecord* const* params, const LayerRecord* output)
{
    if (!HasHost(host) || host->utilities->iterate == nullptr || params == nullptr ||
        output == nullptr)
        return false;
    for (int32_t i = 0; i < kRenderParamCount; ++i)
        if (params[i] == nullptr) return false;
    const LayerRecord& input = params[0]->u.layer;
    return HasPixelsIfNotEmpty(input) && HasPixelsIfNotEmpty(*output) &&
           InputCoversOutput(input, *output) && OutputRowsApart(*output) &&
           RatioUsable(host->downsample);
}

}  // namespace

int32_t FrameSetup() { return kResultOk; }

int32_t Dispatch(uint32_t command, HostContext* host, ModuleReply* reply, ParamRecord** params,
                 LayerRecord* output)
{
    switch (command) {
        case kCommandAbout:
            if (!AboutUsable(host, reply)) return kResultBadRecords;
            return About(host, reply);
        case kCommandGlobalSetup:
            if (!SetupUsable(host, reply)) return kResultBadRecords;
            return GlobalSetup(host, reply);
        case kCommandGlobalTeardown:
            if (!TeardownUsable(host, reply)) return kResultBadRecords;
            return GlobalTeardown(host, reply);
        case kCommandParamsSetup:
            if (!ParamsUsable(host, reply)) return kResultBadRecords;
            return ParamsSetup(host, reply);
        case kCommandFrameSetup:
            return FrameSetup();
        case kCommandRender:
            if (!RenderUsable(host, params, output)) return kResultBadRecords;
            return Render(output, host, params);
        default:
            return kResultOk;
    }
}

}  // namespace quellor
