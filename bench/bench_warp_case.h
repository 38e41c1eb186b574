// One warp laid out as `deform warp` lays it out, for the benchmarks that
// time RenderShards beside cv::remap: a four-channel source with smooth
// gradients and fine detail, a preset deformer over its whole rectangle
// (amount 0.5) moved so that its bounds start inside the pixel at the
// origin, a destination covering them, and the maps cv::remap needs for
// the same warp.
//
// The maps are computed (not timed) from the very shards the plain
// renderer paints: every destination pixel a shard covers maps to the
// source position the scan converter interpolates there, shifted by half a
// pixel to OpenCV's pixel-centre convention; uncovered pixels map outside
// (transparent border).
#ifndef BENCH_BENCH_WARP_CASE_H
#define BENCH_BENCH_WARP_CASE_H

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_warp_preset.h"
#include "deform/raster/raster.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/shard_renderer.h"

namespace warp_bench {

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

// One warp case: source, deformer laid out on the destination, the maps.
template <typename T>
struct WarpCase {
    static constexpr bool deep = std::is_same<T, uint16_t>::value;
    static constexpr int cvType = deep ? CV_16UC4 : CV_8UC4;

    WarpCase(Shape shape, int32_t width, int32_t height)
        : source(height, width, cvType),
          preset(MakePreset(shape, TRect(0, 0, float(width), float(height))))
    {
        const uint32_t full = deep ? 32768 : 255;
        for (int32_t y = 0; y < height; ++y) {
            T* p = source.ptr<T>(y);
            for (int32_t x = 0; x < width; ++x, p += 4) {
                p[0] = T(full);
                p[1] = T(uint64_t(x) * full / uint32_t(width));
                p[2] = T(uint64_t(y) * full / uint32_t(height));
                p[3] = T(((x ^ y) & 8) != 0 ? full : full / 4);
            }
        }
        sourceRaster = std::make_unique<Deform::TRaster>(width, height, 4, int32_t(source.step),
                                                         source.data, deep, true);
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

}  // namespace warp_bench

#endif  // BENCH_BENCH_WARP_CASE_H
