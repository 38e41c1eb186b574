#include "deform/shards/shard_renderer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "deform/raster/float_to_int.h"
#include "deform/shards/paint_team.h"
#include "deform/shards/smooth_shard_renderer.h"
#include "deform/shards/with_channels.h"

// Channel loops run 1 to 4 times; fully unrolled, the per-pixel channel
// arrays stay in registers.
#if defined(__clang__)
#define QUELLOR_UNROLL_CHANNELS _Pragma("unroll 4")
#elif defined(__GNUC__)
#define QUELLOR_UNROLL_CHANNELS _Pragma("GCC unroll 4")
#else
#define QUELLOR_UNROLL_CHANNELS
#endif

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

void TEdgeWalker::JumpToRow(int32_t row)
{
    const int32_t edge = current;
    MoveToRow(row);
    if (current != edge) return;  // a new edge was evaluated at row already
    const TShardVertex& F = shard->vertices[previous];
    const float t = (float(row) + 0.5f) - F.y;
    position.x = step.x * t + F.x;
    position.sx = step.sx * t + F.sx;
    position.sy = step.sy * t + F.sy;
}

namespace Deform {

TShardRenderer::TShardRenderer(TRaster& src, TRaster& dst, bool acc)
    : source(&src), destination(&dst), sourceDeep(src.deep), accumulate(acc)
{
    dst.GetPixelRect(bounds);
    plainTable = VirtualTableOf(*this);
    libraryTable = plainTable;
}

class TShardRenderer::TPlanScope {
public:
    explicit TPlanScope(TShardRenderer& r) : renderer(r), outer(r.plan.active)
    {
        if (outer) return;
        renderer.plan = renderer.PlanPaint();
        renderer.plan.active = true;
    }
    ~TPlanScope()
    {
        if (!outer) renderer.plan.active = false;
    }
    TPlanScope(const TPlanScope&) = delete;
    TPlanScope& operator=(const TPlanScope&) = delete;

private:
    TShardRenderer& renderer;
    bool outer;  // a render was running already and keeps its plan
};

TShardRenderer::TPaintPlan TShardRenderer::PlanPaint() const
{
    const TVirtualTable table = VirtualTableOf(*this);
    auto own = [&](ptrdiff_t slot) { return SameInSlot(table, libraryTable, slot); };
    TPaintPlan p;
    p.directRasters = RastersAreDirect();
    p.ownPlotter = own(VirtualSlot(&TShardRenderer::PlotPixel));
    p.ownDetailLevel =
        libraryTable != plainTable && own(VirtualSlot(&TSmoothShardRenderer::DetailLevel));
    p.disjointRasters = !RastersShareMemory();
    // Painting band by band reorders the calls of the pixel operations
    // between shards, which only the library's own may not notice; and a
    // source that shares pixels with the destination reads what earlier
    // shards wrote, so its reads must stay in shard order.
    p.bands = p.ownPlotter && own(VirtualSlot(&TShardRenderer::FillSpan)) &&
              (libraryTable == plainTable || p.ownDetailLevel) && p.disjointRasters;
    return p;
}

int32_t TShardRenderer::RenderRange(TShardList& list, int32_t first, int32_t end,
                                    TProgress* progress, int32_t stride, int16_t facing)
{
    // A stride below 1 would divide by zero here and never advance below.
    if (stride < 1) return 0;
    TPlanScope scope(*this);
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
    TPlanScope scope(*this);
    // Several threads only where each gets bands of some height.
    std::unique_ptr<TPaintTeam> team;
    const int32_t usable = plan.bands ? TPaintTeam::UsableThreads(threads) : 1;
    if (usable > 1 && count > 0 && bounds.bottom - bounds.top >= float(2 * MinTeamBandRows)) {
        team = std::make_unique<TPaintTeam>(usable);
        if (team->Size() < 2) team.reset();
    }
    // The clear asked for: by the threads, each band's rows just before
    // the band is first painted, where that is what the destination's own
    // Clear would write; otherwise here, at once.
    const bool clearRows = clearFirst && team && ClearsInBands();
    if (clearFirst && !clearRows) destination->Clear();
    if (!plan.bands) {
        for (int32_t i = 0; i < count; ++i) {
            RenderShard(*list.GetShard(i));
            if (progress) {
                if (int32_t code = progress->Step()) return code;
            }
        }
        return 0;
    }
    // Runs of shards, so that a progress display moves and an abort is
    // seen while the painting goes on; without progress one run does.  On
    // several threads a run costs two hand-overs to the helpers, each of
    // which wakes them all (a few tenths of a millisecond on a busy
    // machine): there a run is teamRunPixels of destination at least, so
    // that a frame of common size is one run and only a very large one is
    // cut.
    int32_t runs = progress ? 64 : 1;
    if (team && progress) {
        const double pixels =
            double(bounds.right - bounds.left) * double(bounds.bottom - bounds.top);
        const double fit = pixels / double(teamRunPixels);
        runs = fit >= 64 ? 64 : (fit >= 1 ? int32_t(fit) : 1);
    }
    const int32_t runLength = count / runs + 1;
    for (int32_t first = 0; first < count; first += runLength) {
        int32_t end = first + runLength < count ? first + runLength : count;
        int32_t code = 0;
        if (progress) {
            for (int32_t i = first; i < end; ++i) {
                if ((code = progress->Step()) != 0) {
                    end = i + 1;
                    break;
                }
            }
        }
        if (team)
            RenderBandsOnTeam(list, first, end, *team, clearRows && first == 0);
        else
            RenderBanded(list, first, end);
        if (code) return code;
    }
    return 0;
}

bool TShardRenderer::ClearsInBands() const
{
    // A raster over some of the destination's rows clears them as the
    // destination's Clear would, when that Clear is the raster's own and
    // the destination still has the rows the bands cover.
    static const TRaster plain;
    const TRaster& d = *destination;
    return d.HasPixels() && float(d.width) == bounds.right && float(d.height) == bounds.bottom &&
           bounds.left == 0 && bounds.top == 0 &&
           SameInSlot(VirtualTableOf(d), VirtualTableOf(plain), VirtualSlot(&TRaster::Clear));
}

void TShardRenderer::ClearRows(int32_t from, int32_t to)
{
    const TRaster& d = *destination;
    if (from < 0) from = 0;
    if (to > d.height) to = d.height;
    if (from >= to) return;
    TRaster rows(d.width, to - from, d.channels, d.GetRowBytes(),
                 d.pixels.data + ptrdiff_t(from) * d.GetRowBytes(), d.deep, false);
    rows.Clear();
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

namespace {

// The nearest sampler of one span, with PlotPixel and the raster's reads
// inlined: the same clamped pixel, grid overlay and transparentOutside
// rule as Fetch8 (8 bits) and Sample16 at level 0 (16 bits), which agree
// for a single pixel.  Element is the source's channel type, Out the
// destination's; Channels is the channel count of both.  With Accumulate
// an 8-bit source is added into a 16-bit destination.
template <typename Element, typename Out, int32_t Channels, bool Accumulate>
void NearestSpan(const TRaster& src, Out* out, int32_t count, float sx, float sy, float dsx,
                 float dsy)
{
    const uint8_t* const data = src.pixels.data;
    const ptrdiff_t rowBytes = src.pixels.rowBytes;
    const int32_t maxX = src.maxX, maxY = src.maxY;
    const int32_t width = src.width, height = src.height;
    const bool grid = src.gridOn;
    const bool outside = src.transparentOutside;
    const Element gridBit = Element(sizeof(Element) == 1 ? 0x80 : 0x4000);
    for (int32_t i = 0; i < count; ++i, out += Channels) {
        const int32_t px = Deform::TruncToInt(sx);
        const int32_t py = Deform::TruncToInt(sy);
        sx += dsx;
        sy += dsy;
        const int32_t cx = px < 0 ? 0 : (px > maxX ? maxX : px);
        const int32_t cy = py < 0 ? 0 : (py > maxY ? maxY : py);
        const Element* p = reinterpret_cast<const Element*>(
            data + cy * rowBytes + ptrdiff_t(cx) * Channels * ptrdiff_t(sizeof(Element)));
        Element value[Channels];
        if (grid && ((cx & src.gridMask) == 0 || (cy & src.gridMask) == 0)) {
            value[0] = Element(src.gridColour[0]);
            QUELLOR_UNROLL_CHANNELS
            for (int32_t k = 1; k < Channels; ++k)
                value[k] = Element((src.gridColour[k] & p[k]) | gridBit);
        } else {
            std::memcpy(value, p, sizeof(value));
        }
        if (outside && (px < 0 || px >= width || py < 0 || py >= height)) value[0] = 0;
        if (Accumulate) {
            QUELLOR_UNROLL_CHANNELS
            for (int32_t k = 0; k < Channels; ++k) out[k] = Out(out[k] + value[k]);
        } else {
            std::memcpy(out, value, sizeof(value));
        }
    }
}

template <typename Element, typename Out, bool Accumulate>
bool NearestSpanOfChannels(const TRaster& src, TRaster& dst, int32_t row, int32_t first,
                           int32_t last, const TShardVertex& sample, const TShardVertex& d)
{
    Out* out = reinterpret_cast<Out*>(dst.pixels.data + ptrdiff_t(row) * dst.pixels.rowBytes) +
               ptrdiff_t(first) * dst.channels;
    const int32_t count = last - first + 1;
    return Deform::WithChannels(dst.channels, [&](auto channels) {
        NearestSpan<Element, Out, decltype(channels)::value, Accumulate>(src, out, count, sample.sx,
                                                                         sample.sy, d.sx, d.sy);
    });
}

}  // namespace

bool TShardRenderer::RastersAreDirect() const
{
    // The inlined span loops address both rasters directly: they need
    // pixels on both sides and matching channel counts and depths.
    const TRaster& src = *source;
    const TRaster& dst = *destination;
    if (!src.HasPixels() || !dst.HasPixels()) return false;
    if (src.channels != dst.channels || src.channels > 4) return false;
    if (src.deep != sourceDeep) return false;
    return dst.deep == (sourceDeep || accumulate);
}

bool TShardRenderer::SpanIsDirect(int32_t row, int32_t first, int32_t last) const
{
    return (plan.active ? plan.directRasters : RastersAreDirect()) && SpanInside(row, first, last);
}

void TShardRenderer::FillSpan(int32_t row, TEdgeWalker& left, TEdgeWalker& right)
{
    int32_t first, last;
    SpanBounds(left, right, first, last);
    if (first > last) return;
    TShardVertex sample, d;
    StartSpan(left, right, first, sample, d);
    // This class's own plotter is inlined over the span; an object whose
    // PlotPixel is another gets it called for every pixel.
    const TPaintPlan p = CurrentPlan();
    if (p.ownPlotter && p.directRasters && libraryTable == plainTable &&
        SpanInside(row, first, last)) {
        bool done;
        if (sourceDeep)
            done = NearestSpanOfChannels<uint16_t, uint16_t, false>(*source, *destination, row,
                                                                    first, last, sample, d);
        else if (accumulate)
            done = NearestSpanOfChannels<uint8_t, uint16_t, true>(*source, *destination, row, first,
                                                                  last, sample, d);
        else
            done = NearestSpanOfChannels<uint8_t, uint8_t, false>(*source, *destination, row, first,
                                                                  last, sample, d);
        if (done) return;
    }
    for (int32_t x = first; x <= last; ++x) {
        PlotPixel(x, row, sample, 0, 255);
        sample.sx += d.sx;
        sample.sy += d.sy;
    }
}

void TShardRenderer::RenderShard(TShard& shard)
{
    TPlanScope scope(*this);
    const int32_t startRow = CeilToInt(shard.vertices[shard.top].y - 0.5f);
    TEdgeWalker L(shard, -1, startRow);
    TEdgeWalker R(shard, +1, startRow);
    int32_t row = startRow;
    WalkRows(shard, L, R, row, INT32_MAX, true);
}

namespace {

// Both edges one row further down: the walk's running sums.
inline void StepBoth(TEdgeWalker& L, TEdgeWalker& R)
{
    L.position.x += L.step.x;
    L.position.sx += L.step.sx;
    L.position.sy += L.step.sy;
    R.position.x += R.step.x;
    R.position.sx += R.step.sx;
    R.position.sy += R.step.sy;
}

// StepBoth rows times, with the sums held in registers: the same additions
// in the same order.
inline void StepBothRows(TEdgeWalker& L, TEdgeWalker& R, int64_t rows)
{
    float lx = L.position.x, lsx = L.position.sx, lsy = L.position.sy;
    float rx = R.position.x, rsx = R.position.sx, rsy = R.position.sy;
    const float dlx = L.step.x, dlsx = L.step.sx, dlsy = L.step.sy;
    const float drx = R.step.x, drsx = R.step.sx, drsy = R.step.sy;
    for (int64_t i = 0; i < rows; ++i) {
        lx += dlx;
        lsx += dlsx;
        lsy += dlsy;
        rx += drx;
        rsx += drsx;
        rsy += drsy;
    }
    L.position.x = lx;
    L.position.sx = lsx;
    L.position.sy = lsy;
    R.position.x = rx;
    R.position.sx = rsx;
    R.position.sy = rsy;
}

}  // namespace

bool TShardRenderer::WalkRows(TShard& shard, TEdgeWalker& L, TEdgeWalker& R, int32_t& row,
                              int32_t stopRow, bool prefetchRows, bool draw)
{
    // Rows above the destination are walked without drawing, so that the
    // visible rows get the same incremental positions; beyond this many the
    // walk restarts from the edge equations instead (see below).  This
    // bounds what one shard costs before its first visible row, which a
    // mesh of thousands of runaway shards would otherwise multiply.
    constexpr int64_t kMaxHiddenRows = int64_t(1) << 12;
    const int32_t firstVisible = CeilToInt(bounds.top);
    // The rows r < bottomRow are those with float(r) < bounds.bottom, as
    // long as r is a float exactly (beyond 2^24 the rows go one by one).
    const int32_t bottomRow = bounds.bottom < 16777216.0f ? CeilToInt(bounds.bottom) : INT32_MIN;
    for (;;) {
        if (shard.edgesLeft <= 0 && row >= L.endRow) return true;
        if (shard.edgesLeft <= 0 && row >= R.endRow) return true;
        if (float(row) >= bounds.bottom) {
            // Every row from here on lies below the destination and draws
            // nothing; walking them to the end would only spend the rest of
            // the budget, so spend it at once.
            shard.edgesLeft = 0;
            return true;
        }
        if (row >= stopRow) return false;
        if (int64_t(firstVisible) - row > kMaxHiddenRows) {
            // A shard of wild geometry can start billions of rows above the
            // destination; walking them one at a time never ends in
            // practice, and that far out the running sums hold no precision
            // anyway.  Restart the walk from the edges' equations just above
            // the first visible row.
            row = firstVisible - 1;
            L.JumpToRow(row);
            R.JumpToRow(row);
            continue;
        }
        if (!draw) {
            // Rows before either edge ends, before stopRow and above the
            // bottom pass every test above and change nothing but the sums:
            // they are added up in one go, in the same order.
            const int64_t until = std::min({int64_t(L.endRow) - 1, int64_t(R.endRow) - 1,
                                            int64_t(stopRow), int64_t(bottomRow)});
            if (row < until) {
                StepBothRows(L, R, until - row);
                row = int32_t(until);
                continue;
            }
        }
        if (draw && bounds.top <= float(row)) {
            if (prefetchRows) PrefetchAhead(L, R, row);
            if (L.position.x <= R.position.x)
                FillSpan(row, L, R);
            else
                FillSpan(row, R, L);
        }
        ++row;
        StepBoth(L, R);
        L.MoveToRow(row);
        R.MoveToRow(row);
    }
}

struct TShardRenderer::TShardWalk {
    TShard* shard;
    int32_t row;   // next row to walk
    bool started;  // the walkers are set up
    TEdgeWalker L, R;
};

namespace {

// Rows of one band: about 128 KB of destination, so that a band's rows of
// both rasters stay in the cache while the shards of a run cross it.
int32_t BandRows(const TRaster& destination)
{
    const int64_t rowBytes =
        int64_t(destination.width) * destination.channels * (destination.deep ? 2 : 1);
    const int64_t rows = rowBytes > 0 ? (int64_t(128) << 10) / rowBytes : 64;
    return int32_t(rows < 4 ? 4 : (rows > 64 ? 64 : rows));
}

}  // namespace

void TShardRenderer::RenderBanded(TShardList& list, int32_t first, int32_t end)
{
    const size_t n = size_t(end > first ? end - first : 0);
    if (n == 0) return;
    std::vector<TShardWalk> walks;
    walks.reserve(n);
    for (int32_t i = first; i < end; ++i) {
        TShard& shard = *list.GetShard(i);
        const int32_t startRow = CeilToInt(shard.vertices[shard.top].y - 0.5f);
        walks.push_back(TShardWalk{&shard, startRow, false, TEdgeWalker(), TEdgeWalker()});
    }
    PaintWalks(walks, INT32_MAX);
}

void TShardRenderer::PaintWalks(std::vector<TShardWalk>& walks, int32_t rowEnd)
{
    // Painting band by band instead of shard by shard changes only the
    // order of writes to different pixels: within a band the shards are
    // still walked in list order, and every shard walks its rows in order
    // with the same incremental arithmetic, so every pixel receives the
    // same writes in the same order.  A shard's walk is suspended at the
    // end of a band and resumed at the next.
    const size_t n = walks.size();
    if (n == 0) return;
    // Walks by starting row (list order among equal rows), so that each
    // band takes up the shards that start in it; the walks in progress are
    // kept in list order.
    std::vector<uint32_t> byStart(n);
    for (size_t i = 0; i < n; ++i) byStart[i] = uint32_t(i);
    std::sort(byStart.begin(), byStart.end(), [&](uint32_t a, uint32_t b) {
        return walks[a].row < walks[b].row || (walks[a].row == walks[b].row && a < b);
    });
    std::vector<uint32_t> active, merged;
    active.reserve(n);
    merged.reserve(n);

    // Rows above the destination are walked in the first band without
    // drawing; the last band runs every walk to its end.
    const int32_t bandRows = BandRows(*destination);
    const int32_t bottom = TruncToInt(bounds.bottom);
    int32_t bandStart = TruncToInt(bounds.top);
    if (walks[byStart[0]].row > bandStart) bandStart = walks[byStart[0]].row;
    size_t next = 0;  // first walk of byStart not yet taken up
    for (;;) {
        int32_t stopRow = bandStart >= bottom - bandRows ? INT32_MAX : bandStart + bandRows;
        if (rowEnd != INT32_MAX && (stopRow == INT32_MAX || stopRow > rowEnd)) stopRow = rowEnd;
        // Take up the walks that start above stopRow, merged in list order.
        const size_t from = next;
        while (next < n && walks[byStart[next]].row < stopRow) ++next;
        if (next > from) {
            std::sort(byStart.begin() + ptrdiff_t(from), byStart.begin() + ptrdiff_t(next));
            merged.clear();
            std::merge(active.begin(), active.end(), byStart.begin() + ptrdiff_t(from),
                       byStart.begin() + ptrdiff_t(next), std::back_inserter(merged));
            active.swap(merged);
        }
        // While one walk paints its rows of the band, the memory system
        // fetches the pixels the next one will need.  Setting up a walk's
        // edges early changes nothing: they depend on its shard alone.
        auto start = [](TShardWalk& w) {
            if (!w.started) {
                w.L = TEdgeWalker(*w.shard, -1, w.row);
                w.R = TEdgeWalker(*w.shard, +1, w.row);
                w.started = true;
            }
        };
        const int32_t segmentEnd = stopRow < bottom ? stopRow : bottom;
        if (!active.empty()) {
            TShardWalk& w = walks[active[0]];
            start(w);
            PrefetchSegment(w.L, w.R, w.row, segmentEnd - w.row);
        }
        size_t kept = 0;
        for (size_t a = 0; a < active.size(); ++a) {
            TShardWalk& w = walks[active[a]];
            if (a + 1 < active.size()) {
                TShardWalk& following = walks[active[a + 1]];
                start(following);
                PrefetchSegment(following.L, following.R, following.row,
                                segmentEnd - following.row);
            }
            if (!WalkRows(*w.shard, w.L, w.R, w.row, stopRow, false)) active[kept++] = active[a];
        }
        active.resize(kept);
        if (stopRow == INT32_MAX || stopRow >= rowEnd) break;
        if (active.empty()) {
            if (next == n) break;
            // Nothing in progress: go straight to the next starting row.
            const int32_t nextStart = walks[byStart[next]].row;
            bandStart = nextStart > stopRow ? nextStart : stopRow;
        } else {
            bandStart = stopRow;
        }
    }
}

namespace {

// Where a shard's walk stands at the first row of a band: what resumes it
// there exactly as if it had walked every row above.
struct TWalkState {
    TEdgeWalker L, R;
    int32_t row = 0;
    int32_t edgesLeft = 0;
    bool reached = false;  // the walk got here unfinished
};

// The rows of one shard among the bands.
struct TShardBands {
    int32_t startRow;  // the walk's first row
    // First band boundary below startRow: the shard starts in the band
    // before it.
    int32_t firstBoundary;
    int32_t boundaries;  // boundaries from there on the walk may reach unfinished
    size_t offset;       // its first TWalkState
};

}  // namespace

void TShardRenderer::RenderBandsOnTeam(TShardList& list, int32_t first, int32_t end,
                                       TPaintTeam& team, bool clearRows)
{
    // The rows are cut into a few bands per thread, which the threads take
    // in turn.  A band walks every shard of the run that reaches it, in
    // list order, and draws only its own rows, so every pixel gets the
    // writes it gets from one thread, in the same order.  A walk has to
    // pass every row above a band to arrive there with the same sums, so
    // first each shard is walked once without drawing (the shards spread
    // over the threads), keeping its state at each band boundary it passes;
    // each band then resumes from those.
    const int32_t n = end > first ? end - first : 0;
    if (n == 0) return;
    const int32_t top = TruncToInt(bounds.top);
    const int32_t height = TruncToInt(bounds.bottom) - top;
    const int32_t bands = std::min(team.Size() * TeamBandsPerThread, height / MinTeamBandRows);
    if (bands < 2) {
        if (clearRows) destination->Clear();
        RenderBanded(list, first, end);
        return;
    }
    // Band k holds the rows boundary[k] ... boundary[k + 1] - 1; the first
    // and the last band are open above and below.
    std::vector<int32_t> boundary(size_t(bands) + 1);
    boundary[0] = INT32_MIN;
    boundary[size_t(bands)] = INT32_MAX;
    for (int32_t k = 1; k < bands; ++k)
        boundary[size_t(k)] = top + int32_t(int64_t(height) * k / bands);

    // A walk ends by the row floor(y + 0.5) of its lowest vertex: every
    // edge it takes ends there or above, and a walk whose edges are spent
    // ends at the end of its edge.  Boundaries from there on are never
    // reached unfinished.
    std::vector<TShardBands> shards(static_cast<size_t>(n));
    size_t states = 0;
    for (int32_t i = 0; i < n; ++i) {
        const TShard& shard = *list.GetShard(first + i);
        TShardBands& b = shards[size_t(i)];
        b.startRow = CeilToInt(shard.vertices[shard.top].y - 0.5f);
        int32_t endRow = INT32_MIN;
        for (const TShardVertex& v : shard.vertices)
            endRow = std::max(endRow, FloorToInt(v.y + 0.5f));
        const auto inner = boundary.begin() + 1, outer = boundary.begin() + bands;
        b.firstBoundary = int32_t(std::upper_bound(inner, outer, b.startRow) - boundary.begin());
        const int32_t lastBoundary =
            int32_t(std::lower_bound(inner, outer, endRow) - boundary.begin());
        b.boundaries = std::max(0, lastBoundary - b.firstBoundary);
        b.offset = states;
        states += size_t(b.boundaries);
    }
    // Uninitialised here: each state is built by the thread that walks its
    // shard, instead of every one being cleared first on this thread, which
    // for a large frame takes about as long as painting a band.
    static_assert(std::is_trivially_destructible<TWalkState>::value, "states are not destroyed");
    using TStateStorage = std::aligned_storage_t<sizeof(TWalkState), alignof(TWalkState)>;
    const std::unique_ptr<TStateStorage[]> storage(new TStateStorage[states]);
    TWalkState* const state = reinterpret_cast<TWalkState*>(storage.get());

    // Each shard walked once on a copy (its own budget is settled below).
    const int32_t chunks = std::min(n, team.Size() * TeamBandsPerThread);
    team.ForEach(chunks, [&](int32_t c) {
        const int32_t from = int32_t(int64_t(n) * c / chunks);
        const int32_t to = int32_t(int64_t(n) * (c + 1) / chunks);
        for (int32_t i = from; i < to; ++i) {
            const TShardBands& b = shards[size_t(i)];
            if (b.boundaries == 0) continue;
            TShard copy = *list.GetShard(first + i);
            TEdgeWalker L(copy, -1, b.startRow), R(copy, +1, b.startRow);
            int32_t row = b.startRow;
            bool finished = false;
            for (int32_t j = 0; j < b.boundaries; ++j) {
                TWalkState* s = state + b.offset + size_t(j);
                finished =
                    finished ||
                    WalkRows(copy, L, R, row, boundary[size_t(b.firstBoundary + j)], false, false);
                if (finished)
                    new (s) TWalkState();
                else
                    new (s) TWalkState{L, R, row, copy.edgesLeft, true};
            }
        }
    });

    team.ForEach(bands, [&](int32_t k) {
        if (clearRows) ClearRows(boundary[size_t(k)], boundary[size_t(k) + 1]);
        // The shards that start in this band, and those that come into it
        // from above still walking.
        auto reaching = [&](const TShardBands& b) -> const TWalkState* {
            if (b.firstBoundary > k) return nullptr;
            const int32_t j = k - b.firstBoundary;
            return j < b.boundaries && state[b.offset + size_t(j)].reached
                       ? &state[b.offset + size_t(j)]
                       : nullptr;
        };
        size_t count = 0;
        for (const TShardBands& b : shards)
            if (b.firstBoundary == k + 1 || reaching(b)) ++count;
        if (count == 0) return;
        std::vector<TShard> copies;
        std::vector<TShardWalk> walks;
        copies.reserve(count);
        walks.reserve(count);
        for (int32_t i = 0; i < n; ++i) {
            const TShardBands& b = shards[size_t(i)];
            if (b.firstBoundary == k + 1) {
                copies.push_back(*list.GetShard(first + i));
                walks.push_back(TShardWalk{&copies.back(), b.startRow, false, {}, {}});
            } else if (const TWalkState* s = reaching(b)) {
                copies.push_back(*list.GetShard(first + i));
                TShard& copy = copies.back();
                copy.edgesLeft = s->edgesLeft;
                walks.push_back(TShardWalk{&copy, s->row, true, s->L, s->R});
                walks.back().L.shard = &copy;
                walks.back().R.shard = &copy;
            }
        }
        PaintWalks(walks, boundary[size_t(k) + 1]);
    });

    // Every shard was walked to its end: its budget is spent.
    for (int32_t i = first; i < end; ++i) {
        TShard& shard = *list.GetShard(i);
        if (shard.edgesLeft > 0) shard.edgesLeft = 0;
    }
}

namespace {

// Asks the memory system for the source and destination pixels at an edge
// a few rows further down.  A span is short on a finely cut mesh, so
// without this every row waits for its own cache misses one after the
// other.  Only addresses inside the rasters are named; nothing is read.
void PrefetchPixel(const TRaster& r, float x, float y)
{
    if (!r.HasPixels()) return;
    int32_t cx = TruncToInt(x), cy = TruncToInt(y);
    cx = cx < 0 ? 0 : (cx > r.maxX ? r.maxX : cx);
    cy = cy < 0 ? 0 : (cy > r.maxY ? r.maxY : cy);
    const uint8_t* p = r.pixels.data + ptrdiff_t(cy) * r.pixels.rowBytes +
                       ptrdiff_t(cx) * r.channels * r.pixels.ElementSize();
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

constexpr int32_t PrefetchRows = 4;

}  // namespace

void TShardRenderer::PrefetchAhead(const TEdgeWalker& L, const TEdgeWalker& R, int32_t row) const
{
    const float k = float(PrefetchRows);
    const float rowAhead = float(row) + k;
    PrefetchPixel(*source, L.position.sx + k * L.step.sx, L.position.sy + k * L.step.sy);
    PrefetchPixel(*source, R.position.sx + k * R.step.sx, R.position.sy + k * R.step.sy);
    PrefetchPixel(*destination, L.position.x + k * L.step.x, rowAhead);
    PrefetchPixel(*destination, R.position.x + k * R.step.x, rowAhead);
}

void TShardRenderer::PrefetchSegment(const TEdgeWalker& L, const TEdgeWalker& R, int32_t row,
                                     int32_t rows) const
{
    // The edges extended along their current steps: where an edge ends
    // inside the rows, a few addresses are off, which costs nothing but the
    // fetch.  Source rows above and below the sample's centre, since the
    // smooth sampler reads both.
    if (rows > 64) rows = 64;
    const float top = bounds.top;
    for (int32_t k = 0; k < rows; ++k) {
        const float y = float(row + k);
        if (y < top) continue;
        const float f = float(k);
        const float lsx = L.position.sx + f * L.step.sx, lsy = L.position.sy + f * L.step.sy;
        const float rsx = R.position.sx + f * R.step.sx, rsy = R.position.sy + f * R.step.sy;
        PrefetchPixel(*source, lsx, lsy - 0.5f);
        PrefetchPixel(*source, lsx, lsy + 0.5f);
        PrefetchPixel(*source, rsx, rsy - 0.5f);
        PrefetchPixel(*source, rsx, rsy + 0.5f);
        PrefetchPixel(*destination, L.position.x + f * L.step.x, y);
        PrefetchPixel(*destination, R.position.x + f * R.step.x, y);
    }
}

bool TShardRenderer::RastersShareMemory() const
{
    const TRaster& s = *source;
    const TRaster& d = *destination;
    if (&s == &d) return true;
    if (s.pixels.data == nullptr || d.pixels.data == nullptr) return false;
    auto extent = [](const TRaster& r, const uint8_t*& lo, const uint8_t*& hi) {
        const ptrdiff_t rowBytes = r.pixels.rowBytes;
        const ptrdiff_t rows = r.pixels.height > 0 ? r.pixels.height - 1 : 0;
        const ptrdiff_t rowSize = ptrdiff_t(r.pixels.width > 0 ? r.pixels.width : 0) *
                                  r.pixels.channels * r.pixels.ElementSize();
        const uint8_t* a = r.pixels.data;
        const uint8_t* b = r.pixels.data + rows * rowBytes;
        lo = a < b ? a : b;
        hi = (a < b ? b : a) + rowSize;
    };
    const uint8_t *sLo, *sHi, *dLo, *dHi;
    extent(s, sLo, sHi);
    extent(d, dLo, dHi);
    return !(sHi <= dLo || dHi <= sLo);
}

}  // namespace Deform
