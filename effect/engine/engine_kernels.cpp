/*
 * Picks the vector kernels or the scalar loops by asking the processor once; later calls hand out
 * the same static tables, which callers can keep without owning.
 */
#include "effect/engine/engine_kernels.h"

#include "effect/engine/vector_group_load.h"

namespace quellor {

namespace {

bool ProcessorHasVectorKernels()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Both features are required: a processor with AVX2 but no POPCNT gets the scalar loops.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace

const EngineKernels& EngineKernels::Scalar()
{
    // The empty braces null every pointer, which is what HasVectorSteps tests.
    static const EngineKernels scalar{};
    return scalar;
}

const EngineKernels* EngineKernels::Avx2()
{
    // Function-local statics: initialised once, safely on any thread.
    static const EngineKernels avx2{{&VectorFullSteps8, &VectorFullStepPairs8},
                                    {&VectorFullSteps16, &VectorFullStepPairs16},
                                    &VectorLoadGroup8,
                                    &VectorStoreGroup8,
                                    &VectorLoadGroup16,
                                    &VectorStoreGroup16};
    static const bool has = ProcessorHasVectorKernels();
    return has ? &avx2 : nullptr;
}

const EngineKernels& EngineKernels::Detected()
{
    // Avx2() may return null, so it is tested before being dereferenced.
    static const EngineKernels& detected = Avx2() ? *Avx2() : Scalar();
    return detected;
}

}  // namespace quellor
