// Images one after another on standard input or standard output ("-").
#ifndef QUELLOR_HOST_SEQUENCE_STDIO_FRAMES_H
#define QUELLOR_HOST_SEQUENCE_STDIO_FRAMES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/sequence/frame_stream.h"

namespace quellor::host {

// Images one after another on standard input, each split off by its own
// structure: binary netpbm images (P5, P6, P7, as ffmpeg's image2pipe with
// the pam or ppm codec writes them) by their headers, or with `png` PNG
// files by their chunks up to IEND.
class StdinFrames : public FrameSource {
public:
    // `png`: the stream holds PNG files, else netpbm images.
    StdinFrames(bool png, uint64_t maxPixels) : png_(png), maxPixels_(maxPixels) {}

    // Whether standard input can carry images of the format `extension`
    // names ("pam", "png", ...): netpbm and PNG.
    static bool Splits(const std::string& extension);

    std::string Extension() const override { return png_ ? ".png" : ".pam"; }
    Result Read(const std::string& path, std::string* error) override;
    bool Close(std::string*) override { return true; }

private:
    int Next();  // the next byte of standard input, -1 at its end
    // Copies the next `count` bytes of standard input to `file`.
    bool Copy(std::FILE* file, uint64_t count, std::string* error);
    Result ReadNetpbm(std::FILE* file, std::string* error);
    Result ReadPng(std::FILE* file, std::string* error);

    bool png_;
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
