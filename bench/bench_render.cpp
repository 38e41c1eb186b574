// The whole render of one 1920 x 1080 frame at default parameters (radius 3,
// threshold 25, "Normal"), 8 and 16 bits, draft and high quality, with one
// worker at a time or four at once.  items_per_second counts pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "effect/host_abi.h"
#include "effect/render.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// iterate gets no host argument: the benchmark sets the worker count here
// before each run.
int32_t gWorkers = 1;

int32_t Iterate(int32_t count, void* context, WorkerProc worker)
{
    std::vector<int32_t> results(count > 0 ? count : 0, 0);
    if (gWorkers <= 1) {
        for (int32_t i = 0; i < count; ++i) results[i] = worker(context, i, i);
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

int32_t NoAbort(void*) { return 0; }
int32_t NoProgress(void*, int32_t, int32_t) { return 0; }

// Gradients, a hard-edged block and noise, so that both the smoothing and
// the edge keeping have work.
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
                    static_cast<Pixel>(v < 0          ? 0
                                       : v > maxValue ? maxValue
                                                      : v);
            }
        }
    return pixels;
}

template <class Pixel>
void RenderFrame(benchmark::State& state, uint32_t flags, int32_t maxValue)
{
    const int32_t quality = static_cast<int32_t>(state.range(1));
    gWorkers = static_cast<int32_t>(state.range(2));

    std::vector<Pixel> input = Frame<Pixel>(maxValue);
    std::vector<Pixel> output(input.size());
    const int32_t rowBytes = static_cast<int32_t>(kWidth * 4 * sizeof(Pixel));

    HostUtilities utilities{};
    utilities.iterate = &Iterate;
    HostContext host{};
    host.hostAbort = &NoAbort;
    host.hostProgress = &NoProgress;
    host.utilities = &utilities;
    host.renderQuality = quality;
    host.downsample = {1, 1};

    ParamRecord records[4];
    std::memset(records, 0, sizeof(records));
    records[0].u.layer = LayerRecord{flags, input.data(), rowBytes, kWidth, kHeight};
    records[1].u.slider.value = 3.0;
    records[2].u.slider.value = 25.0;
    records[3].u.popup.value = 1;
    ParamRecord* params[4] = {&records[0], &records[1], &records[2], &records[3]};
    LayerRecord out{flags, output.data(), rowBytes, kWidth, kHeight};

    for (auto _ : state) {
        const int32_t result = quellor::Render(&out, &host, params);
        if (result != 0) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void Render8(benchmark::State& state) { RenderFrame<uint8_t>(state, 0, 255); }
void Render16(benchmark::State& state) { RenderFrame<uint16_t>(state, kLayer16Bit, 32768); }

// Arguments: bits (for the name), render quality (0 draft, 1 high), workers.
void Arguments(benchmark::internal::Benchmark* b, int64_t bits)
{
    b->ArgNames({"bits", "quality", "workers"});
    for (int64_t quality : {0, 1})
        for (int64_t workers : {1, 4}) b->Args({bits, quality, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(Render8)->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, 8); });
BENCHMARK(Render16)->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, 16); });

}  // namespace

BENCHMARK_MAIN();
