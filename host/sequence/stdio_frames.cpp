/*
 * Moves whole images between the standard streams and one file per frame. StdinFrames::Read finds
 * where an image ends while copying it, by its netpbm header or its PNG chunks; both ways draw on
 * one buffer through Next and Copy. Bytes read beyond an image stay in that buffer for the next
 * call, so one object must serve the whole stream. StdoutFrames goes the other way and copies
 * files unchanged.
 */
#include "host/sequence/stdio_frames.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/command/interrupt_guard.h"
#include "host/sequence/child_process.h"
#include "host/sequence/netpbm_header.h"

namespace quellor::host {

int StdinFrames::Next()
{
    // Unread bytes lie from at_ up to end_. A failed refill leaves the two equal, which Copy
    // relies on.
    if (at_ == end_) {
        while (true) {
            const ssize_t n = read(0, buffer_.data(), buffer_.size());
            // A read broken off by a signal is tried again, unless the signal asks the run to
            // stop.
            if (n < 0 && errno == EINTR && !InterruptGuard::Interrupted()) continue;
            // Both an error and the end return -1; this flag tells them apart.
            if (n < 0) failed_ = true;
            if (n <= 0) return -1;
            at_ = 0;
            end_ = static_cast<size_t>(n);
            break;
        }
    }
    // Through unsigned char, a byte 0xff becomes 255 and cannot be mistaken for the -1 of the end.
    return static_cast<unsigned char>(buffer_[at_++]);
}

bool StdinFrames::Splits(const std::string& extension)
{
    // Compared as written, in lower case: "PNG" does not match.
    return extension == "pam" || extension == "pnm" || extension == "ppm" || extension == "pgm" ||
           extension == "png";
}

bool StdinFrames::Copy(std::FILE* file, uint64_t count, std::string* error)
{
    while (count > 0) {
        // Next fills the buffer but also consumes one byte; stepping back returns it, so the block
        // below is written whole.
        if (at_ == end_ && Next() >= 0) --at_;  // refill, keep the byte
        if (at_ == end_) {
            *error = failed_ ? std::string("cannot read standard input: ") + std::strerror(errno)
                             : "standard input ended inside an image";
            return false;
        }
        // Never more than the image still needs, so the next image's bytes stay buffered. With a
        // full buffer of 65536 bytes and a count of 100000, the first round takes 65536 and leaves
        // 34464.
        const size_t take = end_ - at_ < count ? end_ - at_ : static_cast<size_t>(count);
        if (std::fwrite(buffer_.data() + at_, 1, take, file) != take) {
            *error = "cannot write a frame's temporary file";
            return false;
        }
        at_ += take;
        count -= take;
    }
    return true;
}

FrameSource::Result StdinFrames::ReadNetpbm(std::FILE* file, std::string* error)
{
    NetpbmHeader header;
    const HeaderResult got =
        ReadNetpbmHeader([this] { return Next(); }, maxPixels_, &header, error);
    // The stream may end only between images, and only if no read failed.
    if (got == HeaderResult::kEnd && !failed_) return Result::kEnd;
    if (got != HeaderResult::kHeader) {
        if (failed_) *error = std::string("cannot read standard input: ") + std::strerror(errno);
        return Result::kFailed;
    }
    // Parsing has already consumed the header from the buffer, so it is written from the text kept
    // in it; only the payload is left for Copy.
    if (std::fwrite(header.text.data(), 1, header.text.size(), file) != header.text.size()) {
        *error = "cannot write a frame's temporary file";
        return Result::kFailed;
    }
    return Copy(file, header.PayloadBytes(), error) ? Result::kFrame : Result::kFailed;
}

FrameSource::Result StdinFrames::ReadPng(std::FILE* file, std::string* error)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (size_t k = 0; k < sizeof kSignature; ++k) {
        const int c = Next();
        // No byte at all before a signature is the regular end of the stream; an end later in it
        // cuts an image short.
        if (c < 0 && k == 0 && !failed_) return Result::kEnd;
        if (c != kSignature[k]) {
            *error = c < 0 ? "standard input ended inside an image" : "not a PNG file";
            return Result::kFailed;
        }
    }
    if (std::fwrite(kSignature, 1, sizeof kSignature, file) != sizeof kSignature) {
        *error = "cannot write a frame's temporary file";
        return Result::kFailed;
    }
    // Chunks: length (big-endian, below 2^31), type, data, CRC; IEND ends.
    while (true) {
        unsigned char head[8];
        for (unsigned char& b : head) {
            const int c = Next();
            if (c < 0) {
                *error = "standard input ended inside an image";
                return Result::kFailed;
            }
            b = static_cast<unsigned char>(c);
        }
        // The bytes 0, 0, 0, 13 give 13. Widening each byte first keeps the shift by 24 out of the
        // sign bit of int.
        const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                                (uint32_t{head[2]} << 8) | uint32_t{head[3]};
        if (length > 0x7fffffffu) {
            *error = "a damaged PNG chunk";
            return Result::kFailed;
        }
        if (std::fwrite(head, 1, sizeof head, file) != sizeof head) {
            *error = "cannot write a frame's temporary file";
            return Result::kFailed;
        }
        // The 4 are the CRC after the data: a chunk of length 13 copies 17 bytes, an empty one 4.
        if (!Copy(file, uint64_t{length} + 4, error)) return Result::kFailed;
        // Tested after the copy, so that the last chunk's CRC is in the file too.
        if (std::memcmp(head + 4, "IEND", 4) == 0) return Result::kFrame;
    }
}

FrameSource::Result StdinFrames::Read(const std::string& path, std::string* error)
{
    // Opened before any input is read, so at kEnd an empty file is left at this path.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write the frame's temporary file " + path;
        return Result::kFailed;
    }
    Result result = png_ ? ReadPng(file, error) : ReadNetpbm(file, error);
    // Closing flushes buffered data and can fail after every write succeeded. An earlier error
    // keeps its own message.
    if (std::fclose(file) != 0 && result == Result::kFrame) {
        *error = "cannot write the frame's temporary file " + path;
        result = Result::kFailed;
    }
    // An interrupt overrides even a complete frame or a regular end.
    if (InterruptGuard::Interrupted()) {
        *error = "interrupted";
        return Result::kFailed;
    }
    if (result == Result::kFailed) *error = "standard input: " + *error;
    return result;
}

bool StdoutFrames::Write(const std::string& path, std::string* error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read the frame " + path;
        return false;
    }
    std::vector<char> chunk(1 << 20);
    bool ok = true;
    while (ok) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (n == 0) break;
        ok = WriteFully(1, chunk.data(), n);
    }
    std::fclose(file);
    if (!ok) *error = std::string("cannot write to standard output: ") + std::strerror(errno);
    return ok;
}

// Write sends its data straight to the descriptor, so nothing is left to flush here.
bool StdoutFrames::Close(std::string*) { return true; }

}  // namespace quellor::host
