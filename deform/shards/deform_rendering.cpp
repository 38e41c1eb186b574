// The rendering entries of TDeform: from a deformer to a deformed image.
//
// Clear the destination, subdivide the patch into shards, order and paint
// them with the plain or the smooth renderer.  Every temporary (the
// subdivision deformer, the shard list and its shards, the renderer) is
// owned by a local object, so an exception leaves nothing behind.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "deform/deformers/deform.h"
#include "deform/geometry/point.h"
#include "deform/progress.h"
#include "deform/raster/raster.h"
#include "deform/shards/paint_team.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/shard_renderer.h"
#include "deform/shards/smooth_shard_renderer.h"
#include "deform/shards/subdiv_deform.h"
#include "deform/shards/virtual_table.h"

namespace Deform {

TSubdivDeform* TDeform::NewSubdivDeform() const { return new TSubdivDeform(*this, false); }

namespace {

// destination.Clear(), with bands of rows cleared on several threads when
// the raster is large and its Clear is the raster's own: each band is a
// raster over the same memory, so every byte gets what Clear writes.
void ClearDestination(TRaster& destination, int32_t threads)
{
    const int32_t usable = TPaintTeam::UsableThreads(threads);
    const int64_t rowSize =
        int64_t(destination.width) * destination.channels * (destination.deep ? 2 : 1);
    constexpr int64_t MinBandBytes = int64_t(1) << 20;
    const int32_t bands = int32_t(std::min<int64_t>(
        {int64_t(usable) * 2, rowSize * destination.height / MinBandBytes, destination.height}));
    if (usable < 2 || bands < 2 || !destination.HasPixels()) {
        destination.Clear();
        return;
    }
    // The first band decides whether the destination's Clear is the one
    // the bands call.
    std::vector<std::unique_ptr<TRaster>> band(static_cast<size_t>(bands));
    const ptrdiff_t rowBytes = destination.GetRowBytes();
    for (int32_t k = 0; k < bands; ++k) {
        const int32_t y0 = int32_t(int64_t(destination.height) * k / bands);
        const int32_t y1 = int32_t(int64_t(destination.height) * (k + 1) / bands);
        band[size_t(k)] = std::make_unique<TRaster>(
            destination.width, y1 - y0, destination.channels, int32_t(rowBytes),
            destination.pixels.data + ptrdiff_t(y0) * rowBytes, destination.deep, false);
    }
    const ptrdiff_t slot = VirtualSlot(&TRaster::Clear);
    if (!SameInSlot(VirtualTableOf(destination), VirtualTableOf(*band[0]), slot)) {
        destination.Clear();
        return;
    }
    TPaintTeam team(usable);
    team.ForEach(bands, [&](int32_t k) { band[size_t(k)]->Clear(); });
}

// BuildShards after the clear.
void AppendShards(const TDeform& deform, TRaster& source, TRaster& destination, TShardList& list,
                  bool divide, float amount)
{
    std::unique_ptr<TSubdivDeform> subdiv(deform.NewSubdivDeform());
    TPoint scale;
    source.GetScale(scale);
    if (divide) {
        subdiv->DivideBy(scale);
    } else {
        subdiv->ScaleBy(scale, amount);
    }
    // Pieces outside the destination are not cut: they paint nothing, and
    // a net that runs far off (or a huge amount) would otherwise buy up to
    // 2^17 shards whatever the destination's size.
    const TRect view(0.0f, 0.0f, static_cast<float>(destination.GetWidth(0)),
                     static_cast<float>(destination.GetHeight(0)));
    subdiv->Subdivide(list, 0, 0, view);
}

}  // namespace

void TDeform::BuildShards(TRaster& source, TRaster& destination, TShardList& list, bool divide,
                          float amount) const
{
    destination.Clear();
    AppendShards(*this, source, destination, list, divide, amount);
}

void TDeform::RenderShards(TRaster& source, TRaster& destination, bool smooth, float amount,
                           TProgress* progress, int32_t threads) const
{
    TShardList list(0);
    // The smooth flag is also the divide flag: the smooth path divides the
    // geometry by the source's scale, the plain path scales the
    // destination geometry by amount.
    ClearDestination(destination, threads);
    AppendShards(*this, source, destination, list, smooth, amount);
    // The renderer's result (0 or the abort value) is not passed on: an
    // abort just leaves the destination partly painted.
    if (smooth) {
        TSmoothShardRenderer renderer(source, destination, false);
        renderer.SetThreads(threads);
        renderer.Render(list, progress);
    } else {
        TShardRenderer renderer(source, destination, false);
        renderer.SetThreads(threads);
        renderer.Render(list, progress);
    }
}

}  // namespace Deform
