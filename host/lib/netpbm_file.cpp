/*
 * Reads binary P5, P6 and P7 images into a RawPixels and writes them back out. Reading goes from
 * the signature to a header parser, a size check and a test of the bytes left in the file, and
 * then turns the stored bytes into samples stretched to the full 8-bit or 16-bit range. The two
 * writers check channel count and sample type, build their header text and share one routine for
 * the output. Failure comes back as false plus a message, which the header parsers hand straight
 * through to the caller.
 */
#include "host/lib/netpbm_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <vector>

#include "host/lib/layer_image.h"

namespace quellor::host {

namespace {

// Returns false whatever it is given, so a caller can store the message and leave in one
// statement.
bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

// Header lines end at the first "ENDHDR" line; an unreasonably long header
// is damage.
constexpr size_t kMaxHeaderBytes = 4096;

// Parses a whole decimal number within [1, limit].
bool ParseCount(const std::string& text, uint64_t limit, uint64_t* value)
{
    // Twelve digits stay far below the uint64_t limit, so the loop cannot wrap. A missing header
    // value arrives as an empty text and is refused here too.
    if (text.empty() || text.size() > 12) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Refusing zero lets ReadNetpbmFile use zero as its mark for a P7 field that was not given.
    if (v < 1 || v > limit) return false;
    *value = v;
    return true;
}

}  // namespace

namespace {

// Reads one token of a P5/P6 header: whitespace and '#' comments before it
// are skipped.  The single whitespace byte after the last token (MAXVAL) is
// consumed by the caller.
bool HeaderToken(std::istream& in, std::string* token)
{
    token->clear();
    int c = in.get();
    while (c != EOF) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = in.get();
        } else if (std::isspace(c)) {
            c = in.get();
        } else {
            break;
        }
    }
    // A longer token is cut at 16 characters. That is still more than the 12 ParseCount takes, so
    // the piece is refused rather than read as a smaller number.
    while (c != EOF && !std::isspace(c) && c != '#' && token->size() < 16) {
        *token += static_cast<char>(c);
        c = in.get();
    }
    // The byte that ended the token goes back, so ReadPnmHeader can check the whitespace after
    // MAXVAL and the next call sees a '#' as a comment.
    if (c != EOF) in.unget();
    return !token->empty();
}

// The P7 header after its signature line.
bool ReadPamHeader(std::istream& in, uint64_t* width, uint64_t* height, uint64_t* depth,
                   uint64_t* maxval, std::string* error)
{
    size_t headerBytes = 3;
    std::string line;
    while (std::getline(in, line)) {
        headerBytes += line.size() + 1;
        if (headerBytes > kMaxHeaderBytes) return Fail(error, "damaged PAM file (header too long)");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key, value;
        words >> key;
        if (key.empty() || key[0] == '#') continue;
        if (key == "ENDHDR") return true;
        words >> value;
        bool good = true;
        // A key given twice keeps its last value. TUPLTYPE is let through without being used,
        // since the channel meaning comes from the depth, and an unknown key is an error.
        if (key == "WIDTH")
            good = ParseCount(value, UINT32_MAX, width);
        else if (key == "HEIGHT")
            good = ParseCount(value, UINT32_MAX, height);
        else if (key == "DEPTH")
            good = ParseCount(value, 4, depth);
        else if (key == "MAXVAL")
            good = ParseCount(value, 65535, maxval);
        else if (key != "TUPLTYPE")
            good = false;
        if (!good) return Fail(error, "damaged PAM file (bad header line \"" + line + "\")");
    }
    return Fail(error, "truncated PAM file (no ENDHDR)");
}

// The P5/P6 header after its two-byte signature.
bool ReadPnmHeader(std::istream& in, uint64_t* width, uint64_t* height, uint64_t* maxval,
                   std::string* error)
{
    std::string w, h, m;
    if (!HeaderToken(in, &w) || !HeaderToken(in, &h) || !HeaderToken(in, &m))
        return Fail(error, "truncated PNM file (header cut short)");
    if (!ParseCount(w, UINT32_MAX, width) || !ParseCount(h, UINT32_MAX, height) ||
        !ParseCount(m, 65535, maxval))
        return Fail(error, "damaged PNM file (bad width, height or MAXVAL)");
    // Exactly one byte is taken, because the next one is already pixel data and may itself have
    // the value of a space. At the end of the file get() returns EOF, which fails the test as
    // well.
    if (!std::isspace(in.get())) return Fail(error, "damaged PNM file (no space after MAXVAL)");
    return true;
}

}  // namespace

bool IsHostNetpbmFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[3] = {0, 0, 0};
    in.read(magic, 3);
    return in && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6' || magic[1] == '7') &&
           std::isspace(static_cast<unsigned char>(magic[2]));
}

bool ReadNetpbmFile(const std::string& path, uint64_t maxPixels, RawPixels* raw, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, std::strerror(errno));
    char magic[2] = {0, 0};
    in.read(magic, 2);
    if (!in || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6' && magic[1] != '7'))
        return Fail(error, "not a binary netpbm file (no P5, P6 or P7 signature)");

    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    if (magic[1] == '7') {
        if (!std::isspace(in.get())) return Fail(error, "not a PAM file (bad signature)");
        if (!ReadPamHeader(in, &width, &height, &depth, &maxval, error)) return false;
        if (width == 0 || height == 0 || depth == 0 || maxval == 0)
            return Fail(error, "damaged PAM file (WIDTH, HEIGHT, DEPTH or MAXVAL missing)");
    } else {
        depth = magic[1] == '5' ? 1 : 3;
        if (!ReadPnmHeader(in, &width, &height, &maxval, error)) return false;
    }
    // ParseCount capped both values at UINT32_MAX, so they fit int64_t. The int32_t casts below
    // have no range test of their own and rely on this one.
    if (!CheckLayerSize(static_cast<int64_t>(width), static_cast<int64_t>(height), maxPixels,
                        error))
        return false;

    const size_t bytesPerSample = maxval < 256 ? 1 : 2;
    // From here on a failure leaves raw partly filled, so its contents count only when the result
    // is true.
    raw->width = static_cast<int32_t>(width);
    raw->height = static_cast<int32_t>(height);
    raw->channels = static_cast<int>(depth);
    raw->alpha = depth == 2 || depth == 4 ? static_cast<int>(depth) - 1 : -1;
    raw->type = bytesPerSample == 1 ? SampleType::kUInt8 : SampleType::kUInt16;
    const size_t samples = raw->SampleCount();

    // The data must be all there before memory is spent on it.
    const std::streampos dataStart = in.tellg();
    // Measures what is left after the header by going to the end and back. A 2 by 2 image of 3
    // channels at 16 bits needs 2 * 2 * 3 * 2 = 24 bytes; extra bytes after them are accepted.
    in.seekg(0, std::ios::end);
    const std::streamoff available = in.tellg() - dataStart;
    in.seekg(dataStart);
    if (available < 0 || static_cast<uint64_t>(available) < samples * bytesPerSample)
        return Fail(error, "truncated file (pixel data cut short)");

    std::vector<uint8_t> bytes;
    try {
        bytes.resize(samples * bytesPerSample);
        if (bytesPerSample == 1)
            raw->u8.resize(samples);
        else
            raw->u16.resize(samples);
    } catch (const std::bad_alloc&) {
        return Fail(error, "out of memory");
    }
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) return Fail(error, "truncated file (pixel data cut short)");

    const uint32_t full = bytesPerSample == 1 ? 255u : 65535u;
    for (size_t i = 0; i < samples; ++i) {
        uint32_t s = bytesPerSample == 1
                         ? bytes[i]
                         : static_cast<uint32_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        if (s > maxval)
            return Fail(error,
                        "damaged file (a sample exceeds MAXVAL " + std::to_string(maxval) + ")");
        // Adding half of maxval before the division rounds to nearest: with MAXVAL 100 a sample of
        // 50 gives (50 * 255 + 50) / 100 = 128, and 100 gives 255. Since s is at most maxval here,
        // the product fits 32 bits and the result cannot exceed full.
        if (maxval != full) s = static_cast<uint32_t>((s * full + maxval / 2) / maxval);
        if (bytesPerSample == 1)
            raw->u8[i] = static_cast<uint8_t>(s);
        else
            raw->u16[i] = static_cast<uint16_t>(s);
    }
    return true;
}

namespace {

// The header written before the samples, and the samples, big-endian.
bool WriteNetpbm(const std::string& path, const std::string& header, const RawPixels& raw,
                 std::string* error)
{
    // An existing file is emptied at this point. The vector that matches raw.type must hold
    // SampleCount() samples, as its size is not looked at.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(error, std::strerror(errno));
    out << header;
    const size_t samples = raw.SampleCount();
    if (raw.type == SampleType::kUInt16) {
        std::vector<char> bytes(samples * 2);
        for (size_t i = 0; i < samples; ++i) {
            bytes[2 * i] = static_cast<char>(raw.u16[i] >> 8);
            bytes[2 * i + 1] = static_cast<char>(raw.u16[i] & 0xFF);
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else {
        out.write(reinterpret_cast<const char*>(raw.u8.data()),
                  static_cast<std::streamsize>(samples));
    }
    // Closing first pushes out buffered bytes, so a failure at that stage, such as a full disk,
    // still shows in the test below. Stream errors persist, so that test also covers the earlier
    // writes.
    out.close();
    if (!out) return Fail(error, std::string("cannot write the file: ") + std::strerror(errno));
    return true;
}

// Both writers ask this before WriteNetpbm, which treats any type other than kUInt16 as 8-bit and
// would look for float samples in u8.
bool IntegerSamples(const RawPixels& raw)
{
    return raw.type == SampleType::kUInt8 || raw.type == SampleType::kUInt16;
}

}  // namespace

bool WritePamFile(const std::string& path, const RawPixels& raw, std::string* error)
{
    static const char* const kTupleTypes[5] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                               "RGB_ALPHA"};
    // Has to come before kTupleTypes is indexed by the channel count.
    if (raw.channels < 1 || raw.channels > 4 || !IntegerSamples(raw))
        return Fail(error, "PAM holds 1 to 4 channels of 8 or 16 bits");
    const bool wide = raw.type == SampleType::kUInt16;
    const std::string header =
        "P7\nWIDTH " + std::to_string(raw.width) + "\nHEIGHT " + std::to_string(raw.height) +
        "\nDEPTH " + std::to_string(raw.channels) + "\nMAXVAL " + (wide ? "65535" : "255") +
        "\nTUPLTYPE " + kTupleTypes[raw.channels] + "\nENDHDR\n";
    return WriteNetpbm(path, header, raw, error);
}

bool WritePnmFile(const std::string& path, const RawPixels& raw, std::string* error)
{
    if ((raw.channels != 1 && raw.channels != 3) || !IntegerSamples(raw))
        return Fail(error, "PNM holds 1 or 3 channels of 8 or 16 bits");
    const bool wide = raw.type == SampleType::kUInt16;
    // A single newline follows MAXVAL, because a reader takes one whitespace byte there and counts
    // the next as pixel data.
    const std::string header = std::string(raw.channels == 1 ? "P5\n" : "P6\n") +
                               std::to_string(raw.width) + " " + std::to_string(raw.height) + "\n" +
                               (wide ? "65535" : "255") + "\n";
    return WriteNetpbm(path, header, raw, error);
}

}  // namespace quellor::host
