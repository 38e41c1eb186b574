// The marks of one step of an eight-lane group (lane_kernel.h), as the
// vector steps read and write them: which lanes of a step are active, and
// the marks word of the lanes left unsettled.
#ifndef QUELLOR_EFFECT_ENGINE_LANE_STEP_MARKS_H
#define QUELLOR_EFFECT_ENGINE_LANE_STEP_MARKS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellor {

// One byte of the marks words per lane.
constexpr int kStepLanes = 8;
constexpr uint64_t kLaneByteOnes = 0x0101010101010101ULL;

// The marks word of a lane mask: byte r is 1 where bit r is set.
constexpr std::array<uint64_t, 256> LaneMarkWords()
{
    std::array<uint64_t, 256> words{};
    for (uint32_t bits = 0; bits < 256; ++bits)
        for (int r = 0; r < kStepLanes; ++r)
            if ((bits >> r) & 1u) words[bits] |= uint64_t{1} << (8 * r);
    return words;
}

inline constexpr std::array<uint64_t, 256> kLaneMarkWords = LaneMarkWords();

inline uint64_t MarksWord(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}

// The lanes' active marks at cell p of a group's marks, as the scalar dense
// step forms them: byte r is lane r's own, left and right marks, the mark
// above (lane r - 1 of step t - 1, or the upper edge's `upMark` for lane 0)
// and below (lane r + 1 of step t + 1, or the lower edge's `downMark` for
// lane 7), each 0 or 1.
inline __attribute__((always_inline)) uint64_t ActiveLaneBytes(const uint8_t* marks,
                                                               std::ptrdiff_t p, uint8_t upMark,
                                                               uint8_t downMark)
{
    const uint64_t before = MarksWord(marks + p - kStepLanes);
    const uint64_t here = MarksWord(marks + p);
    const uint64_t after = MarksWord(marks + p + kStepLanes);
    return (before | here | after | (before << 8) | (after >> 8) | upMark |
            (uint64_t{downMark} << (8 * (kStepLanes - 1)))) &
           kLaneByteOnes;
}

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_LANE_STEP_MARKS_H
