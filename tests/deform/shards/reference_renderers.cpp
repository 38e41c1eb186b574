/*
 * Paints textured triangles one pixel at a time, as the yardstick for faster renderers. Render and
 * RenderRange choose the shards; RenderShard walks two edges down the rows, FillSpan steps the
 * source position across each row, and a nearest or bilinear plotter reads the source and writes
 * the destination. Both edge walkers spend the shard's own edgesLeft, so a shard already drawn
 * paints nothing the next time. Results are compared bit for bit, so the order of float
 * operations, and stepping by addition instead of recomputing, is part of the result.
 */
#include "reference_renderers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ShardTwin {

namespace {

using Deform::TRaster;

// Staying well below INT32_MAX lets callers add 1 to a result, as in ix + 1 or row + 1, without
// overflow.
constexpr int32_t Limit = 1 << 30;

// Truncation toward zero, saturated at +-2^30 (NaN gives -2^30).
int32_t Trunc(double v)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (!(v == v)) return -Limit;
    if (v >= Limit) return Limit;
    if (v <= -Limit) return -Limit;
    return static_cast<int32_t>(v);
}

int32_t Floor(double v) { return Trunc(std::floor(v)); }
int32_t Ceil(double v) { return Trunc(std::ceil(v)); }

bool HasPixels(const TRaster& r)
{
    return r.pixels.data != nullptr && r.width > 0 && r.height > 0 && r.channels > 0;
}

int32_t Clamp(int64_t v, int32_t hi)
{
    if (v > hi) v = hi;
    if (v < 0) v = 0;
    return int32_t(v);
}

const uint8_t* PixelAt(const TRaster& r, int32_t x, int32_t y)
{
    return r.pixels.data + ptrdiff_t(y) * r.pixels.rowBytes +
           ptrdiff_t(x) * r.channels * (r.deep ? 2 : 1);
}

bool Outside(const TRaster& r, int64_t x, int64_t y)
{
    return x < 0 || x > r.width - 1 || y < 0 || y > r.height - 1;
}

// The raster's Fetch8: the clamped pixel, grid overlay, transparent
// outside.
void Fetch8(const TRaster& r, int32_t x, int32_t y, uint8_t* out)
{
    if (!HasPixels(r) || r.deep) return;
    const int32_t cx = Clamp(x, r.width - 1);
    const int32_t cy = Clamp(y, r.height - 1);
    const uint8_t* p = PixelAt(r, cx, cy);
    if (r.gridOn && ((cx & r.gridMask) == 0 || (cy & r.gridMask) == 0)) {
        out[0] = uint8_t(r.gridColour[0]);
        for (int32_t k = 1; k < r.channels; ++k) out[k] = uint8_t((p[k] & r.gridColour[k]) | 0x80);
    } else {
        for (int32_t k = 0; k < r.channels; ++k) out[k] = p[k];
    }
    // Tests the position before clamping. Channel 0 alone is cleared; the colours stay those of
    // the clamped pixel.
    if (r.transparentOutside && Outside(r, x, y)) out[0] = 0;
}

// The raster's Sample8 / Sample16: the (L + 1)^2 block at (x, y) * 2^L,
// each pixel clamped into the raster, averaged with truncation.
template <typename Element, typename Sum>
void Sample(const TRaster& r, int32_t x, int32_t y, Element* out, int32_t level, Element gridBit)
{
    const bool deep = sizeof(Element) == 2;
    if (!HasPixels(r) || r.deep != deep) return;
    const int32_t L = level <= 0 ? 0 : 1;
    const int64_t X = int64_t(x) * (int64_t(1) << L);
    const int64_t Y = int64_t(y) * (int64_t(1) << L);
    const int32_t n = L + 1;
    // Pulls the block back inside: with width 10 and L = 1, X = 18 becomes 8 and columns 8 and 9
    // are read. With width 1 the start is 0 and the clamp in the loop reads column 0 twice, so
    // dividing by n * n still holds.
    const int32_t bx = Clamp(std::min<int64_t>(X, r.width - L - 1), INT32_MAX);
    const int32_t by = Clamp(std::min<int64_t>(Y, r.height - L - 1), INT32_MAX);
    Sum sum[4] = {0, 0, 0, 0};
    for (int32_t row = 0; row < n; ++row) {
        for (int32_t col = 0; col < n; ++col) {
            const int32_t px = Clamp(int64_t(bx) + col, r.width - 1);
            const int32_t py = Clamp(int64_t(by) + row, r.height - 1);
            const Element* p = reinterpret_cast<const Element*>(PixelAt(r, px, py));
            if (r.gridOn && ((px & r.gridMask) == 0 || (py & r.gridMask) == 0)) {
                sum[0] = Sum(sum[0] + r.gridColour[0]);
                for (int32_t k = 1; k < r.channels; ++k)
                    sum[k] = Sum(sum[k] + ((r.gridColour[k] & p[k]) | gridBit));
            } else {
                for (int32_t k = 0; k < r.channels; ++k) sum[k] = Sum(sum[k] + p[k]);
            }
        }
    }
    for (int32_t k = 0; k < r.channels; ++k) out[k] = Element(sum[k] / Sum(n * n));
    if (r.transparentOutside && Outside(r, X, Y)) out[0] = 0;
}

// Gives null when the raster has no pixels or its depth does not match Element, so callers must
// test the result.
template <typename Element>
Element* DestinationPixel(TRaster& r, int32_t x, int32_t y)
{
    const bool deep = sizeof(Element) == 2;
    if (!HasPixels(r) || r.deep != deep) return nullptr;
    const int32_t cx = Clamp(x, r.width - 1);
    const int32_t cy = Clamp(y, r.height - 1);
    return reinterpret_cast<Element*>(const_cast<uint8_t*>(PixelAt(r, cx, cy)));
}

uint32_t ColourSum(float s)
{
    if (!(s > 0)) return 0;
    if (s >= 4294967296.0f) return UINT32_MAX;
    return uint32_t(s);
}

}  // namespace

ReferenceRenderer::ReferenceRenderer(TRaster& src, TRaster& dst, bool acc, bool smoothing)
    : source(&src),
      destination(&dst),
      boundsLeft(0),
      boundsTop(0),
      boundsRight(float(dst.width)),
      boundsBottom(float(dst.height)),
      sourceDeep(src.deep),
      accumulate(acc),
      smooth(smoothing)
{
}

int32_t ReferenceRenderer::Render(Deform::TShardList& list, Deform::TProgress* progress)
{
    if (smooth) {
        list.MarkAllFolds();
        list.AddSkirts();
    }
    list.SortByDepth();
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

int32_t ReferenceRenderer::RenderRange(Deform::TShardList& list, int32_t first, int32_t end,
                                       Deform::TProgress* progress, int32_t stride, int16_t facing)
{
    if (stride < 1) return 0;
    if (progress) progress->SetTotal(int32_t((int64_t(end) - first) / stride));
    for (int64_t i = first; i < end; i += stride) {
        TShard* shard = list.GetShard(int32_t(i));
        // A negative facing takes both sides, 0 the front-facing shards and 1 the others; larger
        // values paint none. Progress is stepped for skipped shards too.
        if (shard && (facing < 0 || (facing == 0 && shard->frontFacing) ||
                      (facing == 1 && !shard->frontFacing)))
            RenderShard(*shard);
        if (progress) {
            if (int32_t code = progress->CheckAbort()) return code;
            if (int32_t code = progress->Step()) return code;
        }
    }
    return 0;
}

void ReferenceRenderer::Walker::MoveToRow(int32_t row)
{
    // Loops because an edge can end before this row's centre; an edge passed over still costs one
    // from the shard's budget. Once the budget is spent the walker keeps its old edge, and
    // RenderShard sees that from endRow.
    while (endRow <= row) {
        if (shard->edgesLeft <= 0) return;
        --shard->edgesLeft;
        int32_t next = current + direction;
        if (next < 0) next = 2;
        if (next > 2) next = 0;
        const TShardVertex& F = shard->vertices[current];
        const TShardVertex& T = shard->vertices[next];
        float dy = T.y - F.y;
        if (dy == 0) dy = 1;
        const float t = (float(row) + 0.5f) - F.y;
        stepX = (T.x - F.x) / dy;
        stepSx = (T.sx - F.sx) / dy;
        stepSy = (T.sy - F.sy) / dy;
        x = stepX * t + F.x;
        sx = stepSx * t + F.sx;
        sy = stepSy * t + F.sy;
        // First row the edge no longer covers: T.y = 4.2 gives 4, since row 4's centre at 4.5 lies
        // below the end, while T.y = 4.5 gives 5 and row 4 is still covered.
        endRow = Floor(T.y + 0.5f);
        current = next;
    }
}

void ReferenceRenderer::RenderShard(TShard& shard)
{
    const int32_t startRow = Ceil(shard.vertices[shard.top].y - 0.5f);
    // An endRow one above the start makes the first MoveToRow load an edge. This walker takes from
    // the shared budget before the other, here and in the loop, and that order decides which side
    // gets the last edge.
    Walker L{&shard, 0, 0, 0, 0, 0, 0, shard.top, startRow - 1, -1};
    L.MoveToRow(startRow);
    Walker R{&shard, 0, 0, 0, 0, 0, 0, shard.top, startRow - 1, +1};
    R.MoveToRow(startRow);
    // Rows above the destination are stepped over without drawing; below
    // it nothing can be drawn any more, and walking on would only spend the
    // rest of the edge budget, which is spent at once instead.
    for (int32_t row = startRow;; ++row) {
        if (shard.edgesLeft <= 0 && row >= L.endRow) break;
        if (shard.edgesLeft <= 0 && row >= R.endRow) break;
        if (float(row) >= boundsBottom) {
            shard.edgesLeft = 0;
            break;
        }
        if (boundsTop <= float(row)) {
            // Which walker is on the left depends on the triangle's winding, so the sides are
            // compared on each row.
            if (L.x <= R.x)
                FillSpan(row, L, R);
            else
                FillSpan(row, R, L);
        }
        // Step first, then change edges: MoveToRow sets x, sx and sy for the new row itself, and a
        // step added after it would shift a new edge by a row.
        L.x += L.stepX;
        L.sx += L.stepSx;
        L.sy += L.stepSy;
        R.x += R.stepX;
        R.sx += R.stepSx;
        R.sy += R.stepSy;
        L.MoveToRow(row + 1);
        R.MoveToRow(row + 1);
    }
}

void ReferenceRenderer::FillSpan(int32_t row, const Walker& left, const Walker& right)
{
    // Takes pixels whose centres lie between the edges, both ends included: left 2.3 and right 5.5
    // give 2 to 5.
    int32_t first = Ceil(left.x - 0.5f);
    if (float(first) < boundsLeft) first = Trunc(boundsLeft);
    int32_t last = Floor(right.x - 0.5f);
    if (float(last) >= boundsRight) last = Trunc(boundsRight) - 1;
    if (first > last) return;
    float dx = right.x - left.x;
    if (dx == 0) dx = 1;
    const float t = (float(first) + 0.5f) - left.x;
    const float dsx = (right.sx - left.sx) / dx;
    const float dsy = (right.sy - left.sy) / dx;
    float sx = dsx * t + left.sx;
    float sy = dsy * t + left.sy;
    int32_t level = 0;
    if (smooth) {
        level = DetailLevel(dsx, dsy, left, right);
        if (level >= source->levels) level = source->levels - 1;
        if (level < 0) level = 0;
    }
    for (int32_t x = first; x <= last; ++x) {
        if (plots) plots->push_back(Plot{x, row, sx, sy, level});
        if (smooth)
            PlotBilinear(x, row, sx, sy, level);
        else
            PlotNearest(x, row, sx, sy);
        sx += dsx;
        sy += dsy;
    }
}

void ReferenceRenderer::PlotNearest(int32_t x, int32_t y, float sx, float sy)
{
    // Truncation, not floor: a position of -0.5 reads pixel 0 and counts as inside, while -1.2
    // becomes -1 and is outside.
    const int32_t px = Trunc(sx);
    const int32_t py = Trunc(sy);
    const int32_t channels = destination->channels;
    if (sourceDeep) {
        uint16_t value[4] = {0, 0, 0, 0};
        Sample<uint16_t, uint32_t>(*source, px, py, value, 0, 0x4000);
        if (uint16_t* p = DestinationPixel<uint16_t>(*destination, x, y))
            for (int32_t k = 0; k < channels; ++k) p[k] = value[k];
        return;
    }
    uint8_t value[4] = {0, 0, 0, 0};
    Fetch8(*source, px, py, value);
    if (accumulate) {
        if (uint16_t* p = DestinationPixel<uint16_t>(*destination, x, y))
            for (int32_t k = 0; k < channels; ++k) p[k] = uint16_t(p[k] + value[k]);
    } else if (uint8_t* p = DestinationPixel<uint8_t>(*destination, x, y)) {
        for (int32_t k = 0; k < channels; ++k) p[k] = value[k];
    }
}

void ReferenceRenderer::PlotBilinear(int32_t x, int32_t y, float sx, float sy, int32_t level)
{
    float u = sx;
    float v = sy;
    if (level > 0) {
        const float scale = float(int32_t(1) << std::min(level, 30));
        u = u / scale;
        v = v / scale;
    }
    u = u - 0.5f;
    v = v - 0.5f;
    const int32_t ix = Floor(u);
    const int32_t iy = Floor(v);
    const float fx = u - float(ix);
    const float fy = v - float(iy);
    // The weights add up to 1: fx = 0.25 and fy = 0.5 give w11 0.125, w00 0.375, w01 0.375 and w10
    // 0.125.
    const float w11 = fx * fy;
    const float w00 = ((w11 - fx) - fy) + 1.0f;
    const float w01 = fy - w11;
    const float w10 = fx - w11;

    const int32_t channels = std::min(destination->channels, 4);
    float p[4][4];  // p00, p01, p10, p11
    const int32_t at[4][2] = {{ix, iy}, {ix, iy + 1}, {ix + 1, iy}, {ix + 1, iy + 1}};
    for (int32_t i = 0; i < 4; ++i) {
        if (sourceDeep) {
            uint16_t q[4] = {0, 0, 0, 0};
            Sample<uint16_t, uint32_t>(*source, at[i][0], at[i][1], q, level, 0x4000);
            for (int32_t k = 0; k < 4; ++k) p[i][k] = float(q[k]);
        } else {
            uint8_t q[4] = {0, 0, 0, 0};
            Sample<uint8_t, uint16_t>(*source, at[i][0], at[i][1], q, level, 0x80);
            for (int32_t k = 0; k < 4; ++k) p[i][k] = float(q[k]);
        }
    }
    // Each neighbour's weight is scaled by its alpha, so transparent pixels lend no colour. Two
    // equal halves, one of alpha 255 and colour 200, one of alpha 0, give A = 127.5 and S = 25500;
    // 25500 / 127 is 200 again.
    const float t00 = p[0][0] * w00;
    const float t01 = p[1][0] * w01;
    const float t10 = p[2][0] * w10;
    const float t11 = p[3][0] * w11;
    const float A = ((t00 + t01) + t10) + t11;
    uint32_t S[4] = {0, 0, 0, 0};
    // Added from p11 back to p00, the reverse of the alpha sum. Float addition depends on order,
    // so this must stay.
    for (int32_t c = 1; c < channels; ++c)
        S[c] = ColourSum(((p[3][c] * t11 + p[2][c] * t10) + p[1][c] * t01) + p[0][c] * t00);

    if (sourceDeep) {
        uint16_t* d = DestinationPixel<uint16_t>(*destination, x, y);
        if (!d) return;
        const int32_t a = Trunc(A);
        d[0] = uint16_t(a);
        // With alpha 0 there is nothing to divide by; the destination keeps its old colours.
        if (a == 0) return;
        // Dividing by the truncated alpha can overshoot: A = 1.9 with colour 32768 gives S = 62259
        // and a = 1, hence the cap.
        for (int32_t c = 1; c < channels; ++c)
            d[c] = uint16_t(std::min(S[c] / uint32_t(a), 32768u));
        return;
    }
    const uint32_t a = uint32_t(Trunc(A)) & 0xFFu;
    if (accumulate) {
        uint16_t* d = DestinationPixel<uint16_t>(*destination, x, y);
        if (!d) return;
        d[0] = uint16_t(d[0] + a);
        if (a == 0) return;
        for (int32_t c = 1; c < channels; ++c) d[c] = uint16_t(d[c] + std::min(S[c] / a, 255u));
        return;
    }
    uint8_t* d = DestinationPixel<uint8_t>(*destination, x, y);
    if (!d) return;
    d[0] = uint8_t(a);
    if (a == 0) return;
    for (int32_t c = 1; c < channels; ++c) d[c] = uint8_t(std::min(S[c] / a, 255u));
}

int32_t ReferenceRenderer::DetailLevel(float spanSx, float spanSy, const Walker& left,
                                       const Walker& right) const
{
    // Squared source distance per step along an edge. An edge that moves more than one pixel
    // sideways per row is scaled back to one pixel: ex = 4 with esx = 8 counts as 2, squared 4.
    auto footprint = [](float ex, float esx, float esy) {
        if (std::fabs(ex) > 1) {
            esx = esx / ex;
            esy = esy / ex;
        }
        return esx * esx + esy * esy;
    };
    const float qLeft = footprint(left.stepX, left.stepSx, left.stepSy);
    const float qRight = footprint(right.stepX, right.stepSx, right.stepSy);
    const float m = qLeft < qRight ? qLeft : qRight;
    const float q = spanSx * spanSx + spanSy * spanSy;
    if (q <= 1 && m <= 1) return 0;
    const float g = q > m ? q : m;
    // The loop takes the rounded-down base 2 logarithm: g = 36 gives n = 6, then 3, then 1, so
    // level 2.
    int32_t n = Trunc(std::sqrt(double(g)));
    int32_t level = 0;
    while (n > 1) {
        n >>= 1;
        ++level;
    }
    return level;
}

}  // namespace ShardTwin
