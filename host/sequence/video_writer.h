// A video file encoded by ffmpeg from frames fed through a raw pipe.
#ifndef QUELLOR_HOST_SEQUENCE_VIDEO_WRITER_H
#define QUELLOR_HOST_SEQUENCE_VIDEO_WRITER_H

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/image/atomic_output_file.h"
#include "host/sequence/child_process.h"
#include "host/sequence/frame_stream.h"
#include "host/sequence/netpbm_header.h"
#include "host/sequence/video_file.h"

namespace quellor::host {

// When a video's frames are shown.
struct VideoTiming {
    std::string rate;  // frames per second as ffmpeg reads it: "25", "30000/1001"
    // Each frame's time after the first's, in nanoseconds, in the order the
    // frames come; empty: evenly spaced at `rate`.  Frames past these
    // follow the last at `rate`.  `timeBase` ("1/12800") is the time base
    // the encoder counts them in.
    std::vector<int64_t> frameNs;
    std::string timeBase;
    int64_t frameDurationNs = 0;  // one frame at `rate`, the last one's
    // How long after the start of the sound the first frame comes.
    double leadSeconds = 0;
};

// What a video gets besides its pictures, from the video they came from:
// its sound, subtitles and attached files, its tags and chapters.
struct VideoExtras {
    std::string from;   // that video, "" none
    bool audio = true;  // its audio streams
    // false: they are encoded as Opus instead (a container that cannot hold
    // them as they are)
    bool copy = true;
    // For each of its subtitle streams, how it goes in (SubtitleEncoder):
    // "copy", a text encoder, or "" to leave it out.
    std::vector<std::string> subtitles;
    bool attachments = false;     // its attached files (fonts), into Matroska
    std::string timecode;         // of the first frame written, "" none
    double startSeconds = 0;      // the part of `from` taken: from here
    double durationSeconds = -1;  // for this long, -1 to its end
};

// Takes the frames as PAM or PNM files (1 to 4 channels, MAXVAL 255 or
// 65535, all of one size); ffmpeg starts with the first.  Write queues a
// frame and Pump passes on what ffmpeg takes without waiting, so that a
// caller with other work waits on Outlet() instead of on ffmpeg; Flush
// and Close wait.  The video is
// written under a temporary name beside `target` and renamed into place by
// Close only when ffmpeg has finished it; Abandon (or the destructor)
// stops ffmpeg and leaves no file.
class VideoWriter : public FrameSink {
public:
    // Frames with their own times (`timing.frameNs`) reach ffmpeg with
    // them, and the encoder keeps each; evenly spaced ones as raw frames at
    // the rate.
    // Frames with transparency into an encoding without alpha are noted
    // in Losses unless `dropAlpha` says that is meant, as are 16-bit frames
    // into an 8-bit encoding.
    static std::unique_ptr<VideoWriter> Create(const std::string& target,
                                               const VideoEncoding& encoding,
                                               const VideoTiming& timing, const VideoExtras& extras,
                                               bool dropAlpha, std::string* error);
    ~VideoWriter() override;

    std::string Extension() const override { return ".pam"; }
    bool Write(const std::string& path, std::string* error) override;
    int Outlet() const override;
    bool Pump(std::string* error) override;
    bool Flush(size_t keep, std::string* error) override;
    bool Close(std::string* error) override;
    void Abandon() override;
    std::vector<std::string> Losses() const override { return losses_; }

private:
    VideoWriter() = default;
    bool Start(const NetpbmHeader& first, std::string* error);
    // The filters the frames go through before the encoder: padding to a
    // size the encoding takes (noted in losses_), its colour conversion,
    // the pixel shape; "" none.
    std::string Filters(const NetpbmHeader& first, bool deep);
    std::string Failure(const std::string& what);

    std::string target_;
    VideoEncoding encoding_;
    VideoTiming timing_;
    VideoExtras extras_;
    bool timed_ = false;  // frames go as a Matroska stream with their times
    size_t written_ = 0;
    std::unique_ptr<AtomicOutputFile> file_;
    std::unique_ptr<ChildProcess> ffmpeg_;
    int pipe_ = -1;
    NetpbmHeader first_;
    // The frames taken and not yet passed on, each an open file with what
    // comes before its pixels; the bytes on their way, from sent_ on.
    struct Queued {
        std::FILE* file;
        std::string path;
        std::string head;
        uint64_t left;
    };
    // Whether some alpha sample of `chunk`, whole pixels of a frame, is not
    // opaque.
    bool Transparent(const std::vector<char>& chunk) const;
    // What the finished video `target_` did not keep of the frames.
    std::vector<std::string> LossesOfVideo() const;
    bool dropAlpha_ = false;
    bool transparent_ = false;  // a frame had an alpha sample not opaque
    std::vector<std::string> losses_;
    std::deque<Queued> queue_;
    std::vector<char> chunk_;
    size_t sent_ = 0;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_VIDEO_WRITER_H
