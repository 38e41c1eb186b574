/*
 * Turns the text of a frame list into ascending frame numbers without repeats. The text is cut at
 * its commas, and each item is parsed, checked and expanded on its own; sorting and dropping
 * repeats come once, at the end. The first faulty item ends the parse, and the result then still
 * holds what earlier items gave, so a caller must look at the return value first.
 */
#include "host/sequence/frame_list.h"

#include <algorithm>
#include <cctype>

#include "host/sequence/frame_pattern.h"

namespace quellor::host {

namespace {

// A whole number of at most 9 digits, nothing else.
bool ParseFrame(const std::string& text, int64_t* value)
{
    // Nine digits reach 999999999, which is kMaxFrameNumber, so the length check alone keeps the
    // value in range.
    if (text.empty() || text.size() > 9) return false;
    int64_t v = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

}  // namespace

bool ParseFrameList(const std::string& text, std::vector<int64_t>* frames, std::string* error)
{
    frames->clear();
    const std::string shape = " (write frames as 1-240, 1-240x2 or 5,9,12-20)";
    if (text.empty()) {
        *error = "no frames" + shape;
        return false;
    }
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int64_t first = 0;
        int64_t last = 0;
        int64_t step = 1;
        const size_t dash = item.find('-');
        const size_t x = item.find('x');
        bool ok;
        if (dash == std::string::npos) {
            ok = x == std::string::npos && ParseFrame(item, &first);
            last = first;
        } else {
            const std::string end =
                item.substr(dash + 1, x == std::string::npos ? std::string::npos : x - dash - 1);
            // The x must come after the dash: in "1-240x2" the dash is at 1 and the x at 5, so the
            // end is "240" and the step 2.
            ok = (x == std::string::npos || x > dash) && ParseFrame(item.substr(0, dash), &first) &&
                 ParseFrame(end, &last) &&
                 (x == std::string::npos || ParseFrame(item.substr(x + 1), &step));
        }
        if (!ok) {
            *error = "\"" + item + "\" is not a frame, a range or a stepped range" + shape;
            return false;
        }
        if (last < first) {
            *error = "\"" + item + "\": the range ends before it starts";
            return false;
        }
        if (step < 1) {
            *error = "\"" + item + "\": the step must be at least 1";
            return false;
        }
        // Counted before anything is pushed, so an oversized range takes no memory: 1-240x2 gives
        // 239 / 2 + 1 = 120. Repeats count toward the limit, as they are dropped only later.
        if ((last - first) / step + 1 > static_cast<int64_t>(kMaxFrameCount - frames->size())) {
            *error = "more than " + std::to_string(kMaxFrameCount) + " frames";
            return false;
        }
        for (int64_t f = first; f <= last; f += step) frames->push_back(f);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::sort(frames->begin(), frames->end());
    frames->erase(std::unique(frames->begin(), frames->end()), frames->end());
    return true;
}

}  // namespace quellor::host
