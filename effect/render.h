// The render command: one frame of the input layer into the output layer.
#ifndef QUELLOR_EFFECT_RENDER_H
#define QUELLOR_EFFECT_RENDER_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor {

// The engine's arguments for one frame, as the render derives them from the
// host's records.
struct RenderArguments {
    double radius;       // Radius x numerator / denominator
    double threshold;    // Threshold x numerator / denominator
    int32_t iterations;  // 40 at render quality 1, otherwise 5
    int32_t mode;        // the Mode popup's value
    bool deep;           // bit 0 of the output's flags: 16 bits per channel
};

// Reads params[1] (Radius), params[2] (Threshold), params[3] (Mode), the
// host's render quality and down-sampling ratio (signed numerator, unsigned
// denominator) and the output's flags.  Values are not range-checked.
RenderArguments PrepareRender(const LayerRecord& output, const HostContext& host,
                              ParamRecord* const* params);

// The threads the frame's render may keep busy: the process's budget
// (thread_budget.h), or 1 when the output's rows share bytes with the
// input's.  Then a band reads rows that the band before it wrote, and only
// the bands in order give the same bytes.
int32_t RenderThreadBudget(const LayerRecord& input, const LayerRecord& output);

// Renders the frame.  params[0] is the input layer, params[1] Radius,
// params[2] Threshold, params[3] Mode.  The input layer is taken to be as
// large as the output and of its depth.  Returns 0, 4 (out of memory) or a
// code the host's progress or abort callback returned.
int32_t Render(LayerRecord* output, HostContext* host, ParamRecord** params);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_RENDER_H
