#include "effect/engine/vector_lane_steps.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "effect/engine/blur_traits.h"
#include "effect/engine/fixed_point.h"

namespace quellor {

namespace {

constexpr int kLanes = 8;

// The marks word of a lane mask: byte r is 1 where bit r is set.
constexpr std::array<uint64_t, 256> LaneMarkWords()
{
    std::array<uint64_t, 256> words{};
    for (uint32_t bits = 0; bits < 256; ++bits)
        for (int r = 0; r < kLanes; ++r)
            if ((bits >> r) & 1u) words[bits] |= uint64_t{1} << (8 * r);
    return words;
}

constexpr std::array<uint64_t, 256> kLaneMarkWords = LaneMarkWords();

uint64_t Word(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}

// The lanes' active marks, as the scalar dense step forms them: byte r is
// lane r's own, left and right marks, the mark above (lane r - 1 of step
// t - 1, or the upper edge for lane 0) and below (lane r + 1 of step t + 1,
// or the lower edge for lane 7).
inline uint64_t ActiveLanes(const uint8_t* marks, std::ptrdiff_t p, uint8_t upMark,
                            uint8_t downMark)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    const uint64_t before = Word(marks + p - kLanes);
    const uint64_t here = Word(marks + p);
    const uint64_t after = Word(marks + p + kLanes);
    return (before | here | after | (before << 8) | (after >> 8) | upMark |
            (uint64_t{downMark} << (8 * (kLanes - 1)))) &
           kOnes;
}

// What every step of a sweep reads, in registers.
struct StepConstants {
    __m256i k;
    __m256i half;
    __m256i settleMin;
    __m256i sign;
    __m256i boundFlipped;  // settleBound with its top bit flipped
    __m256i lowest;
    __m256i highest;
};

__attribute__((target("avx2"))) inline StepConstants ConstantsOf(const VectorLaneGroup8& g)
{
    constexpr int32_t D = Traits8::kMaxDiff;
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    return StepConstants{
        _mm256_set1_epi32(static_cast<int32_t>(g.k)),
        _mm256_set1_epi32(static_cast<int32_t>(kCoefHalf)),
        _mm256_set1_epi32(static_cast<int32_t>(g.settleMin)),
        sign,
        _mm256_xor_si256(_mm256_set1_epi32(static_cast<int32_t>(g.settleBound)), sign),
        _mm256_set1_epi32(-D),
        _mm256_set1_epi32(D)};
}

// One group's sweep in progress.  Its fields are copied out of the group
// so that they stay in registers: the compiler cannot know that the stores
// of the steps alias none of them.
struct GroupSweep {
    const int32_t* table;
    int16_t* work;
    const uint8_t* source;
    uint8_t* marks;
    VectorStepEdge up;
    VectorStepEdge down;
    // The new values of the previous step: the left neighbours of the
    // next one, and, one lane on, its upper neighbours.
    __m128i previous;
    int64_t processed;
    int64_t unsettled;
};

__attribute__((target("avx2"))) inline GroupSweep StartSweep(const VectorLaneGroup8& g,
                                                             int32_t first)
{
    return GroupSweep{g.table,
                      g.work,
                      g.source,
                      g.marks,
                      g.up,
                      g.down,
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                          g.work + std::ptrdiff_t{first} * kLanes - kLanes)),
                      0,
                      0};
}

// Step t of a group's sweep.
template <bool kAll>
__attribute__((target("avx2,popcnt"), always_inline)) inline void Step(GroupSweep& g,
                                                                       const StepConstants& c,
                                                                       int32_t t)
{
    const std::ptrdiff_t p = std::ptrdiff_t{t} * kLanes;
    const std::ptrdiff_t iUp = g.up.offset + t * g.up.stride;
    const std::ptrdiff_t iDown = g.down.offset + t * g.down.stride;
    int16_t* const w = g.work + p;

    __m256i active = _mm256_set1_epi32(-1);
    uint64_t on = 0;
    if (!kAll) {
        on = ActiveLanes(g.marks, p, g.up.marks[iUp], g.down.marks[iDown]);
        active =
            _mm256_sub_epi32(_mm256_setzero_si256(),
                             _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(on))));
    }

    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + kLanes));
    const __m128i down =
        _mm_insert_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + kLanes + 1)),
                         g.down.work[iDown], kLanes - 1);
    const __m128i up = _mm_insert_epi16(_mm_slli_si128(g.previous, 2), g.up.work[iUp], 0);

    // Differences of work values in -D ... D fit 16 bits; the wide table is
    // indexed by n - v, and the pushes are minus the sum of its entries
    // (the table is odd).  The lookups are scalar loads: on the processors
    // this was measured on a gather costs more than its eight loads.
    alignas(16) int16_t index[4 * kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_sub_epi16(up, v));
    _mm_store_si128(reinterpret_cast<__m128i*>(index + kLanes), _mm_sub_epi16(down, v));
    _mm_store_si128(reinterpret_cast<__m128i*>(index + 2 * kLanes), _mm_sub_epi16(g.previous, v));
    _mm_store_si128(reinterpret_cast<__m128i*>(index + 3 * kLanes), _mm_sub_epi16(right, v));
    // Read back from memory (one load each) rather than extracted from the
    // registers (two operations each).
    asm volatile("" : "+m"(index));
    const int32_t* const table = g.table;
    const auto sumAt = [table, &index](int r) {
        // Unsigned, so that the sum wraps as the scalar step's does.
        return _mm_cvtsi32_si128(
            static_cast<int32_t>(static_cast<uint32_t>(table[index[r]]) +
                                 static_cast<uint32_t>(table[index[kLanes + r]]) +
                                 static_cast<uint32_t>(table[index[2 * kLanes + r]]) +
                                 static_cast<uint32_t>(table[index[3 * kLanes + r]])));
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
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g.source + p))),
        kWorkShift);
    const __m256i s =
        _mm256_sub_epi32(_mm256_mullo_epi32(c.k, _mm256_sub_epi32(v32, anchor)), reversed);
    const __m256i move = _mm256_srai_epi32(_mm256_add_epi32(s, c.half), kCoefShift);
    const __m256i moved = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(v32, _mm256_and_si256(move, active)), c.lowest),
        c.highest);
    g.previous = _mm_packs_epi32(_mm256_castsi256_si128(moved), _mm256_extracti128_si256(moved, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), g.previous);

    // Unsettled: active, and S - settleMin >= settleBound unsigned (a
    // signed comparison of both sides with their top bits flipped).
    const __m256i settled = _mm256_cmpgt_epi32(
        c.boundFlipped, _mm256_xor_si256(_mm256_sub_epi32(s, c.settleMin), c.sign));
    const uint32_t bits = static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(settled, active))));
    std::memcpy(g.marks + p, &kLaneMarkWords[bits], sizeof(uint64_t));
    g.unsettled += __builtin_popcount(bits);
    g.processed += kAll ? kLanes : __builtin_popcountll(on);
}

template <bool kAll>
__attribute__((target("avx2,popcnt"))) VectorStepCounts FullSteps(const VectorLaneGroup8& group,
                                                                  int32_t first, int32_t last)
{
    const StepConstants c = ConstantsOf(group);
    GroupSweep g = StartSweep(group, first);
    for (int32_t t = first; t <= last; ++t) Step<kAll>(g, c, t);
    return VectorStepCounts{g.processed, g.unsettled};
}

// Two groups' steps in one loop: their dependency chains (each step waits
// for the one before through its left and upper neighbours) overlap.
template <bool kAll>
__attribute__((target("avx2,popcnt"))) VectorStepCounts FullStepPairs(const VectorLaneGroup8& upper,
                                                                      const VectorLaneGroup8& lower,
                                                                      int32_t first, int32_t last)
{
    const StepConstants c = ConstantsOf(upper);
    GroupSweep a = StartSweep(upper, first);
    GroupSweep b = StartSweep(lower, first - kLanes);
    for (int32_t t = first; t <= last; ++t) {
        Step<kAll>(a, c, t);
        Step<kAll>(b, c, t - kLanes);
    }
    return VectorStepCounts{a.processed + b.processed, a.unsettled + b.unsettled};
}

// Whether no mark of steps t - 1 ... t + 8 of the group and none of its
// edge rows' marks of steps t ... t + 7 is set.  The marks of one step are
// one 64-bit word; an edge row's mark of step s is byte offset + 8 s, so
// the eight are byte 0 of eight consecutive words from offset + 8 t.
__attribute__((target("avx2"))) inline bool QuietChunk(const VectorLaneGroup8& g, int32_t t)
{
    const uint8_t* own = g.marks + std::ptrdiff_t{t - 1} * kLanes;
    const uint8_t* up = g.up.marks + g.up.offset + std::ptrdiff_t{t} * kLanes;
    const uint8_t* down = g.down.marks + g.down.offset + std::ptrdiff_t{t} * kLanes;
    const __m256i ownWords =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(own)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(own + 32)));
    const __m128i ownTail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(own + 64));
    const __m256i edgeWords = _mm256_or_si256(
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(up)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + 32))),
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(down)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(down + 32))));
    return _mm256_testz_si256(ownWords, ownWords) && _mm_testz_si128(ownTail, ownTail) &&
           _mm256_testz_si256(edgeWords, _mm256_set1_epi64x(0xFF));
}

__attribute__((target("avx2"))) int32_t SkipQuiet(const VectorLaneGroup8& group, int32_t t,
                                                  int32_t last)
{
    while (t + kLanes - 1 <= last && QuietChunk(group, t)) t += kLanes;
    return t;
}

}  // namespace

int32_t VectorSkipQuietSteps(const VectorLaneGroup8& group, int32_t t, int32_t last)
{
    return SkipQuiet(group, t, last);
}

VectorStepCounts VectorFullSteps8(const VectorLaneGroup8& group, int32_t first, int32_t last,
                                  bool all)
{
    return all ? FullSteps<true>(group, first, last) : FullSteps<false>(group, first, last);
}

VectorStepCounts VectorFullStepPairs8(const VectorLaneGroup8& upper, const VectorLaneGroup8& lower,
                                      int32_t first, int32_t last, bool all)
{
    return all ? FullStepPairs<true>(upper, lower, first, last)
               : FullStepPairs<false>(upper, lower, first, last);
}

}  // namespace quellor
