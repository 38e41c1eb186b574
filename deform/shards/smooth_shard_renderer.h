// Deform::TSmoothShardRenderer: the filtered shard renderer.
//
// Keeps the scan conversion, Render and RenderRange of TShardRenderer and
// replaces three things:
// - Prepare marks fold edges, adds skirt shards along the border of the
//   mesh and sorts into painter's order, so every Render of the same list
//   appends another set of skirts (only those are drawn the second time);
// - PlotPixel interpolates the four source pixels around the sample point
//   bilinearly, colour weighted by alpha and divided by the interpolated
//   alpha, so transparent neighbours do not darken the colour;
// - FillSpan picks a detail level once per span from the source footprint
//   of one destination pixel and samples that level.
// With a source whose transparentOutside is set, the skirts sample alpha 0
// just outside the source and fade the outline over about a pixel.
//
// All arithmetic of the plotter is single precision (computed in float);
// the floating-point environment is left as found.  The raster
// requirements of TShardRenderer hold unchanged.
#ifndef DEFORM_SHARDS_SMOOTH_SHARD_RENDERER_H
#define DEFORM_SHARDS_SMOOTH_SHARD_RENDERER_H

#include <cstdint>

#include "deform/shards/shard_renderer.h"
#include "deform/shards/vector_span_kernels.h"

namespace Deform {

class TSmoothShardRenderer : public TShardRenderer {
public:
    // The vector code comes from `kernels` (vector_span_kernels.h), which
    // must outlive the renderer; every table gives the same bits.
    TSmoothShardRenderer(TRaster& source, TRaster& destination, bool accumulate,
                         const TSpanKernels& kernels = TSpanKernels::Detected());

    // Virtual slots after the inherited RenderRange and Render, in this
    // order.

    // list.MarkAllFolds(), list.AddSkirts(), list.SortByDepth().
    void Prepare(TShardList& list) override;
    // Bilinear, alpha-weighted read of the source at (sample.sx,
    // sample.sy) / 2^level into destination pixel (x, y).  When the
    // interpolated alpha is 0, the colour channels are left as they were.
    // reserved is not read.
    void PlotPixel(int32_t x, int32_t y, const TShardVertex& sample, int32_t level,
                   int32_t reserved) override;
    // As TShardRenderer::FillSpan, sampling at DetailLevel(...) lowered to
    // the source's levels - 1.
    void FillSpan(int32_t row, TEdgeWalker& left, TEdgeWalker& right) override;
    // The detail level of one span from the per-pixel source increments of
    // the span (spanStep.sx, .sy) and the per-row increments of its two
    // edges (x = dx/dy, sx, sy): floor(log2(trunc(sqrt(g)))), where g is the
    // larger of the span's squared footprint and the smaller of the edges'
    // (an edge with |dx/dy| > 1 measured per column); 0 when both are at
    // most one source pixel.
    virtual int32_t DetailLevel(const TShardVertex& spanStep, const TShardVertex& leftStep,
                                const TShardVertex& rightStep);

protected:
    const TSpanKernels* kernels;  // the span loops' vector code, not owned
};

}  // namespace Deform

#endif  // DEFORM_SHARDS_SMOOTH_SHARD_RENDERER_H
