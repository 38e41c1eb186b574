// Video files and pipes through `quellor render` and `deform warp`: a small
// clip made by ffmpeg, read and written by the commands, checked for frame
// count, size, rate and audio, and frame by frame against single renders.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// A clip of `frames` frames at 12 fps with a sine tone, as H.264 + AAC.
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
                                                  "-frames:v",
                                                  std::to_string(frames),
                                                  "-shortest",
                                                  "-c:v",
                                                  "libx264",
                                                  "-pix_fmt",
                                                  "yuv420p",
                                                  "-c:a",
                                                  "aac",
                                                  path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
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
