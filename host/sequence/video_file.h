// Video files, read and written through Debian's ffmpeg and ffprobe
// programs.
#ifndef QUELLOR_HOST_SEQUENCE_VIDEO_FILE_H
#define QUELLOR_HOST_SEQUENCE_VIDEO_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace quellor::host {

// Whether `path` names a video file by its extension: .mp4, .m4v, .mov,
// .mkv, .webm or .avi (any case).
bool IsVideoPath(const std::string& path);

// The path of ffmpeg's `program` ("ffmpeg" or "ffprobe") along PATH, or ""
// with the one-line message naming the Debian package to install.
std::string FindVideoProgram(const char* program, std::string* error);

// How a path is handed to ffmpeg: always as a plain file, so that a name
// that starts with '-' or looks like a protocol ("pipe:", "concat:") stays
// a name.
std::string VideoFileArgument(const std::string& path);

// How a video's samples code colour, in ffmpeg's names; "" where the
// file does not say.
struct VideoColour {
    std::string range;      // "tv" (limited) or "pc" (full)
    std::string space;      // the luma and chroma matrix: "bt709", "smpte170m"
    std::string transfer;   // "bt709", "smpte2084"
    std::string primaries;  // "bt709", "bt2020"
};

struct VideoInfo {
    int32_t width = 0;  // of the frames as shown: turned as the file says
    int32_t height = 0;
    std::string rate;     // frames per second as ffmpeg writes it, "25/1"
    int64_t frames = -1;  // -1 when unknown
    // The frames the file's index lists (-1 when it lists none), and
    // whether the file holds the data of fewer: cut short.
    int64_t listedFrames = -1;
    bool cutShort = false;
    bool deep = false;   // more than 8 bits per sample
    bool alpha = false;  // the pixel format holds alpha
    // The pixels' shape, width:height ("8:9"), when the file says it is not
    // square.
    std::string sampleAspect;
    VideoColour colour;  // what the frames were decoded from
    // The pictures' timecode at the first frame, "01:00:00:00"; "" none.
    std::string timecode;
    bool hasAudio = false;
    std::vector<std::string> audioCodecs;     // of each audio stream, "aac"
    std::vector<std::string> subtitleCodecs;  // of each subtitle stream, "subrip"
    int attachments = 0;                      // attached files (fonts)
    // Every other stream besides the pictures, "data (tmcd)".
    std::vector<std::string> otherStreams;
    // The video stream's time base and each frame's presentation time in
    // it, frame 1 first; empty when the file does not say (then the frames
    // are taken as evenly spaced at `rate`).
    int64_t timeBaseNum = 0;
    int64_t timeBaseDen = 0;
    std::vector<int64_t> pts;
    double startSeconds = 0;  // where the file's earliest stream starts

    // Frame `frame`'s (from 1) time after frame 1's, in nanoseconds; a
    // frame past the known ones follows the last at `rate`.
    int64_t FrameNanoseconds(int64_t frame) const;
    // How long after the file's start frame 1 comes, in seconds.
    double LeadSeconds() const;
    // One frame's duration at `rate`, in nanoseconds.
    int64_t FrameDurationNanoseconds() const;
};

// Reads the first video stream's size, rate, sample depth, time base and
// its frames' times (from its packets, without decoding), and whether there
// is audio.  False with a message (ffprobe's own, shortened) for a file
// that is not a video.
bool ProbeVideo(const std::string& path, VideoInfo* info, std::string* error);

// How a video is written: the options a user gave and the container's
// defaults for the rest.
struct VideoEncoding {
    std::string codec;  // "" the container's default
    int crf = -1;       // -1 the codec's default
    // The frames' pixel shape, width:height ("8:9"); "" square.
    std::string sampleAspect;
    // The colour coding the frames were decoded from, kept in the video.
    VideoColour colour;
};

// ffmpeg's arguments after its inputs that encode the video stream of
// `path` (a temporary name with the target's extension) per `encoding`:
// the codec and its quality, the pixel format and the container; `deep`
// says that the frames carry more than 8 bits.
std::vector<std::string> VideoEncoderArguments(const std::string& target,
                                               const VideoEncoding& encoding, bool deep);

// The filters that keep `encoding.colour` in a video of `target`'s
// container: the frames converted into the default pixel format with its
// matrix and range, when `encoding` writes that codec and the format codes
// luma and chroma, and the frames tagged with what holds for them; ""
// when there is nothing to say (ffmpeg's own conversion then).
std::string ColourFilter(const std::string& target, const VideoEncoding& encoding, bool deep);

// The frame size that the default codec of `target`'s container takes,
// when `encoding` writes it: frames of `width` x `height` grow by a column
// and a row as its chroma subsampling needs an even width and height.
// Other codecs are left to ffmpeg, and the size as it is.
void EncodedFrameSize(const std::string& target, const VideoEncoding& encoding, int64_t* width,
                      int64_t* height);

// Whether the container of `target` (by extension) can hold audio of
// `codec` as it is (WebM holds only Opus and Vorbis).
bool ContainerHoldsAudio(const std::string& target, const std::string& codec);

// Whether the container of `target` holds attached files (fonts).
bool ContainerHoldsAttachments(const std::string& target);

// How a subtitle stream of `codec` goes into the container of `target`:
// "copy", the encoder of a text format it holds ("mov_text", "webvtt"), or
// "" when it cannot hold it.
std::string SubtitleEncoder(const std::string& target, const std::string& codec);

// Whether `codec` is a plausible encoder name (letters, digits, '_', '-').
bool IsCodecName(const std::string& codec);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_SEQUENCE_VIDEO_FILE_H
