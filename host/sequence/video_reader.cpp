/*
 * Decodes a video by running ffmpeg as a child process and cutting its raw RGBA output, taken from
 * a pipe, into blocks of exactly one frame. Start launches the process; Describe must set the
 * frame size before frames are taken, and Open does so both for a fresh reader and for one that
 * Early began. Read and Skip advance the same pipe through Next, and Close collects ffmpeg's exit
 * result.
 */
#include "host/sequence/video_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "host/command/interrupt_guard.h"

namespace quellor::host {

std::unique_ptr<VideoReader> VideoReader::Start(const std::string& path, bool deep,
                                                int64_t lastFrame, std::string* error)
{
    const std::string program = FindVideoProgram("ffmpeg", error);
    if (program.empty()) return nullptr;
    int fds[2];
    if (!OpenFramePipe(fds)) {
        *error = "cannot start ffmpeg";
        return nullptr;
    }
    std::unique_ptr<VideoReader> reader(new VideoReader);
    std::vector<std::string> args{
        "ffmpeg", "-nostdin", "-v",  "error", "-i",        VideoFileArgument(path),
        "-map",   "0:v:0",    "-an", "-sn",   "-fps_mode", "passthrough"};
    if (lastFrame > 0) {
        args.push_back("-frames:v");
        args.push_back(std::to_string(lastFrame));
    }
    for (const char* a : {"-f", "rawvideo", "-pix_fmt", deep ? "rgba64be" : "rgba", "pipe:1"})
        args.push_back(a);
    reader->ffmpeg_ = ChildProcess::Start(program, args, -1, fds[1], error);
    // The child has its own copy of the write end. If this process kept one open too, reading
    // would not meet the end of the stream after ffmpeg exits.
    close(fds[1]);
    if (!reader->ffmpeg_) {
        close(fds[0]);
        return nullptr;
    }
    reader->pipe_ = fds[0];
    reader->deep_ = deep;
    reader->lastFrame_ = lastFrame > 0 ? lastFrame : 0;
    return reader;
}

void VideoReader::Describe(const VideoInfo& info)
{
    info_ = info;
    // Four channels of one or two bytes: 1920 x 1080 takes 8294400 bytes, or 16588800 when deep.
    // The raw stream has no frame marks, so a wrong size would shift every later frame.
    frame_.resize(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4 *
                  (deep_ ? 2 : 1));
    header_ = "P7\nWIDTH " + std::to_string(info.width) + "\nHEIGHT " +
              std::to_string(info.height) + "\nDEPTH 4\nMAXVAL " + (deep_ ? "65535" : "255") +
              "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
}

std::unique_ptr<VideoReader> VideoReader::Early(const std::string& path, int64_t lastFrame)
{
    std::string ignored;
    return Start(path, false, lastFrame, &ignored);
}

std::unique_ptr<VideoReader> VideoReader::Open(const std::string& path, const VideoInfo& info,
                                               int64_t lastFrame,
                                               std::unique_ptr<VideoReader> early,
                                               std::string* error)
{
    std::unique_ptr<VideoReader> reader = std::move(early);
    // Negative limits become 0, the form Start stores, so -1 and 0 both match a reader that
    // decodes everything.
    if (reader &&
        (reader->deep_ != info.deep || reader->lastFrame_ != std::max<int64_t>(lastFrame, 0)))
        reader.reset();  // ends that ffmpeg
    if (!reader) reader = Start(path, info.deep, lastFrame, error);
    if (!reader) return nullptr;
    reader->Describe(info);
    return reader;
}

VideoReader::~VideoReader()
{
    if (pipe_ >= 0) close(pipe_);
}

FrameSource::Result VideoReader::Next(std::string* error)
{
    size_t got = 0;
    if (!ReadFully(pipe_, frame_.data(), frame_.size(), &got)) {
        // Asked before the end of the stream, so that an ffmpeg stopped by the interrupt is not
        // taken for a video that ended normally.
        if (InterruptGuard::Interrupted()) {
            *error = "interrupted";
            return Result::kFailed;
        }
        if (got == 0) return Result::kEnd;
        *error = "the decoded video ended inside a frame";
        return Result::kFailed;
    }
    return Result::kFrame;
}

// A pipe cannot seek, so a skipped frame is read in full and then overwritten by the next.
FrameSource::Result VideoReader::Skip(std::string* error) { return Next(error); }

FrameSource::Result VideoReader::Read(const std::string& path, std::string* error)
{
    if (const Result r = Next(error); r != Result::kFrame) return r;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr;
    ok = ok && std::fwrite(header_.data(), 1, header_.size(), file) == header_.size();
    ok = ok && std::fwrite(frame_.data(), 1, frame_.size(), file) == frame_.size();
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) {
        *error = "cannot write the frame's temporary file " + path;
        return Result::kFailed;
    }
    return Result::kFrame;
}

bool VideoReader::Close(std::string* error)
{
    // Closed before the wait, since an ffmpeg blocked on a full pipe would otherwise not come to
    // its end.
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    std::string how;
    if (ffmpeg_->Wait(&how)) return true;
    const std::string text = ffmpeg_->ErrorText();
    *error = "ffmpeg could not decode the video (" + how + ")" + (text.empty() ? "" : ":\n" + text);
    return false;
}

}  // namespace quellor::host
