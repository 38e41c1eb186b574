// The frames a command works on, as a scheduler or a user writes them.
#ifndef QUELLOR_HOST_SEQUENCE_FRAME_LIST_H
#define QUELLOR_HOST_SEQUENCE_FRAME_LIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace quellor::host {

// At most this many frames in one list.
constexpr size_t kMaxFrameCount = 10000000;

// Parses a comma-separated list of items, each a frame "N", a range "A-B"
// (both ends included) or a stepped range "A-BxS" (A, A+S, ... up to B),
// e.g. "1-240", "1-240x2", "5,9,12-20".  Frames run from 0 to
// kMaxFrameNumber.  The result is ascending without repeats.  False with
// a message naming the faulty item otherwise.
bool ParseFrameList(const std::string& text, std::vector<int64_t>* frames, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_FRAME_LIST_H
