// Peak resident memory of `quellor render` on a 3840 x 2160 16-bit RGBA
// frame, read from a PAM file and from a 16-bit PNG, on one thread, with
// four workers and with the default (every core: four workers and their
// band threads), at draft quality.  Each run is the built command in a child
// process; its peak comes from wait4.  Counters, in MB of 10^6 bytes:
//   peak_MB      the child's peak resident memory
//   allowed_MB   the input and output layers plus 100 MB
//   margin_MB    allowed_MB - peak_MB (negative: over the allowance)
//   startup_MB   the peak of the same command that only prints its help,
//                i.e. what loading the program and its libraries costs
//                before any pixel is touched
//   host_engine_MB  peak_MB - startup_MB
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/image/image_file.h"
#include "host/image/layer_image.h"

namespace {

constexpr int32_t kWidth = 3840;
constexpr int32_t kHeight = 2160;
// One 16-bit RGBA layer: 8 bytes a pixel.
constexpr double kLayerMB = 8.0 * kWidth * kHeight / 1e6;

#ifdef QUELLOR_CLI_PATH
const char* const kQuellor = QUELLOR_CLI_PATH;
#else
const char* const kQuellor = nullptr;  // the command is not part of this build
#endif

// A folder of its own under the temporary folder, removed at exit.
class BenchFolder {
public:
    BenchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/quellor-bench-memory.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
    }
    ~BenchFolder()
    {
        for (const std::string& name : created_) unlink(File(name).c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    bool Ok() const { return !path_.empty(); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Remember(const std::string& name) { created_.push_back(name); }

private:
    std::string path_;
    std::vector<std::string> created_;
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

// The frame: every channel a different mix of gradients and noise, so that
// compressed formats stay about as large as the samples.
std::unique_ptr<quellor::host::LayerImage> Frame()
{
    std::string error;
    auto layer = quellor::host::LayerImage::Create(kWidth, kHeight, true,
                                                   quellor::host::kDefaultMaxPixels, &error);
    if (!layer) return nullptr;
    uint32_t n = 2463534242u;
    for (int32_t y = 0; y < kHeight; ++y) {
        uint16_t* row = layer->Row16(y);
        for (int32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                n ^= n << 13;
                n ^= n >> 17;
                n ^= n << 5;
                const uint32_t ramp = static_cast<uint32_t>((x * (c + 1) + y * (4 - c)) % 24000);
                row[4 * x + c] = static_cast<uint16_t>(c == 0 ? 32768 : ramp + (n >> 20));
            }
    }
    return layer;
}

// The input file in the given format, written once.
std::string InputFile(const std::string& extension)
{
    const std::string name = "frame." + extension;
    static std::vector<std::string> written;
    for (const std::string& done : written)
        if (done == name) return Folder().File(name);
    auto layer = Frame();
    if (!layer) return "";
    quellor::host::ImageFileInfo like;
    like.width = kWidth;
    like.height = kHeight;
    like.channels = 4;
    like.hasAlpha = true;
    like.sample = quellor::host::SampleType::kUInt16;
    std::string error;
    if (!quellor::host::WriteImageFile(Folder().File(name), *layer, like,
                                       quellor::host::WriteOptions{}, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", name.c_str(), error.c_str());
        return "";
    }
    Folder().Remember(name);
    written.push_back(name);
    return Folder().File(name);
}

// Runs the command with `args` and returns its peak resident memory in
// bytes, or -1 when it could not run or did not exit with 0.
//
// The peak that wait4 reports includes the high-water mark of the process
// image replaced by exec, and a forked child starts with its parent's mark
// (this program's, which held a whole frame).  The child therefore resets
// its mark to its current size (writing 5 to /proc/self/clear_refs) before
// the exec; what remains of the parent's pages in the copy is well below
// the command's own start-up size.
double PeakOfChild(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kQuellor));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int refs = open("/proc/self/clear_refs", O_WRONLY);
        if (refs < 0 || write(refs, "5", 1) != 1) _exit(126);
        close(refs);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execv(kQuellor, argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
}

double StartupMB()
{
    static const double startup = PeakOfChild({"render", "--help"}) / 1e6;
    return startup;
}

// Arguments: input format (0 PAM, 1 PNG), --threads (0: the default).
void RenderMemory(benchmark::State& state)
{
    const bool png = state.range(0) == 1;
    const int64_t threads = state.range(1);
    if (kQuellor == nullptr) {
        state.SkipWithError("the quellor command is not built");
        return;
    }
    if (!Folder().Ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string input = InputFile(png ? "png" : "pam");
    if (input.empty()) {
        state.SkipWithError("cannot write the input frame");
        return;
    }
    const std::string outputName = std::string("out.") + (png ? "png" : "pam");
    const std::string output = Folder().File(outputName);
    Folder().Remember(outputName);
    double peak = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {"render", input, output, "--quality", "draft", "--quiet"};
        if (threads > 0) args.insert(args.end(), {"--threads", std::to_string(threads)});
        peak = PeakOfChild(args);
        if (peak < 0) {
            state.SkipWithError("quellor render failed");
            return;
        }
    }
    const double allowed = 2 * kLayerMB + 100;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["allowed_MB"] = allowed;
    state.counters["margin_MB"] = allowed - peak / 1e6;
    state.counters["startup_MB"] = StartupMB();
    state.counters["host_engine_MB"] = peak / 1e6 - StartupMB();
}

BENCHMARK(RenderMemory)
    ->ArgNames({"png", "threads"})
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
