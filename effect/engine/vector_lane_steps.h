// The full steps of an eight-lane group of a lane band (lane_kernel.h), on
// 8-bit and on 16-bit bands, with the eight lanes of a step in the
// elements of AVX2 registers; in sparse sweeps they skip the steps that
// would change nothing.
//
// Each element performs RelaxStep (relax_step.h) on its lane: the same
// integer operations with the same widths and the same wrapping, so the
// values, marks and counts are those of LaneKernel's scalar steps bit for
// bit.  The only differences are how the work is scheduled: the table
// lookups stay scalar loads, whose sums are then moved into the vector
// registers, the clamp of a moved value is a minimum and a maximum instead
// of a branch, the marks word comes from a table of the 256 lane masks,
// and on 16 bits the 64-bit move is brought to 32 bits first (the 16-bit
// step in the source gives why that changes no clamped value).
//
// Reached only through the engine's kernel table (engine_kernels.h), which
// holds them on processors with AVX2; elsewhere, and with the scalar table,
// the lane kernel runs its scalar steps.
#ifndef QUELLOR_EFFECT_ENGINE_VECTOR_LANE_STEPS_H
#define QUELLOR_EFFECT_ENGINE_VECTOR_LANE_STEPS_H

#include <cstddef>
#include <cstdint>

#include "effect/engine/blur_traits.h"

namespace quellor {

// The row above lane 0 or below lane 7 of a group: element offset + t *
// stride of its blocks at step t (LaneKernel's edge rows).
template <class Work>
struct VectorStepEdge {
    const Work* work;
    const uint8_t* marks;
    std::ptrdiff_t offset;
    std::ptrdiff_t stride;
};

// One group of eight lanes of a band of depth Traits and the constants of
// its sweep, as RelaxConstants holds them.
template <class Traits>
struct VectorLaneGroup {
    using Work = typename Traits::Work;
    using USum = typename Traits::USum;

    Work* work;  // the group's skewed blocks (lane_band.h)
    const typename Traits::Pixel* source;
    uint8_t* marks;
    VectorStepEdge<Work> up;
    VectorStepEdge<Work> down;
    const int32_t* table;  // 32-bit wide influence table, entry of difference 0
    USum k;                // data coefficient K, a 32-bit value sign-extended
    USum settleMin;        // settleMin <= S <= settleMax as
    USum settleBound;      //   S - settleMin < settleBound, unsigned
};

using VectorLaneGroup8 = VectorLaneGroup<Traits8>;
using VectorLaneGroup16 = VectorLaneGroup<Traits16>;

struct VectorStepCounts {
    int64_t processed;  // active pixels
    int64_t unsettled;  // active pixels that did not settle
};

// How the steps of a sweep take their lanes.
enum class VectorSweep : int32_t {
    // Every lane is active; the marks are not read.
    kAll,
    // A lane is active when its own, left, right, upper or lower mark is
    // set, as in the scalar steps; an inactive lane keeps its value and
    // its 0 mark.
    kDense,
    // As kDense, and a step without an active lane is skipped (it would
    // change nothing), eight at a time where none of the eight steps
    // t ... t + 7 nor any neighbour of theirs is marked.
    kSparse,
};

// Steps first ... last (every lane at an inner column, last >= first) of
// one sweep of `group`, in order, with its lanes as `sweep` says.
VectorStepCounts VectorFullSteps8(const VectorLaneGroup8& group, int32_t first, int32_t last,
                                  VectorSweep sweep);
VectorStepCounts VectorFullSteps16(const VectorLaneGroup16& group, int32_t first, int32_t last,
                                   VectorSweep sweep);

// Steps first ... last of `upper` and, interleaved with them, steps
// first - 8 ... last - 8 of `lower`, the group below it: step t of the
// upper group, then step t - 8 of the lower one.  That order keeps every
// read of the sequential order: the lower group's lane 0 at column x reads
// the upper group's lane 7 at x, done in the upper group's step x + 7, and
// the upper lane 7 at x reads the lower lane 0 at x before its step x.
// The upper group's lower edge row is the lower group's lane 0, and the
// lower group's upper edge row the upper group's lane 7, as the lane
// kernel's edge rows are (the groups' own edge fields for them are not
// read).  A sparse sweep may take eight steps of the upper group before
// the eight of the lower group that go with them (which keeps both
// rules), or skip them.  Every step named must have all its lanes at inner
// columns (first - 8 >= 8).  Returns both groups' counts together.
VectorStepCounts VectorFullStepPairs8(const VectorLaneGroup8& upper, const VectorLaneGroup8& lower,
                                      int32_t first, int32_t last, VectorSweep sweep);
VectorStepCounts VectorFullStepPairs16(const VectorLaneGroup16& upper,
                                       const VectorLaneGroup16& lower, int32_t first, int32_t last,
                                       VectorSweep sweep);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_VECTOR_LANE_STEPS_H
