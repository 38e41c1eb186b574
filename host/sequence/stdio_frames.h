// Images one after another on standard input or standard output ("-").
#ifndef QUELLOR_HOST_SEQUENCE_STDIO_FRAMES_H
#define QUELLOR_HOST_SEQUENCE_STDIO_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/sequence/frame_stream.h"

namespace quellor::host {

// Binary netpbm images (P5, P6, P7, as ffmpeg's image2pipe with the pam
// or ppm codec writes them), each split off by its header.
class StdinFrames : public FrameSource {
public:
    explicit StdinFrames(uint64_t maxPixels) : maxPixels_(maxPixels) {}

    std::string Extension() const override { return ".pam"; }
    Result Read(const std::string& path, std::string* error) override;
    bool Close(std::string*) override { return true; }

private:
    int Next();  // the next byte of standard input, -1 at its end

    uint64_t maxPixels_;
    std::vector<char> buffer_ = std::vector<char>(1 << 16);
    size_t at_ = 0;
    size_t end_ = 0;
    bool failed_ = false;
};

// Copies each frame's file, as it is, to standard output: images of the
// format `extension` (".pam" by default) one after another.
class StdoutFrames : public FrameSink {
public:
    explicit StdoutFrames(std::string extension) : extension_(std::move(extension)) {}

    std::string Extension() const override { return extension_; }
    bool Write(const std::string& path, std::string* error) override;
    bool Close(std::string*) override;
    void Abandon() override {}

private:
    std::string extension_;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_STDIO_FRAMES_H
