/*
 * Turns the host's records for one frame into engine arguments and row tables, then runs the blur
 * engine on them. Render gets the arguments from PrepareRender, and RenderAtDepth builds a table
 * of row pointers for each layer, sized by the output alone, so the engine is handed row addresses
 * whichever way the rows run. The records must be usable beforehand: pointers are followed and the
 * denominator is divided by without a check.
 */
#include "effect/render.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_kernels.h"
#include "effect/engine/engine_memory.h"
#include "effect/engine/thread_budget.h"

namespace quellor {

namespace {

constexpr int32_t kHighQuality = 1;
constexpr int32_t kHighQualitySweeps = 40;
constexpr int32_t kDraftSweeps = 5;

// Row y of a layer; rowBytes is signed, so rows may run upward in memory.
template <class Pixel>
Pixel* RowOf(const LayerRecord& layer, int32_t y)
{
    return reinterpret_cast<Pixel*>(static_cast<char*>(layer.pixels) +
                                    static_cast<std::ptrdiff_t>(y) * layer.rowBytes);
}

// The bytes of the first `height` rows of `width` pixels of a layer, as
// [first, end) addresses.
struct ByteSpan {
    uintptr_t first;
    uintptr_t end;
};

ByteSpan RowsSpan(const LayerRecord& layer, int32_t height, int32_t width, std::size_t pixelBytes)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(layer.pixels);
    // Offset of the last row, negative when rows run upward. With height 3 and rowBytes -16 it is
    // -32, so the span starts 32 bytes below `pixels` and ends one row's pixels after it. Needs a
    // height of at least 1.
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(height - 1) * layer.rowBytes;
    const uintptr_t top = base + static_cast<uintptr_t>(std::min<std::ptrdiff_t>(last, 0));
    const uintptr_t bottom = base + static_cast<uintptr_t>(std::max<std::ptrdiff_t>(last, 0));
    return ByteSpan{top, bottom + static_cast<std::size_t>(width) * pixelBytes};
}

template <class Engine>
int32_t RenderAtDepth(const LayerRecord& input, const LayerRecord& output, HostContext* host,
                      const RenderArguments& args)
{
    using Pixel = typename Engine::Pixel;
    const int32_t height = output.height;
    // A negative height has no rows: the tables are empty, as for 0.
    const std::size_t rows = height > 0 ? static_cast<std::size_t>(height) : 0;

    const Pixel** inRows = static_cast<const Pixel**>(EngineAlloc(rows * sizeof(Pixel*)));
    if (inRows == nullptr) return kResultOutOfMemory;
    Pixel** outRows = static_cast<Pixel**>(EngineAlloc(rows * sizeof(Pixel*)));
    if (outRows == nullptr) {
        EngineFree(inRows);
        return kResultOutOfMemory;
    }
    for (int32_t y = 0; y < height; ++y) {
        inRows[y] = RowOf<Pixel>(input, y);
        outRows[y] = RowOf<Pixel>(output, y);
    }

    const Engine engine(inRows, outRows, height, output.width, 4, args.radius, args.threshold,
                        args.iterations, args.mode, EngineKernels::Detected(),
                        RenderThreadBudget(input, output));
    // The engine was built on both tables, so they are freed only once Run has returned, whether
    // it succeeded or not.
    const int32_t result = engine.Run(host);

    EngineFree(inRows);
    EngineFree(outRows);
    return result;
}

}  // namespace

int32_t RenderThreadBudget(const LayerRecord& input, const LayerRecord& output)
{
    // Must precede RowsSpan: a height of 0 would give a last row before the first, and a negative
    // width would turn into a huge size.
    if (output.height <= 0 || output.width <= 0) return 1;
    const std::size_t pixelBytes = (output.flags & kLayer16Bit) != 0 ? 8 : 4;
    const ByteSpan in = RowsSpan(input, output.height, output.width, pixelBytes);
    const ByteSpan out = RowsSpan(output, output.height, output.width, pixelBytes);
    // The ends are exclusive, so layers that merely touch do not overlap. Layers lying side by
    // side in one wider buffer do count as overlapping, although no pixel is shared; that costs
    // only speed.
    if (in.first < out.end && out.first < in.end) return 1;
    return ProcessThreadBudget();
}

RenderArguments PrepareRender(const LayerRecord& output, const HostContext& host,
                              ParamRecord* const* params)
{
    // Radius and threshold are scaled by the same ratio.  The denominator is
    // unsigned: 0x80000000 and up are large values, not negative ones.
    const double n = static_cast<double>(host.downsample.numerator);
    const double d = static_cast<double>(host.downsample.denominator);
    RenderArguments args;
    // At a ratio of 1/2, a radius of 3.0 becomes 1.5 and a threshold of 25.0 becomes 12.5.
    args.radius = (params[1]->u.slider.value * n) / d;
    args.threshold = (params[2]->u.slider.value * n) / d;
    args.iterations = host.renderQuality == kHighQuality ? kHighQualitySweeps : kDraftSweeps;
    args.mode = params[3]->u.popup.value;
    args.deep = (output.flags & kLayer16Bit) != 0;
    return args;
}

int32_t Render(LayerRecord* output, HostContext* host, ParamRecord** params)
{
    const RenderArguments args = PrepareRender(*output, *host, params);
    const LayerRecord& input = params[0]->u.layer;
    // The output's flag alone picks the pixel type for both layers; the input's own flags are not
    // consulted.
    if (args.deep) return RenderAtDepth<BlurEngine16>(input, *output, host, args);
    return RenderAtDepth<BlurEngine8>(input, *output, host, args);
}

}  // namespace quellor
