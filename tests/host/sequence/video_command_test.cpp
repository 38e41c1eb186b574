// Video files and pipes through `quellor render` and `deform warp`: a small
// clip made by ffmpeg, read and written by the commands, checked for frame
// count, size, rate and audio, and frame by frame against single renders.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "command_runner.h"
#include "host/sequence/child_process.h"

namespace quellor::testing {
namespace {

const std::string kQuellor = QUELLOR_CLI_PATH;
const std::string kDeform = DEFORM_CLI_PATH;

std::string Ffmpeg() { return host::FindProgram("ffmpeg"); }

// ffprobe's "key=value" lines for `entries` of the streams `select`.
std::string Probe(const std::string& path, const std::string& select, const std::string& entries)
{
    const CommandResult r =
        RunCommand(host::FindProgram("ffprobe"),
                   {"-v", "error", "-count_packets", "-select_streams", select, "-show_entries",
                    "stream=" + entries, "-of", "default=noprint_wrappers=1", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// A clip of `frames` frames at 12 fps with a sine tone as long as the
// pictures, as H.264 + AAC.
void MakeClip(const std::string& path, int frames, const std::string& size = "64x48")
{
    const CommandResult r = RunCommand(Ffmpeg(), {"-v",
                                                  "error",
                                                  "-y",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "testsrc2=size=" + size + ":rate=12",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "sine=frequency=440:sample_rate=48000",
                                                  "-t",
                                                  std::to_string(frames / 12.0),
                                                  "-c:v",
                                                  "libx264",
                                                  "-pix_fmt",
                                                  "yuv420p",
                                                  "-c:a",
                                                  "aac",
                                                  path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The times at which the first video stream shows its frames, in order.
std::vector<double> FrameTimes(const std::string& path)
{
    const CommandResult r =
        RunCommand(host::FindProgram("ffprobe"),
                   {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                    "-of", "default=noprint_wrappers=1", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<double> times;
    for (size_t at = r.out.find("pts_time="); at != std::string::npos;
         at = r.out.find("pts_time=", at + 1))
        times.push_back(std::atof(r.out.c_str() + at + 9));
    return times;
}

// Where the first audio stream's last packet ends, in seconds.
double AudioEnd(const std::string& path)
{
    const CommandResult r = RunCommand(host::FindProgram("ffprobe"),
                                       {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const size_t last = r.out.rfind('\n', r.out.size() - 2);
    const char* line = r.out.c_str() + (last == std::string::npos ? 0 : last + 1);
    const char* comma = std::strchr(line, ',');
    return comma == nullptr ? -1 : std::atof(line) + std::atof(comma + 1);
}

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Ffmpeg().empty() || host::FindProgram("ffprobe").empty())
            GTEST_SKIP() << "ffmpeg is not installed (tools/install-deps.sh installs it)";
        clip_ = folder_.File("clip.mp4");
        MakeClip(clip_, kFrames);
    }

    // Each of the clip's frames as ffmpeg decodes it (RGBA), rendered alone:
    // the samples of the PAM files, frame 1 first.
    std::vector<std::string> SingleRenders()
    {
        std::vector<std::string> samples;
        mkdir(folder_.File("decoded").c_str(), 0755);
        EXPECT_EQ(RunCommand(Ffmpeg(), {"-v", "error", "-i", clip_, "-pix_fmt", "rgba",
                                        folder_.File("decoded/d.%04d.pam")})
                      .exitCode,
                  0);
        for (int f = 1; f <= kFrames; ++f) {
            const std::string single = folder_.File("single.pam");
            EXPECT_EQ(
                RunCommand(kQuellor, {"render", folder_.File(FrameFile("decoded/d.", f)), single})
                    .exitCode,
                0);
            samples.push_back(Samples(ReadWholeFile(single)));
        }
        return samples;
    }
    static std::string FrameFile(const std::string& stem, int frame)
    {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.pam", frame);
        return stem + name;
    }
    // The samples of a 64 x 48 RGBA PAM file: what follows its header.
    static std::string Samples(const std::string& pam)
    {
        const size_t size = 64 * 48 * 4;
        return pam.size() < size ? std::string() : pam.substr(pam.size() - size);
    }

    static constexpr int kFrames = 9;
    ScratchFolder folder_;
    std::string clip_;
};

// What the video files hold besides the frames' pixels (their shape,
// colour coding, streams, tags, index), through ffmpeg's arguments: the
// threads these runs start are those every other render test starts, so
// the thread checker's stage leaves these to the others
// (tests/CMakeLists.txt).
class VideoFileTest : public VideoTest {
protected:
    // The clip made again by ffmpeg with `options` (after its input) into
    // `name` in the scratch folder; the path.
    std::string ClipAs(const std::string& name, const std::vector<std::string>& options)
    {
        std::vector<std::string> args{"-v", "error", "-i", clip_};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(folder_.File(name));
        const CommandResult r = RunCommand(Ffmpeg(), args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return folder_.File(name);
    }
};

struct VideoCase {
    const char* name;
    std::string program;
    std::vector<std::string> options;
    const char* output;  // in the scratch folder
    const char* codec;   // of the output's video stream
    const char* size;    // of the output: a warp grows
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class VideoOutputTest : public VideoTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoOutputTest, KeepsFramesSizeRateAndAudio)
{
    const VideoCase& c = GetParam();
    std::vector<std::string> args{c.program == kQuellor ? "render" : "warp", clip_,
                                  folder_.File(c.output)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult run = RunCommand(c.program, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // ffmpeg says nothing when it succeeds.
    EXPECT_EQ(run.err.find("ffmpeg"), std::string::npos) << run.err;
    const std::string video =
        Probe(folder_.File(c.output), "v", "codec_name,width,height,r_frame_rate,nb_read_packets");
    EXPECT_NE(video.find(std::string("codec_name=") + c.codec), std::string::npos) << video;
    const std::string size = c.size;
    const std::string width = size.substr(0, size.find('x'));
    const std::string height = size.substr(size.find('x') + 1);
    EXPECT_NE(video.find("width=" + width + "\nheight=" + height), std::string::npos) << video;
    EXPECT_NE(video.find("r_frame_rate=12/1"), std::string::npos) << video;
    EXPECT_NE(video.find("nb_read_packets=" + std::to_string(kFrames)), std::string::npos) << video;
    const std::string inAudio = Probe(clip_, "a", "codec_name,nb_read_packets");
    const std::string outAudio = Probe(folder_.File(c.output), "a", "codec_name,nb_read_packets");
    EXPECT_NE(outAudio.find("codec_name=aac"), std::string::npos) << outAudio;
    EXPECT_EQ(outAudio, inAudio);
    // Only the clip and the output: no temporary file left.
    EXPECT_EQ(folder_.List(), (std::vector<std::string>{"clip.mp4", c.output}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, VideoOutputTest,
    ::testing::Values(
        VideoCase{"RenderMp4", kQuellor, {"--radius", "2"}, "out.mp4", "h264", "64x48"},
        VideoCase{"RenderMkv", kQuellor, {}, "out.mkv", "ffv1", "64x48"},
        VideoCase{"RenderMovCrf",
                  kQuellor,
                  {"--codec", "libx264", "--crf", "30"},
                  "out.mov",
                  "h264",
                  "64x48"},
        VideoCase{"WarpMp4",
                  kDeform,
                  {"--shape", "arc", "--amount", "0.3"},
                  "out.mp4",
                  "h264",
                  "108x56"}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return info.param.name; });

TEST_F(VideoTest, IntoAPatternEveryFrameIsTheSingleRender)
{
    const std::vector<std::string> singles = SingleRenders();
    mkdir(folder_.File("frames").c_str(), 0755);
    const CommandResult run =
        RunCommand(kQuellor, {"render", clip_, folder_.File("frames/f.#.pam"), "--jobs", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (int f = 1; f <= kFrames; ++f) {
        const std::string frame = ReadWholeFile(folder_.File(FrameFile("frames/f.", f)));
        EXPECT_EQ(Samples(frame), singles[static_cast<size_t>(f - 1)]) << "frame " << f;
        EXPECT_FALSE(Samples(frame).empty());
    }
    struct stat st {};
    EXPECT_NE(stat(folder_.File("frames/f.0010.pam").c_str(), &st), 0);

    // And back into a video at a rate of our choice.
    const CommandResult back =
        RunCommand(kDeform, {"warp", folder_.File("frames/f.#.pam"), folder_.File("back.mkv"),
                             "--shape", "rise", "--amount", "0.2", "--fps", "30000/1001"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    const std::string video = Probe(folder_.File("back.mkv"), "v", "r_frame_rate,nb_read_packets");
    EXPECT_NE(video.find("r_frame_rate=30000/1001"), std::string::npos) << video;
    EXPECT_NE(video.find("nb_read_packets=" + std::to_string(kFrames)), std::string::npos) << video;
}

TEST_F(VideoFileTest, AClipShownTurnedIsRenderedAsShown)
{
    // A phone's upright clip: stored on its side with a quarter turn to
    // show it.  ffmpeg decodes it upright, 48 x 64; every frame is that
    // frame rendered alone, and the video keeps the upright size.
    const std::string turned = ClipAs("turned.mp4", {"-c", "copy", "-metadata:s:v:0", "rotate=90"});
    clip_ = turned;
    const CommandResult run =
        RunCommand(kQuellor, {"render", turned, folder_.File("t.#.pam"), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> singles = SingleRenders();
    for (int f = 1; f <= kFrames; ++f) {
        const std::string frame = ReadWholeFile(folder_.File(FrameFile("t.", f)));
        EXPECT_NE(frame.find("WIDTH 48\nHEIGHT 64\n"), std::string::npos) << "frame " << f;
        EXPECT_EQ(Samples(frame), singles[static_cast<size_t>(f - 1)]) << "frame " << f;
    }
    ASSERT_EQ(RunCommand(kQuellor, {"render", turned, folder_.File("t.mp4"), "--quiet"}).exitCode,
              0);
    EXPECT_EQ(Probe(folder_.File("t.mp4"), "v", "width,height"), "width=48\nheight=64\n");
}

TEST_F(VideoFileTest, PixelsThatAreNotSquareKeepTheirShape)
{
    // Anamorphic footage: 4:3 pixels.  A video OUTPUT keeps their shape
    // (shown at 2:1, not 4:3); image files, which hold square pixels, get
    // a warning.
    const std::string wide = ClipAs("wide.mp4", {"-vf", "setsar=4/3", "-c:v", "libx264", "-an"});
    for (const char* output : {"wide-out.mp4", "wide-out.mkv"}) {
        const CommandResult run = RunCommand(kQuellor, {"render", wide, folder_.File(output)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Probe(folder_.File(output), "v", "sample_aspect_ratio"),
                  "sample_aspect_ratio=4:3\n")
            << output;
    }
    const CommandResult frames =
        RunCommand(kQuellor, {"render", wide, folder_.File("w.#.png"), "--quiet"});
    ASSERT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_EQ(std::count(frames.err.begin(), frames.err.end(), '\n'), 1) << frames.err;
    EXPECT_NE(frames.err.find("pixels are not square (4:3"), std::string::npos) << frames.err;
}

// The middle pixel of `path`'s first frame as ffmpeg decodes it to RGB.
std::vector<int> MiddlePixel(const std::string& path)
{
    const CommandResult r =
        RunCommand(Ffmpeg(), {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-vf", "format=rgb24,crop=1:1:32:24", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<int> rgb;
    for (unsigned char c : r.out) rgb.push_back(c);
    return rgb;
}

TEST_F(VideoFileTest, TheColourCodingIsKept)
{
    // A flat saturated red coded with the HD matrix and tagged so: the blur
    // leaves it as it is, so each video is tagged as the input and, coded
    // with the matrix it is tagged with, shows the same red (to the
    // rounding of its chroma).  Untagged, a player would take an HD
    // video's matrix for granted or not, and show another red.
    const std::string red = folder_.File("red.mp4");
    ASSERT_EQ(RunCommand(Ffmpeg(), {"-v",
                                    "error",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "color=c=0xD02010:size=64x48:rate=12",
                                    "-frames:v",
                                    "3",
                                    "-vf",
                                    "scale=out_color_matrix=bt709",
                                    "-c:v",
                                    "libx264",
                                    "-pix_fmt",
                                    "yuv420p",
                                    "-color_primaries",
                                    "bt709",
                                    "-color_trc",
                                    "bt709",
                                    "-colorspace",
                                    "bt709",
                                    "-color_range",
                                    "tv",
                                    red})
                  .exitCode,
              0);
    const std::vector<int> shown = MiddlePixel(red);
    ASSERT_EQ(shown.size(), 3u);
    for (const char* output : {"red.mp4", "red.mov", "red.webm", "red.mkv"}) {
        SCOPED_TRACE(output);
        const std::string path = folder_.File(std::string("out-") + output);
        const CommandResult run = RunCommand(kQuellor, {"render", red, path, "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<int> pixel = MiddlePixel(path);
        ASSERT_EQ(pixel.size(), 3u);
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], shown[c], 3) << "channel " << c;
        EXPECT_NE(Probe(path, "v", "color_primaries,color_transfer")
                      .find("color_transfer=bt709\ncolor_primaries=bt709"),
                  std::string::npos);
    }
}

TEST_F(VideoFileTest, HdrFramesIntoImageFilesAreWarnedOf)
{
    // Image files are taken as sRGB-like: frames of a PQ-coded video show
    // other colours there, which is said once.
    const std::string hdr =
        ClipAs("hdr.mp4", {"-c:v", "libx264", "-an", "-color_primaries", "bt2020", "-color_trc",
                           "smpte2084", "-colorspace", "bt2020nc"});
    const CommandResult run =
        RunCommand(kQuellor, {"render", hdr, folder_.File("h.#.png"), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("coded for HDR (smpte2084)"), std::string::npos) << run.err;
}

TEST_F(VideoFileTest, SubtitlesTagsAndChaptersComeAlong)
{
    // A Matroska file with sound, a subtitle stream, tags and a chapter:
    // into Matroska all of it as it is, into MP4 the subtitles as its text
    // format, into AVI (which holds no subtitles) all but them, with a
    // warning that names them.
    WriteWholeFile(folder_.File("sub.srt"), "1\n00:00:00,000 --> 00:00:00,500\nHello\n\n");
    WriteWholeFile(folder_.File("chapters.txt"),
                   ";FFMETADATA1\ntitle=My shot\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\n"
                   "title=Opening\n");
    const std::string rich = folder_.File("rich.mkv");
    ASSERT_EQ(RunCommand(Ffmpeg(), {"-v",
                                    "error",
                                    "-i",
                                    clip_,
                                    "-i",
                                    folder_.File("sub.srt"),
                                    "-i",
                                    folder_.File("chapters.txt"),
                                    "-map",
                                    "0",
                                    "-map",
                                    "1",
                                    "-map_metadata",
                                    "2",
                                    "-map_chapters",
                                    "2",
                                    "-c:v",
                                    "copy",
                                    "-c:a",
                                    "copy",
                                    "-c:s",
                                    "srt",
                                    rich})
                  .exitCode,
              0);
    // The same in MP4, its subtitles in MP4's own text format.
    const std::string richMp4 = folder_.File("rich.mp4");
    ASSERT_EQ(RunCommand(Ffmpeg(), {"-v", "error", "-i", rich, "-map", "0", "-c:v", "copy", "-c:a",
                                    "copy", "-c:s", "mov_text", richMp4})
                  .exitCode,
              0);
    struct Case {
        std::string input;
        const char* output;
        const char* subtitles;  // the output's subtitle codec, "" none
        const char* warned;     // "" none
    };
    for (const Case& c :
         {Case{rich, "rich-out.mkv", "subrip", ""}, Case{rich, "rich-out.mp4", "mov_text", ""},
          Case{rich, "rich-out.avi", "", "subtitle streams (subrip) are left out"},
          Case{richMp4, "mp4-out.mkv", "subrip", ""}}) {
        SCOPED_TRACE(c.output);
        const std::string out = folder_.File(c.output);
        const CommandResult run = RunCommand(kQuellor, {"render", c.input, out, "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (*c.warned != '\0') {
            EXPECT_NE(run.err.find(c.warned), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << run.err;
        }
        EXPECT_EQ(Probe(out, "s", "codec_name"),
                  *c.subtitles ? "codec_name=" + std::string(c.subtitles) + "\n" : "");
        EXPECT_NE(Probe(out, "a", "codec_name"), "");
        const CommandResult tags =
            RunCommand(host::FindProgram("ffprobe"),
                       {"-v", "error", "-show_entries", "format_tags=title:chapter=start", "-of",
                        "default=noprint_wrappers=1", out});
        EXPECT_NE(tags.out.find("TAG:title=My shot"), std::string::npos) << tags.out;
        if (std::string(c.output) != "rich-out.avi") {
            EXPECT_NE(tags.out.find("start=0"), std::string::npos) << tags.out;
        }
    }
}

TEST_F(VideoFileTest, TheTimecodeIsKept)
{
    // A QuickTime file with a timecode track: the output starts at the same
    // timecode, with no warning about the track; from a later first frame
    // the timecode is left out with a warning, not given a wrong start.
    const std::string timed =
        ClipAs("timecode.mov", {"-an", "-c:v", "libx264", "-timecode", "01:00:00:00"});
    const CommandResult whole =
        RunCommand(kQuellor, {"render", timed, folder_.File("tc.mov"), "--quiet"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    EXPECT_NE(Probe(folder_.File("tc.mov"), "v", "codec_name:stream_tags=timecode")
                  .find("TAG:timecode=01:00:00:00"),
              std::string::npos);
    const CommandResult later = RunCommand(
        kQuellor, {"render", timed, folder_.File("later.mov"), "--frames", "3-5", "--quiet"});
    ASSERT_EQ(later.exitCode, 0) << later.err;
    EXPECT_NE(later.err.find("timecode (01:00:00:00 at frame 1) is left out"), std::string::npos)
        << later.err;
}

TEST_F(VideoFileTest, AVideoCutShortIsRefusedUnlessItsFramesAreAskedFor)
{
    // An MP4 written to be played while loading (its index first), cut
    // short: its index lists every frame, its data holds fewer.  Worked as
    // a whole it is refused, as a damaged image is; --skip-missing works the
    // frames it holds, with a warning, and --frames may pick among them.
    const std::string whole = ClipAs("whole.mp4", {"-c", "copy", "-movflags", "+faststart"});
    const std::string bytes = ReadWholeFile(whole);
    const std::string cut = folder_.File("cut.mp4");
    WriteWholeFile(cut, bytes.substr(0, bytes.size() * 6 / 10));

    const CommandResult refused = RunCommand(kQuellor, {"render", cut, folder_.File("out.mp4")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("is cut short: its index lists 9 frames"), std::string::npos)
        << refused.err;
    struct stat st {};
    EXPECT_NE(stat(folder_.File("out.mp4").c_str(), &st), 0);

    const CommandResult salvaged =
        RunCommand(kQuellor, {"render", cut, folder_.File("out.mp4"), "--skip-missing", "--quiet"});
    ASSERT_EQ(salvaged.exitCode, 0) << salvaged.err;
    EXPECT_NE(salvaged.err.find("WARNING"), std::string::npos) << salvaged.err;
    const CommandResult first =
        RunCommand(kQuellor, {"render", cut, folder_.File("f.#.pam"), "--frames", "1-2"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(
        RunCommand(kQuellor, {"render", whole, folder_.File("whole-out.mp4"), "--quiet"}).exitCode,
        0);
}

TEST_F(VideoTest, UnevenFrameTimesAreKept)
{
    // Six frames at uneven times: 0, 1.25, 3, 5.25, 8 and 11.25 twelfths of a second.
    const std::string uneven = folder_.File("uneven.mp4");
    ASSERT_EQ(
        RunCommand(Ffmpeg(), {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=12",
                              "-frames:v", "6", "-vf", "setpts=(N+N*N/4)/12/TB", "-fps_mode",
                              "passthrough", "-c:v", "libx264", "-pix_fmt", "yuv420p", uneven})
            .exitCode,
        0);
    const std::vector<double> in = FrameTimes(uneven);
    ASSERT_EQ(in.size(), 6u);
    ASSERT_GT(in[2] - in[1], in[1] - in[0] + 0.05);
    struct Output {
        std::string program;
        std::vector<std::string> options;
        const char* name;
        double tolerance;  // Matroska counts milliseconds
    };
    for (const Output& o :
         {Output{kQuellor, {}, "out.mp4", 1e-6},
          Output{kDeform, {"--shape", "arc", "--amount", "0.3"}, "out.mkv", 1e-3}}) {
        std::vector<std::string> args{o.program == kQuellor ? "render" : "warp", uneven,
                                      folder_.File(o.name), "--jobs", "2"};
        args.insert(args.end(), o.options.begin(), o.options.end());
        const CommandResult run = RunCommand(o.program, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<double> out = FrameTimes(folder_.File(o.name));
        ASSERT_EQ(out.size(), in.size()) << o.name;
        for (size_t k = 0; k < in.size(); ++k)
            EXPECT_NEAR(out[k], in[k], o.tolerance) << o.name << " frame " << k + 1;
    }
}

// Frames of the clip chosen with --frames into a video.
struct ChosenCase {
    const char* name;
    std::string program;
    std::vector<std::string> options;
    const char* output;
    std::vector<int> frames;  // of the clip, as the output holds them
    bool audioCut;            // the sound spans only the chosen frames' time
};

void PrintTo(const ChosenCase& c, std::ostream* os) { *os << c.name; }

class ChosenFramesTest : public VideoTest, public ::testing::WithParamInterface<ChosenCase> {};

TEST_P(ChosenFramesTest, KeepTheirTimesAndTheirSound)
{
    const ChosenCase& c = GetParam();
    std::vector<std::string> args{c.program == kQuellor ? "render" : "warp", clip_,
                                  folder_.File(c.output)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult run = RunCommand(c.program, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<double> in = FrameTimes(clip_);
    const std::vector<double> out = FrameTimes(folder_.File(c.output));
    ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(out.size(), c.frames.size()) << run.err;
    const double start = in[static_cast<size_t>(c.frames.front() - 1)];
    for (size_t k = 0; k < c.frames.size(); ++k)
        EXPECT_NEAR(out[k] - out[0], in[static_cast<size_t>(c.frames[k] - 1)] - start, 1e-3)
            << "frame " << c.frames[k];
    if (c.audioCut) {
        // The sound ends with the last chosen frame, to an AAC packet (1024
        // samples at 48 kHz).
        const size_t after = static_cast<size_t>(c.frames.back());
        ASSERT_LT(after, in.size());
        EXPECT_NEAR(AudioEnd(folder_.File(c.output)) - out[0], in[after] - start, 0.025);
        EXPECT_NE(run.err.find("the audio is cut"), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(Probe(folder_.File(c.output), "a", "codec_name,nb_read_packets"),
                  Probe(clip_, "a", "codec_name,nb_read_packets"));
    }
    EXPECT_EQ(folder_.List(), (std::vector<std::string>{"clip.mp4", c.output}));
}

INSTANTIATE_TEST_SUITE_P(
    Chosen, ChosenFramesTest,
    ::testing::Values(
        ChosenCase{"RenderRun", kQuellor, {"--frames", "3-6"}, "out.mp4", {3, 4, 5, 6}, true},
        ChosenCase{"WarpStepToTheEnd",
                   kDeform,
                   {"--frames", "1-9x2", "--shape", "rise", "--amount", "0.2"},
                   "out.mp4",
                   {1, 3, 5, 7, 9},
                   false},
        ChosenCase{"RenderListIntoMkv",
                   kQuellor,
                   {"--frames", "1,4-5", "--jobs", "2"},
                   "out.mkv",
                   {2, 5, 6},
                   true}),
    [](const ::testing::TestParamInfo<ChosenCase>& info) { return info.param.name; });

TEST_F(VideoTest, RetimedFramesLeaveTheAudioOutWithANote)
{
    const CommandResult run =
        RunCommand(kQuellor, {"render", clip_, folder_.File("out.mp4"), "--fps", "24"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the audio is left out: --fps 24"), std::string::npos) << run.err;
    const std::string video = Probe(folder_.File("out.mp4"), "v", "r_frame_rate,nb_read_packets");
    EXPECT_NE(video.find("r_frame_rate=24/1"), std::string::npos) << video;
    EXPECT_NE(video.find("nb_read_packets=" + std::to_string(kFrames)), std::string::npos) << video;
    EXPECT_EQ(Probe(folder_.File("out.mp4"), "a", "codec_name"), "");
}

TEST_F(VideoTest, FramesPicksFramesIntoAPatternOrOneImage)
{
    const std::vector<std::string> singles = SingleRenders();
    mkdir(folder_.File("frames").c_str(), 0755);
    const CommandResult run =
        RunCommand(kDeform, {"warp", clip_, folder_.File("frames/f.#.pam"), "--frames", "2,5,9",
                             "--jobs", "2", "--shape", "rise", "--amount", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> written;
    if (DIR* dir = opendir(folder_.File("frames").c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') written.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"f.0002.pam", "f.0005.pam", "f.0009.pam"}));

    // One frame into one image file: the frame's single render.
    const CommandResult one =
        RunCommand(kQuellor, {"render", clip_, folder_.File("one.pam"), "--frames", "5"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(Samples(ReadWholeFile(folder_.File("one.pam"))), singles[4]);
    // Nine frames do not fit one file.
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, std::vector<std::string>{"--frames", "4-5"}}) {
        std::vector<std::string> args{"render", clip_, folder_.File("two.pam")};
        args.insert(args.end(), more.begin(), more.end());
        const CommandResult refused = RunCommand(kQuellor, args);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("one image file"), std::string::npos) << refused.err;
        struct stat st {};
        EXPECT_NE(stat(folder_.File("two.pam").c_str(), &st), 0);
    }
}

// A video of more than 8 bits gives 16-bit frames, all of them or the ones
// --frames picks (ffmpeg may have been started for 8 bits before the video
// was probed).
TEST_F(VideoTest, ADeepVideoGivesDeepFrames)
{
    const std::string deep = folder_.File("deep.mkv");
    const CommandResult made = RunCommand(
        Ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=32x24:rate=12",
                   "-frames:v", "3", "-c:v", "ffv1", "-pix_fmt", "yuv444p10le", deep});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    mkdir(folder_.File("all").c_str(), 0755);
    mkdir(folder_.File("some").c_str(), 0755);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", deep, folder_.File("all/f.#.pam")},
          std::vector<std::string>{"render", deep, folder_.File("some/f.#.pam"), "--frames",
                                   "2"}}) {
        const CommandResult run = RunCommand(kQuellor, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    for (const char* frame : {"all/f.0001.pam", "all/f.0003.pam", "some/f.0002.pam"}) {
        const std::string bytes = ReadWholeFile(folder_.File(frame));
        EXPECT_NE(bytes.find("MAXVAL 65535"), std::string::npos) << frame;
        EXPECT_EQ(bytes.size(), bytes.find("ENDHDR\n") + 7 + 32 * 24 * 8) << frame;
    }
    struct stat st {};
    EXPECT_NE(stat(folder_.File("some/f.0001.pam").c_str(), &st), 0);
}

TEST_F(VideoTest, FramesPastTheEndAreNamed)
{
    for (const char* output : {"out.mp4", "f.#.pam"}) {
        const CommandResult refused =
            RunCommand(kQuellor, {"render", clip_, folder_.File(output), "--frames", "8-11"});
        EXPECT_EQ(refused.exitCode, 2) << output;
        EXPECT_NE(refused.err.find("frame 10 is past the video's end (it has 9 frames)"),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("frame 11 is past"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("frame 9 is past"), std::string::npos) << refused.err;
        EXPECT_EQ(folder_.List(), (std::vector<std::string>{"clip.mp4"}));
    }
    const CommandResult skip = RunCommand(
        kQuellor, {"render", clip_, folder_.File("f.#.pam"), "--frames", "8-11", "--skip-missing"});
    ASSERT_EQ(skip.exitCode, 0) << skip.err;
    EXPECT_NE(skip.err.find("2 frames past the video's end, left out: 10-11"), std::string::npos)
        << skip.err;
    EXPECT_EQ(folder_.List(), (std::vector<std::string>{"clip.mp4", "f.0008.pam", "f.0009.pam"}));
}

TEST_F(VideoTest, StandardInputIntoOneImageFile)
{
    const std::string first = folder_.File("first.pam");
    const std::string all = folder_.File("all.pam");
    for (const std::string& frames : {std::string("1"), std::to_string(kFrames)})
        ASSERT_EQ(RunCommand(Ffmpeg(),
                             {"-v", "error", "-i", clip_, "-frames:v", frames, "-f", "image2pipe",
                              "-c:v", "pam", "-pix_fmt", "rgba", frames == "1" ? first : all})
                      .exitCode,
                  0);
    ASSERT_EQ(RunCommand(kQuellor, {"render", first, folder_.File("single.pam")}).exitCode, 0);
    RunOptions pipe;
    pipe.stdinPath = first;
    const CommandResult one = RunCommand(kQuellor, {"render", "-", folder_.File("one.pam")}, pipe);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(ReadWholeFile(folder_.File("one.pam")), ReadWholeFile(folder_.File("single.pam")));

    pipe.stdinPath = all;
    const CommandResult many = RunCommand(kQuellor, {"render", "-", folder_.File("two.pam")}, pipe);
    EXPECT_EQ(many.exitCode, 2);
    EXPECT_NE(many.err.find("more than one image"), std::string::npos) << many.err;
    struct stat st {};
    EXPECT_NE(stat(folder_.File("two.pam").c_str(), &st), 0);
}

TEST_F(VideoTest, PipesCarryFrameAfterFrame)
{
    // ffmpeg's image2pipe stream of PAM frames in, PAM frames out.
    const std::string stream = folder_.File("stream.pam");
    ASSERT_EQ(RunCommand(Ffmpeg(), {"-v", "error", "-i", clip_, "-f", "image2pipe", "-c:v", "pam",
                                    "-pix_fmt", "rgba", stream})
                  .exitCode,
              0);
    RunOptions pipes;
    pipes.stdinPath = stream;
    pipes.stdoutPath = folder_.File("rendered.pam");
    const CommandResult run = RunCommand(kQuellor, {"render", "-", "-", "--jobs", "2"}, pipes);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Progress on stderr only: stdout holds exactly the frames.
    mkdir(folder_.File("split").c_str(), 0755);
    ASSERT_EQ(RunCommand(Ffmpeg(),
                         {"-v", "error", "-f", "image2pipe", "-c:v", "pam", "-i", pipes.stdoutPath,
                          "-c:v", "pam", "-f", "image2", folder_.File("split/s.%04d.pam")})
                  .exitCode,
              0);
    const std::vector<std::string> singles = SingleRenders();
    for (int f = 1; f <= kFrames; ++f) {
        // ffmpeg rewrites the header; the samples must be the same.
        const std::string frame = Samples(ReadWholeFile(folder_.File(FrameFile("split/s.", f))));
        EXPECT_EQ(frame, singles[static_cast<size_t>(f - 1)]) << "frame " << f;
        EXPECT_FALSE(frame.empty());
    }
    struct stat st {};
    EXPECT_NE(stat(folder_.File("split/s.0010.pam").c_str(), &st), 0);
}

TEST_F(VideoTest, PngStreamsWithFormat)
{
    const std::string stream = folder_.File("stream.png");
    ASSERT_EQ(RunCommand(Ffmpeg(),
                         {"-v", "error", "-i", clip_, "-f", "image2pipe", "-c:v", "png", stream})
                  .exitCode,
              0);
    RunOptions pipes;
    pipes.stdinPath = stream;
    pipes.stdoutPath = folder_.File("warped.png");
    const CommandResult run = RunCommand(
        kDeform, {"warp", "-", "-", "--shape", "flag", "--amount", "0.3", "--format", "png"},
        pipes);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Every frame came out, a PNG of the warp's size.
    ASSERT_EQ(RunCommand(Ffmpeg(), {"-v", "error", "-f", "image2pipe", "-c:v", "png", "-i",
                                    pipes.stdoutPath, "-c:v", "ffv1", folder_.File("check.mkv")})
                  .exitCode,
              0);
    const std::string video = Probe(folder_.File("check.mkv"), "v", "nb_read_packets");
    EXPECT_NE(video.find("nb_read_packets=" + std::to_string(kFrames)), std::string::npos) << video;

    const CommandResult bad = RunCommand(kQuellor, {"render", "-", "-", "--format", "jpg"}, pipes);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--format jpg"), std::string::npos) << bad.err;
}

TEST_F(VideoFileTest, WhatAStreamDoesNotKeepIsSaidOnceAboutOutput)
{
    // PNG frames with a resolution (ffmpeg writes pHYs), into a video and
    // into a PAM stream on standard output, several frames in flight: one
    // warning for the run, naming OUTPUT and not the files the frames took
    // on their way.
    mkdir(folder_.File("png").c_str(), 0755);
    ASSERT_EQ(RunCommand(Ffmpeg(), {"-v", "error", "-i", clip_, "-pix_fmt", "rgba",
                                    folder_.File("png/f.%04d.png")})
                  .exitCode,
              0);
    ASSERT_NE(ReadWholeFile(folder_.File("png/f.0001.png")).find("pHYs"), std::string::npos);
    const std::string frames = folder_.File("png/f.#.png");
    struct Case {
        std::string output;
        std::string named;
    };
    RunOptions toFile;
    toFile.stdoutPath = folder_.File("stream.pam");
    for (const Case& c : {Case{folder_.File("out.mkv"), "\"" + folder_.File("out.mkv") + "\" : "},
                          Case{"-", "\"-\" : "}}) {
        const CommandResult run =
            RunCommand(kQuellor, {"render", frames, c.output, "--jobs", "3", "--quiet"}, toFile);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("WARNING: " + c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("resolution is not in it"), std::string::npos) << run.err;
    }
}

TEST_F(VideoFileTest, WhatTheVideoCannotHoldIsSaid)
{
    // Frames the default encodings cannot take as they are: an odd size
    // (padded, every pixel kept), transparency, 16-bit samples.  Each is
    // said once; into Matroska's lossless default nothing is lost.
    struct Case {
        const char* name;
        const char* filter;  // ffmpeg's, making the frames
        const char* pixelFormat;
        std::vector<std::string> options;
        const char* output;
        const char* said;  // "" none
        const char* size;  // of the video
    };
    const Case cases[] = {
        {"odd",
         "scale=65:49",
         "rgba",
         {},
         "odd.mp4",
         "the frames of 65 x 49 have a black column",
         "width=66\nheight=50\n"},
        {"odd-lossless", "scale=65:49", "rgba", {}, "odd.mkv", "", "width=65\nheight=49\n"},
        {"transparent",
         "format=rgba,colorchannelmixer=aa=0.5",
         "rgba",
         {},
         "alpha.mp4",
         "holds no alpha: the frames' transparency",
         "width=64\nheight=48\n"},
        {"transparent-dropped",
         "format=rgba,colorchannelmixer=aa=0.5",
         "rgba",
         {"--drop-alpha"},
         "dropped.mp4",
         "",
         "width=64\nheight=48\n"},
        {"transparent-kept",
         "format=rgba,colorchannelmixer=aa=0.5",
         "rgba",
         {},
         "alpha.mkv",
         "",
         "width=64\nheight=48\n"},
        {"deep",
         "null",
         "rgb48be",
         {},
         "deep.mp4",
         "16-bit samples are cut to 8 bits",
         "width=64\nheight=48\n"},
        {"deep-kept", "null", "rgb48be", {}, "deep.mkv", "", "width=64\nheight=48\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frames = folder_.File(std::string(c.name) + ".%04d.png");
        ASSERT_EQ(
            RunCommand(Ffmpeg(), {"-v", "error", "-i", clip_, "-frames:v", "3", "-vf", c.filter,
                                  "-pix_fmt", c.pixelFormat, "-sws_flags", "neighbor", frames})
                .exitCode,
            0);
        std::vector<std::string> args{"render", folder_.File(std::string(c.name) + ".#.png"),
                                      folder_.File(c.output), "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult run = RunCommand(kQuellor, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Beside what every video leaves out of a PNG (its resolution).
        const auto warnings = std::count(run.err.begin(), run.err.end(), '\n');
        if (*c.said == '\0') {
            EXPECT_EQ(warnings, 1) << run.err;
        } else {
            EXPECT_EQ(warnings, 2) << run.err;
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        }
        EXPECT_EQ(Probe(folder_.File(c.output), "v", "width,height"), c.size);
    }
}

TEST_F(VideoTest, WithoutFfmpegOneLineNamesThePackage)
{
    ScratchFolder empty;
    RunOptions noFfmpeg;
    noFfmpeg.environment = {"PATH=" + empty.Path()};
    for (const std::string& output : {folder_.File("out.mp4"), folder_.File("f.#.png")}) {
        const CommandResult run = RunCommand(kQuellor, {"render", clip_, output}, noFfmpeg);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("install the Debian package ffmpeg"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(folder_.List(), (std::vector<std::string>{"clip.mp4"}));
}

TEST_F(VideoTest, NotAVideoIsRefused)
{
    WriteWholeFile(folder_.File("fake.mp4"), "not a video at all");
    const CommandResult run =
        RunCommand(kQuellor, {"render", folder_.File("fake.mp4"), folder_.File("out.mp4")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("fake.mp4"), std::string::npos) << run.err;
    EXPECT_EQ(folder_.List(), (std::vector<std::string>{"clip.mp4", "fake.mp4"}));
}

// The processes whose command line mentions `text`.
int ProcessesMentioning(const std::string& text)
{
    int found = 0;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            found += ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline").find(text) !=
                     std::string::npos;
        }
        closedir(proc);
    }
    return found;
}

TEST_F(VideoTest, CtrlCLeavesNoOutputAndNoChildProcess)
{
    const std::string longClip = folder_.File("long.mp4");
    MakeClip(longClip, 400, "320x240");
    const std::string output = folder_.File("out.mp4");
    const pid_t pid = StartCommand(kQuellor, {"render", longClip, output, "--jobs", "2"});
    ASSERT_GT(pid, 0);
    // Under way: the command, its decoder and its workers all name the clip.
    while (ProcessesMentioning(longClip) < 4) {
        int status = 0;
        ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "the render ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(ProcessesMentioning(folder_.Path()), 0) << "a child outlived the command";
    EXPECT_EQ(folder_.List(), (std::vector<std::string>{"clip.mp4", "long.mp4"}));
}

}  // namespace
}  // namespace quellor::testing
