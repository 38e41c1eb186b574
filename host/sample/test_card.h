// The project's own test image: a card with something for every part of
// the blur to act on.
#ifndef QUELLOR_HOST_SAMPLE_TEST_CARD_H
#define QUELLOR_HOST_SAMPLE_TEST_CARD_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/image/layer_image.h"

namespace quellor::sample {

// A 16-bit layer of width x height (each at least 8) in four bands, top to
// bottom: colour gradients; a checkerboard of hard edges beside a zone
// plate of ever finer rings; noise from a seeded generator around mid grey
// (with a darker square in it) beside a hard-edged disc and one-pixel
// lines; grey steps whose right half fades from opaque to a quarter alpha.
// The same arguments always give the same pixels.  Null with a message
// when the size is refused.
std::unique_ptr<host::LayerImage> MakeTestCard(int32_t width, int32_t height, uint32_t seed,
                                               std::string* error);

}  // namespace quellor::sample

#endif  // QUELLOR_HOST_SAMPLE_TEST_CARD_H
