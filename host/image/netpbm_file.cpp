/*
 * Vets, reads and writes netpbm images a band of rows at a time, through streams whose position is
 * the only record of which row comes next. NetpbmReader::Open parses the header, checks the size
 * and compares the file's length with what the header promises; ReadRows then pulls bands and
 * scales them to the full 8-bit or 16-bit range. NetpbmWriter mirrors this: Create writes the
 * header, WriteRows appends bands, and Close reports errors that buffering had hidden until then.
 * P1 to P4 files only have their header and length checked here; their pixels are not read.
 */
#include "host/image/netpbm_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <vector>

#include "host/image/atomic_output_file.h"
#include "host/image/layer_image.h"

namespace quellor::host {

namespace {

// Returns false so that a check can report and leave in one statement; functions that return
// pointers call it and then return null themselves.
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
    // Twelve digits at most keep v below 10^12, so the 64-bit sum cannot overflow before the limit
    // is tested. Leading zeros count towards the twelve: "007" gives 7.
    if (text.empty() || text.size() > 12) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Zero is refused, which lets Open use 0 as the mark of a PAM field that did not appear.
    // *value is left alone on failure.
    if (v < 1 || v > limit) return false;
    *value = v;
    return true;
}

// Big-endian 16-bit samples, as a file holds them, to numbers in place.
void SwapBytes16(uint16_t* samples, size_t count)
{
    // Each step reads only the two bytes of the sample it then overwrites, so no second buffer is
    // needed. Building the number with shifts works in either machine byte order: bytes 12 34
    // (hex) become 0x1234.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(samples);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
}

// 16-bit numbers to big-endian bytes.
void ToBigEndian16(const uint16_t* __restrict samples, size_t count, char* __restrict bytes)
{
    // The __restrict pointers promise that the two buffers do not overlap, and `bytes` must have
    // room for 2 * count. Sample 0x1234 goes out as 12 34.
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<char>(samples[i] >> 8);
        bytes[2 * i + 1] = static_cast<char>(samples[i] & 0xFF);
    }
}

}  // namespace

namespace {

// Reads one token of a P5/P6 header: whitespace and '#' comments before it
// are skipped.  The single whitespace byte after the last token (MAXVAL) is
// consumed by the caller.
bool HeaderToken(std::istream& in, std::string* token)
{
    token->clear();
    // Comments and whitespace may alternate, so the loop runs until a byte that belongs to
    // neither; that byte starts the token.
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
    // A longer run of digits is cut at sixteen characters, and ParseCount refuses anything over
    // twelve, so a huge number fails instead of being taken for its first digits.
    while (c != EOF && !std::isspace(c) && c != '#' && token->size() < 16) {
        *token += static_cast<char>(c);
        c = in.get();
    }
    // The byte that ended the token goes back: a '#' must be seen by the next call as the start of
    // a comment, and callers look at the separator after the last token. At end of file there is
    // nothing to put back.
    if (c != EOF) in.unget();
    return !token->empty();
}

// The P7 header after its signature line.
bool ReadPamHeader(std::istream& in, uint64_t* width, uint64_t* height, uint64_t* depth,
                   uint64_t* maxval, std::string* error)
{
    // Counts the signature and its whitespace byte, which Open has already consumed.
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
        // getline has taken the newline too, so the stream now stands on the first pixel byte.
        // Missing fields are not noticed here; Open finds them by the zeros it started with.
        if (key == "ENDHDR") return true;
        // Only the first word after the key counts, and a repeated key overrides the earlier one.
        // TUPLTYPE passes with any value, because Open derives alpha from DEPTH alone.
        words >> value;
        bool good = true;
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
    // Exactly one byte is taken, since the next is pixel data even if it looks like whitespace.
    // isspace(EOF) is false, so a file that ends here fails as well.
    if (!std::isspace(in.get())) return Fail(error, "damaged PNM file (no space after MAXVAL)");
    return true;
}

}  // namespace

bool CheckPlainNetpbmHeader(const std::string& path, uint64_t maxPixels, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, std::strerror(errno));
    char magic[2] = {0, 0};
    in.read(magic, 2);
    // Files shorter than two bytes or with another signature pass, since this check is only about
    // P1 to P4.
    if (!in || magic[0] != 'P' || magic[1] < '1' || magic[1] > '4') return true;
    // Bitmaps have no MAXVAL. A third token would already be pixel data, so it must not be read as
    // part of the header.
    const bool bitmap = magic[1] == '1' || magic[1] == '4';
    std::string w, h, m;
    if (!HeaderToken(in, &w) || !HeaderToken(in, &h) || (!bitmap && !HeaderToken(in, &m)))
        return Fail(error, "truncated PNM file (header cut short)");
    uint64_t width = 0, height = 0, maxval = 1;
    if (!ParseCount(w, UINT32_MAX, &width) || !ParseCount(h, UINT32_MAX, &height))
        return Fail(error, "damaged PNM file (bad width or height)");
    if (!bitmap && !ParseCount(m, 65535, &maxval))
        return Fail(error, "damaged PNM file (MAXVAL \"" + m + "\" is not 1 to 65535)");
    // Comes before the products below: two counts near UINT32_MAX would overflow 64 bits once
    // multiplied by 6.
    if (!CheckLayerSize(static_cast<int64_t>(width), static_cast<int64_t>(height), maxPixels,
                        error))
        return false;
    const std::streampos dataStart = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff available = in.tellg() - dataStart;
    // When the file ends right after its last header token the stream has failed, and tellg then
    // answers -1.
    if (dataStart < 0 || available < 0) return Fail(error, "truncated file (pixel data cut short)");
    const uint64_t pixels = width * height;
    uint64_t need = 0;
    // The separator after the header is still unread and counts in `available`, so a plain gray
    // sample costs two bytes, a separator and a digit, and a P3 pixel six. A P4 image 10 wide and
    // 3 high needs 1 + 3 * 2 = 7 bytes.
    switch (magic[1]) {
        case '1':
            need = pixels;
            break;
        case '2':
            need = 2 * pixels;
            break;
        case '3':
            need = 6 * pixels;
            break;
        default:
            need = 1 + height * ((width + 7) / 8);  // the separator, then the rows
            break;
    }
    if (static_cast<uint64_t>(available) < need)
        return Fail(error, "truncated file (pixel data cut short)");
    return true;
}

bool IsHostNetpbmFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[3] = {0, 0, 0};
    in.read(magic, 3);
    // A file under three bytes leaves the stream failed, which makes the answer false.
    return in && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6' || magic[1] == '7') &&
           std::isspace(static_cast<unsigned char>(magic[2]));
}

std::unique_ptr<NetpbmReader> NetpbmReader::Open(const std::string& path, uint64_t maxPixels,
                                                 std::string* error)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<NetpbmReader> reader(new NetpbmReader);
    std::ifstream& in = reader->in_;
    in.open(path, std::ios::binary);
    if (!in) {
        Fail(error, std::strerror(errno));
        return nullptr;
    }
    auto fail = [error](const std::string& message) {
        Fail(error, message);
        return nullptr;
    };
    char magic[2] = {0, 0};
    in.read(magic, 2);
    if (!in || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6' && magic[1] != '7'))
        return fail("not a binary netpbm file (no P5, P6 or P7 signature)");

    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    if (magic[1] == '7') {
        if (!std::isspace(in.get())) return fail("not a PAM file (bad signature)");
        if (!ReadPamHeader(in, &width, &height, &depth, &maxval, error)) return nullptr;
        if (width == 0 || height == 0 || depth == 0 || maxval == 0)
            return fail("damaged PAM file (WIDTH, HEIGHT, DEPTH or MAXVAL missing)");
    } else {
        depth = magic[1] == '5' ? 1 : 3;
        if (!ReadPnmHeader(in, &width, &height, &maxval, error)) return nullptr;
    }
    if (!CheckLayerSize(static_cast<int64_t>(width), static_cast<int64_t>(height), maxPixels,
                        error))
        return nullptr;

    RawFormat& format = reader->format_;
    // The header allows counts up to UINT32_MAX; they are narrowed to int32_t only after
    // CheckLayerSize has accepted them.
    format.width = static_cast<int32_t>(width);
    format.height = static_cast<int32_t>(height);
    format.channels = static_cast<int>(depth);
    format.alpha = depth == 2 || depth == 4 ? static_cast<int>(depth) - 1 : -1;
    // MAXVAL decides how many bytes a sample takes in the file: 100 means one byte and 8-bit rows,
    // 1000 means two bytes and 16-bit rows.
    format.type = maxval < 256 ? SampleType::kUInt8 : SampleType::kUInt16;
    reader->maxval_ = static_cast<uint32_t>(maxval);
    const size_t bytesPerSample = maxval < 256 ? 1 : 2;
    const uint64_t samples = static_cast<uint64_t>(format.RowSamples()) * height;

    // The data must be all there before memory is spent on it.
    const std::streampos dataStart = in.tellg();
    // Measuring moves the read position, so it is put back on the first pixel byte for ReadRows.
    // Extra bytes after the pixels are tolerated.
    in.seekg(0, std::ios::end);
    const std::streamoff available = in.tellg() - dataStart;
    in.seekg(dataStart);
    if (available < 0 || static_cast<uint64_t>(available) < samples * bytesPerSample)
        return fail("truncated file (pixel data cut short)");
    return reader;
}

bool NetpbmReader::ReadRows(int32_t count, RawRows* rows, std::string* error)
{
    rows->format = format_;
    const bool wide = format_.type == SampleType::kUInt16;
    const size_t samples = format_.RowSamples() * static_cast<size_t>(count);
    const uint32_t full = wide ? 65535u : 255u;
    const uint32_t maxval = maxval_;
    // Samples of the full range are the file's bytes (no sample can exceed
    // MAXVAL), in the machine's byte order: read straight into the rows.
    const bool direct = maxval == full;
    try {
        rows->Resize(count);
        // Being a member, the buffer keeps its memory from band to band.
        if (!direct) bytes_.resize(samples * (wide ? 2 : 1));
    } catch (const std::bad_alloc&) {
        return Fail(error, "out of memory");
    }
    if (direct) {
        in_.read(static_cast<char*>(rows->Data()),
                 static_cast<std::streamsize>(samples * (wide ? 2 : 1)));
        if (!in_) return Fail(error, "truncated file (pixel data cut short)");
        if (wide) SwapBytes16(rows->u16.data(), samples);
        return true;
    }
    in_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    if (!in_) return Fail(error, "truncated file (pixel data cut short)");

    const uint8_t* bytes = bytes_.data();
    for (size_t i = 0; i < samples; ++i) {
        uint32_t s = wide ? static_cast<uint32_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]) : bytes[i];
        if (s > maxval)
            return Fail(error,
                        "damaged file (a sample exceeds MAXVAL " + std::to_string(maxval) + ")");
        // Adding maxval / 2 before the division rounds to nearest: with MAXVAL 100 a sample of 50
        // becomes (12750 + 50) / 100 = 128. The largest 16-bit case, 65534 * 65535 + 32767, still
        // fits in 32 bits, which relies on the test above keeping s within MAXVAL.
        if (maxval != full) s = (s * full + maxval / 2) / maxval;
        if (wide)
            rows->u16[i] = static_cast<uint16_t>(s);
        else
            rows->u8[i] = static_cast<uint8_t>(s);
    }
    return true;
}

std::unique_ptr<NetpbmWriter> NetpbmWriter::Create(const std::string& path, bool pam,
                                                   const RawFormat& format, std::string* error)
{
    static const char* const kTupleTypes[5] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                               "RGB_ALPHA"};
    const bool integer = format.type == SampleType::kUInt8 || format.type == SampleType::kUInt16;
    const bool wide = format.type == SampleType::kUInt16;
    std::string header;
    if (pam) {
        if (format.channels < 1 || format.channels > 4 || !integer) {
            Fail(error, "PAM holds 1 to 4 channels of 8 or 16 bits");
            return nullptr;
        }
        header = "P7\nWIDTH " + std::to_string(format.width) + "\nHEIGHT " +
                 std::to_string(format.height) + "\nDEPTH " + std::to_string(format.channels) +
                 "\nMAXVAL " + (wide ? "65535" : "255") + "\nTUPLTYPE " +
                 kTupleTypes[format.channels] + "\nENDHDR\n";
    } else {
        if ((format.channels != 1 && format.channels != 3) || !integer) {
            Fail(error, "PNM holds 1 or 3 channels of 8 or 16 bits");
            return nullptr;
        }
        header = std::string(format.channels == 1 ? "P5\n" : "P6\n") +
                 std::to_string(format.width) + " " + std::to_string(format.height) + "\n" +
                 (wide ? "65535" : "255") + "\n";
    }
    std::unique_ptr<NetpbmWriter> writer(new NetpbmWriter);
    writer->format_ = format;
    // Opening truncates an existing file, so the format checks come first and a refused format
    // leaves that file as it was.
    writer->out_.open(path, std::ios::binary | std::ios::trunc);
    if (!writer->out_) {
        Fail(error, std::strerror(errno));
        return nullptr;
    }
    // The stream may hold the header in its buffer, so a failed write can first show in WriteRows
    // or Close.
    writer->out_ << header;
    return writer;
}

bool NetpbmWriter::WriteRows(const RawRows& rows, std::string* error)
{
    const size_t samples = rows.SampleCount();
    // The rows are const, so 16-bit samples are put into file order in bytes_, while 8-bit ones go
    // out as they are. Rows are not counted against the header: the caller must supply exactly the
    // height it declared.
    if (format_.type == SampleType::kUInt16) {
        try {
            bytes_.resize(samples * 2);
        } catch (const std::bad_alloc&) {
            return Fail(error, "out of memory");
        }
        ToBigEndian16(rows.u16.data(), samples, bytes_.data());
        out_.write(bytes_.data(), static_cast<std::streamsize>(samples * 2));
    } else {
        out_.write(reinterpret_cast<const char*>(rows.u8.data()),
                   static_cast<std::streamsize>(samples));
    }
    if (!out_) return Fail(error, "cannot write the output: " + ErrnoText(errno));
    return true;
}

bool NetpbmWriter::Close(std::string* error)
{
    // Closing flushes the buffer and sets the stream's fail state when that goes wrong; merely
    // destroying the writer would lose the error.
    out_.close();
    if (!out_) return Fail(error, "cannot write the output: " + ErrnoText(errno));
    return true;
}

}  // namespace quellor::host
