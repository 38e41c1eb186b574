// The rendering entries of TDeform: from a deformer to a deformed image.
//
// Clear the destination, subdivide the patch into shards, order and paint
// them with the plain or the smooth renderer.  Every temporary (the
// subdivision deformer, the shard list and its shards, the renderer) is
// owned by a local object, so an exception leaves nothing behind.  On
// several threads the painting borrows helpers of the process's paint
// pool, which stay there, idle, for the next render.
#include <memory>

#include "deform/deformers/deform.h"
#include "deform/geometry/point.h"
#include "deform/progress.h"
#include "deform/raster/raster.h"
#include "deform/shards/paint_team.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/shard_renderer.h"
#include "deform/shards/smooth_shard_renderer.h"
#include "deform/shards/subdiv_deform.h"

namespace Deform {

TSubdivDeform* TDeform::NewSubdivDeform() const { return new TSubdivDeform(*this, false); }

namespace {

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
    // On several threads the renderer clears each band of rows just before
    // it paints it, which gives the same bytes as clearing first.
    const bool threaded = TPaintTeam::UsableThreads(threads) > 1;
    if (threaded)
        AppendShards(*this, source, destination, list, smooth, amount);
    else
        BuildShards(source, destination, list, smooth, amount);
    // The renderer's result (0 or the abort value) is not passed on: an
    // abort just leaves the destination partly painted.
    if (smooth) {
        TSmoothShardRenderer renderer(source, destination, false);
        renderer.SetThreads(threads);
        renderer.SetClearFirst(threaded);
        renderer.Render(list, progress);
    } else {
        TShardRenderer renderer(source, destination, false);
        renderer.SetThreads(threads);
        renderer.SetClearFirst(threaded);
        renderer.Render(list, progress);
    }
}

}  // namespace Deform
