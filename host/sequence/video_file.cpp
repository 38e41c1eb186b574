#include "host/sequence/video_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <utility>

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

// An ffprobe run on its way: the child and the pipe its output comes in.
struct Probe {
    std::unique_ptr<ChildProcess> child;
    int output = -1;
    ~Probe()
    {
        if (output >= 0) close(output);
    }
};

// Starts ffprobe with `args`.
bool StartProbe(const std::vector<std::string>& args, Probe* probe, std::string* error)
{
    const std::string program = FindVideoProgram("ffprobe", error);
    if (program.empty()) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "cannot start ffprobe";
        return false;
    }
    probe->child = ChildProcess::Start(program, args, -1, fds[1], error);
    close(fds[1]);
    if (!probe->child) {
        close(fds[0]);
        return false;
    }
    probe->output = fds[0];
    return true;
}

// Waits for a started ffprobe's end, returns its standard output.
bool FinishProbe(Probe* probe, std::string* out, std::string* error)
{
    out->clear();
    char buffer[4096];
    while (true) {
        const ssize_t n = read(probe->output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buffer, static_cast<size_t>(n));
    }
    close(probe->output);
    probe->output = -1;
    std::string how;
    if (!probe->child->Wait(&how)) {
        const std::string text = probe->child->ErrorText();
        *error =
            "not a video ffmpeg reads" + (text.empty() ? " (ffprobe: " + how + ")" : ": " + text);
        return false;
    }
    return true;
}

// The value of `key` in "key=value" lines, or in fields that end with
// `separator`.
std::string Field(const std::string& text, const std::string& key, char separator = '\n')
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(separator, at);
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

bool AlphaPixelFormat(const std::string& format)
{
    for (const char* start : {"yuva", "gbrap", "ya8", "ya16", "ayuv", "vuya"})
        if (format.rfind(start, 0) == 0) return true;
    for (const char* mark : {"rgba", "bgra", "argb", "abgr"})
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
    // The video stream and the audio streams at once (its start is much of
    // what a probe costs); the audio's few lines wait in their pipe.
    Probe videoProbe;
    Probe audioProbe;
    std::string out;
    if (!StartProbe({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=width,height,sample_aspect_ratio,r_frame_rate,pix_fmt,time_base,"
                     "nb_frames,"
                     "color_range,color_space,color_transfer,color_primaries:stream_tags=timecode:"
                     "stream_side_data="
                     "rotation:packet=pts,flags:format=start_time",
                     "-of", "csv=nokey=0", VideoFileArgument(path)},
                    &videoProbe, error) ||
        !StartProbe({"ffprobe", "-v", "error", "-show_entries",
                     "stream=codec_name,codec_type,codec_tag_string", "-of", "csv=p=0",
                     VideoFileArgument(path)},
                    &audioProbe, error) ||
        !FinishProbe(&videoProbe, &out, error))
        return false;
    // Lines of "section,key=value,...": the packets, then the stream and
    // the file.
    VideoInfo v;
    std::string stream;
    std::string format;
    bool timed = true;
    int64_t packets = 0;
    int64_t stored = 0;  // every packet, the discarded ones too
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at) + ",";
        at = end + 1;
        if (line.compare(0, 7, "packet,") == 0) {
            ++stored;
            const std::string flags = Field(line, "flags", ',');
            // Packets the file marks as discarded never become frames.
            if (flags.find('D') != std::string::npos) continue;
            ++packets;
            const std::string pts = Field(line, "pts", ',');
            if (pts.empty() || !(std::isdigit(static_cast<unsigned char>(pts[0])) ||
                                 (pts[0] == '-' && pts.size() > 1)))
                timed = false;
            else
                v.pts.push_back(std::atoll(pts.c_str()));
        } else if (line.compare(0, 7, "stream,") == 0) {
            stream = line;
        } else if (line.compare(0, 7, "format,") == 0) {
            format = line;
        }
    }
    v.width = std::atoi(Field(stream, "width", ',').c_str());
    v.height = std::atoi(Field(stream, "height", ',').c_str());
    // ffmpeg decodes the frames turned as the file says they are shown (a
    // phone's upright clip is stored on its side): a quarter turn swaps the
    // sides of the frames that come.
    const int rotation = std::atoi(Field(stream, "rotation", ',').c_str());
    const bool quarterTurn = rotation % 90 == 0 && rotation % 180 != 0;
    if (quarterTurn) std::swap(v.width, v.height);
    // The pixels' shape: "1:1", or "0:1" and "N/A" when the file says none.
    const std::string aspect = Field(stream, "sample_aspect_ratio", ',');
    const size_t colon = aspect.find(':');
    if (colon != std::string::npos && aspect != "1:1") {
        const long across = std::atol(aspect.substr(0, colon).c_str());
        const long down = std::atol(aspect.substr(colon + 1).c_str());
        // Turned a quarter, a pixel is as wide as it was high.
        if (across > 0 && down > 0)
            v.sampleAspect = quarterTurn ? std::to_string(down) + ":" + std::to_string(across)
                                         : std::to_string(across) + ":" + std::to_string(down);
    }
    v.rate = Field(stream, "r_frame_rate", ',');
    v.frames = packets > 0 ? packets : -1;
    // A file cut short keeps the index of all its frames (MP4 and QuickTime
    // write it first to be played while loading) but not all their data.
    const std::string listed = Field(stream, "nb_frames", ',');
    if (!listed.empty() && std::isdigit(static_cast<unsigned char>(listed[0]))) {
        v.listedFrames = std::atoll(listed.c_str());
        v.cutShort = v.listedFrames > stored;
    }
    v.deep = DeepPixelFormat(Field(stream, "pix_fmt", ','));
    v.alpha = AlphaPixelFormat(Field(stream, "pix_fmt", ','));
    const auto said = [&stream](const char* key) {
        const std::string value = Field(stream, key, ',');
        return value == "unknown" || value == "unspecified" ? std::string() : value;
    };
    v.timecode = Field(stream, "tag:timecode", ',');
    v.colour = VideoColour{said("color_range"), said("color_space"), said("color_transfer"),
                           said("color_primaries")};
    // RGB samples have no luma and chroma matrix, and their range says
    // nothing of one written in luma and chroma.
    if (v.colour.space == "gbr") v.colour.range = v.colour.space = "";
    if (v.width <= 0 || v.height <= 0) {
        *error = "holds no video stream";
        return false;
    }
    if (v.rate.empty() || v.rate == "0/0") v.rate = "25/1";
    const std::string timeBase = Field(stream, "time_base", ',');
    const size_t slash = timeBase.find('/');
    if (slash != std::string::npos) {
        v.timeBaseNum = std::atoll(timeBase.substr(0, slash).c_str());
        v.timeBaseDen = std::atoll(timeBase.substr(slash + 1).c_str());
    }
    if (!timed || v.timeBaseNum <= 0 || v.timeBaseDen <= 0) v.pts.clear();
    // Decoding shows frames in the order of their times.
    std::sort(v.pts.begin(), v.pts.end());
    v.startSeconds = std::atof(Field(format, "start_time", ',').c_str());
    if (!FinishProbe(&audioProbe, &out, error)) return false;
    // "codec,type,tag" for every stream; the first video stream is the
    // pictures.
    bool pictures = false;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const size_t second = line.rfind(',');
        const size_t first = second == std::string::npos ? second : line.rfind(',', second - 1);
        if (first == std::string::npos) continue;
        const std::string codec = line.substr(0, first);
        const std::string type = line.substr(first + 1, second - first - 1);
        const std::string tag = line.substr(second + 1);
        if (type == "data" && tag == "text") {
            // QuickTime's track of the chapters' titles: the chapters come
            // along as such.
        } else if (type == "audio") {
            v.audioCodecs.push_back(codec);
        } else if (type == "subtitle") {
            v.subtitleCodecs.push_back(codec);
        } else if (type == "attachment") {
            v.attachments += 1;
        } else if (type != "video" || pictures) {
            const bool named = !codec.empty() && codec != "none" && codec != "unknown";
            v.otherStreams.push_back(type + " (" + (named ? codec : tag) + ")");
        } else {
            pictures = true;
        }
    }
    v.hasAudio = !v.audioCodecs.empty();
    *info = v;
    return true;
}

int64_t VideoInfo::FrameDurationNanoseconds() const
{
    const size_t slash = rate.find('/');
    const double top = std::atof(rate.substr(0, slash).c_str());
    const double bottom =
        slash == std::string::npos ? 1.0 : std::atof(rate.substr(slash + 1).c_str());
    return top > 0 && bottom > 0 ? std::llround(1e9 * bottom / top) : 40000000;
}

int64_t VideoInfo::FrameNanoseconds(int64_t frame) const
{
    const int64_t known = static_cast<int64_t>(pts.size());
    if (known == 0) return (frame - 1) * FrameDurationNanoseconds();
    const int64_t at = std::min(std::max<int64_t>(frame, 1), known);
    // Exact to the nanosecond, rounded to the nearest.
    const __int128 ticks = static_cast<__int128>(pts[static_cast<size_t>(at - 1)] - pts[0]);
    const __int128 scaled = ticks * timeBaseNum * 1000000000;
    const int64_t ns = static_cast<int64_t>((scaled + timeBaseDen / 2) / timeBaseDen);
    return ns + (frame - at) * FrameDurationNanoseconds();
}

double VideoInfo::LeadSeconds() const
{
    if (pts.empty()) return 0;
    const double first = static_cast<double>(pts[0]) * static_cast<double>(timeBaseNum) /
                         static_cast<double>(timeBaseDen);
    return first - startSeconds;
}

bool ContainerHoldsAudio(const std::string& target, const std::string& codec)
{
    const std::string ext = Extension(target);
    if (ext == "webm") return codec == "opus" || codec == "vorbis";
    return true;
}

bool ContainerHoldsAttachments(const std::string& target) { return Extension(target) == "mkv"; }

std::string SubtitleEncoder(const std::string& target, const std::string& codec)
{
    const std::string ext = Extension(target);
    const bool text = codec == "subrip" || codec == "ass" || codec == "ssa" || codec == "webvtt" ||
                      codec == "mov_text" || codec == "text";
    if (ext == "mkv") {
        // Matroska holds these text formats and the usual bitmap ones as
        // they are; MP4's own text and plain text go in as SubRip.
        if (codec == "mov_text" || codec == "text") return "srt";
        const bool bitmap =
            codec == "dvd_subtitle" || codec == "hdmv_pgs_subtitle" || codec == "dvb_subtitle";
        return text || bitmap ? "copy" : "";
    }
    if (ext == "mp4" || ext == "m4v" || ext == "mov")
        return !text ? "" : codec == "mov_text" ? "copy" : "mov_text";
    if (ext == "webm") return !text ? "" : codec == "webvtt" ? "copy" : "webvtt";
    return "";
}

bool IsCodecName(const std::string& codec)
{
    if (codec.empty() || codec.size() > 64 || codec[0] == '-') return false;
    return std::all_of(codec.begin(), codec.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

namespace {

// The container of a video file by its extension, with the codec written
// when none is asked for, that codec's quality and pixel format, and what
// that pixel format asks of the frame size.
struct DefaultEncoding {
    std::string container;
    std::string codec;
    std::vector<std::string> options;  // its quality
    std::string pixelFormat;           // "" ffmpeg's choice
    bool yuv;                          // pixelFormat codes luma and chroma
    bool evenWidth;                    // 4:2:2 and 4:2:0 chroma
    bool evenHeight;                   // 4:2:0 chroma
};

DefaultEncoding DefaultEncodingOf(const std::string& target, bool deep)
{
    const std::string ext = Extension(target);
    if (ext == "mp4" || ext == "m4v")
        return {"mp4", "libx264", {"-preset", "medium", "-crf", "18"}, "yuv420p", true, true, true};
    if (ext == "mov")
        return {"mov", "prores_ks", {"-profile:v", "3"}, "yuv422p10le", true, true, false};
    if (ext == "mkv")
        return {"matroska", "ffv1", {"-level", "3"}, deep ? "gbrap16le" : "bgra", false,
                false,      false};
    if (ext == "webm")
        return {"webm", "libvpx-vp9", {"-crf", "32", "-b:v", "0"}, "yuv420p", true, true, true};
    return {ext, "mjpeg", {"-q:v", "2"}, "", false, false, false};
}

// ffprobe's names of the luma and chroma matrices the scale filter
// converts into, and the filter's own names for them.
constexpr std::pair<const char*, const char*> kScaleMatrices[] = {
    {"bt709", "bt709"},         {"smpte170m", "smpte170m"}, {"bt470bg", "bt470"},
    {"bt2020nc", "bt2020"},     {"bt2020c", "bt2020"},      {"fcc", "fcc"},
    {"smpte240m", "smpte240m"},
};

// `colour` with only the names that ffmpeg's options and filters take
// (ffprobe names some values that they do not), the rest "".
VideoColour KnownColour(const VideoColour& colour)
{
    const auto known = [](const std::string& value, std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (value == name) return value;
        return std::string();
    };
    // The matrices known are those the scale filter converts into.
    std::string space;
    for (const auto& [probed, filter] : kScaleMatrices)
        if (colour.space == probed) space = colour.space;
    return VideoColour{
        known(colour.range, {"tv", "pc"}),
        space,
        known(colour.transfer, {"bt709", "gamma22", "gamma28", "smpte170m", "smpte240m", "linear",
                                "iec61966-2-1", "iec61966-2-4", "bt1361e", "bt2020-10", "bt2020-12",
                                "smpte2084", "smpte428", "arib-std-b67"}),
        known(colour.primaries, {"bt709", "bt470m", "bt470bg", "smpte170m", "smpte240m", "film",
                                 "bt2020", "smpte428", "smpte431", "smpte432"}),
    };
}

// Whether `encoding` writes the container's default codec.
bool WritesDefaultCodec(const VideoEncoding& encoding, const DefaultEncoding& defaults)
{
    return encoding.codec.empty() || encoding.codec == defaults.codec;
}

}  // namespace

std::vector<std::string> VideoEncoderArguments(const std::string& target,
                                               const VideoEncoding& encoding, bool deep)
{
    const DefaultEncoding defaults = DefaultEncodingOf(target, deep);
    std::vector<std::string> args{
        "-c:v", WritesDefaultCodec(encoding, defaults) ? defaults.codec : encoding.codec};
    if (WritesDefaultCodec(encoding, defaults)) {
        args.insert(args.end(), defaults.options.begin(), defaults.options.end());
        if (!defaults.pixelFormat.empty()) {
            args.push_back("-pix_fmt");
            args.push_back(defaults.pixelFormat);
        }
    }
    // The colour coding the input's frames were decoded from: primaries and
    // transfer hold for any encoding, the matrix and range for a luma and
    // chroma one (ColourFilter converts into them).
    const VideoColour colour = KnownColour(encoding.colour);
    const bool yuv = WritesDefaultCodec(encoding, defaults) && defaults.yuv;
    for (const auto& [option, value] :
         {std::pair<const char*, std::string>{"-color_primaries", colour.primaries},
          {"-color_trc", colour.transfer},
          {"-colorspace", yuv ? colour.space : ""},
          {"-color_range", yuv ? colour.range : ""}}) {
        if (value.empty()) continue;
        args.push_back(option);
        args.push_back(value);
    }
    if (encoding.crf >= 0) {
        // A later -crf wins over the default's.
        args.push_back("-crf");
        args.push_back(std::to_string(encoding.crf));
    }
    args.push_back("-f");
    args.push_back(defaults.container);
    return args;
}

std::string ColourFilter(const std::string& target, const VideoEncoding& encoding, bool deep)
{
    const DefaultEncoding defaults = DefaultEncodingOf(target, deep);
    const bool yuv = WritesDefaultCodec(encoding, defaults) && defaults.yuv;
    const VideoColour colour = KnownColour(encoding.colour);
    std::vector<std::string> filters;
    if (yuv) {
        // The conversion out of the frames' RGB with the input's matrix and
        // range, instead of ffmpeg's own with its defaults.
        std::string scale;
        for (const auto& [probed, filter] : kScaleMatrices)
            if (colour.space == probed) scale = "out_color_matrix=" + std::string(filter);
        if (!colour.range.empty())
            scale += (scale.empty() ? "" : ":") + ("out_range=" + colour.range);
        if (!scale.empty()) {
            filters.push_back("scale=" + scale);
            filters.push_back("format=" + defaults.pixelFormat);
        }
    }
    // The frames say it too: not every encoder takes it from its options.
    std::string params;
    for (const auto& [key, value] :
         {std::pair<const char*, std::string>{"color_primaries", colour.primaries},
          {"color_trc", colour.transfer},
          {"colorspace", yuv ? colour.space : ""},
          {"range", yuv ? colour.range : ""}})
        if (!value.empty()) params += (params.empty() ? "" : ":") + (key + ("=" + value));
    if (!params.empty()) filters.push_back("setparams=" + params);
    std::string chain;
    for (const std::string& f : filters) chain += (chain.empty() ? "" : ",") + f;
    return chain;
}

void EncodedFrameSize(const std::string& target, const VideoEncoding& encoding, int64_t* width,
                      int64_t* height)
{
    const DefaultEncoding defaults = DefaultEncodingOf(target, false);
    if (!WritesDefaultCodec(encoding, defaults)) return;
    if (defaults.evenWidth) *width += *width % 2;
    if (defaults.evenHeight) *height += *height % 2;
}

}  // namespace quellor::host
