#include "effect/engine/vector_lane_steps.h"

#include <immintrin.h>

#include <cstring>

#include "effect/engine/fixed_point.h"
#include "effect/engine/lane_step_marks.h"

namespace quellor {

namespace {

constexpr int kLanes = 8;

// The active lanes of a step: byte r of `on` is 1 when lane r is active
// (ActiveLaneBytes), and `mask` has the same as eight 32-bit masks.
struct StepLanes {
    __m256i mask;
    uint64_t on;
};

// The cells of step t: p = 8 t, the first of its lanes' in the group's
// blocks, and those of its edge rows.
struct StepCells {
    std::ptrdiff_t p;
    std::ptrdiff_t iUp;
    std::ptrdiff_t iDown;
};

// One group's sweep in progress, on either depth.  Its fields are copied
// out of the group so that they stay in registers: the compiler cannot
// know that the stores of the steps alias none of them.
template <class Traits>
struct GroupSweep {
    using Work = typename Traits::Work;

    const int32_t* table;
    Work* work;
    const typename Traits::Pixel* source;
    uint8_t* marks;
    VectorStepEdge<Work> up;
    VectorStepEdge<Work> down;
    int64_t processed;
    int64_t unsettled;

    static GroupSweep Start(const VectorLaneGroup<Traits>& g)
    {
        return GroupSweep{g.table, g.work, g.source, g.marks, g.up, g.down, 0, 0};
    }

    // Where step t's cells are: its lanes' in the group's blocks, and its
    // edge rows'.
    __attribute__((always_inline)) StepCells At(int32_t t) const
    {
        return StepCells{std::ptrdiff_t{t} * kLanes, up.offset + t * up.stride,
                         down.offset + t * down.stride};
    }

    // The lanes of the step at `at`.
    template <VectorSweep kSweep>
    __attribute__((target("avx2"), always_inline)) StepLanes Lanes(const StepCells& at) const
    {
        if (kSweep == VectorSweep::kAll) return StepLanes{_mm256_set1_epi32(-1), 0};
        const uint64_t on = ActiveLaneBytes(marks, at.p, up.marks[at.iUp], down.marks[at.iDown]);
        return StepLanes{
            _mm256_sub_epi32(_mm256_setzero_si256(),
                             _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(on)))),
            on};
    }

    // The end of the step at `at`: the marks of the lanes left unsettled
    // (active, and not set in the 32-bit masks `settled`), and the counts.
    template <VectorSweep kSweep>
    __attribute__((target("avx2,popcnt"), always_inline)) void Record(const StepCells& at,
                                                                      const StepLanes& lanes,
                                                                      __m256i settled)
    {
        const uint32_t bits = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(settled, lanes.mask))));
        std::memcpy(marks + at.p, &kLaneMarkWords[bits], sizeof(uint64_t));
        unsettled += __builtin_popcount(bits);
        processed += kSweep == VectorSweep::kAll ? kLanes : __builtin_popcountll(lanes.on);
    }
};

// The table lookups of lane r of a step whose work values are at w: the
// wide table is indexed by n - v for each neighbour n, and the pushes are
// minus the sum of the entries (the table is odd).  Returns the sum of the
// four entries, each widened with its sign to Sum, added with wrapping as
// the scalar step does.  The lookups are scalar loads: on the processors
// this was measured on a gather costs more than its eight loads.  So are
// the neighbours, read where the previous step stored its values (the left
// ones, and one lane on the upper ones): differences formed in the vector
// registers, stored and read back as indices, made a longer chain from
// one step to the next (measured on both depths).
template <class Traits>
inline __attribute__((always_inline)) typename Traits::USum EntrySum(const int32_t* table,
                                                                     const typename Traits::Work* w,
                                                                     typename Traits::Work upEdge,
                                                                     typename Traits::Work downEdge,
                                                                     int r)
{
    using Sum = typename Traits::Sum;
    using USum = typename Traits::USum;
    // base[n] = T[n - v]; formed from -v, which takes one instruction less
    // a lane than subtracting the scaled v from the table.
    const int32_t* const base = table + (-static_cast<std::ptrdiff_t>(w[r]));
    const std::ptrdiff_t up = r == 0 ? upEdge : w[r - kLanes - 1];
    const std::ptrdiff_t down = r == kLanes - 1 ? downEdge : w[kLanes + r + 1];
    return static_cast<USum>(static_cast<Sum>(base[up])) +
           static_cast<USum>(static_cast<Sum>(base[down])) +
           static_cast<USum>(static_cast<Sum>(base[w[r - kLanes]])) +
           static_cast<USum>(static_cast<Sum>(base[w[kLanes + r]]));
}

// What every step of an 8-bit sweep reads, in registers.
struct StepConstants8 {
    __m256i k;
    __m256i half;
    __m256i settleMin;
    __m256i sign;
    __m256i boundFlipped;  // settleBound with its top bit flipped
    __m256i lowest;
    __m256i highest;
};

__attribute__((target("avx2"))) inline StepConstants8 ConstantsOf(const VectorLaneGroup8& g)
{
    constexpr int32_t D = Traits8::kMaxDiff;
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    return StepConstants8{
        _mm256_set1_epi32(static_cast<int32_t>(g.k)),
        _mm256_set1_epi32(static_cast<int32_t>(kCoefHalf)),
        _mm256_set1_epi32(static_cast<int32_t>(g.settleMin)),
        sign,
        _mm256_xor_si256(_mm256_set1_epi32(static_cast<int32_t>(g.settleBound)), sign),
        _mm256_set1_epi32(-D),
        _mm256_set1_epi32(D)};
}

// Step t of an 8-bit group's sweep: 16-bit work values, 32-bit sums.
template <VectorSweep kSweep>
__attribute__((target("avx2,popcnt"), always_inline)) inline void Step(GroupSweep<Traits8>& g,
                                                                       const StepConstants8& c,
                                                                       int32_t t)
{
    const StepCells at = g.At(t);
    const StepLanes lanes = g.Lanes<kSweep>(at);
    if (kSweep == VectorSweep::kSparse && lanes.on == 0) return;  // nothing changes
    const int16_t* const w = g.work + at.p;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const int32_t* const table = g.table;
    const int16_t upEdge = g.up.work[at.iUp];
    const int16_t downEdge = g.down.work[at.iDown];
    const auto sumAt = [table, w, upEdge, downEdge](int r) {
        return _mm_cvtsi32_si128(
            static_cast<int32_t>(EntrySum<Traits8>(table, w, upEdge, downEdge, r)));
    };
    const __m128i low = _mm_unpacklo_epi64(_mm_unpacklo_epi32(sumAt(0), sumAt(1)),
                                           _mm_unpacklo_epi32(sumAt(2), sumAt(3)));
    const __m128i high = _mm_unpacklo_epi64(_mm_unpacklo_epi32(sumAt(4), sumAt(5)),
                                            _mm_unpacklo_epi32(sumAt(6), sumAt(7)));
    const __m256i reversed = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);

    // RelaxStep (relax_step.h) in each element: S = K (v - 32 o) -
    // reversed, wrapping; the move (S + 2^15) >> 16; the moved value clamped
    // to -D ... D (a minimum and a maximum for RelaxStep's branch).
    const __m256i v32 = _mm256_cvtepi16_epi32(v);
    const __m256i anchor = _mm256_slli_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g.source + at.p))),
        kWorkShift);
    const __m256i s =
        _mm256_sub_epi32(_mm256_mullo_epi32(c.k, _mm256_sub_epi32(v32, anchor)), reversed);
    const __m256i move = _mm256_srai_epi32(_mm256_add_epi32(s, c.half), kCoefShift);
    const __m256i moved = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(v32, _mm256_and_si256(move, lanes.mask)), c.lowest),
        c.highest);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(g.work + at.p),
        _mm_packs_epi32(_mm256_castsi256_si128(moved), _mm256_extracti128_si256(moved, 1)));

    // Unsettled: active, and S - settleMin >= settleBound unsigned (a
    // signed comparison of both sides with their top bits flipped).
    const __m256i settled = _mm256_cmpgt_epi32(
        c.boundFlipped, _mm256_xor_si256(_mm256_sub_epi32(s, c.settleMin), c.sign));
    g.Record<kSweep>(at, lanes, settled);
}

// What every step of a 16-bit sweep reads, in registers.  The 64-bit
// values are in each 64-bit element.
struct StepConstants16 {
    __m256i k;  // K, whose low half _mm256_mul_epi32 reads
    __m256i half;
    __m256i settleMin;
    __m256i sign;
    __m256i boundFlipped;  // settleBound with its top bit flipped
    __m256i lowest;        // -D and D in each 32-bit element
    __m256i highest;
    __m256i highLowest;  // the move's high half clamped to -256 ... 255 (Step)
    __m256i highHighest;
};

__attribute__((target("avx2"))) inline StepConstants16 ConstantsOf(const VectorLaneGroup16& g)
{
    constexpr int32_t D = Traits16::kMaxDiff;
    const __m256i sign = _mm256_set1_epi64x(INT64_MIN);
    return StepConstants16{
        _mm256_set1_epi64x(static_cast<long long>(g.k)),
        _mm256_set1_epi64x(kCoefHalf),
        _mm256_set1_epi64x(static_cast<long long>(g.settleMin)),
        sign,
        _mm256_xor_si256(_mm256_set1_epi64x(static_cast<long long>(g.settleBound)), sign),
        _mm256_set1_epi32(-D),
        _mm256_set1_epi32(D),
        _mm256_set1_epi32(-256),
        _mm256_set1_epi32(255)};
}

// The 64-bit elements of a, b, c and d (each in the low half of its
// register) in one register.
__attribute__((target("avx2"), always_inline)) inline __m256i Join64(__m128i a, __m128i b,
                                                                     __m128i c, __m128i d)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(a, b)),
                                   _mm_unpacklo_epi64(c, d), 1);
}

// All ones in the 64-bit elements whose sum S settles: S - settleMin <
// settleBound unsigned (a signed comparison of both sides with their top
// bits flipped).
__attribute__((target("avx2"), always_inline)) inline __m256i Settled(const StepConstants16& c,
                                                                      __m256i s)
{
    return _mm256_cmpgt_epi64(c.boundFlipped,
                              _mm256_xor_si256(_mm256_sub_epi64(s, c.settleMin), c.sign));
}

// Step t of a 16-bit group's sweep: 32-bit work values, 64-bit sums, the
// sums of lanes 0, 2, 4, 6 in the 64-bit elements of one register and
// those of lanes 1, 3, 5, 7 in another (the elements _mm256_mul_epi32
// multiplies, and the ones above them).
template <VectorSweep kSweep>
__attribute__((target("avx2,popcnt"), always_inline)) inline void Step(GroupSweep<Traits16>& g,
                                                                       const StepConstants16& c,
                                                                       int32_t t)
{
    const StepCells at = g.At(t);
    const StepLanes lanes = g.Lanes<kSweep>(at);
    if (kSweep == VectorSweep::kSparse && lanes.on == 0) return;  // nothing changes
    const int32_t* const w = g.work + at.p;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const int32_t* const table = g.table;
    const int32_t upEdge = g.up.work[at.iUp];
    const int32_t downEdge = g.down.work[at.iDown];
    const auto sumAt = [table, w, upEdge, downEdge](int r) {
        return _mm_cvtsi64_si128(
            static_cast<long long>(EntrySum<Traits16>(table, w, upEdge, downEdge, r)));
    };
    const __m256i reversedEven = Join64(sumAt(0), sumAt(2), sumAt(4), sumAt(6));
    const __m256i reversedOdd = Join64(sumAt(1), sumAt(3), sumAt(5), sumAt(7));

    // RelaxStep (relax_step.h) in each element: S = K (v - 32 o) -
    // reversed in 64 bits, wrapping.  v - 32 o fits 32 bits (|v| <= D,
    // 32 o < 2^21), and the product of two 32-bit values is exact.
    const __m256i anchor = _mm256_slli_epi32(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g.source + at.p))),
        kWorkShift);
    const __m256i difference = _mm256_sub_epi32(v, anchor);
    const __m256i sEven = _mm256_sub_epi64(_mm256_mul_epi32(c.k, difference), reversedEven);
    const __m256i sOdd =
        _mm256_sub_epi64(_mm256_mul_epi32(c.k, _mm256_srli_epi64(difference, 32)), reversedOdd);

    // The move (S + 2^15) >> 16 in 32 bits, without a 64-bit arithmetic
    // shift.  With x = S + 2^15, h = x >> 32 and l its low 32 bits
    // (unsigned), the move is h 2^16 + (l >> 16), exact while h lies in
    // -256 ... 255 (|move| <= 2^24).  Beyond that the move is taken with h
    // clamped: a move of the same sign whose size exceeds 2^24 - 2^16 > 2D,
    // like the exact one, so that both carry any v in -D ... D past the
    // same end of the range, and the clamp of the moved value gives the
    // same.
    const __m256i xEven = _mm256_add_epi64(sEven, c.half);
    const __m256i xOdd = _mm256_add_epi64(sOdd, c.half);
    const __m256i low = _mm256_blend_epi32(xEven, _mm256_slli_epi64(xOdd, 32), 0xAA);
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(xEven, 32), xOdd, 0xAA);
    const __m256i move = _mm256_or_si256(
        _mm256_slli_epi32(_mm256_min_epi32(_mm256_max_epi32(high, c.highLowest), c.highHighest),
                          kCoefShift),
        _mm256_srli_epi32(low, kCoefShift));
    const __m256i moved = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(v, _mm256_and_si256(move, lanes.mask)), c.lowest),
        c.highest);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(g.work + at.p), moved);

    // Unsettled: active, and not settled in 64 bits; the even and odd
    // lanes' masks fill their 64-bit elements, so each lane's 32 bits are
    // taken from its own.
    g.Record<kSweep>(at, lanes, _mm256_blend_epi32(Settled(c, sEven), Settled(c, sOdd), 0xAA));
}

// Whether no mark of an edge row's steps t ... t + 7 is set.
template <class Work>
__attribute__((target("avx2"), always_inline)) inline bool QuietEdge(
    const VectorStepEdge<Work>& edge, int32_t t)
{
    const uint8_t* const first = edge.marks + edge.offset + std::ptrdiff_t{t} * edge.stride;
    if (edge.stride == kLanes) {
        const __m256i words =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 32)));
        return _mm256_testz_si256(words, _mm256_set1_epi64x(0xFF)) != 0;
    }
    uint32_t any = 0;
    for (int s = 0; s < kLanes; ++s) any |= first[s * edge.stride];
    return any == 0;
}

// Whether no mark of steps t - 1 ... t + 8 of the group and none of its
// edge rows' marks of steps t ... t + 7 is set: then no lane of steps
// t ... t + 7 is active.  The marks of one step are one 64-bit word; with
// stride 8 an edge row's marks of steps t ... t + 7 are byte 0 of eight
// consecutive words.
template <class Traits>
__attribute__((target("avx2"), always_inline)) inline bool QuietChunk(const GroupSweep<Traits>& g,
                                                                      int32_t t)
{
    const uint8_t* own = g.marks + std::ptrdiff_t{t - 1} * kLanes;
    const __m256i ownWords =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(own)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(own + 32)));
    const __m128i ownTail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(own + 64));
    if (!_mm256_testz_si256(ownWords, ownWords) || !_mm_testz_si128(ownTail, ownTail)) return false;
    return QuietEdge(g.up, t) && QuietEdge(g.down, t);
}

template <VectorSweep kSweep, class Traits>
__attribute__((target("avx2,popcnt"))) VectorStepCounts FullSteps(
    const VectorLaneGroup<Traits>& group, int32_t first, int32_t last)
{
    const auto c = ConstantsOf(group);
    GroupSweep<Traits> g = GroupSweep<Traits>::Start(group);
    int32_t t = first;
    if (kSweep == VectorSweep::kSparse) {
        for (; t + kLanes - 1 <= last; t += kLanes) {
            if (QuietChunk(g, t)) continue;
            for (int32_t s = t; s < t + kLanes; ++s) Step<kSweep>(g, c, s);
        }
    }
    for (; t <= last; ++t) Step<kSweep>(g, c, t);
    return VectorStepCounts{g.processed, g.unsettled};
}

// Two groups' steps in one loop: their dependency chains (each step waits
// for the one before through its left and upper neighbours) overlap.  A
// sparse sweep takes them eight steps at a time: when the upper group's
// eight are quiet they change nothing, so the lower group's eight can be
// checked at once and skipped too if quiet, or taken alone.
template <VectorSweep kSweep, class Traits>
__attribute__((target("avx2,popcnt"))) VectorStepCounts FullStepPairs(
    const VectorLaneGroup<Traits>& upper, const VectorLaneGroup<Traits>& lower, int32_t first,
    int32_t last)
{
    const auto c = ConstantsOf(upper);
    GroupSweep<Traits> a = GroupSweep<Traits>::Start(upper);
    GroupSweep<Traits> b = GroupSweep<Traits>::Start(lower);
    // Each group is the other's edge row, at offsets known here: the
    // compiler then keeps fewer pointers and offsets in registers.
    a.down = {b.work, b.marks, -(kLanes - 1) * kLanes, kLanes};
    b.up = {a.work, a.marks, (kLanes - 1) * kLanes + kLanes - 1, kLanes};
    int32_t t = first;
    if (kSweep == VectorSweep::kSparse) {
        for (; t + kLanes - 1 <= last; t += kLanes) {
            if (QuietChunk(a, t)) {
                if (QuietChunk(b, t - kLanes)) continue;
                for (int32_t s = t; s < t + kLanes; ++s) Step<kSweep>(b, c, s - kLanes);
                continue;
            }
            for (int32_t s = t; s < t + kLanes; ++s) {
                Step<kSweep>(a, c, s);
                Step<kSweep>(b, c, s - kLanes);
            }
        }
    }
    for (; t <= last; ++t) {
        Step<kSweep>(a, c, t);
        Step<kSweep>(b, c, t - kLanes);
    }
    return VectorStepCounts{a.processed + b.processed, a.unsettled + b.unsettled};
}

template <class Traits>
VectorStepCounts DispatchFullSteps(const VectorLaneGroup<Traits>& group, int32_t first,
                                   int32_t last, VectorSweep sweep)
{
    switch (sweep) {
        case VectorSweep::kAll:
            return FullSteps<VectorSweep::kAll>(group, first, last);
        case VectorSweep::kDense:
            return FullSteps<VectorSweep::kDense>(group, first, last);
        default:
            return FullSteps<VectorSweep::kSparse>(group, first, last);
    }
}

template <class Traits>
VectorStepCounts DispatchFullStepPairs(const VectorLaneGroup<Traits>& upper,
                                       const VectorLaneGroup<Traits>& lower, int32_t first,
                                       int32_t last, VectorSweep sweep)
{
    switch (sweep) {
        case VectorSweep::kAll:
            return FullStepPairs<VectorSweep::kAll>(upper, lower, first, last);
        case VectorSweep::kDense:
            return FullStepPairs<VectorSweep::kDense>(upper, lower, first, last);
        default:
            return FullStepPairs<VectorSweep::kSparse>(upper, lower, first, last);
    }
}

}  // namespace

VectorStepCounts VectorFullSteps8(const VectorLaneGroup8& group, int32_t first, int32_t last,
                                  VectorSweep sweep)
{
    return DispatchFullSteps(group, first, last, sweep);
}

VectorStepCounts VectorFullSteps16(const VectorLaneGroup16& group, int32_t first, int32_t last,
                                   VectorSweep sweep)
{
    return DispatchFullSteps(group, first, last, sweep);
}

VectorStepCounts VectorFullStepPairs8(const VectorLaneGroup8& upper, const VectorLaneGroup8& lower,
                                      int32_t first, int32_t last, VectorSweep sweep)
{
    return DispatchFullStepPairs(upper, lower, first, last, sweep);
}

VectorStepCounts VectorFullStepPairs16(const VectorLaneGroup16& upper,
                                       const VectorLaneGroup16& lower, int32_t first, int32_t last,
                                       VectorSweep sweep)
{
    return DispatchFullStepPairs(upper, lower, first, last, sweep);
}

}  // namespace quellor
