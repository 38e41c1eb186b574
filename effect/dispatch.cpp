#include "effect/dispatch.h"

#include "effect/about.h"
#include "effect/global_setup.h"
#include "effect/params_setup.h"
#include "effect/render.h"

namespace quellor {

namespace {

constexpr int32_t kRenderParamCount = 4;  // input layer, Radius, Threshold, Mode

bool HasHost(const HostContext* host) { return host != nullptr && host->utilities != nullptr; }

// About and ParamsSetup read the text table's reference out of the handle
// that global set-up filled.
bool HasStrings(const HostContext* host)
{
    return HasHost(host) && host->globalData != nullptr && *host->globalData != nullptr;
}

bool HasPixelsIfNotEmpty(const LayerRecord& layer)
{
    return layer.pixels != nullptr || layer.width <= 0 || layer.height <= 0;
}

// The render scales Radius and Threshold by numerator / denominator: only a
// positive ratio keeps them positive and finite.
bool RatioUsable(const DownsampleRatio& ratio)
{
    return ratio.numerator > 0 && ratio.denominator != 0;
}

bool RenderUsable(const HostContext* host, ParamRecord* const* params, const LayerRecord* output)
{
    if (!HasHost(host) || params == nullptr || output == nullptr) return false;
    for (int32_t i = 0; i < kRenderParamCount; ++i)
        if (params[i] == nullptr) return false;
    return HasPixelsIfNotEmpty(params[0]->u.layer) && HasPixelsIfNotEmpty(*output) &&
           RatioUsable(host->downsample);
}

}  // namespace

int32_t FrameSetup() { return kResultOk; }

int32_t Dispatch(uint32_t command, HostContext* host, ModuleReply* reply, ParamRecord** params,
                 LayerRecord* output)
{
    switch (command) {
        case kCommandAbout:
            if (!HasStrings(host) || reply == nullptr) return kResultBadRecords;
            return About(host, reply);
        case kCommandGlobalSetup:
            if (!HasHost(host) || reply == nullptr) return kResultBadRecords;
            return GlobalSetup(host, reply);
        case kCommandGlobalTeardown:
            if (!HasHost(host) || reply == nullptr) return kResultBadRecords;
            return GlobalTeardown(host, reply);
        case kCommandParamsSetup:
            if (!HasStrings(host) || reply == nullptr) return kResultBadRecords;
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
