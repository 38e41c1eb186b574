// The relaxation sweeps of one stage on a band given as row-pointer tables
// (the RelaxSweeps interface), producing exactly the values, flags, polls
// and stops of the plain row-by-row, left-to-right sweep.  The band driver
// uses the faster lane kernel (lane_kernel.h) on its own layout instead;
// the influence functors below serve both.
//
// Why several rows at once is the same computation: the plain sweep updates
// pixel (y, x) after (y, x - 1) and (y - 1, x), whose new values it reads,
// and before (y, x + 1) and (y + 1, x), whose old values it reads.  Nothing
// else is read.  Lanes that work on rows y, y + 1, ... with lane r one
// column behind lane r - 1 (lane r at column t - r in step t) keep every one
// of these orders: the pixel above lane r's was done by lane r - 1 a step
// earlier, the pixel below is done by lane r + 1 a step later.  The active
// flags follow the same orders (a pixel's flag is set by its left and upper
// neighbours before it is read, cleared only by the pixel itself, and set by
// its right and lower neighbours afterwards), so they come out the same too.
// The pixels of one step are independent, which lets the processor overlap
// their table lookups instead of waiting for each in turn.
//
// A row's border columns are read only by its own first and last inner
// pixels, so mirroring them when the row's last inner pixel is done (as the
// plain sweep does) is unchanged; rows are finished, mirrored and followed by
// a poll in the plain order.  When a poll stops the stage, rows below the
// finished ones may already be partly swept; the caller discards the band
// then, so nothing of it is ever seen.
#ifndef QUELLOR_EFFECT_ENGINE_RELAX_KERNEL_H
#define QUELLOR_EFFECT_ENGINE_RELAX_KERNEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "deform/progress.h"
#include "effect/engine/fixed_point.h"

namespace quellor {

// Influence of one neighbour, from a table that covers -D ... D: the
// difference is clamped first.
template <class Traits>
struct ClampedInfluence {
    using USum = typename Traits::USum;
    const typename Traits::Entry* table;  // entry of difference 0

    USum operator()(std::ptrdiff_t d) const
    {
        const std::ptrdiff_t limit = Traits::kMaxDiff;
        return static_cast<USum>(table[std::clamp(d, -limit, limit)]);
    }

    // The four neighbours' pushes on value v, summed with wrapping.
    USum Pushes(std::ptrdiff_t v, std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t c,
                std::ptrdiff_t d) const
    {
        return (*this)(v - a) + (*this)(v - b) + (*this)(v - c) + (*this)(v - d);
    }
};

// Influence from a table that covers every difference of two work values,
// -2D ... 2D, where entries beyond +-D repeat the entries at +-D: the same
// values as ClampedInfluence without the clamp.  `Stored` may be narrower
// than the depth's entry when every value fits; it is widened with its sign.
template <class Traits, class Stored>
struct WideInfluence {
    using Sum = typename Traits::Sum;
    using USum = typename Traits::USum;
    const Stored* table;  // entry of difference 0

    USum operator()(std::ptrdiff_t d) const
    {
        return static_cast<USum>(static_cast<Sum>(table[d]));
    }

    // The four neighbours' pushes on value v, summed with wrapping.  The
    // table is odd (T[-d] = -T[d], also with wrapping), so the sum is minus
    // that of T[n - v]: one base for the pixel, indexed by each neighbour
    // itself.  v and the neighbours lie in -D ... D, so both the base and
    // every entry read stay inside the table.
    USum Pushes(std::ptrdiff_t v, std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t c,
                std::ptrdiff_t d) const
    {
        const Stored* const base = table - v;  // base[n] = T[n - v]
        const USum reversed = static_cast<USum>(static_cast<Sum>(base[a])) +
                              static_cast<USum>(static_cast<Sum>(base[b])) +
                              static_cast<USum>(static_cast<Sum>(base[c])) +
                              static_cast<USum>(static_cast<Sum>(base[d]));
        return USum{0} - reversed;
    }
};

// One band of one channel as the sweeps see it.
template <class Traits>
struct SweepBand {
    typename Traits::Pixel* const* source;
    typename Traits::Work* const* work;  // rows 0 and nRows - 1 may alias rows 1 and nRows - 2
    uint8_t* const* active;
    int32_t nRows;
    int32_t width;
};

// The constants of the sweeps.
struct SweepLimits {
    int32_t iterations;
    int32_t dataCoefficient;  // K
    int32_t settleMin;
    int32_t settleMax;
};

template <class Traits, class Influence>
class RelaxKernel {
public:
    using Pixel = typename Traits::Pixel;
    using Work = typename Traits::Work;
    using Sum = typename Traits::Sum;
    using USum = typename Traits::USum;

    // Rows swept together in the dense sweeps.
    static constexpr int32_t kLanes = 6;

    RelaxKernel(const SweepBand<Traits>& band, const SweepLimits& limits, Influence influence)
        : band_(band), limits_(limits), influence_(influence)
    {
    }

    // Up to `iterations` sweeps, stopping after one that processes no pixel.
    // Polls before every sweep and after every swept row; returns the first
    // non-zero poll result, else 0.
    int32_t Run(Deform::TProgress& progress)
    {
        const int32_t n = band_.nRows;
        const int32_t w = band_.width;
        const std::size_t rowBytes = w > 0 ? static_cast<std::size_t>(w) : 0;
        for (int32_t j = 0; j < n; ++j) std::memset(band_.active[j], 1, rowBytes);

        const int64_t inner = int64_t{std::max(n - 2, 0)} * std::max(w - 2, 0);
        for (int32_t sweep = 0; sweep < limits_.iterations; ++sweep) {
            if (const int32_t code = progress.CheckAbort()) return code;
            // Once few pixels are left, a row at a time with runs of settled
            // pixels skipped beats the lanes, whose flags rarely agree.
            const bool sparse = sweep > 0 && processed_ * 8 < inner;
            processed_ = 0;
            int32_t y = 1;
            if (w >= 3 && !sparse) {
                for (; y + kLanes - 1 <= n - 2; y += kLanes) {
                    if (const int32_t code = SweepLanes(y, progress)) return code;
                }
            }
            for (; y <= n - 2; ++y) {
                if (w >= 3) SweepRow(y);
                MirrorColumns(y);
                if (const int32_t code = progress.CheckAbort()) return code;
            }
            if (processed_ == 0) return 0;
        }
        return 0;
    }

private:
    // The rows a pixel's update reads and writes.
    struct Rows {
        const Work* up;
        Work* row;
        const Work* down;
        const Pixel* anchor;
        uint8_t* flagsUp;
        uint8_t* flags;
        uint8_t* flagsDown;
    };

    Rows RowsAt(int32_t y) const
    {
        return Rows{band_.work[y - 1],   band_.work[y],   band_.work[y + 1],    band_.source[y],
                    band_.active[y - 1], band_.active[y], band_.active[y + 1]};
    }

    // The relaxation step of active pixel x.  Everything is passed in, so
    // that the flag stores (which may alias anything) force no reloads.
    static inline __attribute__((always_inline)) void Update(const Rows& p, int32_t x,
                                                             const Influence& influence,
                                                             Sum k, Sum settleMin, Sum settleMax)
    {
        const int32_t v = p.row[x];
        // S = K (v - 32 o) + the four neighbours' pushes, in the depth's sum
        // width; unsigned arithmetic wraps where the signed sum would
        // overflow (never for parameters in range).
        const USum wrapped = static_cast<USum>(k) *
                                 static_cast<USum>(static_cast<Sum>(v - ToWork(p.anchor[x]))) +
                             influence(v - p.up[x]) + influence(v - p.down[x]) +
                             influence(v - p.row[x - 1]) + influence(v - p.row[x + 1]);
        const Sum s = static_cast<Sum>(wrapped);
        // The step (S + 2^15) >> 16, rounding toward minus infinity.
        const Sum move = static_cast<Sum>(wrapped + static_cast<USum>(kCoefHalf)) >> kCoefShift;
        Sum moved = static_cast<Sum>(v) - move;
        if (moved < -Traits::kMaxDiff) moved = -Traits::kMaxDiff;
        if (moved > Traits::kMaxDiff) moved = Traits::kMaxDiff;
        p.row[x] = static_cast<Work>(moved);
        if (settleMin <= s && s <= settleMax) {
            p.flags[x] = 0;
        } else {
            p.flagsUp[x] = 1;
            p.flagsDown[x] = 1;
            p.flags[x + 1] = 1;
            p.flags[x - 1] = 1;
        }
    }

    // The same step for a pixel of either state, without branches: an
    // inactive pixel keeps its value and sets no flags (its own stays 0).
    // Returns 1 if the pixel was active.
    static inline __attribute__((always_inline)) int32_t UpdateAny(const Rows& p, int32_t x,
                                                                   const Influence& influence,
                                                                   Sum k, USum settleMin,
                                                                   USum settleRange,
                                                                   int32_t never)
    {
        const int32_t on = p.flags[x];
        const int32_t v = p.row[x];
        const USum wrapped = static_cast<USum>(k) *
                                 static_cast<USum>(static_cast<Sum>(v - ToWork(p.anchor[x]))) +
                             influence(v - p.up[x]) + influence(v - p.down[x]) +
                             influence(v - p.row[x - 1]) + influence(v - p.row[x + 1]);
        const Sum move = static_cast<Sum>(wrapped + static_cast<USum>(kCoefHalf)) >> kCoefShift;
        Sum moved = static_cast<Sum>(v) - move;
        if (moved < -Traits::kMaxDiff) moved = -Traits::kMaxDiff;
        if (moved > Traits::kMaxDiff) moved = Traits::kMaxDiff;
        p.row[x] = static_cast<Work>(on != 0 ? static_cast<int32_t>(moved) : v);
        // settleMin <= S <= settleMax as one unsigned comparison.
        const uint8_t unsettled =
            static_cast<uint8_t>(on & (static_cast<int32_t>(wrapped - settleMin > settleRange) | never));
        p.flags[x] = unsettled;
        p.flagsUp[x] |= unsettled;
        p.flagsDown[x] |= unsettled;
        p.flags[x + 1] |= unsettled;
        p.flags[x - 1] |= unsettled;
        return on;
    }

    inline void MirrorColumns(int32_t y)
    {
        Work* const row = band_.work[y];
        row[0] = row[1];
        row[band_.width - 1] = row[band_.width - 2];
    }

    // Row y alone, skipping runs of settled pixels eight flags at a time.
    // The flags ahead of x change only through x's own update (x + 1), which
    // happens before they are scanned.
    void SweepRow(int32_t y)
    {
        const int32_t last = band_.width - 2;
        const Rows rows = RowsAt(y);
        const uint8_t* const flags = rows.flags;
        const Influence influence = influence_;
        const Sum k = limits_.dataCoefficient;
        const Sum settleMin = limits_.settleMin;
        const Sum settleMax = limits_.settleMax;
        int64_t count = 0;
        int32_t x = 1;
        while (x <= last) {
            if (flags[x] == 0) {
                ++x;
                while (x + 8 <= last + 1) {
                    uint64_t word;
                    std::memcpy(&word, flags + x, sizeof(word));
                    if (word != 0) break;
                    x += 8;
                }
                continue;
            }
            ++count;
            Update(rows, x, influence, k, settleMin, settleMax);
            ++x;
        }
        processed_ += count;
    }

    // Rows y0 ... y0 + kLanes - 1, lane r at column t - r in step t.
    int32_t SweepLanes(int32_t y0, Deform::TProgress& progress)
    {
        constexpr int32_t R = kLanes;
        const int32_t last = band_.width - 2;
        Rows rows[R];
        for (int32_t r = 0; r < R; ++r) rows[r] = RowsAt(y0 + r);
        const Influence influence = influence_;
        const Sum k = limits_.dataCoefficient;
        const Sum settleMin = limits_.settleMin;
        const Sum settleMax = limits_.settleMax;
        const USum uSettleMin = static_cast<USum>(settleMin);
        const USum uSettleRange = static_cast<USum>(settleMax) - uSettleMin;
        const int32_t never = settleMin > settleMax ? 1 : 0;  // an empty settle range
        int64_t count = 0;

        // Lane r works in step t when 1 <= t - r <= last.  In the middle
        // steps every lane does; at the start and the end only some.
        const auto partial = [&](int32_t t) {
            const int32_t rEnd = std::min(R - 1, t - 1);
            for (int32_t r = std::max(0, t - last); r <= rEnd; ++r) {
                if (rows[r].flags[t - r] != 0) {
                    ++count;
                    Update(rows[r], t - r, influence, k, settleMin, settleMax);
                }
            }
        };
        int32_t t = 1;
        for (; t < R && t <= last + R - 1; ++t) partial(t);
        for (; t <= last; ++t) {
#pragma GCC unroll 8
            for (int32_t r = 0; r < R; ++r)
                count += UpdateAny(rows[r], t - r, influence, k, uSettleMin, uSettleRange, never);
        }
        for (; t <= last + R - 1; ++t) partial(t);
        processed_ += count;
        // The rows are finished in order; mirror and poll each.  Deferring
        // the polls of the group to its end keeps their count and order;
        // only an abort is seen a few rows later.
        for (int32_t r = 0; r < R; ++r) {
            MirrorColumns(y0 + r);
            if (const int32_t code = progress.CheckAbort()) return code;
        }
        return 0;
    }

    SweepBand<Traits> band_;
    SweepLimits limits_;
    Influence influence_;
    int64_t processed_ = 0;
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_RELAX_KERNEL_H
