// The command table of the module's entry point.
#ifndef QUELLOR_EFFECT_DISPATCH_H
#define QUELLOR_EFFECT_DISPATCH_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor {

// Runs the handler of `command` and returns its result:
//   0 About, 1 GlobalSetup, 3 GlobalTeardown, 4 ParamsSetup (host, reply);
//   10 FrameSetup (nothing); 11 Render (host, params, output).
// Every other command, 2, 5 to 9 and everything above 11 (the command is
// unsigned, so "negative" values are large), returns 0 and reads none of the
// other arguments, which may then be null.  Exceptions are not caught here:
// the entry point's guard turns them into result codes.
int32_t Dispatch(uint32_t command, HostContext* host, ModuleReply* reply, ParamRecord** params,
                 LayerRecord* output);

// Command 10: nothing to prepare per frame.  Returns 0.
int32_t FrameSetup();

}  // namespace quellor

#endif  // QUELLOR_EFFECT_DISPATCH_H
