// The relaxation sweeps of one stage on a lane band (lane_band.h), written
// for speed while producing exactly the values, polls and stops of the
// plain row-by-row, left-to-right sweep with its active flags.
//
// Lanes.  The plain sweep updates pixel (y, x) after (y, x - 1) and
// (y - 1, x), whose new values it reads, and before (y, x + 1) and
// (y + 1, x), whose old values it reads.  The rows of a group are swept
// together, row r at column t - r in step t: the pixel above was done a step
// earlier, the pixel below is done a step later, so every one of these orders
// is kept and the pixels of one step are independent of each other.
//
// Marks instead of active flags.  The plain sweep keeps a flag per pixel:
// set to 1 for all at the start of the stage, cleared by a pixel that
// settles, set by every processed pixel that does not settle on its four
// neighbours.  Call a pixel "unsettled in sweep k" when it was processed in
// sweep k and did not settle.  Between a pixel's visits in sweeps k - 1 and
// k its flag is written by its own visit in sweep k - 1 (leaving 1 exactly
// when it was unsettled then; a skipped pixel keeps its 0) and afterwards
// only set: by its right and lower neighbours in sweep k - 1 and its upper
// and left neighbours in sweep k, each when unsettled.  So the flag it is
// visited with in sweep k is
//
//     U(own) | U(right) | U(down)   as of sweep k - 1
//   | U(up) | U(left)               as of sweep k,
//
// where U is 1 for a pixel unsettled in that sweep, and 1 for every pixel in
// the first sweep of the stage.  Border pixels are never processed; their U
// is 0.  The kernel keeps U in place of the flags (one byte per cell,
// overwritten as the sweep goes, so the five bytes it reads hold exactly the
// sweeps named above), and one pixel writes one byte instead of five.  With
// the lanes' skewed layout the marks of a step's eight pixels and of their
// neighbours are three whole words and two bytes.
//
// A sweep in which every pixel is active (the first one, or any after a
// sweep that left every pixel unsettled) needs no marks read; a sparse one
// skips eight steps at a time whose marks and neighbours' marks are all 0,
// and its vector steps skip any step without an active lane.
//
// A row's border columns are read only by its own first and last inner
// pixels (in the next sweep), so they are mirrored after the group, and the
// rows' polls follow in the plain order.  When a poll stops the stage, rows
// below may be partly swept; the caller discards the band then.
#ifndef QUELLOR_EFFECT_ENGINE_LANE_KERNEL_H
#define QUELLOR_EFFECT_ENGINE_LANE_KERNEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "deform/progress.h"
#include "effect/engine/engine_kernels.h"
#include "effect/engine/fixed_point.h"
#include "effect/engine/lane_band.h"
#include "effect/engine/relax_step.h"
#include "effect/engine/vector_lane_steps.h"

namespace quellor {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the marks of a step are read as a word whose byte r is lane r");

template <class Traits, class Influence>
class LaneKernel {
public:
    using Pixel = typename Traits::Pixel;
    using Work = typename Traits::Work;
    using Sum = typename Traits::Sum;
    using USum = typename Traits::USum;

    // The vector steps are taken from `kernels` where it has them.
    LaneKernel(const LaneBand<Traits>& band, const SweepLimits& limits, Influence influence,
               const EngineKernels& kernels)
        : band_(band),
          limits_(limits),
          influence_(influence),
          step_(RelaxConstants<Traits>::Of(limits)),
          kernels_(kernels)
    {
    }

    // Up to `iterations` sweeps, stopping after one that processes no pixel.
    // Polls before every sweep and after every swept row; returns the first
    // non-zero poll result, else 0.
    int32_t Run(Deform::TProgress& progress)
    {
        const int64_t inner = int64_t{std::max(band_.nRows - 2, 0)} * std::max(band_.width - 2, 0);
        for (int32_t sweep = 0; sweep < limits_.iterations; ++sweep) {
            if (const int32_t code = progress.CheckAbort()) return code;
            // Which loop a sweep takes changes only its speed.  The pixels
            // unsettled in the last sweep and their neighbours are most of
            // those active in this one.
            Mode mode = kDense;
            if (sweep == 0 || unsettled_ == inner)
                mode = kAll;
            else if (unsettled_ * 8 < inner)
                mode = kSparse;
            processed_ = 0;
            unsettled_ = 0;
            for (int32_t g = 0; g < band_.groupCount;) {
                const int32_t swept = SweepsInPairs(g) ? 2 : 1;
                if (swept == 2)
                    SweepPair(g, mode);
                else
                    SweepGroup(g, mode);
                for (const int32_t end = g + swept; g < end; ++g) {
                    const LaneGroup<Traits>& group = band_.groups[g];
                    for (int32_t r = 0; r < group.lanes; ++r) {
                        MirrorColumns(band_.rows[group.firstRow + r]);
                        if (const int32_t code = progress.CheckAbort()) return code;
                    }
                }
            }
            if (processed_ == 0) return 0;
        }
        return 0;
    }

private:
    enum Mode { kAll, kDense, kSparse };

    // Full eight-lane groups of bands of either depth with the 32-bit wide
    // table have vector steps (vector_lane_steps.h) for every kind of
    // sweep; the 64-bit table of a 16-bit stage has the scalar steps only.
    static constexpr bool kHasVectorSteps =
        std::is_same_v<Influence, WideInfluence<Traits, int32_t>>;

    // The row above lane 0 or below the last lane, at step t: element
    // offset + t * stride of the blocks of its group.
    struct Edge {
        const Work* work;
        const uint8_t* marks;
        std::ptrdiff_t offset;
        std::ptrdiff_t stride;

        std::ptrdiff_t At(std::ptrdiff_t t) const { return offset + t * stride; }
    };

    static uint64_t Word(const uint8_t* p)
    {
        uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        return word;
    }

    // The number of 1 bytes in a word of 0 and 1 bytes.
    static int64_t ByteSum(uint64_t word)
    {
        return static_cast<int64_t>((word * 0x0101010101010101ULL) >> 56);
    }

    // What every step of a sweep reads, held in registers by the loops.
    struct Constants {
        Influence influence;
        USum k;
        USum settleMin;
        USum settleBound;
    };

    Constants Load() const
    {
        return Constants{influence_, step_.k, step_.settleMin, step_.settleBound};
    }

    // RelaxStep (relax_step.h) of value v with the given neighbours, or of
    // an inactive pixel (`activeMask` 0), which keeps v.
    static inline __attribute__((always_inline)) Sum Step(const Constants& c, std::ptrdiff_t v,
                                                          std::ptrdiff_t up, std::ptrdiff_t down,
                                                          std::ptrdiff_t left, std::ptrdiff_t right,
                                                          int32_t anchor, Sum activeMask,
                                                          uint32_t& unsettled)
    {
        return RelaxStep<Traits>(RelaxConstants<Traits>{c.k, c.settleMin, c.settleBound}, v, anchor,
                                 c.influence.Pushes(v, up, down, left, right), activeMask,
                                 unsettled);
    }

    // Pixel (y, x) through the row directory; rows 0 and nRows - 1 stand
    // for their inner neighbours, as during the stages.  Returns 1 if the
    // pixel was active.
    inline int32_t Visit(int32_t y, int32_t x, bool all)
    {
        const LaneRow<Traits>& above = band_.rows[y - 1];
        const LaneRow<Traits>& row = band_.rows[y];
        const LaneRow<Traits>& below = band_.rows[y + 1];
        const std::ptrdiff_t i = x * row.step;
        const std::ptrdiff_t iUp = x * above.step;
        const std::ptrdiff_t iDown = x * below.step;
        if (!all && (row.unsettled[i] | row.unsettled[i - row.step] | row.unsettled[i + row.step] |
                     above.unsettled[iUp] | below.unsettled[iDown]) == 0)
            return 0;
        uint32_t unsettled;
        row.work[i] = static_cast<Work>(
            Step(Load(), row.work[i], above.work[iUp], below.work[iDown], row.work[i - row.step],
                 row.work[i + row.step], row.source[i], Sum{-1}, unsettled));
        row.unsettled[i] = static_cast<uint8_t>(unsettled);
        unsettled_ += unsettled;
        return 1;
    }

    void MirrorColumns(const LaneRow<Traits>& row)
    {
        const std::ptrdiff_t w = band_.width;
        row.work[0] = row.work[row.step];
        row.work[(w - 1) * row.step] = row.work[(w - 2) * row.step];
    }

    void SweepGroup(int32_t g, Mode mode)
    {
        switch (band_.groups[g].lanes) {
            case 8:
                return SweepLanes<8>(g, mode);
            case 7:
                return SweepLanes<7>(g, mode);
            case 6:
                return SweepLanes<6>(g, mode);
            case 5:
                return SweepLanes<5>(g, mode);
            case 4:
                return SweepLanes<4>(g, mode);
            case 3:
                return SweepLanes<3>(g, mode);
            case 2:
                return SweepLanes<2>(g, mode);
            default:
                return SweepLanes<1>(g, mode);
        }
    }

    // The row above lane 0 of group g (of L lanes).  Row 1 stands for the
    // band's outer row 0: its own lane supplies the neighbour (the
    // difference is 0).
    template <int L>
    Edge UpperEdge(int32_t g) const
    {
        const LaneGroup<Traits>& group = band_.groups[g];
        if (g == 0) return Edge{group.work, group.marks, 0, L};
        const LaneGroup<Traits>& previous = band_.groups[g - 1];  // always full
        const std::ptrdiff_t lp = previous.lanes;
        return Edge{previous.work, previous.marks, (lp - 1) * lp + lp - 1, lp};
    }

    // The row below lane L - 1 of group g; row nRows - 2 stands for the
    // band's outer row nRows - 1.
    template <int L>
    Edge LowerEdge(int32_t g) const
    {
        const LaneGroup<Traits>& group = band_.groups[g];
        if (g + 1 == band_.groupCount) return Edge{group.work, group.marks, L - 1, L};
        const LaneGroup<Traits>& next = band_.groups[g + 1];
        const std::ptrdiff_t ln = next.lanes;
        return Edge{next.work, next.marks, -(L - 1) * ln, ln};
    }

    // Step t of group g (of L lanes) through Visit, for the steps in which
    // some lane is outside the inner columns: lane r works in step t when
    // 1 <= t - r <= width - 2.
    template <int L>
    void PartialStep(int32_t g, int32_t t, bool all)
    {
        const LaneGroup<Traits>& group = band_.groups[g];
        const int32_t last = band_.width - 2;
        const int32_t rEnd = std::min(L - 1, t - 1);
        for (int32_t r = std::max(0, t - last); r <= rEnd; ++r)
            processed_ += Visit(group.firstRow + r, t - r, all);
    }

    // Whether groups g and g + 1 are swept together: full groups with the
    // vector steps, wide enough for the pair's schedule (SweepPair).
    bool SweepsInPairs(int32_t g) const
    {
        if constexpr (kHasVectorSteps) {
            return g + 1 < band_.groupCount && band_.groups[g].lanes == kLaneRows &&
                   band_.groups[g + 1].lanes == kLaneRows && band_.width - 2 >= 2 * kLaneRows &&
                   kernels_.HasVectorSteps<Traits>();
        }
        return false;
    }

    // Groups g and g + 1, the lower one eight steps behind the upper one
    // (VectorFullStepPairs8 gives why that order reads what the
    // sequential one does).  The lower group's step s needs the upper
    // group's steps up to s + 7 done, and the upper group's step s + 8
    // needs the lower group's step s not yet done.
    void SweepPair(int32_t g, Mode mode)
    {
        if constexpr (kHasVectorSteps) {
            constexpr int32_t L = kLaneRows;
            const int32_t last = band_.width - 2;
            const bool all = mode == kAll;
            const VectorSweep sweep = VectorSweepOf(mode);
            const VectorLaneSteps<Traits>& steps = kernels_.Steps<Traits>();
            const VectorLaneGroup<Traits> upper = VectorGroup(g);
            const VectorLaneGroup<Traits> lower = VectorGroup(g + 1);
            VectorStepCounts counts{0, 0};
            const auto add = [&counts](const VectorStepCounts& more) {
                counts.processed += more.processed;
                counts.unsettled += more.unsettled;
            };
            for (int32_t t = 1; t < L; ++t) PartialStep<L>(g, t, all);
            add(steps.fullSteps(upper, L, 2 * L - 1, sweep));
            for (int32_t t = 1; t < L; ++t) PartialStep<L>(g + 1, t, all);
            add(steps.fullStepPairs(upper, lower, 2 * L, last, sweep));
            for (int32_t t = last + 1; t <= last + L - 1; ++t) PartialStep<L>(g, t, all);
            add(steps.fullSteps(lower, last - L + 1, last, sweep));
            for (int32_t t = last + 1; t <= last + L - 1; ++t) PartialStep<L>(g + 1, t, all);
            processed_ += counts.processed;
            unsettled_ += counts.unsettled;
        } else {
            (void)g;
            (void)mode;
        }
    }

    // How the vector steps take the lanes of a sweep of `mode`.
    static VectorSweep VectorSweepOf(Mode mode)
    {
        return mode == kAll     ? VectorSweep::kAll
               : mode == kDense ? VectorSweep::kDense
                                : VectorSweep::kSparse;
    }

    // Full group g for the vector steps.
    VectorLaneGroup<Traits> VectorGroup(int32_t g) const
    {
        constexpr int32_t L = kLaneRows;
        const LaneGroup<Traits>& group = band_.groups[g];
        const Edge up = UpperEdge<L>(g);
        const Edge down = LowerEdge<L>(g);
        const Constants c = Load();
        return VectorLaneGroup<Traits>{
            group.work,
            group.source,
            group.marks,
            VectorStepEdge<Work>{up.work, up.marks, up.offset, up.stride},
            VectorStepEdge<Work>{down.work, down.marks, down.offset, down.stride},
            c.influence.table,
            c.k,
            c.settleMin,
            c.settleBound};
    }

    template <int L>
    void SweepLanes(int32_t g, Mode mode)
    {
        const LaneGroup<Traits>& group = band_.groups[g];
        const int32_t last = band_.width - 2;
        Work* const work = group.work;
        const Pixel* const source = group.source;
        uint8_t* const marks = group.marks;
        const Edge up = UpperEdge<L>(g);
        const Edge down = LowerEdge<L>(g);

        const bool all = mode == kAll;
        // In steps L ... last every lane is at an inner column.
        int32_t t = 1;
        for (; t < L; ++t) PartialStep<L>(g, t, all);
        const Constants c = Load();
        int64_t processed = 0;
        int64_t unsettled = 0;
        if constexpr (kHasVectorSteps && L == kLaneRows) {
            if (t <= last && kernels_.HasVectorSteps<Traits>()) {
                const VectorStepCounts counts = kernels_.Steps<Traits>().fullSteps(
                    VectorGroup(g), t, last, VectorSweepOf(mode));
                processed += counts.processed;
                unsettled += counts.unsettled;
                t = last + 1;
            }
        }
        if (mode == kAll) {
            for (; t <= last; ++t)
                FullStep<L, kAll>(work, source, marks, up, down, t, c, processed, unsettled);
        } else if (mode == kDense) {
            for (; t <= last; ++t)
                FullStep<L, kDense>(work, source, marks, up, down, t, c, processed, unsettled);
        } else {
            // Eight steps are skipped when neither they nor any neighbour
            // of theirs is marked: no pixel of theirs is active.
            constexpr int32_t kChunk = 8;
            while (t + kChunk - 1 <= last) {
                uint64_t any = 0;
                for (int32_t s = t - 1; s <= t + kChunk; ++s)
                    any |= Word(marks + std::ptrdiff_t{s} * L);
                if (any == 0) {
                    for (int32_t s = t; s < t + kChunk; ++s)
                        any |= up.marks[up.At(s)] | down.marks[down.At(s)];
                }
                if (any == 0) {
                    t += kChunk;
                    continue;
                }
                for (const int32_t end = t + kChunk; t < end; ++t)
                    FullStep<L, kSparse>(work, source, marks, up, down, t, c, processed, unsettled);
            }
            for (; t <= last; ++t)
                FullStep<L, kSparse>(work, source, marks, up, down, t, c, processed, unsettled);
        }
        processed_ += processed;
        unsettled_ += unsettled;
        for (; t <= last + L - 1; ++t) PartialStep<L>(g, t, all);
    }

    // Step t of a group when every lane is at an inner column.
    template <int L, int M>
    static inline __attribute__((always_inline)) void FullStep(
        Work* work, const Pixel* source, uint8_t* marks, const Edge& up, const Edge& down,
        int32_t t, const Constants& c, int64_t& processed, int64_t& unsettledCount)
    {
        constexpr uint64_t kLaneOnes =
            L == 8 ? 0x0101010101010101ULL : ((uint64_t{1} << (8 * L)) - 1) & 0x0101010101010101ULL;
        const std::ptrdiff_t p = std::ptrdiff_t{t} * L;
        const std::ptrdiff_t iUp = up.At(t);
        const std::ptrdiff_t iDown = down.At(t);
        uint64_t on = kLaneOnes;
        if (M != kAll) {
            // Byte r: lane r's own, left and right marks, the mark above
            // (lane r - 1 of step t - 1) and below (lane r + 1 of step t + 1).
            const uint64_t before = Word(marks + p - L);
            const uint64_t here = Word(marks + p);
            const uint64_t after = Word(marks + p + L) & kLaneOnes;
            on = (before | here | after | (before << 8) | (after >> 8) | up.marks[iUp] |
                  (uint64_t{down.marks[iDown]} << (8 * (L - 1)))) &
                 kLaneOnes;
            if (M == kSparse && on == 0) return;  // every mark of the step stays 0
        }
        Work* const w = work + p;
        const Pixel* const o = source + p;
        uint64_t word = 0;
        // Lane r writes only its own cell, which no other lane of the step
        // reads (the edge rows of the outer groups are a lane's own cell,
        // read by that lane before it writes).
#pragma GCC unroll 8
        for (int32_t r = 0; r < L; ++r) {
            const std::ptrdiff_t vUp = r == 0 ? up.work[iUp] : w[r - L - 1];
            const std::ptrdiff_t vDown = r == L - 1 ? down.work[iDown] : w[L + r + 1];
            // An inactive lane keeps its value and its 0 mark.
            const Sum activeMask = M == kAll ? Sum{-1} : -static_cast<Sum>((on >> (8 * r)) & 1);
            uint32_t unsettled;
            w[r] = static_cast<Work>(
                Step(c, w[r], vUp, vDown, w[r - L], w[L + r], o[r], activeMask, unsettled));
            word |= uint64_t{unsettled} << (8 * r);
        }
        std::memcpy(marks + p, &word, L);
        unsettledCount += ByteSum(word);
        processed += M == kAll ? L : ByteSum(on);
    }

    LaneBand<Traits> band_;
    SweepLimits limits_;
    Influence influence_;
    RelaxConstants<Traits> step_;
    const EngineKernels& kernels_;
    int64_t processed_ = 0;  // active pixels of the current sweep
    int64_t unsettled_ = 0;  // unsettled pixels of the current sweep
};

// The sweeps of one stage on a lane band whose loaded values (every column
// of rows 1 ... nRows - 2, arranged and not yet swept) are all one value:
// the polls, stops and result of LaneKernel::Run on it, without its steps.
//
// Why nothing else is left: every work value is 32 o for the one source
// value o, so every step sees the data term K (v - 32 o) = 0 and four
// differences of 0, whose table entries are 0; S = 0, the move (0 + 2^15)
// >> 16 is 0, and no value changes (the column mirrors copy equal values
// too).  Whether a pixel is unsettled is then the same for all of them:
// whether 0 lies outside the settle range.  So the first sweep processes
// every inner pixel; a later one processes all of them again when they were
// left unsettled (every mark set), and none otherwise, which ends the
// stage.  The band stays as it is, so every stage of it is flat.
template <class Traits>
int32_t FlatBandSweeps(const LaneBand<Traits>& band, const SweepLimits& limits,
                       Deform::TProgress& progress)
{
    using USum = typename Traits::USum;
    const int64_t inner = int64_t{std::max(band.nRows - 2, 0)} * std::max(band.width - 2, 0);
    const bool unsettled = RelaxConstants<Traits>::Of(limits).Unsettled(USum{0});
    for (int32_t sweep = 0; sweep < limits.iterations; ++sweep) {
        if (const int32_t code = progress.CheckAbort()) return code;
        for (int32_t g = 0; g < band.groupCount; ++g)
            for (int32_t r = 0; r < band.groups[g].lanes; ++r)
                if (const int32_t code = progress.CheckAbort()) return code;
        const bool processedAny = inner > 0 && (sweep == 0 || unsettled);
        if (!processedAny) return 0;
    }
    return 0;
}

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_LANE_KERNEL_H
