// The full steps of an eight-lane group of an 8-bit band (lane_kernel.h),
// with the eight lanes of a step in the elements of AVX2 registers, and the
// test a sparse sweep uses to skip chunks of steps.
//
// Each element performs RelaxStep (relax_step.h) on its lane: the same
// integer operations with the same widths and the same wrapping, so the
// values, marks and counts are those of LaneKernel's scalar steps bit for
// bit.  The only
// differences are how the work is scheduled: the table lookups are scalar
// loads of indices the vector registers computed, the clamp of a moved
// value is a minimum and a maximum instead of a branch, and the marks word
// comes from a table of the 256 lane masks.
//
// Reached only through the engine's kernel table (engine_kernels.h), which
// holds them on processors with AVX2; elsewhere, and with the scalar table,
// the lane kernel runs its scalar steps.
#ifndef QUELLOR_EFFECT_ENGINE_VECTOR_LANE_STEPS_H
#define QUELLOR_EFFECT_ENGINE_VECTOR_LANE_STEPS_H

#include <cstddef>
#include <cstdint>

namespace quellor {

// The row above lane 0 or below lane 7 of a group: element offset + t *
// stride of its blocks at step t (LaneKernel's edge rows).
struct VectorStepEdge {
    const int16_t* work;
    const uint8_t* marks;
    std::ptrdiff_t offset;
    std::ptrdiff_t stride;
};

// One group of eight lanes and the constants of its sweep.
struct VectorLaneGroup8 {
    int16_t* work;  // the group's skewed blocks (lane_band.h)
    const uint8_t* source;
    uint8_t* marks;
    VectorStepEdge up;
    VectorStepEdge down;
    const int32_t* table;  // wide influence table, entry of difference 0
    uint32_t k;            // data coefficient K
    uint32_t settleMin;    // settleMin <= S <= settleMax as
    uint32_t settleBound;  //   S - settleMin < settleBound, unsigned
};

struct VectorStepCounts {
    int64_t processed;  // active pixels
    int64_t unsettled;  // active pixels that did not settle
};

// Steps first ... last (every lane at an inner column, last >= first) of
// one sweep of `group`, in order.  With `all` every lane is active (the
// marks are not read); otherwise a lane is active when its own, left,
// right, upper or lower mark is set, as in the scalar steps.
VectorStepCounts VectorFullSteps8(const VectorLaneGroup8& group, int32_t first, int32_t last,
                                  bool all);

// In a sparse sweep: the first step from t on, in steps of eight, that
// begins eight steps t' ... t' + 7 (t' + 7 <= last) in which some lane may
// be active, or the first t' with t' + 7 > last.  A lane is active only if
// its own or a neighbour's mark is set, so the eight steps skipped before
// t' change nothing.  Both edge rows must have stride 8.
int32_t VectorSkipQuietSteps(const VectorLaneGroup8& group, int32_t t, int32_t last);

// Steps first ... last of `upper` and, interleaved with them, steps
// first - 8 ... last - 8 of `lower`, the group below it: step t of the
// upper group, then step t - 8 of the lower one.  That order keeps every
// read of the sequential order: the lower group's lane 0 at column x reads
// the upper group's lane 7 at x, done in the upper group's step x + 7, and
// the upper lane 7 at x reads the lower lane 0 at x before its step x.
// Every step named must have all its lanes at inner columns (first - 8 >=
// 8).  Returns both groups' counts together.
VectorStepCounts VectorFullStepPairs8(const VectorLaneGroup8& upper, const VectorLaneGroup8& lower,
                                      int32_t first, int32_t last, bool all);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_VECTOR_LANE_STEPS_H
