/*
 * Decides which image format a path stands for, by content for inputs and by extension for
 * outputs, and refuses paths that cannot be used. An input goes through SniffImageFile, which
 * checks the path, opens it, checks the open descriptor again and matches up to eight leading
 * bytes against the known signatures. An output goes through CheckOutputName, which needs only the
 * name and a stat, so the file need not exist yet. Failures return false with a message that
 * leaves out the path. No state is kept between calls.
 */
#include "host/image/image_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace quellor::host {

// External linkage comes from the extern declaration in the header; a namespace-scope const
// without it would be local to this file.
const char kImageFormatList[] = "PNG, TIFF, JPEG, OpenEXR, PNM, PAM";

namespace {

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

// The length is passed explicitly because some signatures contain a zero byte, where strlen would
// stop early. The size test comes first, so a short file never causes a read past its bytes.
bool StartsWith(const uint8_t* bytes, size_t size, const char* signature, size_t length)
{
    return size >= length && std::memcmp(bytes, signature, length) == 0;
}

// The longest signature looked at.
constexpr size_t kSignatureBytes = 8;

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "is a folder, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISFIFO(mode)) return "is a pipe, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

}  // namespace

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" gives "", while "a.b/c.PNG" gives
    // ".png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char of a non-ASCII name could be.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

ImageFormat FormatFromContent(const uint8_t* bytes, size_t size)
{
    if (StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::kPng;
    if (StartsWith(bytes, size, "II*\0", 4) || StartsWith(bytes, size, "MM\0*", 4) ||
        StartsWith(bytes, size, "II+\0", 4) || StartsWith(bytes, size, "MM\0+", 4))
        return ImageFormat::kTiff;
    if (StartsWith(bytes, size, "\xff\xd8\xff", 3)) return ImageFormat::kJpeg;
    if (StartsWith(bytes, size, "\x76\x2f\x31\x01", 4)) return ImageFormat::kOpenExr;
    // The whitespace after the digit is required, so "P6\n" is netpbm and "P7\n" is PAM, but text
    // such as "P6x" is unknown.
    if (size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
        std::isspace(bytes[2]))
        return bytes[1] == '7' ? ImageFormat::kPam : ImageFormat::kNetpbm;
    return ImageFormat::kUnknown;
}

ImageFormat FormatFromExtension(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    if (ext == ".png") return ImageFormat::kPng;
    if (ext == ".tif" || ext == ".tiff") return ImageFormat::kTiff;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::kJpeg;
    if (ext == ".exr") return ImageFormat::kOpenExr;
    if (ext == ".pnm" || ext == ".pgm" || ext == ".ppm") return ImageFormat::kNetpbm;
    if (ext == ".pam") return ImageFormat::kPam;
    return ImageFormat::kUnknown;
}

const char* LibraryFormatName(ImageFormat format)
{
    switch (format) {
        case ImageFormat::kPng:
            return "png";
        case ImageFormat::kTiff:
            return "tiff";
        case ImageFormat::kJpeg:
            return "jpeg";
        case ImageFormat::kOpenExr:
            return "openexr";
        case ImageFormat::kNetpbm:
            return "pnm";
        case ImageFormat::kPam:
        case ImageFormat::kUnknown:
            break;
    }
    return "";
}

bool CheckInputFile(const std::string& path, std::string* error)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return Fail(error, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return Fail(error, KindOf(status.st_mode));
    return true;
}

bool SniffImageFile(const std::string& path, ImageFormat* format, std::string* error)
{
    if (!CheckInputFile(path, error)) return false;
    // Non-blocking, and checked again on the open file: whatever took the
    // name's place since the check above cannot hold the read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(error, std::strerror(errno));
    // Zeroed so that, if fstat fails, KindOf sees mode 0 and falls through to its general message.
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    uint8_t bytes[kSignatureBytes] = {};
    ssize_t got = 0;
    int readError = 0;
    if (regular) {
        do {
            got = read(fd, bytes, sizeof bytes);
        } while (got < 0 && errno == EINTR);
        // Saved at once, since close may overwrite errno before the message is built.
        if (got < 0) readError = errno;
    }
    close(fd);
    if (!regular) return Fail(error, KindOf(status.st_mode));
    if (got < 0) return Fail(error, std::strerror(readError));
    *format = FormatFromContent(bytes, static_cast<size_t>(got));
    // An empty file also ends up here: got is 0, no signature matches, and it gets its own
    // message.
    if (*format == ImageFormat::kUnknown)
        return Fail(error, got == 0 ? std::string("empty file, not an image")
                                    : std::string("not an image format this program reads (") +
                                          kImageFormatList + ")");
    return true;
}

bool CheckOutputName(const std::string& path, std::string* error)
{
    struct stat status;
    // A failing stat is not an error here, as the output may not exist yet.
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return Fail(error, "is a folder, not a file");
    if (FormatFromExtension(path) == ImageFormat::kUnknown)
        return Fail(error, "no image format for the extension \"" + LowerExtension(path) + "\"");
    return true;
}

}  // namespace quellor::host
