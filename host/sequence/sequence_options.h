// The options a command takes for a run over many frames.
#ifndef QUELLOR_HOST_SEQUENCE_SEQUENCE_OPTIONS_H
#define QUELLOR_HOST_SEQUENCE_SEQUENCE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace quellor::host {

struct SequenceOptions {
    bool haveFrames = false;
    std::vector<int64_t> frames;  // --frames, ascending
    bool skipMissing = false;
    bool skipExisting = false;
    int jobs = 0;        // --jobs; 0: the command's default
    std::string codec;   // --codec: the video encoder, "" the container's default
    int crf = -1;        // --crf, -1 the codec's default
    std::string fps;     // --fps: the rate of a video made from images, "" 25
    std::string format;  // --format: the extension of images written to "-", "" pam
};

// The options' lines for a command's --help.
extern const char kSequenceHelp[];

// Most frames in flight --jobs takes.
constexpr int kMaxJobs = 256;

// When argv[*i] is one of the sequence options (--frames LIST,
// --skip-missing, --skip-existing, --jobs N, --codec NAME, --crf N,
// --fps RATE, --format EXT), takes it (advancing *i past a
// separate value) and returns 1; returns -1 with a message for a bad value,
// 0 for any other argument.
int TakeSequenceOption(int argc, char** argv, int* i, SequenceOptions* options, std::string* error);

// Whether `text` is a frame rate ffmpeg reads: a positive number ("24",
// "29.97") or a ratio of whole numbers ("30000/1001"), at most 1000.
bool IsFrameRate(const std::string& text);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_SEQUENCE_OPTIONS_H
