// Image samples to layer rows and back: how the host turns the pixels of a
// file (or of any buffer laid out like one) into a four-channel, alpha-first
// layer and the layer into samples again.
//
// Samples are interleaved per pixel in the order of RawFormat (colour in the
// file's order, alpha where `alpha` says); a pixel of 1 channel, or of 2
// with alpha, is gray (R = G = B); one of 2 channels without alpha is R and
// G, with B zero.  A missing alpha is full.  Values convert as
// sample_conversion.h states, to and from the layer's depth.
#ifndef QUELLOR_HOST_IMAGE_LAYER_CONVERSION_H
#define QUELLOR_HOST_IMAGE_LAYER_CONVERSION_H

#include <cstdint>

#include "host/image/layer_image.h"
#include "host/image/raw_pixels.h"

namespace quellor::host {

// Indices of the colour channels (R, G, B) of a pixel of `format`; -1 for
// a colour the format lacks (B of two colour channels), which is zero.
void ColourChannels(const RawFormat& format, int colour[3]);

// The samples of `rows` -> layer rows y0 .. y0 + rows.rows - 1: alpha first
// (full when the format has none), then R, G, B from the channels `colour`
// names (ColourChannels).  The layer is rows.format.width wide.
void FileRowsToLayer(const RawRows& rows, const int colour[3], LayerImage* layer, int32_t y0);

// Layer rows y0 .. y0 + rows->rows - 1 -> samples of rows->format (storage
// already sized): colour first (gray takes R; two colour channels take R
// and G), alpha last when the format has one.
void LayerToFileRows(const LayerImage& layer, int32_t y0, RawRows* rows);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_LAYER_CONVERSION_H
