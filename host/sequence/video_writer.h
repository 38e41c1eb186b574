// A video file encoded by ffmpeg from frames fed through a raw pipe.
#ifndef QUELLOR_HOST_SEQUENCE_VIDEO_WRITER_H
#define QUELLOR_HOST_SEQUENCE_VIDEO_WRITER_H

#include <memory>
#include <string>

#include "host/image/atomic_output_file.h"
#include "host/sequence/child_process.h"
#include "host/sequence/frame_stream.h"
#include "host/sequence/netpbm_header.h"
#include "host/sequence/video_file.h"

namespace quellor::host {

// Takes the frames as PAM or PNM files (1 to 4 channels, MAXVAL 255 or
// 65535, all of one size); ffmpeg starts with the first.  The video is
// written under a temporary name beside `target` and renamed into place by
// Close only when ffmpeg has finished it; Abandon (or the destructor)
// stops ffmpeg and leaves no file.
class VideoWriter : public FrameSink {
public:
    // `rate`: frames per second as ffmpeg reads it ("25", "30000/1001").
    // `audioFrom`: a video whose audio streams are copied, or "";
    // `audioCopy` false: they are encoded as Opus instead (a container that
    // cannot hold them as they are).
    static std::unique_ptr<VideoWriter> Create(const std::string& target,
                                               const VideoEncoding& encoding,
                                               const std::string& rate,
                                               const std::string& audioFrom, bool audioCopy,
                                               std::string* error);
    ~VideoWriter() override;

    std::string Extension() const override { return ".pam"; }
    bool Write(const std::string& path, std::string* error) override;
    bool Close(std::string* error) override;
    void Abandon() override;

private:
    VideoWriter() = default;
    bool Start(const NetpbmHeader& first, std::string* error);
    std::string Failure(const std::string& what);

    std::string target_;
    VideoEncoding encoding_;
    std::string rate_;
    std::string audioFrom_;
    bool audioCopy_ = true;
    std::unique_ptr<AtomicOutputFile> file_;
    std::unique_ptr<ChildProcess> ffmpeg_;
    int pipe_ = -1;
    NetpbmHeader first_;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_VIDEO_WRITER_H
