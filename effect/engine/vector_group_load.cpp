#include "effect/engine/vector_group_load.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "effect/engine/fixed_point.h"

namespace quellor {

namespace {

constexpr int32_t kRows = 8;
constexpr int32_t kPixelBytes = 4;     // 8-bit pixels
constexpr int32_t kPixelElements = 4;  // 16-bit pixels

// Row r, column x of the scalar loop.
inline uint32_t LoadCell(const uint8_t* const rows[kRows], int32_t channel, int32_t r, int32_t x,
                         uint8_t* source, int16_t* work, uint8_t first)
{
    const uint8_t o = rows[r][x * kPixelBytes + channel];
    const int32_t cell = (x + r) * kRows + r;
    source[cell] = o;
    work[cell] = static_cast<int16_t>(ToWork(o));
    return static_cast<uint32_t>(o ^ first);
}

// Channel `channel` of pixels x ... x + 7 of one row: bytes 0 ... 7.
__attribute__((target("avx2"))) inline __m128i EightValues(const uint8_t* row, int32_t x,
                                                           __m256i pick)
{
    const __m256i pixels =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x * kPixelBytes));
    // Each 128-bit half holds its four values in its bytes 0 ... 3.
    const __m256i picked = _mm256_shuffle_epi8(pixels, pick);
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(picked), _mm256_extracti128_si256(picked, 1));
}

// The steps t0 ... t0 + 7 for t0 = 7, 15, ... while t0 + 7 <= width - 1,
// in which every lane r is at a column t - r inside its row: steps begin
// ... end - 1.  Row r's columns begin - r ... end - r - 1 are in them.
struct VectorSteps {
    int32_t begin;
    int32_t end;

    explicit VectorSteps(int32_t width)
        : begin(kRows - 1),
          end(width >= 2 * kRows - 1 ? begin + ((width - (2 * kRows - 1)) / kRows + 1) * kRows
                                     : begin)
    {
    }
    bool Any() const { return end > begin; }
    // Row r's columns outside the steps: 0 ... Low(r) - 1 and High(r) ...
    int32_t Low(int32_t r, int32_t width) const { return Any() ? begin - r : width; }
    int32_t High(int32_t r, int32_t width) const { return Any() ? end - r : width; }
};

// Words k = 0 ... 7 of eight 8-byte words, byte r each, transposed: word r
// gets byte k of input word k.  The input is pairs of words (words 2i and
// 2i + 1 in the low and high half of in[i]), and so is the output.
__attribute__((target("avx2"))) inline void Transpose8x8(const __m128i in[4], __m128i out[4])
{
    const __m128i a0 = _mm_unpacklo_epi8(in[0], _mm_srli_si128(in[0], 8));
    const __m128i a1 = _mm_unpacklo_epi8(in[1], _mm_srli_si128(in[1], 8));
    const __m128i a2 = _mm_unpacklo_epi8(in[2], _mm_srli_si128(in[2], 8));
    const __m128i a3 = _mm_unpacklo_epi8(in[3], _mm_srli_si128(in[3], 8));
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
    const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
    const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
    out[0] = _mm_unpacklo_epi32(b0, b2);
    out[1] = _mm_unpackhi_epi32(b0, b2);
    out[2] = _mm_unpacklo_epi32(b1, b3);
    out[3] = _mm_unpackhi_epi32(b1, b3);
}

// Channel `channel` of pixels x ... x + 7 of one 16-bit row: elements
// 0 ... 7.  `pick` takes each 128-bit half's two values (two pixels of
// eight bytes) to its bytes 0 ... 3.
__attribute__((target("avx2"))) inline __m128i EightValues16(const uint16_t* row, int32_t x,
                                                             __m256i pick)
{
    const uint16_t* at = row + std::ptrdiff_t{x} * kPixelElements;
    const __m256i low =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), pick);
    const __m256i high = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 4 * kPixelElements)), pick);
    // Doublewords: low x x+1 in 0, x+2 x+3 in 4; high x+4 x+5 and x+6 x+7.
    const __m256i mixed = _mm256_unpacklo_epi32(low, high);
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
}

// Eight vectors of eight 16-bit elements, transposed: out[k] element r is
// in[r] element k.
__attribute__((target("avx2"))) inline void Transpose8x8Words(const __m128i in[8], __m128i out[8])
{
    __m128i pairs[8], quads[8];
    for (int32_t i = 0; i < 4; ++i) {
        pairs[2 * i] = _mm_unpacklo_epi16(in[2 * i], in[2 * i + 1]);
        pairs[2 * i + 1] = _mm_unpackhi_epi16(in[2 * i], in[2 * i + 1]);
    }
    for (int32_t half = 0; half < 2; ++half) {
        const __m128i* p = pairs + 4 * half;  // rows 4 half ... 4 half + 3
        quads[4 * half + 0] = _mm_unpacklo_epi32(p[0], p[2]);
        quads[4 * half + 1] = _mm_unpackhi_epi32(p[0], p[2]);
        quads[4 * half + 2] = _mm_unpacklo_epi32(p[1], p[3]);
        quads[4 * half + 3] = _mm_unpackhi_epi32(p[1], p[3]);
    }
    for (int32_t i = 0; i < 4; ++i) {
        out[2 * i] = _mm_unpacklo_epi64(quads[i], quads[4 + i]);
        out[2 * i + 1] = _mm_unpackhi_epi64(quads[i], quads[4 + i]);
    }
}

}  // namespace

__attribute__((target("avx2"))) uint32_t VectorLoadGroup8(const uint8_t* const rows[kRows],
                                                          int32_t channel, int32_t width,
                                                          uint8_t* source, int16_t* work,
                                                          uint8_t first)
{
    const VectorSteps steps(width);
    const char c = static_cast<char>(channel);
    const char z = static_cast<char>(0x80);
    const __m128i pickHalf =
        _mm_setr_epi8(c, static_cast<char>(c + 4), static_cast<char>(c + 8),
                      static_cast<char>(c + 12), z, z, z, z, z, z, z, z, z, z, z, z);
    const __m256i pick = _mm256_broadcastsi128_si256(pickHalf);
    const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
    __m128i differs = _mm_setzero_si128();
    for (int32_t t0 = steps.begin; t0 < steps.end; t0 += kRows) {
        // Row r's values of steps t0 ... t0 + 7 (columns t0 - r ...), in
        // pairs of rows, then transposed: word k holds lane r's value of
        // step t0 + k in byte r, the cells of step t0 + k.
        __m128i rowPairs[4], stepPairs[4];
        for (int32_t i = 0; i < 4; ++i)
            rowPairs[i] = _mm_unpacklo_epi64(EightValues(rows[2 * i], t0 - 2 * i, pick),
                                             EightValues(rows[2 * i + 1], t0 - 2 * i - 1, pick));
        Transpose8x8(rowPairs, stepPairs);
        for (int32_t i = 0; i < 4; ++i) {
            const std::ptrdiff_t cell = std::ptrdiff_t{t0} * kRows + 16 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(source + cell), stepPairs[i]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + cell),
                                _mm256_slli_epi16(_mm256_cvtepu8_epi16(stepPairs[i]), kWorkShift));
            differs = _mm_or_si128(differs, _mm_xor_si128(stepPairs[i], firsts));
        }
    }
    // The columns of each row outside the vector steps, as the scalar loop.
    uint32_t scalarDiffers = 0;
    for (int32_t r = 0; r < kRows; ++r) {
        const int32_t lo = steps.Low(r, width);
        const int32_t hi = steps.High(r, width);
        for (int32_t x = 0; x < lo; ++x)
            scalarDiffers |= LoadCell(rows, channel, r, x, source, work, first);
        for (int32_t x = hi; x < width; ++x)
            scalarDiffers |= LoadCell(rows, channel, r, x, source, work, first);
    }
    return scalarDiffers | (_mm_testz_si128(differs, differs) ? 0u : 1u);
}

__attribute__((target("avx2"))) void VectorStoreGroup8(const int16_t* work, int32_t width,
                                                       uint8_t* const rows[kRows], int32_t channel)
{
    const VectorSteps steps(width);
    const __m128i half = _mm_set1_epi16(static_cast<int16_t>(kWorkHalf));
    for (int32_t t0 = steps.begin; t0 < steps.end; t0 += kRows) {
        // FromWork of each step's eight values (work values lie in -D ... D,
        // so v + 16 stays inside 16 bits), clamped to 0 ... 255 by the
        // saturating pack, two steps to a register; then transposed to
        // rows: word r holds row r's values of columns t0 - r ... t0 - r + 7.
        __m128i stepPairs[4], rowPairs[4];
        for (int32_t i = 0; i < 4; ++i) {
            const int16_t* cells = work + std::ptrdiff_t{t0 + 2 * i} * kRows;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + kRows));
            stepPairs[i] = _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(a, half), kWorkShift),
                                            _mm_srai_epi16(_mm_add_epi16(b, half), kWorkShift));
        }
        Transpose8x8(stepPairs, rowPairs);
        for (int32_t r = 0; r < kRows; ++r) {
            const __m128i pair = rowPairs[r / 2];
            uint64_t values = static_cast<uint64_t>(
                _mm_cvtsi128_si64(r % 2 == 0 ? pair : _mm_unpackhi_epi64(pair, pair)));
            uint8_t* out = rows[r] + std::ptrdiff_t{t0 - r} * kPixelBytes + channel;
            for (int32_t k = 0; k < kRows; ++k, values >>= 8)
                out[k * kPixelBytes] = static_cast<uint8_t>(values);
        }
    }
    for (int32_t r = 0; r < kRows; ++r) {
        const auto store = [&](int32_t x) {
            const int32_t v = FromWork(work[(x + r) * kRows + r]);
            rows[r][x * kPixelBytes + channel] =
                static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        };
        const int32_t lo = steps.Low(r, width);
        for (int32_t x = 0; x < lo; ++x) store(x);
        for (int32_t x = steps.High(r, width); x < width; ++x) store(x);
    }
}

__attribute__((target("avx2"))) uint32_t VectorLoadGroup16(const uint16_t* const rows[kRows],
                                                           int32_t channel, int32_t width,
                                                           uint16_t* source, int32_t* work,
                                                           uint16_t first)
{
    const VectorSteps steps(width);
    const char b = static_cast<char>(2 * channel);
    const char z = static_cast<char>(0x80);
    const __m256i pick = _mm256_setr_epi8(
        b, static_cast<char>(b + 1), static_cast<char>(b + 8), static_cast<char>(b + 9), z, z, z, z,
        z, z, z, z, z, z, z, z, b, static_cast<char>(b + 1), static_cast<char>(b + 8),
        static_cast<char>(b + 9), z, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i firsts = _mm_set1_epi16(static_cast<int16_t>(first));
    __m128i differs = _mm_setzero_si128();
    for (int32_t t0 = steps.begin; t0 < steps.end; t0 += kRows) {
        // Row r's values of steps t0 ... t0 + 7 (columns t0 - r ...),
        // transposed: vector k holds lane r's value of step t0 + k in
        // element r, the cells of step t0 + k.
        __m128i rowValues[kRows], stepValues[kRows];
        for (int32_t r = 0; r < kRows; ++r) rowValues[r] = EightValues16(rows[r], t0 - r, pick);
        Transpose8x8Words(rowValues, stepValues);
        for (int32_t k = 0; k < kRows; ++k) {
            const std::ptrdiff_t cell = std::ptrdiff_t{t0 + k} * kRows;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(source + cell), stepValues[k]);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(work + cell),
                _mm256_slli_epi32(_mm256_cvtepu16_epi32(stepValues[k]), kWorkShift));
            differs = _mm_or_si128(differs, _mm_xor_si128(stepValues[k], firsts));
        }
    }
    uint32_t scalarDiffers = 0;
    for (int32_t r = 0; r < kRows; ++r) {
        const auto load = [&](int32_t x) {
            const uint16_t o = rows[r][x * kPixelElements + channel];
            const int32_t cell = (x + r) * kRows + r;
            source[cell] = o;
            work[cell] = ToWork(o);
            scalarDiffers |= static_cast<uint32_t>(o ^ first);
        };
        const int32_t lo = steps.Low(r, width);
        for (int32_t x = 0; x < lo; ++x) load(x);
        for (int32_t x = steps.High(r, width); x < width; ++x) load(x);
    }
    return scalarDiffers | (_mm_testz_si128(differs, differs) ? 0u : 1u);
}

__attribute__((target("avx2"))) void VectorStoreGroup16(const int32_t* work, int32_t width,
                                                        uint16_t* const rows[kRows],
                                                        int32_t channel)
{
    constexpr int32_t kMax = 32768;
    const VectorSteps steps(width);
    const __m256i half = _mm256_set1_epi32(kWorkHalf);
    const __m256i most = _mm256_set1_epi32(kMax);
    for (int32_t t0 = steps.begin; t0 < steps.end; t0 += kRows) {
        // FromWork of each step's eight values, clamped to 0 ... 32768 (the
        // lower end by the saturating pack); then transposed to rows:
        // vector r holds row r's values of columns t0 - r ... t0 - r + 7.
        __m128i stepValues[kRows], rowValues[kRows];
        for (int32_t k = 0; k < kRows; ++k) {
            const __m256i w = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(work + std::ptrdiff_t{t0 + k} * kRows));
            const __m256i v =
                _mm256_min_epi32(_mm256_srai_epi32(_mm256_add_epi32(w, half), kWorkShift), most);
            stepValues[k] =
                _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        }
        Transpose8x8Words(stepValues, rowValues);
        for (int32_t r = 0; r < kRows; ++r) {
            uint16_t* out = rows[r] + std::ptrdiff_t{t0 - r} * kPixelElements + channel;
            uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(rowValues[r]));
            uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(rowValues[r], 1));
            for (int32_t k = 0; k < 4; ++k, low >>= 16, high >>= 16) {
                out[k * kPixelElements] = static_cast<uint16_t>(low);
                out[(k + 4) * kPixelElements] = static_cast<uint16_t>(high);
            }
        }
    }
    for (int32_t r = 0; r < kRows; ++r) {
        const auto store = [&](int32_t x) {
            const int32_t v = FromWork(work[(x + r) * kRows + r]);
            rows[r][x * kPixelElements + channel] =
                static_cast<uint16_t>(v < 0 ? 0 : (v > kMax ? kMax : v));
        };
        const int32_t lo = steps.Low(r, width);
        for (int32_t x = 0; x < lo; ++x) store(x);
        for (int32_t x = steps.High(r, width); x < width; ++x) store(x);
    }
}

}  // namespace quellor
