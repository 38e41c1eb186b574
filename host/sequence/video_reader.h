// The frames of a video file, decoded by ffmpeg into a raw pipe.
#ifndef QUELLOR_HOST_SEQUENCE_VIDEO_READER_H
#define QUELLOR_HOST_SEQUENCE_VIDEO_READER_H

#include <memory>
#include <string>
#include <vector>

#include "host/sequence/child_process.h"
#include "host/sequence/frame_stream.h"
#include "host/sequence/video_file.h"

namespace quellor::host {

// Each frame becomes a PAM file of four channels (RGBA), 8-bit, or 16-bit
// when the video has more than 8 bits per sample.  Frames come as the file
// holds them, none dropped or repeated.
class VideoReader : public FrameSource {
public:
    // Starts ffmpeg on `path`, described by `info` (ProbeVideo); with
    // `lastFrame` above 0 it decodes only the frames up to that one.  A
    // reader started ahead (Early) on the same path, when given, is taken
    // when it decodes as `info` and `lastFrame` ask, else ended.
    static std::unique_ptr<VideoReader> Open(const std::string& path, const VideoInfo& info,
                                             int64_t lastFrame, std::unique_ptr<VideoReader> early,
                                             std::string* error);
    // Starts ffmpeg on `path` before the video has been probed, as for an
    // 8-bit video (null when it cannot start; no message): ffmpeg's start
    // then overlaps the probe's.
    static std::unique_ptr<VideoReader> Early(const std::string& path, int64_t lastFrame);
    ~VideoReader() override;

    std::string Extension() const override { return ".pam"; }
    int64_t Total() const override { return info_.frames; }
    Result Read(const std::string& path, std::string* error) override;
    Result Skip(std::string* error) override;
    bool Close(std::string* error) override;

private:
    VideoReader() = default;
    static std::unique_ptr<VideoReader> Start(const std::string& path, bool deep, int64_t lastFrame,
                                              std::string* error);
    void Describe(const VideoInfo& info);

    VideoInfo info_;
    std::unique_ptr<ChildProcess> ffmpeg_;
    int pipe_ = -1;
    std::vector<char> frame_;
    std::string header_;
    bool deep_ = false;      // the samples ffmpeg writes
    int64_t lastFrame_ = 0;  // the last frame it decodes, 0 all

    // Takes the next frame from the pipe into frame_.
    Result Next(std::string* error);
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_VIDEO_READER_H
