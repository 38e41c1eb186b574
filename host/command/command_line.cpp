/*
 * Holds the helpers that commands use to report errors, read numbers and options, check an output
 * before work starts, and print versions and numbers. They keep no state between calls: results go
 * through pointers, and a false return means refused or, from TakeOption, not this option. The
 * parsers wrap the C conversion functions and close the gaps these leave, storing a value only on
 * success.
 */
#include "host/command/command_line.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "effect/module_resources.h"

namespace quellor::host {

void PrintError(const char* program, const std::string& file, const std::string& reason)
{
    if (file.empty())
        std::fprintf(stderr, "%s ERROR: %s\n", program, reason.c_str());
    else
        std::fprintf(stderr, "%s ERROR: \"%s\" : %s\n", program, file.c_str(), reason.c_str());
}

bool ParseInt32(const std::string& text, int32_t* value)
{
    // strtoll would skip leading white space, so " 5" has to be refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Text without a number leaves end at its start, so "abc" fails on *end. Overflow of long long
    // shows only in errno, which is why it is cleared before the call.
    if (errno != 0 || *end != '\0' || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool ParseUInt32(const std::string& text, uint32_t* value)
{
    // strtoull accepts "-1" and wraps it to a huge value, so the first character must be a digit;
    // this refuses "+1" too.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > std::numeric_limits<uint32_t>::max()) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool ParseDouble(const std::string& text, double* value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan" without an error, hence the test for a finite value.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool TakeOption(int argc, char** argv, int* i, const char* name, std::string* value, bool* missing)
{
    const char* arg = argv[*i];
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    if (arg[n] == '=') {
        *value = arg + n + 1;
        *missing = false;
        return true;
    }
    // Only the start matched: "--depths" is not the option "--depth".
    if (arg[n] != '\0') return false;
    // The next argument is taken as the value whatever it looks like, even "--help". An empty
    // value as in "--name=" is not missing.
    if (*i + 1 >= argc) {
        *missing = true;
        return true;
    }
    *value = argv[++*i];
    *missing = false;
    return true;
}

bool CheckOutputCompression(const OutputCompression& compression, const std::string& output,
                            const std::string& pipeFormat, bool video, std::string* error)
{
    if (!compression.Asked()) return true;
    const std::string option = "--compression " + compression.Text() + ": ";
    if (video) {
        *error = option + "a video OUTPUT is compressed by its codec (--codec, --crf)";
        return false;
    }
    // Standard output has no file name to show its format, so one is made up: "-" with format
    // "png" is checked as "-.png".
    const std::string path =
        output == "-" ? "-." + (pipeFormat.empty() ? std::string("pam") : pipeFormat) : output;
    std::string why;
    if (CompressionFits(path, compression, &why)) return true;
    *error = option + why;
    return false;
}

bool OutputFolderWritable(const std::string& path, std::string* folder)
{
    // The slash is kept so that "/a.png" gives "/" and not an empty name; "out/a.png" gives
    // "out/".
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    // Creating a file in a folder takes both write and search permission on it.
    return access(folder->c_str(), W_OK | X_OK) == 0;
}

void PrintVersion(const char* program)
{
    std::printf("%s %d.%d.%d", program, kFileVersion0, kFileVersion1, kFileVersion2);
    if (kFileVersion3 != 0) std::printf(".%d", kFileVersion3);
    std::printf("\n");
}

std::string ShortestNumberText(double value, bool single)
{
    const auto same = [&](const char* text) {
        const double back = std::strtod(text, nullptr);
        return single ? static_cast<float>(back) == static_cast<float>(value) : back == value;
    };
    char text[64];
    if (std::fabs(value) < 1e15) {
        // Tries ever more decimals until the text reads back equal: 0.1 fails as "0" and is
        // returned as "0.1".
        for (int decimals = 0; decimals <= 17; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f", decimals, value);
            if (same(text)) return text;
        }
    }
    // Reached from 1e15 up and for values that 17 decimals cannot hold, such as 1e-20. 17
    // significant digits are enough to restore any double.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace quellor::host
