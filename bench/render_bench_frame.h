// What the render benchmarks share: the 1920 x 1080 test frame and a host
// that renders it through the module's render command with one worker at a
// time or four at once.
#ifndef QUELLOR_BENCH_RENDER_BENCH_FRAME_H
#define QUELLOR_BENCH_RENDER_BENCH_FRAME_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_kernels.h"
#include "effect/host_abi.h"
#include "effect/render.h"

namespace quellor_bench {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Gradients, a hard-edged block and noise in the colour channels, full
// alpha: both the smoothing and the edge keeping have work.
template <class Pixel>
std::vector<Pixel> Frame(int32_t maxValue)
{
    std::vector<Pixel> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    std::mt19937 random(1);
    std::uniform_int_distribution<int32_t> noise(-maxValue / 20, maxValue / 20);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool block =
                x > kWidth / 3 && x < kWidth / 2 && y > kHeight / 4 && y < kHeight / 2;
            for (int32_t c = 0; c < 4; ++c) {
                int32_t v = c == 0 ? maxValue
                                   : (block ? maxValue / 5
                                            : static_cast<int32_t>(int64_t{maxValue} * (x + c * y) /
                                                                   (kWidth + 3 * kHeight)));
                v += c == 0 ? 0 : noise(random);
                pixels[(static_cast<size_t>(y) * kWidth + x) * 4 + c] =
                    static_cast<Pixel>(v < 0 ? 0 : v > maxValue ? maxValue : v);
            }
        }
    return pixels;
}

// A host whose iterate runs the workers in order on the caller's thread
// (workers = 1) or each on its own thread (workers > 1).  iterate gets no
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
                results[i] = worker(context, i, i);
                WorkerSeconds()[i] = std::chrono::duration<double>(
                                         std::chrono::steady_clock::now() - start)
                                         .count();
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

// One frame through quellor::Render at the default parameters (radius 3,
// threshold 25, "Normal"); returns the render's result.
template <class Pixel>
int32_t RenderFrame(std::vector<Pixel>& input, std::vector<Pixel>& output, int32_t quality,
                    int32_t workers)
{
    const uint32_t flags = sizeof(Pixel) == 2 ? kLayer16Bit : 0;
    const int32_t rowBytes = static_cast<int32_t>(kWidth * 4 * sizeof(Pixel));
    BenchContext context(quality, workers);
    HostContext& host = context.host;

    ParamRecord records[4];
    std::memset(records, 0, sizeof(records));
    records[0].u.layer = LayerRecord{flags, input.data(), rowBytes, kWidth, kHeight};
    records[1].u.slider.value = 3.0;
    records[2].u.slider.value = 25.0;
    records[3].u.popup.value = 1;
    ParamRecord* params[4] = {&records[0], &records[1], &records[2], &records[3]};
    LayerRecord out{flags, output.data(), rowBytes, kWidth, kHeight};
    return quellor::Render(&out, &host, params);
}

// The same frame through an engine built here with the kernel table
// `kernels` (what Render does, less the row tables' allocation): 40 sweeps
// at high quality, 5 otherwise.
template <class Traits>
int32_t RenderFrameWith(const quellor::EngineKernels& kernels,
                        std::vector<typename Traits::Pixel>& input,
                        std::vector<typename Traits::Pixel>& output, int32_t quality,
                        int32_t workers)
{
    using Pixel = typename Traits::Pixel;
    BenchContext context(quality, workers);
    std::vector<const Pixel*> inRows(kHeight);
    std::vector<Pixel*> outRows(kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        inRows[y] = input.data() + std::size_t(y) * kWidth * 4;
        outRows[y] = output.data() + std::size_t(y) * kWidth * 4;
    }
    const quellor::BlurEngine<Traits> engine(inRows.data(), outRows.data(), kHeight, kWidth, 4, 3.0,
                                             25.0, quality == 1 ? 40 : 5, quellor::kModeNormal,
                                             kernels);
    return engine.Run(&context.host);
}

}  // namespace quellor_bench

#endif  // QUELLOR_BENCH_RENDER_BENCH_FRAME_H
