#include "host/sequence/video_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "host/sequence/child_process.h"

namespace quellor::host {

namespace {

std::string Extension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Runs ffprobe with `args`, returns its standard output.
bool RunProbe(const std::vector<std::string>& args, std::string* out, std::string* error)
{
    const std::string program = FindVideoProgram("ffprobe", error);
    if (program.empty()) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "cannot start ffprobe";
        return false;
    }
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(program, args, -1, fds[1], error);
    close(fds[1]);
    if (!child) {
        close(fds[0]);
        return false;
    }
    out->clear();
    char buffer[4096];
    while (true) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    std::string how;
    if (!child->Wait(&how)) {
        const std::string text = child->ErrorText();
        *error =
            "not a video ffmpeg reads" + (text.empty() ? " (ffprobe: " + how + ")" : ": " + text);
        return false;
    }
    return true;
}

// The value of "key=value" lines.
std::string Field(const std::string& text, const std::string& key)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
        at = end + 1;
    }
    return "";
}

bool DeepPixelFormat(const std::string& format)
{
    for (const char* mark : {"p9", "p10", "p12", "p14", "p16", "48", "64", "f16", "f32", "y210"})
        if (format.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace

bool IsVideoPath(const std::string& path)
{
    const std::string ext = Extension(path);
    return ext == "mp4" || ext == "m4v" || ext == "mov" || ext == "mkv" || ext == "webm" ||
           ext == "avi";
}

std::string FindVideoProgram(const char* program, std::string* error)
{
    const std::string path = FindProgram(program);
    if (path.empty())
        *error = std::string("video files need the program ") + program +
                 ", which is missing: install the Debian package ffmpeg";
    return path;
}

std::string VideoFileArgument(const std::string& path) { return "file:" + path; }

bool ProbeVideo(const std::string& path, VideoInfo* info, std::string* error)
{
    std::string out;
    if (!RunProbe({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                   "-show_entries", "stream=width,height,r_frame_rate,pix_fmt,nb_read_packets",
                   "-of", "default=noprint_wrappers=1", VideoFileArgument(path)},
                  &out, error))
        return false;
    VideoInfo v;
    v.width = std::atoi(Field(out, "width").c_str());
    v.height = std::atoi(Field(out, "height").c_str());
    v.rate = Field(out, "r_frame_rate");
    const std::string frames = Field(out, "nb_read_packets");
    v.frames = frames.empty() || !std::isdigit(static_cast<unsigned char>(frames[0]))
                   ? -1
                   : std::atoll(frames.c_str());
    v.deep = DeepPixelFormat(Field(out, "pix_fmt"));
    if (v.width <= 0 || v.height <= 0) {
        *error = "holds no video stream";
        return false;
    }
    if (v.rate.empty() || v.rate == "0/0") v.rate = "25/1";
    if (!RunProbe({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                   "stream=codec_name", "-of", "csv=p=0", VideoFileArgument(path)},
                  &out, error))
        return false;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string codec = out.substr(at, end - at);
        if (!codec.empty()) v.audioCodecs.push_back(codec);
        at = end + 1;
    }
    v.hasAudio = !v.audioCodecs.empty();
    *info = v;
    return true;
}

bool ContainerHoldsAudio(const std::string& target, const std::string& codec)
{
    const std::string ext = Extension(target);
    if (ext == "webm") return codec == "opus" || codec == "vorbis";
    return true;
}

bool IsCodecName(const std::string& codec)
{
    if (codec.empty() || codec.size() > 64 || codec[0] == '-') return false;
    return std::all_of(codec.begin(), codec.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

std::vector<std::string> VideoEncoderArguments(const std::string& target,
                                               const VideoEncoding& encoding, bool deep)
{
    const std::string ext = Extension(target);
    std::string container = ext;
    std::string codec;
    std::vector<std::string> defaults;  // quality and pixel format of the default codec
    if (ext == "mp4" || ext == "m4v") {
        container = "mp4";
        codec = "libx264";
        defaults = {"-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"};
    } else if (ext == "mov") {
        codec = "prores_ks";
        defaults = {"-profile:v", "3", "-pix_fmt", "yuv422p10le"};
    } else if (ext == "mkv") {
        container = "matroska";
        codec = "ffv1";
        defaults = {"-level", "3", "-pix_fmt", deep ? "gbrap16le" : "bgra"};
    } else if (ext == "webm") {
        codec = "libvpx-vp9";
        defaults = {"-crf", "32", "-b:v", "0", "-pix_fmt", "yuv420p"};
    } else {
        codec = "mjpeg";
        defaults = {"-q:v", "2"};
    }
    std::vector<std::string> args;
    if (!encoding.codec.empty() && encoding.codec != codec) {
        args = {"-c:v", encoding.codec};
    } else {
        args = {"-c:v", codec};
        args.insert(args.end(), defaults.begin(), defaults.end());
    }
    if (encoding.crf >= 0) {
        // A later -crf wins over the default's.
        args.push_back("-crf");
        args.push_back(std::to_string(encoding.crf));
    }
    args.push_back("-f");
    args.push_back(container);
    return args;
}

}  // namespace quellor::host
