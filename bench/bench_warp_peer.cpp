// RenderShards against OpenCV's cv::remap on the same warps, one thread.
//
// For each preset (flag, rise, arc, amount 0.5) over a 3840 x 2160 source,
// laid out as the warp command lays it out, and each depth (8 and 16
// bits, four channels):
//   - RenderShards plain and smooth (the whole entry: clearing, subdividing,
//     ordering and painting), and
//   - cv::remap INTER_NEAREST and INTER_LINEAR into the same destination
//     size, with a map computed beforehand (not timed) from the very same
//     shards: every destination pixel a shard covers maps to the source
//     position the scan converter interpolates there, shifted by half a
//     pixel to OpenCV's pixel-centre convention; uncovered pixels map
//     outside (transparent border).
// The summary prints plain / nearest and smooth / bilinear; the targets are
// at most 1.0 and at most 1.5.  Ratios use the fastest repetition of each
// case, since the machine is shared and slow outliers are other people's.
// --vector_spans=0 times the smooth renderer with the scalar table of
// span kernels (the scalar plotters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_warp_case.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/smooth_shard_renderer.h"
#include "deform/shards/vector_span_kernels.h"

namespace {

using warp_bench::Shape;
using warp_bench::ShapeNames;

constexpr int32_t SourceWidth = 3840;
constexpr int32_t SourceHeight = 2160;

template <typename T>
struct WarpCase : warp_bench::WarpCase<T> {
    explicit WarpCase(Shape shape) : warp_bench::WarpCase<T>(shape, SourceWidth, SourceHeight) {}
};

// The smooth renderer's vector code (--vector_spans).
const Deform::TSpanKernels* gSpanKernels = &Deform::TSpanKernels::Detected();

enum class Op { Plain, Smooth, Nearest, Bilinear };
const char* const OpNames[] = {"RenderShards plain", "RenderShards smooth", "cv::remap nearest",
                               "cv::remap bilinear"};

template <typename T>
void BM_Warp(benchmark::State& state, Shape shape, Op op)
{
    cv::setNumThreads(1);
    WarpCase<T> c(shape);
    for (auto _ : state) {
        switch (op) {
            case Op::Plain:
            case Op::Smooth:
                if (op == Op::Smooth && gSpanKernels != &Deform::TSpanKernels::Detected()) {
                    // What RenderShards does, with the table asked for.
                    Deform::TShardList list(0);
                    c.preset->BuildShards(*c.sourceRaster, *c.destinationRaster, list, true, 1);
                    Deform::TSmoothShardRenderer renderer(*c.sourceRaster, *c.destinationRaster,
                                                          false, *gSpanKernels);
                    renderer.Render(list, nullptr);
                    break;
                }
                c.preset->RenderShards(*c.sourceRaster, *c.destinationRaster, op == Op::Smooth, 1,
                                       nullptr);
                break;
            case Op::Nearest:
            case Op::Bilinear:
                cv::remap(c.source, c.destination, c.mapX, c.mapY,
                          op == Op::Nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR,
                          cv::BORDER_CONSTANT, cv::Scalar::all(0));
                break;
        }
        benchmark::DoNotOptimize(c.destination.data);
        benchmark::ClobberMemory();
    }
    const int64_t pixels = int64_t(c.destination.cols) * c.destination.rows;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["dst_width"] = c.destination.cols;
    state.counters["dst_height"] = c.destination.rows;
}

std::string CaseName(Shape shape, int bits, Op op)
{
    return std::string("WarpPeer/") + ShapeNames[int(shape)] + "/" + std::to_string(bits) + "bit/" +
           OpNames[int(op)];
}

}  // namespace

int main(int argc, char** argv)
{
    // Our own flag, taken out before the benchmark library sees the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--vector_spans=0")
            gSpanKernels = &Deform::TSpanKernels::Scalar();
        else if (arg == "--vector_spans=1")
            gSpanKernels = &Deform::TSpanKernels::Detected();
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    const bool vector = gSpanKernels->HasSpanKernels();
    const Shape shapes[] = {Shape::Flag, Shape::Rise, Shape::Arc};
    const Op ops[] = {Op::Nearest, Op::Plain, Op::Bilinear, Op::Smooth};
    for (Shape shape : shapes) {
        for (int bits : {8, 16}) {
            for (Op op : ops) {
                auto* b = bits == 8
                              ? benchmark::RegisterBenchmark(CaseName(shape, bits, op).c_str(),
                                                             BM_Warp<uint8_t>, shape, op)
                              : benchmark::RegisterBenchmark(CaseName(shape, bits, op).c_str(),
                                                             BM_Warp<uint16_t>, shape, op);
                b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinTime(0.2);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    warp_bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf(
        "\nOne thread (cv::setNumThreads(1)); fastest of 5 repetitions; span kernels %s;"
        " targets: plain / nearest <= 1.0, smooth / bilinear <= 1.5\n",
        vector ? "vector" : "scalar");
    std::printf("%-6s %5s %10s %10s %7s %10s %10s %7s\n", "shape", "depth", "nearest", "plain",
                "ratio", "bilinear", "smooth", "ratio");
    for (Shape shape : shapes) {
        for (int bits : {8, 16}) {
            auto get = [&](Op op) {
                auto it = reporter.fastest.find(CaseName(shape, bits, op));
                return it == reporter.fastest.end() ? NAN : it->second;
            };
            const double n = get(Op::Nearest), p = get(Op::Plain);
            const double l = get(Op::Bilinear), s = get(Op::Smooth);
            if (std::isnan(n) && std::isnan(p) && std::isnan(l) && std::isnan(s)) continue;
            std::printf("%-6s %3dbit %8.1fms %8.1fms %7.2f %8.1fms %8.1fms %7.2f\n",
                        ShapeNames[int(shape)], bits, n, p, p / n, l, s, s / l);
        }
    }
    return 0;
}
