// Declaration of the effect's parameters to the host.
#ifndef QUELLOR_EFFECT_PARAMS_SETUP_H
#define QUELLOR_EFFECT_PARAMS_SETUP_H

#include <cstddef>
#include <cstdint>

#include "effect/host_abi.h"

namespace quellor {

// Parameter ids, which are also the indices in the render's parameter list
// (index 0 is the input layer, which has no id).
enum ParamId : int32_t { kParamRadius = 1, kParamThreshold = 2, kParamMode = 3 };

// Values of the Mode popup (1-based).
enum ModeValue : int32_t { kModeNormal = 1, kModeEdgeOnly = 2, kModeOverlayEdge = 3 };

// What the host is told: the input layer and the three parameters.
constexpr int32_t kParamCount = 4;

// Command 4.  Declares Radius (float slider), Threshold (float slider) and
// Mode (popup) through addParam, in that order, in one ParamRecord that is
// cleared once at the start: each declaration writes its own fields and
// leaves the others as the previous declaration left them.  Names are the
// host's texts for the string entries, cut to fit `name` (see
// CopyParamName); Mode's `choices` is the host's text pointer itself, not a
// copy.  Returns 0 and sets reply->paramCount to kParamCount, or returns the
// first non-zero code of addParam at once, leaving paramCount alone.
// Requires a successful global set-up; not checked.
int32_t ParamsSetup(HostContext* host, ModuleReply* reply);

// Copies `text` into `name` like strcpy, but at most kParamNameSize - 1
// bytes and a terminator; the bytes of `name` after the terminator are left
// as they were.  A cut never splits a UTF-8 sequence: the bytes of a
// character that does not fit whole are dropped.  A null text copies as
// empty.
void CopyParamName(char (&name)[kParamNameSize], const char* text);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_PARAMS_SETUP_H
