// The render command: one frame of the input layer into the output layer.
#ifndef QUELLOR_EFFECT_RENDER_H
#define QUELLOR_EFFECT_RENDER_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor {

// Renders the frame.  params[0] is the input layer, params[1] Radius,
// params[2] Threshold, params[3] Mode.  Returns 0, 4 (out of memory) or a
// code the host's progress or abort callback returned.
int32_t Render(LayerRecord* output, HostContext* host, ParamRecord** params);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_RENDER_H
