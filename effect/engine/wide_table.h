// The wide influence table of a stage, which the band driver builds for the
// lane sweeps (WideInfluence in relax_step.h reads it).
#ifndef QUELLOR_EFFECT_ENGINE_WIDE_TABLE_H
#define QUELLOR_EFFECT_ENGINE_WIDE_TABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "effect/engine/blur_engine.h"
#include "effect/engine/fixed_point.h"

namespace quellor {

// A stage's influence table for the band driver's sweeps: 32-bit entries
// for every difference -2D ... 2D that two work values can have, the entries
// beyond +-D repeating those at +-D.  It holds the values of
// BuildInfluenceTable's table for clamped differences, so the sweeps need no
// clamp, and at 32 bits it takes half the cache of a 64-bit table.
//
// It is rebuilt for every stage of every band, so a rebuild writes only
// what can differ from the stage before: the ramps, and zeros up to where
// the previous table was non-zero.  The block starts out zeroed, so the
// first build writes the ramps alone: on 16 bits the 16 MB block then
// keeps only the pages around difference 0 that the ramps reach resident
// (a few hundred KB at ordinary thresholds), and the lookups of differences
// past the cutoff all read zero pages.
//
// On 16 bits an entry beyond the 32-bit range (possible for a few radius
// and threshold pairs) makes the stage use BuildInfluenceTable's 64-bit
// table, in the same block, instead.
template <class Traits>
class WideTable {
public:
    using Entry = typename Traits::Entry;
    static constexpr int32_t D = Traits::kMaxDiff;
    static constexpr std::size_t kEntries = 4 * static_cast<std::size_t>(D) + 1;

    // `block` holds the larger of kEntries int32 and the 64-bit table, all
    // zero from difference `nonZeroEnd` on (the NonZeroEnd() of the table
    // that last used the block; 0 for a block all zero).
    explicit WideTable(void* block, int32_t nonZeroEnd = 0) : block_(block), nonZeroEnd_(nonZeroEnd)
    {
    }

    // Every |d| from here on holds 0 in the block.
    int32_t NonZeroEnd() const { return nonZeroEnd_; }

    // Builds the stage's table.  Returns the wide table's entry of
    // difference 0, or null when the 64-bit table (at `fallback`, the
    // block's entry of difference 0 for it) was built instead.
    const int32_t* Build(const BlurEngine<Traits>& engine,
                         const typename BlurEngine<Traits>::Stage& stage, Entry* fallback)
    {
        int32_t* const t = static_cast<int32_t*>(block_) + 2 * static_cast<std::size_t>(D);
        const int32_t iC = engine.InfluenceLimits(stage.knee, stage.cutoff).cutoff;
        bool fits = true;
        // Captured by value, so that the stores through t cannot be taken to
        // change t or iC.
        const auto put = [t, iC, &fits](int32_t i, Entry value) {
            if (i >= iC) return;  // a rising ramp past the cutoff ends in the tail
            if constexpr (sizeof(Entry) > sizeof(int32_t)) {
                if (value > INT32_MAX || value <= INT32_MIN) fits = false;
            } else {
                (void)fits;  // an 8-bit stage's entries are 32-bit already
            }
            const int32_t narrow = static_cast<int32_t>(value);
            t[i] = narrow;
            t[-i] = WrappingNegate(narrow);
        };
        engine.InfluenceRamps(stage.knee, stage.cutoff, stage.slope, put);
        if (!fits) {
            engine.BuildInfluenceTable(stage.knee, stage.cutoff, stage.slope, fallback);
            nonZeroEnd_ = 2 * D + 1;  // the wide layout is overwritten
            return nullptr;
        }
        // The tail up to D, then the repeats of +-D beyond it.
        const int32_t tailEnd = std::min(nonZeroEnd_, D + 1);
        for (int32_t i = iC; i < tailEnd; ++i) {
            t[i] = 0;
            t[-i] = 0;
        }
        t[0] = 0;
        if (iC > D || nonZeroEnd_ > D + 1) {
            const int32_t edge = t[D];
            for (int32_t i = D + 1; i <= 2 * D; ++i) {
                t[i] = edge;
                t[-i] = WrappingNegate(edge);
            }
        }
        nonZeroEnd_ = iC > D ? 2 * D + 1 : iC;
        return t;
    }

private:
    void* block_;
    int32_t nonZeroEnd_;  // every |d| from here on holds 0
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_WIDE_TABLE_H
