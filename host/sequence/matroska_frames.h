// Raw video frames with their own timestamps as a live Matroska stream: the
// form in which ffmpeg takes frames whose times are not evenly spaced.
#ifndef QUELLOR_HOST_SEQUENCE_MATROSKA_FRAMES_H
#define QUELLOR_HOST_SEQUENCE_MATROSKA_FRAMES_H

#include <cstdint>
#include <string>

namespace quellor::host {

// Whether frames of `channels` samples per pixel (`deep`: 16-bit, big-endian
// as in PAM) can be carried: RGB and RGBA, 8 or 16 bits.
bool MatroskaCarries(int channels, bool deep);

// The stream's start: one uncompressed video track of `width` x `height`
// whose timestamps count nanoseconds; `frameNs` is a frame's usual duration
// (that of the last frame too).  The segment's size is left open, so that
// frames follow until the stream ends.
std::string MatroskaStreamHeader(int64_t width, int64_t height, int channels, bool deep,
                                 int64_t frameNs);

// What precedes the `bytes` samples of a frame shown `ns` nanoseconds after
// the stream's start (a cluster of its own holding one key block).
std::string MatroskaFrameHeader(int64_t ns, uint64_t bytes);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_MATROSKA_FRAMES_H
