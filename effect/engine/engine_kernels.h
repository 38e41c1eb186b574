// The engine's table of kernels: where the vector code runs instead of the
// scalar loops, chosen in this one place.
//
// A table holds the vector kernels the band driver may call (the 8-bit
// and 16-bit lane steps of vector_lane_steps.h and group loads and stores
// of vector_group_load.h), or nulls where it takes its scalar loops
// instead.
// Both give the same bits; the tests run the engine with each table.
//
// Detected() is filled once, on first use (thread-safe), from what the
// processor runs: the AVX2 kernels where it has AVX2, else none.
// Scalar() never has any.  An engine is given one of them when it is built
// and keeps it for its life.
#ifndef QUELLOR_EFFECT_ENGINE_ENGINE_KERNELS_H
#define QUELLOR_EFFECT_ENGINE_ENGINE_KERNELS_H

#include <cstdint>
#include <type_traits>

#include "effect/engine/vector_lane_steps.h"

namespace quellor {

// The vector lane steps of one depth, as a kernel table holds them.
template <class Traits>
struct VectorLaneSteps {
    VectorStepCounts (*fullSteps)(const VectorLaneGroup<Traits>& group, int32_t first, int32_t last,
                                  VectorSweep sweep);
    VectorStepCounts (*fullStepPairs)(const VectorLaneGroup<Traits>& upper,
                                      const VectorLaneGroup<Traits>& lower, int32_t first,
                                      int32_t last, VectorSweep sweep);
};

struct EngineKernels {
    // VectorFullSteps8 and VectorFullStepPairs8, or both null.
    VectorLaneSteps<Traits8> steps8;
    // VectorFullSteps16 and VectorFullStepPairs16, or both null.
    VectorLaneSteps<Traits16> steps16;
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

    // The vector lane steps of depth Traits.
    template <class Traits>
    const VectorLaneSteps<Traits>& Steps() const
    {
        if constexpr (std::is_same_v<Traits, Traits8>)
            return steps8;
        else
            return steps16;
    }
    // Whether the table has the vector lane steps of depth Traits.
    template <class Traits>
    bool HasVectorSteps() const
    {
        return Steps<Traits>().fullSteps != nullptr;
    }

    // The best table for this processor.
    static const EngineKernels& Detected();
    // The AVX2 kernels (vector_lane_steps.h, vector_group_load.h), or null
    // where the processor lacks AVX2.
    static const EngineKernels* Avx2();
    // The table without vector kernels.
    static const EngineKernels& Scalar();
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_ENGINE_KERNELS_H
