#include "deform/shards/shard_renderer.h"

#include "deform/raster/float_to_int.h"

using Deform::CeilToInt;
using Deform::FloorToInt;
using Deform::TruncToInt;

TEdgeWalker::TEdgeWalker(TShard& s, int32_t dir, int32_t startRow)
    : shard(&s), current(s.top), endRow(startRow - 1), direction(dir)
{
    MoveToRow(startRow);
}

void TEdgeWalker::MoveToRow(int32_t row)
{
    while (endRow <= row) {
        if (shard->edgesLeft <= 0) return;
        --shard->edgesLeft;
        int32_t next = current + direction;
        if (next < 0) next = 2;
        if (next > 2) next = 0;
        const TShardVertex& F = shard->vertices[current];
        const TShardVertex& T = shard->vertices[next];
        // The edge is sampled at the centre of the row, y = row + 0.5; a
        // horizontal edge divides by 1 instead of 0, which evaluates it at
        // its start plus half its length per row.
        float dy = T.y - F.y;
        if (dy == 0) dy = 1;
        const float t = (float(row) + 0.5f) - F.y;
        step.x = (T.x - F.x) / dy;
        step.sx = (T.sx - F.sx) / dy;
        step.sy = (T.sy - F.sy) / dy;
        position.x = step.x * t + F.x;
        position.sx = step.sx * t + F.sx;
        position.sy = step.sy * t + F.sy;
        // Row r belongs to the edge while its centre r + 0.5 lies above
        // T.y, or on it: the first row past the edge is floor(T.y + 0.5).
        endRow = FloorToInt(T.y + 0.5f);
        previous = current;
        current = next;
    }
}

namespace Deform {

TShardRenderer::TShardRenderer(TRaster& src, TRaster& dst, bool acc)
    : source(&src), destination(&dst), sourceDeep(src.deep), accumulate(acc)
{
    dst.GetPixelRect(bounds);
}

int32_t TShardRenderer::RenderRange(TShardList& list, int32_t first, int32_t end,
                                    TProgress* progress, int32_t stride, int16_t facing)
{
    // A stride below 1 would divide by zero here and never advance below.
    if (stride < 1) return 0;
    if (progress) progress->SetTotal(int32_t((int64_t(end) - first) / stride));
    for (int64_t i = first; i < end; i += stride) {
        TShard* shard = list.GetShard(int32_t(i));
        const bool draw = shard != nullptr && (facing < 0 || (facing == 0 && shard->frontFacing) ||
                                               (facing == 1 && !shard->frontFacing));
        if (draw) RenderShard(*shard);
        if (progress) {
            if (int32_t code = progress->CheckAbort()) return code;
            if (int32_t code = progress->Step()) return code;
        }
    }
    return 0;
}

int32_t TShardRenderer::Render(TShardList& list, TProgress* progress)
{
    Prepare(list);
    const int32_t count = list.GetCount();
    if (progress) progress->SetTotal(count);
    for (int32_t i = 0; i < count; ++i) {
        RenderShard(*list.GetShard(i));
        if (progress) {
            if (int32_t code = progress->Step()) return code;
        }
    }
    return 0;
}

void TShardRenderer::Prepare(TShardList& list) { list.SortByDepth(); }

void TShardRenderer::PlotPixel(int32_t x, int32_t y, const TShardVertex& sample, int32_t, int32_t)
{
    const int32_t px = TruncToInt(sample.sx);
    const int32_t py = TruncToInt(sample.sy);
    const int32_t channels = destination->channels;
    if (sourceDeep) {
        uint16_t value[4] = {0, 0, 0, 0};
        source->Sample16(px, py, value, 0);
        if (uint16_t* p = destination->PixelAddress16(x, y))
            for (int32_t k = 0; k < channels; ++k) p[k] = value[k];
        return;
    }
    uint8_t value[4] = {0, 0, 0, 0};
    source->Fetch8(px, py, value);
    if (accumulate) {
        if (uint16_t* p = destination->PixelAddress16(x, y))
            for (int32_t k = 0; k < channels; ++k) p[k] = uint16_t(p[k] + value[k]);
    } else if (uint8_t* p = destination->PixelAddress8(x, y)) {
        for (int32_t k = 0; k < channels; ++k) p[k] = value[k];
    }
}

void TShardRenderer::StartSpan(const TEdgeWalker& left, const TEdgeWalker& right, int32_t first,
                               TShardVertex& sample, TShardVertex& spanStep)
{
    // Source positions are interpolated from the left edge to the right
    // edge and taken at the centre of the first column.
    float dx = right.position.x - left.position.x;
    if (dx == 0) dx = 1;
    const float t = (float(first) + 0.5f) - left.position.x;
    spanStep = TShardVertex{0, 0, 0, 0};
    spanStep.sx = (right.position.sx - left.position.sx) / dx;
    spanStep.sy = (right.position.sy - left.position.sy) / dx;
    sample = TShardVertex{0, 0, 0, 0};
    sample.sx = spanStep.sx * t + left.position.sx;
    sample.sy = spanStep.sy * t + left.position.sy;
}

void TShardRenderer::FillSpan(int32_t row, TEdgeWalker& left, TEdgeWalker& right)
{
    int32_t first, last;
    SpanBounds(left, right, first, last);
    if (first > last) return;
    TShardVertex sample, d;
    StartSpan(left, right, first, sample, d);
    for (int32_t x = first; x <= last; ++x) {
        PlotPixel(x, row, sample, 0, 255);
        sample.sx += d.sx;
        sample.sy += d.sy;
    }
}

void TShardRenderer::RenderShard(TShard& shard)
{
    const int32_t startRow = CeilToInt(shard.vertices[shard.top].y - 0.5f);
    TEdgeWalker L(shard, -1, startRow);
    TEdgeWalker R(shard, +1, startRow);
    int32_t row = startRow;
    for (;;) {
        if (shard.edgesLeft <= 0 && row >= L.endRow) break;
        if (shard.edgesLeft <= 0 && row >= R.endRow) break;
        if (float(row) >= bounds.bottom) {
            // Every row from here on lies below the destination and draws
            // nothing; walking them to the end would only spend the rest of
            // the budget, so spend it at once.
            shard.edgesLeft = 0;
            break;
        }
        if (bounds.top <= float(row)) {
            if (L.position.x <= R.position.x)
                FillSpan(row, L, R);
            else
                FillSpan(row, R, L);
        }
        ++row;
        L.position.x += L.step.x;
        L.position.sx += L.step.sx;
        L.position.sy += L.step.sy;
        R.position.x += R.step.x;
        R.position.sx += R.step.sx;
        R.position.sy += R.step.sy;
        L.MoveToRow(row);
        R.MoveToRow(row);
    }
}

void TShardRenderer::SpanBounds(const TEdgeWalker& left, const TEdgeWalker& right, int32_t& first,
                                int32_t& last) const
{
    // Column c is covered when its centre c + 0.5 lies between the edges,
    // both included.
    first = CeilToInt(left.position.x - 0.5f);
    if (float(first) < bounds.left) first = TruncToInt(bounds.left);
    last = FloorToInt(right.position.x - 0.5f);
    if (float(last) >= bounds.right) last = TruncToInt(bounds.right) - 1;
}

}  // namespace Deform
