/*
 * Parses one image header from a byte source and leaves the source at the first sample byte, so
 * that a caller who then consumes the samples can call again for the next image. The scanner
 * records each byte it takes, while the parser reads either three numbers in fixed order or, for
 * P7, keys with values up to ENDHDR.
 */
#include "host/sequence/netpbm_header.h"

#include <cctype>

namespace quellor::host {

namespace {

// Bounds the recorded text, comments included, when the data never forms a header.
constexpr size_t kLongestHeader = 4096;

// Holds only a reference and a pointer, so the byte source and the text must outlive it.
class HeaderScanner {
public:
    HeaderScanner(const std::function<int()>& next, std::string* text) : next_(next), text_(text) {}

    int Get()
    {
        // Reaching the limit looks like the end of the data, so callers need just one check.
        if (text_->size() >= kLongestHeader) return -1;
        const int c = next_();
        if (c >= 0) text_->push_back(static_cast<char>(c));
        return c;
    }

    // The next whitespace-separated word, skipping '#' comments; the single
    // whitespace byte after it is taken too.
    bool Word(std::string* word)
    {
        word->clear();
        int c = Get();
        while (true) {
            // The newline that ends a comment is left in c and then skipped as whitespace.
            if (c == '#') {
                while (c >= 0 && c != '\n') c = Get();
            } else if (c >= 0 && std::isspace(c)) {
                c = Get();
            } else {
                break;
            }
        }
        while (c >= 0 && !std::isspace(c) && c != '#') {
            word->push_back(static_cast<char>(c));
            c = Get();
        }
        // Only one whitespace byte is taken after the word, because the samples may start right
        // behind it and may themselves look like whitespace. A word cut off by '#' or by the end
        // of the data fails.
        return !word->empty() && c >= 0 && std::isspace(c);
    }

private:
    const std::function<int()>& next_;
    std::string* text_;
};

bool Number(const std::string& word, int64_t limit, int64_t* value)
{
    // Twelve digits stay below 10^12, so the sum cannot overflow before the limit is checked.
    if (word.empty() || word.size() > 12) return false;
    int64_t v = 0;
    for (const char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > limit) return false;
    *value = v;
    return true;
}

}  // namespace

HeaderResult ReadNetpbmHeader(const std::function<int()>& next, uint64_t maxPixels,
                              NetpbmHeader* header, std::string* error)
{
    NetpbmHeader h;
    HeaderScanner scan(next, &h.text);
    const int p = scan.Get();
    // A stream that stops after the 'P' does not count as a clean end: kind is then -1 and fails
    // below.
    if (p < 0) return HeaderResult::kEnd;
    const int kind = scan.Get();
    if (p != 'P' || (kind != '5' && kind != '6' && kind != '7')) {
        *error = "not a binary netpbm image (P5, P6 or P7)";
        return HeaderResult::kFailed;
    }
    h.kind = static_cast<char>(kind);
    const std::string bad = "a damaged netpbm header";
    int64_t maxval = 0;
    std::string word;
    if (kind == '7') {
        int64_t depth = 0;
        // Keys may come in any order and a repeated one overwrites the earlier value. An unknown
        // key is skipped together with one word of value.
        while (true) {
            if (!scan.Word(&word)) {
                *error = bad;
                return HeaderResult::kFailed;
            }
            if (word == "ENDHDR") break;
            std::string value;
            if (!scan.Word(&value)) {
                *error = bad;
                return HeaderResult::kFailed;
            }
            bool ok = true;
            if (word == "WIDTH")
                ok = Number(value, 1 << 30, &h.width);
            else if (word == "HEIGHT")
                ok = Number(value, 1 << 30, &h.height);
            else if (word == "DEPTH")
                ok = Number(value, 4, &depth);
            else if (word == "MAXVAL")
                ok = Number(value, 65535, &maxval);
            if (!ok) {
                *error = bad + ": " + word + " " + value;
                return HeaderResult::kFailed;
            }
        }
        h.channels = static_cast<int>(depth);
    } else {
        std::string w;
        std::string hh;
        std::string m;
        if (!scan.Word(&w) || !scan.Word(&hh) || !scan.Word(&m) || !Number(w, 1 << 30, &h.width) ||
            !Number(hh, 1 << 30, &h.height) || !Number(m, 65535, &maxval)) {
            *error = bad;
            return HeaderResult::kFailed;
        }
        h.channels = kind == '5' ? 1 : 3;
    }
    // Only P7 can fail here, when a key never appeared, since Number refuses values below 1.
    if (h.width <= 0 || h.height <= 0 || h.channels <= 0 || maxval <= 0) {
        *error = bad + ": WIDTH, HEIGHT, DEPTH or MAXVAL missing";
        return HeaderResult::kFailed;
    }
    // Both sides are at most 2^30, so the product is at most 2^60 and fits in 64 bits.
    if (static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) > maxPixels) {
        *error = "the image is larger than --max-pixels allows";
        return HeaderResult::kFailed;
    }
    // The caller's header is assigned only after every check, so a failure leaves it as it was.
    h.maxval = static_cast<uint32_t>(maxval);
    *header = std::move(h);
    return HeaderResult::kHeader;
}

}  // namespace quellor::host
