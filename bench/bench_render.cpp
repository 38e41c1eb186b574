// The whole render of one 1920 x 1080 frame at default parameters (radius 3,
// threshold 25, "Normal"), 8 and 16 bits, draft and high quality: on one
// thread, with four workers at once and no band threads, and with four
// workers and every hardware thread; and the slow twin of the tests (a
// plain transcription of the algorithm) on the same frame, on one thread.
// items_per_second counts pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/render_bench_frame.h"
#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_kernels.h"
#include "effect/engine/thread_budget.h"
#include "tests/effect/engine/reference_blur.h"

namespace {

using quellor_bench::kHeight;
using quellor_bench::kWidth;

template <class Pixel>
void RenderFrame(benchmark::State& state, int32_t maxValue)
{
    const int32_t quality = static_cast<int32_t>(state.range(1));
    const int32_t workers = static_cast<int32_t>(state.range(2));
    const int32_t threads = static_cast<int32_t>(state.range(3));
    std::vector<Pixel> input = quellor_bench::Frame<Pixel>(maxValue);
    std::vector<Pixel> output(input.size());
    for (auto _ : state) {
        if (quellor_bench::RenderFrame(input, output, quality, workers, threads) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void Render8(benchmark::State& state) { RenderFrame<uint8_t>(state, 255); }
void Render16(benchmark::State& state) { RenderFrame<uint16_t>(state, 32768); }

// Arguments: bits (for the name), render quality (0 draft, 1 high),
// workers the host runs at once, the engine's thread budget.
void Arguments(benchmark::internal::Benchmark* b, int64_t bits)
{
    const int64_t machine = quellor::MachineThreads();
    b->ArgNames({"bits", "quality", "workers", "threads"});
    for (int64_t quality : {0, 1}) {
        b->Args({bits, quality, 1, 1});
        b->Args({bits, quality, 4, 4});
        if (machine > 4) b->Args({bits, quality, 4, machine});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The render with the engine's scalar kernel table, as on processors
// without the vector kernels (the scalar lane steps, group loads and
// stores).
template <class Traits>
void RenderScalar(benchmark::State& state)
{
    using Pixel = typename Traits::Pixel;
    const int32_t quality = static_cast<int32_t>(state.range(1));
    const int32_t workers = static_cast<int32_t>(state.range(2));
    const int32_t threads = static_cast<int32_t>(state.range(3));
    std::vector<Pixel> input = quellor_bench::Frame<Pixel>(Traits::kMaxValue);
    std::vector<Pixel> output(input.size());
    for (auto _ : state) {
        if (quellor_bench::RenderFrameWith<Traits>(quellor::EngineKernels::Scalar(), input, output,
                                                   quality, workers, threads) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void Render8Scalar(benchmark::State& state) { RenderScalar<quellor::Traits8>(state); }
void Render16Scalar(benchmark::State& state) { RenderScalar<quellor::Traits16>(state); }

// How one high-quality frame scales with the thread budget: four workers
// and budgets of one thread (the workers in turn), 4 (no band threads) and
// 3k + 1 (k threads for each worker but the one of thread index 0, which
// has the flat alpha here) up to the machine's.
void ScalingArguments(benchmark::internal::Benchmark* b, int64_t bits)
{
    const int64_t machine = quellor::MachineThreads();
    b->ArgNames({"bits", "quality", "workers", "threads"});
    b->Args({bits, 1, 1, 1});
    for (int64_t threads = 4; threads < machine; threads += 3) b->Args({bits, 1, 4, threads});
    b->Args({bits, 1, 4, machine});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void Render8Threads(benchmark::State& state) { RenderFrame<uint8_t>(state, 255); }
void Render16Threads(benchmark::State& state) { RenderFrame<uint16_t>(state, 32768); }

BENCHMARK(Render8)->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, 8); });
BENCHMARK(Render8Scalar)->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, 8); });
BENCHMARK(Render16)->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, 16); });
BENCHMARK(Render16Scalar)->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, 16); });
BENCHMARK(Render8Threads)->Apply([](benchmark::internal::Benchmark* b) { ScalingArguments(b, 8); });
BENCHMARK(Render16Threads)->Apply([](benchmark::internal::Benchmark* b) {
    ScalingArguments(b, 16);
});

// The slow twin at high quality: the baseline of the one-worker speed-up.
template <class Traits>
void SlowTwin(benchmark::State& state)
{
    using Pixel = typename Traits::Pixel;
    quellor_test::Layer<Pixel> input(kWidth, kHeight);
    const std::vector<Pixel> frame = quellor_bench::Frame<Pixel>(Traits::kMaxValue);
    std::copy(frame.begin(), frame.end(), input.pixels.begin());
    const quellor::BlurEngine<Traits> engine(input.InRows(), nullptr, kHeight, kWidth, 4, 3.0, 25.0,
                                             40, quellor::kModeNormal);
    for (auto _ : state) {
        auto output = quellor_test::ReferenceBlur<Traits>(engine).Smooth(input);
        benchmark::DoNotOptimize(output.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

BENCHMARK(SlowTwin<quellor::Traits8>)
    ->Name("SlowTwin8")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SlowTwin<quellor::Traits16>)
    ->Name("SlowTwin16")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
