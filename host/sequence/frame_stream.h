// Frames that come from, or go to, a stream rather than numbered files: a
// video read or written by ffmpeg, or images one after another on standard
// input or output.  The frames pass through temporary files, so that the
// per-frame work is the same file-to-file work as for single images.
#ifndef QUELLOR_HOST_SEQUENCE_FRAME_STREAM_H
#define QUELLOR_HOST_SEQUENCE_FRAME_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellor::host {

class FrameSource {
public:
    enum class Result { kFrame, kEnd, kFailed };
    virtual ~FrameSource() = default;

    // The extension (".pam") of the files Read writes.
    virtual std::string Extension() const = 0;
    // How many frames there will be, -1 when unknown.
    virtual int64_t Total() const { return -1; }
    // Writes the next frame into a new file `path`.  kFailed with a message
    // for a damaged stream (or an interrupt).
    virtual Result Read(const std::string& path, std::string* error) = 0;
    // Passes over the next frame without keeping it.
    virtual Result Skip(std::string* error) { return Read("/dev/null", error); }
    // After the last frame: whether the stream ended well.
    virtual bool Close(std::string* error) = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;

    // The extension of the files the frames come in (".pam").
    virtual std::string Extension() const = 0;
    // Takes the frame in the file `path`, frames in order.  A sink may
    // keep the file open and pass it on later (Pump): `path` may be removed
    // as soon as Write returns.
    virtual bool Write(const std::string& path, std::string* error) = 0;
    // For a sink that passes frames on without waiting: while it holds
    // frames not yet passed on, the descriptor to wait on for room (POLLOUT),
    // else -1.
    virtual int Outlet() const { return -1; }
    // Passes on what fits now, without waiting.
    virtual bool Pump(std::string* /*error*/) { return true; }
    // Waits until at most `keep` frames are held (an interrupt ends the
    // wait with a failure).
    virtual bool Flush(size_t /*keep*/, std::string* /*error*/) { return true; }
    // After the last frame: completes the output (a file appears only now).
    virtual bool Close(std::string* error) = 0;
    // Gives up: no output appears.
    virtual void Abandon() = 0;
    // After Close: what the output did not keep of the frames, a sentence
    // each (none when it kept all).
    virtual std::vector<std::string> Losses() const { return {}; }
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_FRAME_STREAM_H
