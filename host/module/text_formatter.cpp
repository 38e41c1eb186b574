/*
 * Formats and copies text into fixed buffers supplied by the caller, and expands line-break marks
 * in strings. Both formatting entry points run the same scan, Format, and differ only in the
 * callback that supplies arguments: one walks an array, the other a va_list. When the callback
 * declines, the scan copies the directive literally. BoundedWriter does the cutting, and its
 * Finish must come last because it writes the terminator.
 */
#include "host/module/text_formatter.h"

#include <cstring>

namespace quellor::host {

namespace {

// Appends to a fixed buffer and silently drops what does not fit.
class BoundedWriter {
public:
    // Capacity must be at least 1, because the subtraction is unsigned. The byte held back is for
    // the terminator: with capacity 8, limit_ is 7.
    BoundedWriter(char* buffer, size_t capacity) : buffer_(buffer), limit_(capacity - 1) {}

    void Put(char c)
    {
        if (length_ < limit_) buffer_[length_++] = c;
    }
    void Put(const char* text, size_t n)
    {
        for (size_t i = 0; i < n; ++i) Put(text[i]);
    }
    void PutText(const char* text)
    {
        if (text == nullptr) return;
        while (*text != '\0' && length_ < limit_) buffer_[length_++] = *text++;
    }
    void PutNumber(int32_t value)
    {
        // Digits of the magnitude in 64 bits, so that INT32_MIN needs no
        // special case.
        int64_t magnitude = value;
        if (magnitude < 0) {
            Put('-');
            magnitude = -magnitude;
        }
        // The longest magnitude, 2147483648 for INT32_MIN, has 10 digits and fits.
        char digits[12];
        size_t n = 0;
        // Digits come out lowest first and are then written backwards: -120 stores 0, 2, 1 after
        // its sign is put. Testing at the end gives zero its one digit.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (n > 0) Put(digits[--n]);
    }
    int32_t Finish()
    {
        buffer_[length_] = '\0';
        return static_cast<int32_t>(length_);
    }

private:
    char* buffer_;
    size_t limit_;
    size_t length_ = 0;
};

enum class Directive { kNone, kNumber, kText, kPercent };

// Reads the directive starting at the '%' at format[i]; sets `span` to its
// length in characters (1 for an unknown one: only the '%' is consumed, the
// rest is copied as ordinary text).
Directive ReadDirective(const char* format, size_t i, size_t* span)
{
    // format[i] is '%', so this reads at worst the terminator; format[i + 2] is read only after an
    // 'l'.
    const char c = format[i + 1];
    if (c == 'd') {
        *span = 2;
        return Directive::kNumber;
    }
    if (c == 'l' && format[i + 2] == 'd') {
        *span = 3;
        return Directive::kNumber;
    }
    if (c == 's') {
        *span = 2;
        return Directive::kText;
    }
    if (c == '%') {
        *span = 2;
        return Directive::kPercent;
    }
    *span = 1;
    return Directive::kNone;
}

// The shared scan: `next` is asked for the argument of each number or text
// directive and returns false when there is none of that kind.
template <typename NextArg>
int32_t Format(char* buffer, size_t capacity, const char* format, NextArg next)
{
    BoundedWriter out(buffer, capacity);
    if (format == nullptr) return out.Finish();
    size_t i = 0;
    while (format[i] != '\0') {
        if (format[i] != '%') {
            out.Put(format[i++]);
            continue;
        }
        size_t span = 1;
        const Directive directive = ReadDirective(format, i, &span);
        TextArg arg{};
        switch (directive) {
            case Directive::kPercent:
                out.Put('%');
                break;
            case Directive::kNumber:
                if (next(TextArg::Kind::kNumber, &arg))
                    out.PutNumber(arg.number);
                else
                    out.Put(format + i, span);
                break;
            case Directive::kText:
                if (next(TextArg::Kind::kText, &arg))
                    out.PutText(arg.text);
                else
                    out.Put(format + i, span);
                break;
            case Directive::kNone:
                // The span is 1, so the scan resumes right after the '%': "%5d" comes out
                // unchanged.
                out.Put('%');
                break;
        }
        i += span;
    }
    return out.Finish();
}

}  // namespace

int32_t FormatText(char* buffer, size_t capacity, const char* format, const TextArg* args,
                   size_t argCount)
{
    size_t used = 0;
    return Format(buffer, capacity, format, [&](TextArg::Kind kind, TextArg* arg) {
        // A mismatch leaves `used` alone, so the argument waits for a later directive: "%s %d"
        // with the single number 5 gives "%s 5".
        if (used >= argCount || args[used].kind != kind) return false;
        *arg = args[used++];
        return true;
    });
}

int32_t FormatTextNumbers(char* buffer, size_t capacity, const char* format, va_list args)
{
    int taken = 0;
    return Format(buffer, capacity, format, [&](TextArg::Kind kind, TextArg* arg) {
        // Declining happens before va_arg, so a %s does not advance the list.
        if (kind != TextArg::Kind::kNumber || taken >= kMaxNumberArguments) return false;
        ++taken;
        *arg = TextArg::Number(static_cast<int32_t>(va_arg(args, int32_t)));
        return true;
    });
}

char* CopyText(char* buffer, size_t capacity, const char* text)
{
    BoundedWriter out(buffer, capacity);
    out.PutText(text);
    out.Finish();
    return buffer;
}

std::string ExpandLineBreaks(const std::string& text)
{
    static const char kMark[] = "#{cr}";
    const size_t markLength = sizeof(kMark) - 1;
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Near the end, compare sees fewer than five characters and reports a difference, so a
        // cut-off mark such as "#{cr" is kept as text. In "a#{cr}b" the match at 1 moves i to 6.
        if (text.compare(i, markLength, kMark) == 0) {
            result += '\n';
            i += markLength;
        } else {
            result += text[i++];
        }
    }
    return result;
}

}  // namespace quellor::host
