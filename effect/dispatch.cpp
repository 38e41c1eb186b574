#include "effect/dispatch.h"

#include "effect/about.h"
#include "effect/global_setup.h"
#include "effect/params_setup.h"
#include "effect/render.h"

namespace quellor {

int32_t FrameSetup() { return kResultOk; }

int32_t Dispatch(uint32_t command, HostContext* host, ModuleReply* reply, ParamRecord** params,
                 LayerRecord* output)
{
    switch (command) {
        case kCommandAbout:
            return About(host, reply);
        case kCommandGlobalSetup:
            return GlobalSetup(host, reply);
        case kCommandGlobalTeardown:
            return GlobalTeardown(host, reply);
        case kCommandParamsSetup:
            return ParamsSetup(host, reply);
        case kCommandFrameSetup:
            return FrameSetup();
        case kCommandRender:
            return Render(output, host, params);
        default:
            return kResultOk;
    }
}

}  // namespace quellor
