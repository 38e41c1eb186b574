#include "effect/engine/engine_kernels.h"

#include "effect/engine/vector_group_load.h"

namespace quellor {

namespace {

bool ProcessorHasVectorKernels()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace

const EngineKernels& EngineKernels::Scalar()
{
    static const EngineKernels scalar{};
    return scalar;
}

const EngineKernels& EngineKernels::Detected()
{
    // A function-local static: initialised once, safely on any thread.
    static const EngineKernels detected =
        ProcessorHasVectorKernels() ? EngineKernels{{&VectorFullSteps8, &VectorFullStepPairs8},
                                                    {&VectorFullSteps16, &VectorFullStepPairs16},
                                                    &VectorSkipQuietSteps,
                                                    &VectorLoadGroup8,
                                                    &VectorStoreGroup8,
                                                    &VectorLoadGroup16,
                                                    &VectorStoreGroup16}
                                    : Scalar();
    return detected;
}

}  // namespace quellor
