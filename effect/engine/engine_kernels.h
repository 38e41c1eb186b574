// The engine's table of kernels: where the vector code runs instead of the
// scalar loops, chosen in this one place.
//
// A table holds the vector kernels the band driver may call (the 8-bit
// lane steps of vector_lane_steps.h and the 8-bit and 16-bit group loads
// and stores of vector_group_load.h), or nulls where it takes its scalar
// loops instead.
// Both give the same bits; the tests run the engine with each table.
//
// Detected() is filled once, on first use (thread-safe), from what the
// processor runs: the vector kernels where it has AVX2, else none.
// Scalar() never has any.  An engine is given one of them when it is built
// and keeps it for its life.
#ifndef QUELLOR_EFFECT_ENGINE_ENGINE_KERNELS_H
#define QUELLOR_EFFECT_ENGINE_ENGINE_KERNELS_H

#include <cstdint>

#include "effect/engine/vector_lane_steps.h"

namespace quellor {

struct EngineKernels {
    // VectorFullSteps8, VectorFullStepPairs8 and VectorSkipQuietSteps, or
    // all null.
    VectorStepCounts (*fullSteps8)(const VectorLaneGroup8& group, int32_t first, int32_t last,
                                   bool all);
    VectorStepCounts (*fullStepPairs8)(const VectorLaneGroup8& upper, const VectorLaneGroup8& lower,
                                       int32_t first, int32_t last, bool all);
    int32_t (*skipQuietSteps8)(const VectorLaneGroup8& group, int32_t t, int32_t last);
    // VectorLoadGroup8 and VectorStoreGroup8, or both null.
    uint32_t (*loadGroup8)(const uint8_t* const rows[8], int32_t channel, int32_t width,
                           uint8_t* source, int16_t* work, uint8_t first);
    void (*storeGroup8)(const int16_t* work, int32_t width, uint8_t* const rows[8],
                        int32_t channel);
    // VectorLoadGroup16 and VectorStoreGroup16, or both null.
    uint32_t (*loadGroup16)(const uint16_t* const rows[8], int32_t channel, int32_t width,
                            uint16_t* source, int32_t* work, uint16_t first);
    void (*storeGroup16)(const int32_t* work, int32_t width, uint16_t* const rows[8],
                         int32_t channel);

    // Whether the table has the vector lane steps.
    bool HasVectorSteps8() const { return fullSteps8 != nullptr; }

    // The best table for this processor.
    static const EngineKernels& Detected();
    // The table without vector kernels.
    static const EngineKernels& Scalar();
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_ENGINE_KERNELS_H
