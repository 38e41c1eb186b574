// Safe text formatting and copying for the host's `formatText` and
// `copyText` callbacks.
//
// The format text is data, not code: it may come from a translated table,
// so it is never handed to the C library's printf family.  Only four
// directives are understood:
//   %d, %ld  one int32 number, in decimal;
//   %s       one text;
//   %%       a percent sign.
// Every other '%' (an unknown directive, flags, widths, a '%' at the end)
// is copied as it stands and takes no argument.  A directive whose argument
// is missing, or of the other kind, is also copied as it stands.  Output is
// cut to fit the buffer, always terminated.
#ifndef QUELLOR_HOST_MODULE_TEXT_FORMATTER_H
#define QUELLOR_HOST_MODULE_TEXT_FORMATTER_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quellor::host {

// One argument of FormatText.
struct TextArg {
    enum class Kind { kNumber, kText };
    Kind kind;
    int32_t number;
    const char* text;  // null prints as nothing

    static TextArg Number(int32_t n) { return TextArg{Kind::kNumber, n, nullptr}; }
    static TextArg Text(const char* t) { return TextArg{Kind::kText, 0, t}; }
};

// Formats `format` (null counts as empty) with `args` into `buffer` of
// `capacity` bytes (capacity >= 1): at most capacity - 1 characters and a
// terminating zero.  Arguments are taken in order, one per directive.
// Returns the number of characters written, without the terminator.
int32_t FormatText(char* buffer, size_t capacity, const char* format, const TextArg* args,
                   size_t argCount);

// The variadic form behind the `formatText` callback.  The interface passes
// only int32 numbers, so each %d or %ld takes the next int32 from `args` and
// no more than kMaxNumberArguments numbers are ever taken; %s never reads
// an argument (a pointer cannot be told from a number) and is copied as it
// stands.
int32_t FormatTextNumbers(char* buffer, size_t capacity, const char* format, va_list args);

constexpr int kMaxNumberArguments = 16;

// Copies `text` (null counts as empty) into `buffer` of `capacity` bytes
// (capacity >= 1), cut to capacity - 1 characters and terminated.  Returns
// buffer.
char* CopyText(char* buffer, size_t capacity, const char* text);

// Replaces every line-break mark "#{cr}" of a host text by '\n'.
std::string ExpandLineBreaks(const std::string& text);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_TEXT_FORMATTER_H
