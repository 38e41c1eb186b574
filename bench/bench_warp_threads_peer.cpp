// RenderShards on every thread against OpenCV's cv::remap on as many.
//
// The flag (amount 0.5) over a 1920 x 1080 and a 3840 x 2160 source, 8 and
// 16 bits, laid out as `deform warp` lays it out (bench_warp_case.h):
//   - RenderShards plain and smooth, the whole entry (clearing, subdividing,
//     ordering, painting), on every thread and on one;
//   - cv::remap INTER_NEAREST and INTER_LINEAR into the same destination
//     with its map computed beforehand (not timed), cv::setNumThreads to
//     the same count;
//   - the whole `deform warp` command on a PAM file of the same source
//     (reading, warping, writing a PAM file; wall time of the child
//     process), on every thread;
//   - the file work alone, in this process: reading the PAM file, writing
//     a file of the output's size under a temporary name, fsync, renaming
//     it over the last one and fsync of the folder, as the command writes
//     its output (what no paint can make faster).
// The summary prints plain / nearest and smooth / bilinear at the same
// thread count (targets: at most 2.0), the speed-up over one thread, and
// command / in-process RenderShards (target: at most 3.0) beside the file
// work's share of it.  Ratios use the
// fastest repetition of each case: the machine is shared.
// --threads=N times N threads instead of the machine's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/child_program.h"
#include "bench_warp_case.h"
#include "deform/shards/paint_team.h"

namespace {

using warp_bench::Shape;
using warp_bench::WarpCase;

#if defined(DEFORM_CLI_PATH)
const char* const kDeform = DEFORM_CLI_PATH;
#else
const char* const kDeform = nullptr;
#endif

int32_t gThreads = 0;  // set in main

struct Size {
    int32_t width, height;
    const char* name;
};
const Size Sizes[] = {{1920, 1080, "1080p"}, {3840, 2160, "4K"}};

enum class Op {
    Plain,
    Smooth,
    PlainOne,
    SmoothOne,
    Nearest,
    Bilinear,
    CommandPlain,
    CommandSmooth,
    FileWork
};
const char* const OpNames[] = {
    "RenderShards plain",      "RenderShards smooth",      "RenderShards plain/1",
    "RenderShards smooth/1",   "cv::remap nearest",        "cv::remap bilinear",
    "deform warp plain (PAM)", "deform warp smooth (PAM)", "file work (PAM)"};

std::string CaseName(const Size& size, int bits, Op op)
{
    return std::string("WarpThreads/flag/") + size.name + "/" + std::to_string(bits) + "bit/" +
           OpNames[int(op)];
}

// A PAM file of the case's source (RGBA, alpha last as the format has it).
template <typename T>
std::string WritePam(const WarpCase<T>& c, const std::string& folder, int bits)
{
    const std::string path =
        folder + "/source-" + std::to_string(c.source.cols) + "-" + std::to_string(bits) + ".pam";
    std::ofstream out(path, std::ios::binary);
    out << "P7\nWIDTH " << c.source.cols << "\nHEIGHT " << c.source.rows << "\nDEPTH 4\nMAXVAL "
        << (bits == 8 ? 255 : 65535) << "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> row(size_t(c.source.cols) * 4 * (bits / 8));
    for (int32_t y = 0; y < c.source.rows; ++y) {
        const T* p = c.source.template ptr<T>(y);
        uint8_t* o = row.data();
        for (int32_t x = 0; x < c.source.cols; ++x, p += 4) {
            for (int k : {1, 2, 3, 0}) {
                if (bits == 8) {
                    *o++ = uint8_t(p[k]);
                } else {
                    const uint32_t v = uint32_t(p[k]) * 65535u / 32768u;
                    *o++ = uint8_t(v >> 8);
                    *o++ = uint8_t(v);
                }
            }
        }
        out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
    return out ? path : std::string();
}

std::string ScratchFolder()
{
    static std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/quellor-bench-warp.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
    }();
    return folder;
}

// The command's file work without its decoding and painting: the input
// read whole, a PAM file of the destination's pixels written under a
// temporary name, forced to the disk, renamed over the previous one, and
// the folder forced too.
bool FileWork(const std::string& input, const std::string& folder, const cv::Mat& destination)
{
    // The whole input in one read, the whole output in one write: the
    // least any reader and writer of these files does.
    std::vector<char> bytes;
    {
        const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0) return false;
        bytes.resize(size_t(status.st_size));
        const bool read = ::read(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        close(fd);
        if (!read) return false;
    }
    const std::string header = "P7\nWIDTH " + std::to_string(destination.cols) + "\nHEIGHT " +
                               std::to_string(destination.rows) + "\nDEPTH 4\nMAXVAL " +
                               (destination.elemSize1() == 1 ? "255" : "65535") +
                               "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const std::string temp = folder + "/.work.partial.pam", target = folder + "/work.pam";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    iovec parts[2] = {{const_cast<char*>(header.data()), header.size()},
                      {const_cast<uchar*>(destination.datastart),
                       size_t(destination.dataend - destination.datastart)}};
    bool good = writev(fd, parts, 2) == ssize_t(parts[0].iov_len + parts[1].iov_len);
    good = good && fsync(fd) == 0;
    close(fd);
    good = good && rename(temp.c_str(), target.c_str()) == 0;
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return good;
}

template <typename T>
void BM_Warp(benchmark::State& state, Size size, Op op)
{
    const int bits = sizeof(T) * 8;
    WarpCase<T> c(Shape::Flag, size.width, size.height);
    cv::setNumThreads(op == Op::Nearest || op == Op::Bilinear ? gThreads : 1);
    std::string input, output;
    const bool command = op == Op::CommandPlain || op == Op::CommandSmooth;
    if (command || op == Op::FileWork) {
        if ((command && kDeform == nullptr) || ScratchFolder().empty()) {
            state.SkipWithError("no deform command or scratch folder");
            return;
        }
        input = WritePam(c, ScratchFolder(), bits);
        output = ScratchFolder() + "/out.pam";
        if (input.empty()) {
            state.SkipWithError("cannot write the PAM file");
            return;
        }
    }
    for (auto _ : state) {
        switch (op) {
            case Op::Plain:
            case Op::Smooth:
            case Op::PlainOne:
            case Op::SmoothOne:
                c.preset->RenderShards(*c.sourceRaster, *c.destinationRaster,
                                       op == Op::Smooth || op == Op::SmoothOne, 1, nullptr,
                                       op == Op::Plain || op == Op::Smooth ? gThreads : 1);
                break;
            case Op::Nearest:
            case Op::Bilinear:
                cv::remap(c.source, c.destination, c.mapX, c.mapY,
                          op == Op::Nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR,
                          cv::BORDER_CONSTANT, cv::Scalar::all(0));
                break;
            case Op::FileWork:
                if (!FileWork(input, ScratchFolder(), c.destination)) {
                    state.SkipWithError("the file work failed");
                    return;
                }
                break;
            case Op::CommandPlain:
            case Op::CommandSmooth: {
                std::vector<std::string> args = {kDeform,
                                                 "warp",
                                                 input,
                                                 output,
                                                 "--shape",
                                                 "flag",
                                                 "--amount",
                                                 "0.5",
                                                 "--quiet",
                                                 "--threads",
                                                 std::to_string(gThreads)};
                if (op == Op::CommandSmooth) args.push_back("--smooth");
                if (!quellor_bench::RunChild(args).ok) {
                    state.SkipWithError("deform warp failed");
                    return;
                }
                break;
            }
        }
        benchmark::DoNotOptimize(c.destination.data);
        benchmark::ClobberMemory();
    }
    state.counters["dst_width"] = c.destination.cols;
    state.counters["dst_height"] = c.destination.rows;
    state.counters["threads"] = op == Op::PlainOne || op == Op::SmoothOne ? 1 : gThreads;
}

}  // namespace

int main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--threads=", 0) == 0)
            gThreads = std::atoi(arg.c_str() + 10);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    gThreads = Deform::TPaintTeam::UsableThreads(gThreads);
    const Op ops[] = {Op::Nearest,   Op::Plain,        Op::PlainOne,      Op::Bilinear, Op::Smooth,
                      Op::SmoothOne, Op::CommandPlain, Op::CommandSmooth, Op::FileWork};
    for (const Size& size : Sizes) {
        for (int bits : {8, 16}) {
            for (Op op : ops) {
                auto* b = bits == 8 ? benchmark::RegisterBenchmark(CaseName(size, bits, op).c_str(),
                                                                   BM_Warp<uint8_t>, size, op)
                                    : benchmark::RegisterBenchmark(CaseName(size, bits, op).c_str(),
                                                                   BM_Warp<uint16_t>, size, op);
                b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinTime(0.2);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    warp_bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!ScratchFolder().empty()) quellor_bench::RunChild({"/bin/rm", "-rf", ScratchFolder()});

    std::printf(
        "\n%d threads; fastest of 5 repetitions; targets: plain / nearest <= 2.0, smooth / "
        "bilinear <= 2.0, command / RenderShards <= 3.0\n",
        gThreads);
    std::printf("%-6s %5s %9s %9s %6s %9s %9s %6s %8s %8s %7s %7s %9s %9s %9s\n", "size", "depth",
                "nearest", "plain", "ratio", "bilinear", "smooth", "ratio", "plain x", "smooth x",
                "cmd/pl", "cmd/sm", "cmd pl", "cmd sm", "files");
    for (const Size& size : Sizes) {
        for (int bits : {8, 16}) {
            auto get = [&](Op op) {
                auto it = reporter.fastest.find(CaseName(size, bits, op));
                return it == reporter.fastest.end() ? NAN : it->second;
            };
            const double n = get(Op::Nearest), p = get(Op::Plain), p1 = get(Op::PlainOne);
            const double l = get(Op::Bilinear), s = get(Op::Smooth), s1 = get(Op::SmoothOne);
            const double cp = get(Op::CommandPlain), cs = get(Op::CommandSmooth);
            const double f = get(Op::FileWork);
            if (std::isnan(n) && std::isnan(p) && std::isnan(l) && std::isnan(s)) continue;
            std::printf(
                "%-6s %3dbit %7.1fms %7.1fms %6.2f %7.1fms %7.1fms %6.2f %8.1f %8.1f %7.2f "
                "%7.2f %7.1fms %7.1fms %7.1fms\n",
                size.name, bits, n, p, p / n, l, s, s / l, p1 / p, s1 / s, cp / p, cs / s, cp, cs,
                f);
        }
    }
    return 0;
}
