#include "host/sequence/stdio_frames.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/lib/interrupt_guard.h"
#include "host/sequence/child_process.h"
#include "host/sequence/netpbm_header.h"

namespace quellor::host {

int StdinFrames::Next()
{
    if (at_ == end_) {
        while (true) {
            const ssize_t n = read(0, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR && !InterruptGuard::Interrupted()) continue;
            if (n < 0) failed_ = true;
            if (n <= 0) return -1;
            at_ = 0;
            end_ = static_cast<size_t>(n);
            break;
        }
    }
    return static_cast<unsigned char>(buffer_[at_++]);
}

FrameSource::Result StdinFrames::Read(const std::string& path, std::string* error)
{
    NetpbmHeader header;
    const HeaderResult got =
        ReadNetpbmHeader([this] { return Next(); }, maxPixels_, &header, error);
    if (InterruptGuard::Interrupted()) {
        *error = "interrupted";
        return Result::kFailed;
    }
    if (got == HeaderResult::kEnd && !failed_) return Result::kEnd;
    if (got != HeaderResult::kHeader) {
        if (failed_) *error = std::string("cannot read standard input: ") + std::strerror(errno);
        *error = "standard input: " + *error;
        return Result::kFailed;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write the frame's temporary file " + path;
        return Result::kFailed;
    }
    bool ok = std::fwrite(header.text.data(), 1, header.text.size(), file) == header.text.size();
    uint64_t left = header.PayloadBytes();
    while (ok && left > 0) {
        if (at_ == end_ && Next() >= 0) --at_;  // refill, keep the byte
        if (at_ == end_) {
            *error = "standard input ended inside an image";
            ok = false;
            break;
        }
        const size_t take = end_ - at_ < left ? end_ - at_ : static_cast<size_t>(left);
        ok = std::fwrite(buffer_.data() + at_, 1, take, file) == take;
        at_ += take;
        left -= take;
    }
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        if (error->empty()) *error = "cannot write the frame's temporary file " + path;
        return Result::kFailed;
    }
    return Result::kFrame;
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

bool StdoutFrames::Close(std::string*) { return true; }

}  // namespace quellor::host
