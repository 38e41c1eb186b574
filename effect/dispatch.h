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
//
// A host's mistakes that the module can see are refused with
// kResultBadRecords (host_abi.h), touching nothing:
//  - a null record a handled command needs: host, host->utilities or reply
//    (commands 0, 1, 3, 4; reply is not needed by 11); for Render the
//    parameter list, any of its four records, or the output;
//  - a null callback a handled command may call: openStrings, closeStrings,
//    newHandle, disposeHandle and copyText for GlobalSetup; closeStrings and
//    disposeHandle for GlobalTeardown; getString and formatText for About;
//    getString, addParam and copyText for ParamsSetup; iterate for Render.
//    A null hostProgress or hostAbort is not refused: the render then runs
//    without reporting progress or without polling for an abort;
//  - a global-data handle that is not live (IsLiveGlobalHandle): for About
//    and ParamsSetup one that global set-up did not fill (the command came
//    before set-up or after tear-down) or whose word is null; for
//    GlobalTeardown a non-null handle in either record that is not live
//    (tear-down twice with a kept handle, or a made-up one);
//  - a render whose input or output layer is not empty but has no pixels,
//    whose input states fewer rows or columns than the output has (the
//    render reads the input at the output's size), or whose output rows
//    overlap in memory (|rowBytes| below the width of a row of pixels);
//  - a render with a down-sampling ratio whose denominator is 0 or whose
//    numerator is 0 or negative.  Such a ratio makes the scaled radius and
//    threshold zero, negative or not finite, and the band margin derived
//    from them meaningless; no host can mean it.
// Well-formed calls are not affected.
int32_t Dispatch(uint32_t command, HostContext* host, ModuleReply* reply, ParamRecord** params,
                 LayerRecord* output);

// Command 10: nothing to prepare per frame.  Returns 0.
int32_t FrameSetup();

}  // namespace quellor

#endif  // QUELLOR_EFFECT_DISPATCH_H
