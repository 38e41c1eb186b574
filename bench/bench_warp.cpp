// RenderShards of the three preset deformers over a 3840 x 2160 image,
// plain and smooth, 8 and 16 bits.  items_per_second counts destination
// pixels, so it reads as destination megapixels per second.
//
// Each case is laid out as the warp command lays it out: the preset over
// (0, 0, width, height) with amount 0.5, its deformed bounds moved to
// start inside the pixel at the origin, and a destination covering them.
// One iteration is one whole RenderShards: clearing the destination,
// subdividing, ordering and painting.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_warp_preset.h"
#include "deform/deformers/deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"
#include "deform/raster/raster.h"

namespace {

constexpr int32_t SourceWidth = 3840;
constexpr int32_t SourceHeight = 2160;
using warp_bench::MakePreset;
using warp_bench::Shape;

// Interleaved alpha-first pixels with a raster over them.
template <typename T>
struct Image {
    static constexpr bool deep = std::is_same<T, uint16_t>::value;

    Image(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * h * 4)
    {
        raster = std::make_unique<Deform::TRaster>(w, h, 4, int32_t(w * 4 * sizeof(T)),
                                                   pixels.data(), deep, true);
    }

    int32_t width, height;
    std::vector<T> pixels;
    std::unique_ptr<Deform::TRaster> raster;
};

// An opaque source with smooth gradients and some fine detail, so that
// neither sampler sees a flat image.
template <typename T>
void FillSource(Image<T>& image)
{
    const uint32_t full = Image<T>::deep ? 32768 : 255;
    for (int32_t y = 0; y < image.height; ++y) {
        T* p = &image.pixels[size_t(y) * image.width * 4];
        for (int32_t x = 0; x < image.width; ++x, p += 4) {
            p[0] = T(full);
            p[1] = T(uint64_t(x) * full / uint32_t(image.width));
            p[2] = T(uint64_t(y) * full / uint32_t(image.height));
            p[3] = T(((x ^ y) & 8) != 0 ? full : full / 4);
        }
    }
}

template <typename T>
void BM_RenderShards(benchmark::State& state, Shape shape, bool smooth)
{
    Image<T> source(SourceWidth, SourceHeight);
    FillSource(source);

    std::unique_ptr<Deform::TDeform> preset =
        MakePreset(shape, TRect(0, 0, float(SourceWidth), float(SourceHeight)));
    TRect b = preset->GetBounds();
    float left = std::floor(b.left);
    float top = std::floor(b.top);
    preset->Offset(TPoint(left, top), TPoint(0, 0));
    Image<T> destination(int32_t(std::ceil(b.right) - left), int32_t(std::ceil(b.bottom) - top));

    for (auto _ : state) {
        preset->RenderShards(*source.raster, *destination.raster, smooth, 1, nullptr);
        benchmark::DoNotOptimize(destination.pixels.data());
        benchmark::ClobberMemory();
    }
    const int64_t pixels = int64_t(destination.width) * destination.height;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["dst_width"] = destination.width;
    state.counters["dst_height"] = destination.height;
}

void RegisterAll()
{
    struct ShapeName {
        Shape shape;
        const char* name;
    };
    const ShapeName shapes[] = {{Shape::Flag, "flag"}, {Shape::Rise, "rise"}, {Shape::Arc, "arc"}};
    for (const ShapeName& s : shapes) {
        for (bool smooth : {false, true}) {
            std::string base =
                std::string("RenderShards/") + s.name + (smooth ? "/smooth" : "/plain");
            benchmark::RegisterBenchmark((base + "/8bit").c_str(), BM_RenderShards<uint8_t>,
                                         s.shape, smooth)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((base + "/16bit").c_str(), BM_RenderShards<uint16_t>,
                                         s.shape, smooth)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
