// What the render benchmarks share: the test frame (1920 x 1080, or
// another size) and a host that renders it with one worker at a time on
// its own thread or four at once, each on a thread of its own.
#ifndef QUELLOR_BENCH_RENDER_BENCH_FRAME_H
#define QUELLOR_BENCH_RENDER_BENCH_FRAME_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_kernels.h"
#include "effect/host_abi.h"

namespace quellor_bench {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Gradients, a hard-edged block and noise in the colour channels, full
// alpha: both the smoothing and the edge keeping have work.  `width` x
// `height` pixels; the block stays where it is at 1920 x 1080.
template <class Pixel>
std::vector<Pixel> FrameOf(int32_t maxValue, int32_t width, int32_t height)
{
    std::vector<Pixel> pixels(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(1);
    std::uniform_int_distribution<int32_t> noise(-maxValue / 20, maxValue / 20);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool block = x > width / 3 && x < width / 2 && y > height / 4 && y < height / 2;
            for (int32_t c = 0; c < 4; ++c) {
                int32_t v = c == 0 ? maxValue
                                   : (block ? maxValue / 5
                                            : static_cast<int32_t>(int64_t{maxValue} * (x + c * y) /
                                                                   (width + 3 * height)));
                v += c == 0 ? 0 : noise(random);
                pixels[(static_cast<size_t>(y) * width + x) * 4 + c] =
                    static_cast<Pixel>(v < 0          ? 0
                                       : v > maxValue ? maxValue
                                                      : v);
            }
        }
    return pixels;
}

// The 1920 x 1080 frame.
template <class Pixel>
std::vector<Pixel> Frame(int32_t maxValue)
{
    return FrameOf<Pixel>(maxValue, kWidth, kHeight);
}

// A host whose iterate runs the workers in order on the caller's thread,
// all as thread 0 (workers = 1), or each on its own thread as thread i
// (workers > 1).  iterate gets no
// host argument, so the worker count is a global set before each render.
struct BenchHost {
    static int32_t& Workers()
    {
        static int32_t workers = 1;
        return workers;
    }

    // With one worker at a time: the time each worker took in the last
    // render.
    static std::vector<double>& WorkerSeconds()
    {
        static std::vector<double> seconds;
        return seconds;
    }

    static int32_t Iterate(int32_t count, void* context, WorkerProc worker)
    {
        std::vector<int32_t> results(count > 0 ? count : 0, 0);
        if (Workers() <= 1) {
            WorkerSeconds().assign(results.size(), 0.0);
            for (int32_t i = 0; i < count; ++i) {
                const auto start = std::chrono::steady_clock::now();
                results[i] = worker(context, 0, i);
                WorkerSeconds()[i] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        } else {
            std::vector<std::thread> threads;
            for (int32_t i = 0; i < count; ++i)
                threads.emplace_back(
                    [&results, context, worker, i] { results[i] = worker(context, i, i); });
            for (std::thread& t : threads) t.join();
        }
        for (int32_t r : results)
            if (r != 0) return r;
        return 0;
    }
    static int32_t NoAbort(void*) { return 0; }
    static int32_t NoProgress(void*, int32_t, int32_t) { return 0; }
};

// The bench host's context for `quality` and `workers`.
struct BenchContext {
    BenchContext(int32_t quality, int32_t workers)
    {
        BenchHost::Workers() = workers;
        utilities.iterate = &BenchHost::Iterate;
        host.hostAbort = &BenchHost::NoAbort;
        host.hostProgress = &BenchHost::NoProgress;
        host.utilities = &utilities;
        host.renderQuality = quality;
        host.downsample = {1, 1};
    }
    BenchContext(const BenchContext&) = delete;
    BenchContext& operator=(const BenchContext&) = delete;

    HostUtilities utilities{};
    HostContext host{};
};

// One frame at the default parameters (radius 3, threshold 25, "Normal")
// through an engine built here as the render command builds it (less its
// two row tables, a few microseconds), with the kernel table `kernels`, the
// host running `workers` at once and the engine's thread budget `threads`
// (1 and 4 workers with a budget of as many threads run no band threads:
// the render before band threads); 40 sweeps at high quality, 5 otherwise.
// Returns the render's result.
template <class Traits>
int32_t RenderFrameWith(const quellor::EngineKernels& kernels,
                        std::vector<typename Traits::Pixel>& input,
                        std::vector<typename Traits::Pixel>& output, int32_t quality,
                        int32_t workers, int32_t threads, int32_t width = kWidth,
                        int32_t height = kHeight)
{
    using Pixel = typename Traits::Pixel;
    BenchContext context(quality, workers);
    std::vector<const Pixel*> inRows(height);
    std::vector<Pixel*> outRows(height);
    for (int32_t y = 0; y < height; ++y) {
        inRows[y] = input.data() + std::size_t(y) * width * 4;
        outRows[y] = output.data() + std::size_t(y) * width * 4;
    }
    const quellor::BlurEngine<Traits> engine(inRows.data(), outRows.data(), height, width, 4, 3.0,
                                             25.0, quality == 1 ? 40 : 5, quellor::kModeNormal,
                                             kernels, threads);
    return engine.Run(&context.host);
}

// The same with the processor's kernels.
template <class Pixel>
int32_t RenderFrame(std::vector<Pixel>& input, std::vector<Pixel>& output, int32_t quality,
                    int32_t workers, int32_t threads, int32_t width = kWidth,
                    int32_t height = kHeight)
{
    using Traits = std::conditional_t<sizeof(Pixel) == 2, quellor::Traits16, quellor::Traits8>;
    return RenderFrameWith<Traits>(quellor::EngineKernels::Detected(), input, output, quality,
                                   workers, threads, width, height);
}

// The peer benchmarks' timings: every figure run several times, all of
// them in turn, so that load on the machine hits them alike.
struct Timed {
    std::string name;
    std::function<void()> run;
    std::vector<double> seconds;
};

inline double Seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double Fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

}  // namespace quellor_bench

#endif  // QUELLOR_BENCH_RENDER_BENCH_FRAME_H
