// The relaxation step of one pixel, written once.
//
// RelaxStep below is the statement of the step: the move from the
// neighbours' table entries and the data term, the clamp of the moved value
// and the settle test.  Every sweep of the engine takes its steps from it:
// the plain row-by-row sweep of BlurEngine::RelaxSweeps, the lane kernel's
// scalar steps (lane_kernel.h), and, element by element, the vector steps
// (vector_lane_steps.cpp), which the tests check against the other two.
// The influence functors give the neighbours' pushes from a stage's table.
#ifndef QUELLOR_EFFECT_ENGINE_RELAX_STEP_H
#define QUELLOR_EFFECT_ENGINE_RELAX_STEP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "effect/engine/fixed_point.h"

namespace quellor {

// The constants of the sweeps.
struct SweepLimits {
    int32_t iterations;
    int32_t dataCoefficient;  // K
    int32_t settleMin;
    int32_t settleMax;
};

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
// -2D ... 2D, where entries beyond +-D repeat the entries at +-D (the wide
// table): the same values as ClampedInfluence without the clamp.  `Stored`
// may be narrower than the depth's entry when every value fits; it is
// widened with its sign.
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

// The step's constants in the form it uses them: K, and the settle range
// settleMin <= S <= settleMax as S - settleMin < bound, unsigned.
template <class Traits>
struct RelaxConstants {
    using Sum = typename Traits::Sum;
    using USum = typename Traits::USum;

    USum k;
    USum settleMin;
    USum settleBound;

    // An empty range gets bound 0, which no S is below.  The engine's
    // limits are symmetric (settleMin = -settleMax), so the difference is
    // even and the bound never wraps to 0 for a non-empty range.
    static RelaxConstants Of(const SweepLimits& limits)
    {
        const USum min = static_cast<USum>(static_cast<Sum>(limits.settleMin));
        const USum bound = limits.settleMin > limits.settleMax
                               ? USum{0}
                               : static_cast<USum>(static_cast<Sum>(limits.settleMax)) - min + 1;
        return RelaxConstants{static_cast<USum>(static_cast<Sum>(limits.dataCoefficient)), min,
                              bound};
    }

    // Whether a pixel whose weighted sum is S stays unsettled.
    bool Unsettled(USum s) const { return s - settleMin >= settleBound; }
};

// The relaxation step of the pixel of work value v (in -D ... D) and source
// value `anchor`, given the four neighbours' pushes summed with wrapping:
//
//     S  = K (v - 32 o) + pushes, in the depth's sum width (unsigned
//          arithmetic wraps where the signed sum would overflow, which no
//          parameters in range do);
//     v' = v - ((S + 2^15) >> 16), the shift rounding toward minus infinity,
//          clamped to -D ... D;
//     the pixel settles when settleMin <= S <= settleMax.
//
// Returns v', and in `unsettled` 1 when the pixel did not settle.  With
// `activeMask` 0 the pixel is inactive: it keeps v and is not unsettled
// (the branch-free form of the sweeps that step every lane); with -1 it
// takes the step.
template <class Traits>
inline __attribute__((always_inline)) typename Traits::Sum RelaxStep(
    const RelaxConstants<Traits>& c, std::ptrdiff_t v, int32_t anchor, typename Traits::USum pushes,
    typename Traits::Sum activeMask, uint32_t& unsettled)
{
    using Sum = typename Traits::Sum;
    using USum = typename Traits::USum;
    using UnsignedSum = std::make_unsigned_t<Sum>;
    const USum s = c.k * static_cast<USum>(static_cast<Sum>(v - ToWork(anchor))) + pushes;
    const Sum move = static_cast<Sum>(s + static_cast<USum>(kCoefHalf)) >> kCoefShift;
    Sum moved = static_cast<Sum>(v) - (move & activeMask);
    // v lies in -D ... D, so only a moved value can leave it.
    if (__builtin_expect(static_cast<UnsignedSum>(moved + Traits::kMaxDiff) >
                             static_cast<UnsignedSum>(2 * Traits::kMaxDiff),
                         0))
        moved = moved < 0 ? -Traits::kMaxDiff : Traits::kMaxDiff;
    unsettled = static_cast<uint32_t>(c.Unsettled(s)) & static_cast<uint32_t>(activeMask);
    return moved;
}

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_RELAX_STEP_H
