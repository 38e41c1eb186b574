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

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"
#include "deform/raster/raster.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/shard_renderer.h"
#include "deform/shards/smooth_shard_renderer.h"
#include "deform/shards/vector_span_kernels.h"

namespace {

constexpr int32_t SourceWidth = 3840;
constexpr int32_t SourceHeight = 2160;
constexpr double Amount = 0.5;

enum class Shape { Flag, Rise, Arc };
const char* const ShapeNames[] = {"flag", "rise", "arc"};

std::unique_ptr<Deform::TDeform> MakePreset(Shape shape, const TRect& rect)
{
    std::unique_ptr<Deform::TDeform> d;
    switch (shape) {
        case Shape::Flag:
            d = std::make_unique<Deform::TFlagDeform>(rect);
            break;
        case Shape::Rise:
            d = std::make_unique<Deform::TRiseDeform>(rect);
            break;
        case Shape::Arc:
            d = std::make_unique<Deform::TArcDeform>(rect);
            break;
    }
    d->SetAmount(Amount, 0);
    return d;
}

// Records, for every destination pixel a shard covers, the source position
// the plain renderer would sample there.  The last shard to cover a pixel
// wins, as in painting.
class TMapRecorder : public Deform::TShardRenderer {
public:
    TMapRecorder(Deform::TRaster& source, Deform::TRaster& destination, cv::Mat& mapX,
                 cv::Mat& mapY)
        : TShardRenderer(source, destination, false), x_(mapX), y_(mapY)
    {
    }
    void PlotPixel(int32_t x, int32_t y, const TShardVertex& sample, int32_t, int32_t) override
    {
        x_.at<float>(y, x) = sample.sx - 0.5f;
        y_.at<float>(y, x) = sample.sy - 0.5f;
    }

private:
    cv::Mat& x_;
    cv::Mat& y_;
};

// One warp case: source, deformer laid out on the destination, the map.
template <typename T>
struct WarpCase {
    static constexpr bool deep = std::is_same<T, uint16_t>::value;
    static constexpr int cvType = deep ? CV_16UC4 : CV_8UC4;

    explicit WarpCase(Shape shape)
        : source(SourceHeight, SourceWidth, cvType),
          preset(MakePreset(shape, TRect(0, 0, float(SourceWidth), float(SourceHeight))))
    {
        const uint32_t full = deep ? 32768 : 255;
        for (int32_t y = 0; y < SourceHeight; ++y) {
            T* p = source.ptr<T>(y);
            for (int32_t x = 0; x < SourceWidth; ++x, p += 4) {
                p[0] = T(full);
                p[1] = T(uint64_t(x) * full / uint32_t(SourceWidth));
                p[2] = T(uint64_t(y) * full / uint32_t(SourceHeight));
                p[3] = T(((x ^ y) & 8) != 0 ? full : full / 4);
            }
        }
        sourceRaster = std::make_unique<Deform::TRaster>(
            SourceWidth, SourceHeight, 4, int32_t(source.step), source.data, deep, true);
        const TRect b = preset->GetBounds();
        const float left = std::floor(b.left), top = std::floor(b.top);
        preset->Offset(TPoint(left, top), TPoint(0, 0));
        const int32_t w = int32_t(std::ceil(b.right) - left);
        const int32_t h = int32_t(std::ceil(b.bottom) - top);
        destination = cv::Mat(h, w, cvType, cv::Scalar::all(0));
        destinationRaster = std::make_unique<Deform::TRaster>(w, h, 4, int32_t(destination.step),
                                                              destination.data, deep, false);

        mapX = cv::Mat(h, w, CV_32FC1, cv::Scalar(-1e6f));
        mapY = cv::Mat(h, w, CV_32FC1, cv::Scalar(-1e6f));
        Deform::TShardList list(0);
        preset->BuildShards(*sourceRaster, *destinationRaster, list, false, 1);
        TMapRecorder recorder(*sourceRaster, *destinationRaster, mapX, mapY);
        recorder.Render(list, nullptr);
    }

    cv::Mat source, destination, mapX, mapY;
    std::unique_ptr<Deform::TDeform> preset;
    std::unique_ptr<Deform::TRaster> sourceRaster, destinationRaster;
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

// The console output as usual, and the fastest repetition of every case
// kept for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            auto it = fastest.find(name);
            if (it == fastest.end() || t < it->second) fastest[name] = t;
        }
    }
    std::map<std::string, double> fastest;  // milliseconds
};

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
    TRatioReporter reporter;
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
