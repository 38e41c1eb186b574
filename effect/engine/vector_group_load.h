// Loading one channel of eight rows of four-channel 8-bit or 16-bit pixels
// into a full group of a lane band (lane_band.h), and storing it back, with
// AVX2:
// what the band driver's scalar loops do, eight steps of the skewed layout
// at a time.
//
// Reached only through the engine's kernel table (engine_kernels.h), with
// the vector lane steps (vector_lane_steps.h).
#ifndef QUELLOR_EFFECT_ENGINE_VECTOR_GROUP_LOAD_H
#define QUELLOR_EFFECT_ENGINE_VECTOR_GROUP_LOAD_H

#include <cstdint>

namespace quellor {

// Stores channel `channel` (0 ... 3) of pixels 0 ... width - 1 of the
// eight rows `rows` (each pointing at its pixel 0, four bytes a pixel) into
// the skewed blocks of a full group: the value o of row r, column x goes to
// source[(x + r) 8 + r] and 32 o to work[(x + r) 8 + r].  Returns 0 exactly
// when every value stored equals `first`.
uint32_t VectorLoadGroup8(const uint8_t* const rows[8], int32_t channel, int32_t width,
                          uint8_t* source, int16_t* work, uint8_t first);

// Stores the work values of a full group (the layout above) as channel
// `channel` of pixels 0 ... width - 1 of the eight rows `rows`: the value
// FromWork(v) clamped to 0 ... 255, one byte each; the other channels'
// bytes are not touched (other workers may be writing them).
void VectorStoreGroup8(const int16_t* work, int32_t width, uint8_t* const rows[8], int32_t channel);

// The same for 16-bit pixels (four channels of two bytes): the value o goes
// to source[(x + r) 8 + r] and 32 o to work[(x + r) 8 + r].
uint32_t VectorLoadGroup16(const uint16_t* const rows[8], int32_t channel, int32_t width,
                           uint16_t* source, int32_t* work, uint16_t first);

// The same for 16-bit pixels: FromWork(v) clamped to 0 ... 32768, one
// element each.
void VectorStoreGroup16(const int32_t* work, int32_t width, uint16_t* const rows[8],
                        int32_t channel);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_VECTOR_GROUP_LOAD_H
