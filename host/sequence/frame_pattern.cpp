/*
 * Splits a path into its folder, the text before the number field and the text after it, then uses
 * these parts both ways: to build a frame's file name and to recognise one. Parse comes first; it
 * fills a local pattern and hands it over only on success, so a failed parse leaves the caller's
 * pattern as it was. Listing a folder puts each entry through Match, which takes only the spelling
 * Path would write, so the two have to change together.
 */
#include "host/sequence/frame_pattern.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace quellor::host {

namespace {

// The length of the field that starts at name[i] and its digit count, or 0.
size_t FieldAt(const std::string& name, size_t i, int* digits)
{
    const char c = name[i];
    if (c == '#' || c == '@') {
        size_t end = i;
        while (end < name.size() && name[end] == c) ++end;
        const size_t run = end - i;
        if (run > 9) return 0;  // longer than any frame number: not a field
        const int perMark = c == '#' ? 4 : 1;
        *digits = static_cast<int>(run) * perMark;
        if (*digits > 36) return 0;
        return run;
    }
    if (c != '%') return 0;
    if (i + 1 < name.size() && name[i + 1] == 'd') {
        *digits = 1;
        return 2;
    }
    // The width after the 0 is one digit from 1 to 9: "%04d" is a field, while "%4d", "%00d" and
    // "%010d" stay plain text.
    if (i + 3 < name.size() && name[i + 1] == '0' && name[i + 2] >= '1' && name[i + 2] <= '9' &&
        name[i + 3] == 'd') {
        *digits = name[i + 2] - '0';
        return 4;
    }
    return 0;
}

}  // namespace

bool FramePattern::Parse(const std::string& path, FramePattern* pattern, bool* hasField,
                         std::string* error)
{
    FramePattern p;
    p.text_ = path;
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    p.folder_ = path.substr(0, nameStart);
    const std::string name = path.substr(nameStart);
    size_t fieldStart = std::string::npos;
    size_t fieldLength = 0;
    // The scan goes on after the first field, since a second one must be seen to be refused.
    for (size_t i = 0; i < name.size();) {
        int digits = 0;
        const size_t length = FieldAt(name, i, &digits);
        if (length == 0) {
            ++i;
            continue;
        }
        if (fieldStart != std::string::npos) {
            *error = "more than one frame-number field (#, @, %d or %0Nd) in the file name";
            return false;
        }
        fieldStart = i;
        fieldLength = length;
        p.digits_ = digits;
        i += length;
    }
    if (fieldStart == std::string::npos) {
        p.before_ = name;
    } else {
        p.hasField_ = true;
        p.before_ = name.substr(0, fieldStart);
        p.after_ = name.substr(fieldStart + fieldLength);
    }
    *hasField = p.hasField_;
    *pattern = std::move(p);
    return true;
}

std::string FramePattern::Path(int64_t frame) const
{
    if (!hasField_) return text_;
    std::string number = std::to_string(frame);
    // Zeros are added but digits are never cut: with 4 digits, 12 becomes "0012" and 12345 stays
    // whole.
    if (static_cast<int>(number.size()) < digits_)
        number.insert(0, static_cast<size_t>(digits_) - number.size(), '0');
    return folder_ + before_ + number + after_;
}

bool FramePattern::Match(const std::string& name, int64_t* frame) const
{
    // The length test keeps the two fixed parts from overlapping and leaves at least one character
    // for the number.
    if (!hasField_ || name.size() <= before_.size() + after_.size()) return false;
    if (name.compare(0, before_.size(), before_) != 0) return false;
    if (name.compare(name.size() - after_.size(), after_.size(), after_) != 0) return false;
    const std::string number =
        name.substr(before_.size(), name.size() - before_.size() - after_.size());
    if (number.size() > 36) return false;
    int64_t value = 0;
    for (const char c : number) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value stays below ten billion and cannot overflow, even
        // with 36 digits.
        if (value > kMaxFrameNumber) return false;
    }
    // Only the spelling Path() gives: "0012" for %04d, never "012" or "00012".
    std::string canonical = std::to_string(value);
    if (static_cast<int>(canonical.size()) < digits_)
        canonical.insert(0, static_cast<size_t>(digits_) - canonical.size(), '0');
    if (canonical != number) return false;
    *frame = value;
    return true;
}

bool FramePattern::FramesOnDisk(std::vector<int64_t>* frames, std::string* error) const
{
    frames->clear();
    const std::string folder = folder_.empty() ? "." : folder_;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = "cannot read the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        int64_t frame = 0;
        // Entries such as "." and ".." drop out here, as they have no digits. One spelling per
        // number means that no frame is listed twice.
        if (Match(entry->d_name, &frame)) frames->push_back(frame);
    }
    closedir(dir);
    std::sort(frames->begin(), frames->end());
    return true;
}

}  // namespace quellor::host
