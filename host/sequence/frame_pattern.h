// A file name that stands for a numbered sequence of files.
#ifndef QUELLOR_HOST_SEQUENCE_FRAME_PATTERN_H
#define QUELLOR_HOST_SEQUENCE_FRAME_PATTERN_H

#include <cstdint>
#include <string>
#include <vector>

namespace quellor::host {

// Frame numbers run from 0 to kMaxFrameNumber.
constexpr int64_t kMaxFrameNumber = 999999999;

// The file name (the part after the last '/') may carry one frame-number
// field, written as the image tools write it:
//   #       four digits, zero-padded (a run of k '#' gives 4k digits)
//   @       one digit per '@' (@@@ gives three digits)
//   %d      the number as it is, %0Nd: N digits, zero-padded (N 1 to 9)
// A number wider than its field is written in full, as printf does.  Any
// other '%' is an ordinary character.  The folder part is never a pattern.
class FramePattern {
public:
    // Parses `path`.  Returns false with a message when the file name holds
    // more than one field.  *hasField says whether it holds one; without
    // one the pattern names the single file `path` for every frame.
    static bool Parse(const std::string& path, FramePattern* pattern, bool* hasField,
                      std::string* error);

    bool HasField() const { return hasField_; }
    const std::string& Text() const { return text_; }
    // Least digits of the number ("" field: 1).
    int Digits() const { return digits_; }

    // The file of frame `frame` (0 to kMaxFrameNumber).
    std::string Path(int64_t frame) const;

    // Whether the file name `name` (no folder) is a frame of this pattern:
    // exactly what Path() gives for that frame.
    bool Match(const std::string& name, int64_t* frame) const;

    // The frames whose files exist in the pattern's folder, ascending.
    // False with a message when the folder cannot be read.
    bool FramesOnDisk(std::vector<int64_t>* frames, std::string* error) const;

private:
    std::string text_;
    std::string folder_;  // with its trailing '/', or "" for the current one
    std::string before_;  // the file name before the field
    std::string after_;   // and after it
    int digits_ = 1;
    bool hasField_ = false;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_FRAME_PATTERN_H
