/*
 * Turns a compression option into a method and level, and checks it against the output file's
 * format. ParseCompression judges the text alone, by kMethods; CompressionFits then looks for the
 * method in the kFormats row of the path's extension and does not look at the level again. The two
 * tables and the help text are separate, so a new method has to be added to all three.
 */
#include "host/image/output_compression.h"

#include <algorithm>
#include <cctype>

#include "host/image/image_format.h"

namespace quellor::host {

const char kCompressionForms[] =
    "none, zip, zip:N (N 1 to 9), lzw, packbits, rle, zips, piz, pxr24, b44, b44a, dwaa, dwab, "
    "jpeg or jpeg:Q (Q 1 to 100)";

namespace {

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

struct Method {
    const char* name;
    int maxLevel;  // 0: takes no level
};

const Method kMethods[] = {
    {"none", 0},  {"zip", 9}, {"lzw", 0},  {"packbits", 0}, {"rle", 0},  {"zips", 0},   {"piz", 0},
    {"pxr24", 0}, {"b44", 0}, {"b44a", 0}, {"dwaa", 0},     {"dwab", 0}, {"jpeg", 100},
};

// The methods each output format takes, by extension.
struct FormatMethods {
    const char* extensions[2];
    const char* format;
    // Unused slots are null and the search stops at the first one, so a row must list its methods
    // without gaps.
    const char* methods[11];
};

const FormatMethods kFormats[] = {
    {{".png"}, "png", {"none", "zip"}},
    {{".tif", ".tiff"}, "tiff", {"none", "zip", "lzw", "packbits", "rle"}},
    {{".exr"},
     "openexr",
     {"none", "zip", "rle", "zips", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"}},
    {{".jpg", ".jpeg"}, "jpeg", {"jpeg"}},
    {{".pam", ".pnm"}, "netpbm", {"none"}},
    {{".pgm", ".ppm"}, "netpbm", {"none"}},
};

}  // namespace

std::string OutputCompression::Text() const
{
    return level > 0 ? method + ":" + std::to_string(level) : method;
}

bool ParseCompression(const std::string& text, OutputCompression* compression, std::string* error)
{
    std::string name = text;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    int level = 0;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        // One to three digits, no sign or spaces.
        const std::string digits = name.substr(colon + 1);
        // Three digits at most keep stoi within the range of int.
        const bool number = !digits.empty() && digits.size() <= 3 &&
                            std::all_of(digits.begin(), digits.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
        level = number ? std::stoi(digits) : -1;
        // "zip:0" is refused rather than read as "zip", because level 0 stands for none given. The
        // -1 fails for every method below.
        if (level < 1) level = -1;
        name.resize(colon);
    }
    for (const Method& m : kMethods) {
        if (name != m.name) continue;
        // "ZIP:3" arrives here as "zip" with level 3 and passes; "jpeg:101" and "lzw:1" do not.
        // `compression` is written only after this test, so a failed parse leaves it unchanged.
        if (level < 0 || level > m.maxLevel || (colon != std::string::npos && m.maxLevel == 0))
            break;
        compression->method = m.name;
        compression->level = level;
        return true;
    }
    return Fail(error, "not a compression; use " + std::string(kCompressionForms));
}

bool CompressionFits(const std::string& path, const OutputCompression& compression,
                     std::string* error)
{
    if (!compression.Asked()) return true;
    const std::string ext = LowerExtension(path);
    for (const FormatMethods& f : kFormats) {
        if (ext != (f.extensions[0] != nullptr ? f.extensions[0] : "") &&
            ext != (f.extensions[1] != nullptr ? f.extensions[1] : ""))
            continue;
        // Built up during the search and used only when no method matches; for tiff it ends as
        // "none, zip or zip:N, lzw, packbits, rle".
        std::string takes;
        for (const char* m : f.methods) {
            if (m == nullptr) break;
            if (compression.method == m) return true;
            const bool leveled = std::string(m) == "zip" || std::string(m) == "jpeg";
            takes += (takes.empty() ? "" : ", ") + std::string(m) +
                     (leveled ? std::string(" or ") + m + (m[0] == 'z' ? ":N" : ":Q") : "");
        }
        return Fail(error, "the " + std::string(f.format) + " format cannot use " +
                               compression.Text() + " compression; it takes " + takes);
    }
    return Fail(error, "\"" + ext + "\" files cannot use " + compression.Text() +
                           " compression; only png, tif, exr, jpg, pam and pnm outputs take one");
}

}  // namespace quellor::host
