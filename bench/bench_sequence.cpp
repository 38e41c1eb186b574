// Whole runs over many frames, each the built command in a child process,
// timed by the wall clock (manual time) with the children's CPU time from
// wait4:
//   Video: `quellor render clip.mp4 out.mp4` on 100 frames of a noisy
//     1920 x 1080 H.264 clip made here by ffmpeg, beside ffmpeg's own
//     smartblur (lr=3) with the same encoder and settings, and beside a
//     decode + encode only; the three in turn, `rounds` times.  Counters:
//     ours_s, smartblur_s, transcode_s (fastest of the rounds), their CPU
//     seconds, and smartblur_ratio, transcode_ratio (ours / theirs).
//   Sequence/J: a 100-frame 1920 x 1080 RGBA PNG sequence rendered with
//     --jobs J (0: the default).  Counters: fps, cpu_s_per_frame (of a
//     frame rendered alone, the least of three runs), perfect_fps = cores / cpu_s_per_frame and
//     share = fps / perfect_fps (the target is at least 0.7), cpu_s of the
//     run.
// Both give idle_cores: the machine's processors left idle on average over
// the run (from /proc/stat), which tells a run short of processors (others
// busy: none idle) from one that leaves them unused; on a shared machine
// cores_got (the run's CPU seconds / wall seconds + idle_cores) and
// share_of_got = fps / (cores_got / cpu_s_per_frame) say how well the run
// used what it could have had.
// Needs ffmpeg on PATH for the video; run with `make bench`.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_program.h"

namespace {

#if defined(QUELLOR_CLI_PATH) && defined(QUELLOR_SAMPLE_PATH)
const char* const kQuellor = QUELLOR_CLI_PATH;
const char* const kSample = QUELLOR_SAMPLE_PATH;
#else
const char* const kQuellor = nullptr;
const char* const kSample = nullptr;
#endif

constexpr int kFrames = 100;

using quellor_bench::ChildRun;
using quellor_bench::RunChild;

// The inputs, made once: the clip and the PNG sequence.
class Inputs {
public:
    static Inputs& Get()
    {
        static Inputs inputs;
        return inputs;
    }
    const std::string& Folder() const { return folder_; }
    bool HaveClip() const { return clip_; }
    bool HaveFrames() const { return frames_; }
    std::string File(const std::string& name) const { return folder_ + "/" + name; }

private:
    Inputs()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/quellor-bench-sequence.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr || kQuellor == nullptr) return;
        folder_ = buffer.data();
        mkdir(File("frames").c_str(), 0755);
        mkdir(File("out").c_str(), 0755);
        clip_ = RunChild({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=1920x1080:rate=25", "-vf", "noise=alls=12:allf=t",
                          "-frames:v", std::to_string(kFrames), "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", File("clip.mp4")})
                    .ok;
        // One noisy 1080p frame, copied: every frame costs the same.
        frames_ = RunChild({kSample, "--size", "1920x1080", File("frame.png")}).ok;
        std::ifstream in(File("frame.png"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        for (int f = 1; f <= kFrames && frames_; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "frames/f.%04d.png", f);
            std::ofstream out(File(name), std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            frames_ = static_cast<bool>(out);
        }
    }
    ~Inputs()
    {
        if (folder_.empty()) return;
        RunChild({"rm", "-rf", folder_});
    }

    std::string folder_;
    bool clip_ = false;
    bool frames_ = false;
};

void Video(benchmark::State& state)
{
    Inputs& in = Inputs::Get();
    if (!in.HaveClip()) {
        state.SkipWithError("no clip (is ffmpeg installed?)");
        return;
    }
    const std::vector<std::string> encoder{"-c:v", "libx264", "-preset",  "medium",
                                           "-crf", "18",      "-pix_fmt", "yuv420p"};
    auto ffmpeg = [&](const std::vector<std::string>& filter) {
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-i", in.File("clip.mp4")};
        args.insert(args.end(), filter.begin(), filter.end());
        args.insert(args.end(), encoder.begin(), encoder.end());
        args.push_back(in.File("peer.mp4"));
        return RunChild(args);
    };
    const int jobs = static_cast<int>(state.range(0));
    std::vector<std::string> command{kQuellor, "render", in.File("clip.mp4"), in.File("ours.mp4"),
                                     "--quiet"};
    if (jobs > 0) {
        command.push_back("--jobs");
        command.push_back(std::to_string(jobs));
    }
    double ours = 1e30;
    double smart = 1e30;
    double plain = 1e30;
    double oursCpu = 0;
    double oursIdle = 0;
    double smartCpu = 0;
    double plainCpu = 0;
    for (auto _ : state) {
        const ChildRun a = RunChild(command);
        const ChildRun b = ffmpeg({"-vf", "smartblur=lr=3"});
        const ChildRun c = ffmpeg({});
        if (!a.ok || !b.ok || !c.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        if (a.wallSeconds < ours) {
            oursCpu = a.cpuSeconds;
            oursIdle = a.idleCores;
        }
        if (b.wallSeconds < smart) smartCpu = b.cpuSeconds;
        if (c.wallSeconds < plain) plainCpu = c.cpuSeconds;
        ours = std::min(ours, a.wallSeconds);
        smart = std::min(smart, b.wallSeconds);
        plain = std::min(plain, c.wallSeconds);
        state.SetIterationTime(a.wallSeconds);
    }
    state.counters["ours_s"] = ours;
    state.counters["smartblur_s"] = smart;
    state.counters["transcode_s"] = plain;
    state.counters["ours_cpu_s"] = oursCpu;
    state.counters["ours_idle_cores"] = oursIdle;
    state.counters["ours_cores"] = oursCpu / ours;
    state.counters["smartblur_cpu_s"] = smartCpu;
    state.counters["transcode_cpu_s"] = plainCpu;
    state.counters["smartblur_ratio"] = ours / smart;
    state.counters["transcode_ratio"] = ours / plain;
}
// With the default --jobs (0) and with one frame per core.
BENCHMARK(Video)->Arg(0)->Arg(15)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void Sequence(benchmark::State& state)
{
    Inputs& in = Inputs::Get();
    if (!in.HaveFrames()) {
        state.SkipWithError("no frames");
        return;
    }
    // A frame alone: its CPU time is what perfect use of the machine divides
    // (the least of three runs).
    static const ChildRun alone = [&in] {
        ChildRun best;
        for (int k = 0; k < 3; ++k) {
            const ChildRun r = RunChild(
                {kQuellor, "render", in.File("frame.png"), in.File("alone.png"), "--quiet"});
            if (!r.ok) return r;
            if (!best.ok || r.cpuSeconds < best.cpuSeconds) best = r;
        }
        return best;
    }();
    const int jobs = static_cast<int>(state.range(0));
    double fps = 0;
    ChildRun fastest;
    for (auto _ : state) {
        std::vector<std::string> args{kQuellor, "render", in.File("frames/f.#.png"),
                                      in.File("out/o.#.png"), "--quiet"};
        if (jobs > 0) {
            args.push_back("--jobs");
            args.push_back(std::to_string(jobs));
        }
        const ChildRun r = RunChild(args);
        if (!r.ok || !alone.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        if (kFrames / r.wallSeconds > fps) fastest = r;
        fps = std::max(fps, kFrames / r.wallSeconds);
        state.SetIterationTime(r.wallSeconds);
    }
    const double cores = std::thread::hardware_concurrency();
    state.counters["fps"] = fps;
    state.counters["cpu_s_per_frame"] = alone.cpuSeconds;
    state.counters["perfect_fps"] = cores / alone.cpuSeconds;
    state.counters["share"] = fps / (cores / alone.cpuSeconds);
    state.counters["cpu_s"] = fastest.cpuSeconds;
    state.counters["idle_cores"] = fastest.idleCores;
    // What perfect use of the processors the run got (its own and those left
    // idle) gives: the share of that reached.
    const double got = fastest.cpuSeconds / fastest.wallSeconds + fastest.idleCores;
    state.counters["cores_got"] = got;
    state.counters["share_of_got"] = fps / (got / alone.cpuSeconds);
}
BENCHMARK(Sequence)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
