// What one 1920 x 1080 RGBA 8-bit PNG costs the commands, beside OpenCV's
// imread and imwrite at their defaults for the same pixels.
//
//   PngWrite/level/rle/filters  the host's PNG writer alone, in this
//                             process, at a Deflate level, with its
//                             run-length strategy or not, with the Sub
//                             filter (1) or all five (2) (how the default
//                             was chosen); the counter bytes is the size
//   PngRead                   the host's PNG reader alone
//   OpenCvWrite, OpenCvRead   cv::imwrite and cv::imread at their defaults
//   Command/command/png       `quellor render` or `deform warp` (command 0
//                             or 1) from PNG to PNG (png 1) or from PAM to
//                             PAM (png 0), the built program in a child
//                             process, its wall time; PAM costs a copy, so
//                             that run is the engine's time (with the
//                             program's start)
//
// The target: a PNG to PNG run at most the PAM run + 1.3 x (imread +
// imwrite), for either command.  The counter bound_s of the PNG runs is
// that bound from the same process's best OpenCV and PAM runs (mean time
// per iteration, the best of the repetitions so far), and within is 1 when
// the run's mean time is under it.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "bench/render_bench_frame.h"
#include "host/image/image_file.h"
#include "host/image/png_file.h"

namespace {

using quellor::host::PngCompression;
using quellor::host::PngReader;
using quellor::host::PngWriter;
using quellor::host::RawFormat;
using quellor::host::RawRows;
using quellor_bench::kHeight;
using quellor_bench::kWidth;

#if defined(QUELLOR_CLI_PATH) && defined(DEFORM_CLI_PATH)
const char* const kPrograms[2] = {QUELLOR_CLI_PATH, DEFORM_CLI_PATH};
#else
const char* const kPrograms[2] = {nullptr, nullptr};
#endif

// A folder of its own under the temporary folder, removed with its files
// at exit.  The name is never destroyed, so that the exit handler, which
// runs after the destructors of statics made before it was registered, can
// still read it.
std::string Folder()
{
    static const std::string* const folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/quellor-bench-image-file.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return new std::string();
        std::atexit([] {
            const std::string& path = Folder();
            if (DIR* dir = opendir(path.c_str())) {
                while (const dirent* entry = readdir(dir))
                    if (entry->d_name[0] != '.') unlink((path + "/" + entry->d_name).c_str());
                closedir(dir);
            }
            rmdir(path.c_str());
        });
        return new std::string(pattern);
    }();
    return *folder;
}

std::string File(const std::string& name) { return Folder() + "/" + name; }

// The render benchmarks' frame (noise over gradients) as RGBA file samples.
const RawRows& Rows()
{
    static const RawRows rows = [] {
        const std::vector<uint8_t> layer = quellor_bench::Frame<uint8_t>(255);  // alpha first
        RawRows r;
        r.format.width = kWidth;
        r.format.height = kHeight;
        r.format.channels = 4;
        r.format.alpha = 3;
        r.Resize(kHeight);
        for (size_t p = 0; p < layer.size() / 4; ++p)
            for (int c = 0; c < 4; ++c) r.u8[p * 4 + c] = layer[p * 4 + (c + 1) % 4];
        return r;
    }();
    return rows;
}

cv::Mat Bgra()
{
    const RawRows& r = Rows();
    cv::Mat mat(kHeight, kWidth, CV_8UC4);
    for (size_t p = 0; p < size_t{kWidth} * kHeight; ++p) {
        uint8_t* out = mat.data + p * 4;
        const uint8_t* in = r.u8.data() + p * 4;
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
    }
    return mat;
}

bool WritePng(const std::string& path, const PngCompression& compression)
{
    std::string error;
    auto writer = PngWriter::Create(path, Rows().format, nullptr, 0, compression, nullptr, &error);
    return writer && writer->WriteRows(Rows(), &error) && writer->Finish(&error);
}

// The inputs of the command runs, written once.
void WriteInputs()
{
    static const bool done = [] {
        cv::imwrite(File("frame.png"), Bgra());
        // PAM: the header, then the samples as they are.
        std::FILE* f = std::fopen(File("frame.pam").c_str(), "wb");
        if (f == nullptr) return false;
        std::fprintf(f,
                     "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                     kWidth, kHeight);
        std::fwrite(Rows().u8.data(), 1, Rows().u8.size(), f);
        return std::fclose(f) == 0;
    }();
    (void)done;
}

// The best mean time per iteration of each figure in this process (over
// its repetitions), for the bound.
double& Fastest(const std::string& name)
{
    static std::vector<std::pair<std::string, double>> fastest;
    for (auto& [n, t] : fastest)
        if (n == name) return t;
    fastest.emplace_back(name, 1e30);
    return fastest.back().second;
}

void Note(const std::string& name, double seconds)
{
    double& t = Fastest(name);
    t = std::min(t, seconds);
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PngWrite(benchmark::State& state)
{
    PngCompression compression;
    compression.level = static_cast<int>(state.range(0));
    compression.runLength = state.range(1) != 0;
    compression.filters = static_cast<PngCompression::Filters>(state.range(2));
    const std::string path = File("write.png");
    for (auto _ : state)
        if (!WritePng(path, compression)) state.SkipWithError("the PNG write failed");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) {
        std::fseek(f, 0, SEEK_END);
        state.counters["bytes"] = static_cast<double>(std::ftell(f));
        std::fclose(f);
    }
}
BENCHMARK(PngWrite)
    ->ArgNames({"level", "rle", "filters"})
    ->ArgsProduct({{1, 3, 6}, {0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PngRead(benchmark::State& state)
{
    WriteInputs();
    for (auto _ : state) {
        std::string error;
        auto reader = PngReader::Open(File("frame.png"), &error);
        RawRows rows;
        if (!reader || !reader->ReadRows(kHeight, &rows, &error))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(PngRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenCvWrite(benchmark::State& state)
{
    const cv::Mat mat = Bgra();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!cv::imwrite(File("opencv.png"), mat)) state.SkipWithError("imwrite failed");
    Note("imwrite", Seconds(start) / static_cast<double>(state.iterations()));
}
BENCHMARK(OpenCvWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenCvRead(benchmark::State& state)
{
    WriteInputs();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cv::Mat mat = cv::imread(File("frame.png"), cv::IMREAD_UNCHANGED);
        if (mat.empty()) state.SkipWithError("imread failed");
    }
    Note("imread", Seconds(start) / static_cast<double>(state.iterations()));
}
BENCHMARK(OpenCvRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a command to its end; false unless it exits with 0.
bool Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Arguments: command (0 render, 1 warp), files (0 PAM, 1 PNG).
void Command(benchmark::State& state)
{
    const int command = static_cast<int>(state.range(0));
    const bool png = state.range(1) != 0;
    if (kPrograms[command] == nullptr) {
        state.SkipWithError("the commands are not built");
        return;
    }
    WriteInputs();
    const std::string ext = png ? ".png" : ".pam";
    std::vector<std::string> args{kPrograms[command], command == 0 ? "render" : "warp",
                                  File("frame" + ext), File("out" + ext), "--quiet"};
    if (command == 1) args.insert(args.end(), {"--shape", "flag", "--amount", "0.5"});
    const std::string name = std::to_string(command) + ext;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!Run(args)) {
            state.SkipWithError("the command failed");
            return;
        }
    }
    const double mean = Seconds(start) / static_cast<double>(state.iterations());
    Note(name, mean);
    if (png) {
        const double bound = Fastest(std::to_string(command) + ".pam") +
                             1.3 * (Fastest("imread") + Fastest("imwrite"));
        state.counters["bound_s"] = bound;
        state.counters["within"] = mean <= bound ? 1 : 0;
    }
}
BENCHMARK(Command)
    ->ArgNames({"command", "png"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
