// Deform::TShardRenderer: scan conversion of shards from a source raster
// into a destination raster, with nearest sampling.
//
// Every shard is a triangle in destination space whose vertices carry
// source positions.  Each destination pixel whose centre (c + 0.5, r + 0.5)
// lies in the triangle, edges included, takes the source pixel found by
// interpolating the source positions linearly across the triangle.  Rows
// are walked by two TEdgeWalkers, one each way around the triangle from
// its top vertex, which share the shard's budget of three edges; spans go
// through the virtual FillSpan, pixels through the virtual PlotPixel, so
// the smooth renderer can replace both.  Columns and rows are clipped to
// the destination's (0, 0, width, height).
//
// The span loops inline the renderer's own plotter.  Whether they may is a
// matter of what the object's class replaces, not of its name: a class
// derived from a renderer that replaces PlotPixel gets it called for every
// pixel, one that replaces only other operations keeps the inlined loops.
//
// Rendering spends each drawn shard's edgesLeft: a shard drawn once draws
// nothing when it is drawn again.
//
// Raster requirements, which the renderer does not test: source and
// destination have the same channel count; a 16-bit source needs a 16-bit
// destination; an 8-bit source needs an 8-bit destination, or a 16-bit one
// with accumulate.  When they are broken nothing outside either raster is
// touched: a destination pixel of the wrong depth is not written, and
// channels the source lacks read as 0.
//
// The renderer holds its rasters without owning them; it has no virtual
// destructor, so it must not be deleted through a base pointer.
#ifndef DEFORM_SHARDS_SHARD_RENDERER_H
#define DEFORM_SHARDS_SHARD_RENDERER_H

#include <cstdint>
#include <vector>

#include "deform/geometry/rect.h"
#include "deform/progress.h"
#include "deform/raster/float_to_int.h"
#include "deform/raster/raster.h"
#include "deform/shards/shard.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/virtual_table.h"

// One edge walk of a shard's scan conversion, kept on the stack.
struct TEdgeWalker {
    // current = shard.top, endRow = startRow - 1, then MoveToRow(startRow).
    // direction -1 walks to lower vertex indices (0 wraps to 2), +1 to
    // higher ones (2 wraps to 0).
    TEdgeWalker(TShard& shard, int32_t direction, int32_t startRow);

    // While endRow <= row and the shard has edges left: takes the next edge
    // (spending one edge of the budget) and sets position and step for the
    // centre of row.  An edge that ends above row is passed over at once
    // and still spends its edge.
    void MoveToRow(int32_t row);

    // Moves to a row at or below the current one in one step: MoveToRow,
    // then position evaluated afresh from the current edge's start for the
    // centre of row instead of by adding step once per row passed.
    void JumpToRow(int32_t row);

    // A walker of no shard, to be assigned before use.
    TEdgeWalker() = default;

    TShard* shard = nullptr;
    TShardVertex position = {0, 0, 0, 0};  // x, sx, sy of the edge at the current row's centre
    TShardVertex step = {0, 0, 0, 0};      // increments of x, sx, sy per row (y unused)
    int32_t previous = 0;                  // vertex where the current edge starts
    int32_t current = 0;                   // vertex where the current edge ends
    int32_t endRow = 0;                    // first row past the current edge
    int32_t direction = 1;                 // -1 or +1
};

namespace Deform {

class TPaintTeam;

class TShardRenderer {
public:
    // Holds both rasters (not owned; they must outlive the renderer),
    // takes bounds from the destination's GetPixelRect and sourceDeep from
    // the source's deep field.
    TShardRenderer(TRaster& source, TRaster& destination, bool accumulate);
    TShardRenderer(const TShardRenderer&) = delete;
    TShardRenderer& operator=(const TShardRenderer&) = delete;

    // Virtual slots, in this order.

    // Draws every stride-th shard of items[first ... end - 1] that passes
    // the facing filter (facing < 0: all; 0: front-facing; 1: back-facing;
    // 2 or more: none), without preparing the list.  With a progress
    // object: SetTotal((end - first) / stride) first, then after each
    // visited item, drawn or not, CheckAbort and then Step; a non-zero
    // result is returned at once.  Returns 0 otherwise.  A stride below 1
    // visits nothing and returns 0; indices outside the list are visited
    // but draw nothing.
    virtual int32_t RenderRange(TShardList& list, int32_t first, int32_t end, TProgress* progress,
                                int32_t stride, int16_t facing);
    // Prepare(list), SetTotal(count after preparation), then every shard
    // in list order, with Step after each; a non-zero Step result ends the
    // drawing at once and is returned.  Returns 0 otherwise.  progress may
    // be null.
    //
    // A renderer whose pixel operations (PlotPixel, FillSpan and the
    // smooth renderer's DetailLevel) are the library's own paints a run of
    // shards band by band of destination rows instead of shard by shard,
    // which writes every pixel in the same shard order and so gives the
    // same bits; with a progress object it then calls Step for a run's
    // shards before painting it (stopping at the first non-zero result,
    // after which only the shards up to that one are painted).  A class
    // that replaces one of them gets the calls in plain shard order.
    //
    // Such a renderer paints on up to GetThreads() threads: each thread
    // paints bands of destination rows, every band taking every shard of
    // the run in list order, clipped to its rows, so the result is again
    // the same bits.  Prepare, SetTotal and every Step stay on the calling
    // thread, in the same order and with the same results; the threads
    // only paint a run whose Steps have been taken (with a progress object
    // a run is a 64th of the shards, but on several threads at least
    // TeamRunPixels of destination: a frame of up to 16 megapixels is one
    // run), so an abort stops the painting once each thread has finished
    // its band of that run.
    virtual int32_t Render(TShardList& list, TProgress* progress);
    // This class: list.SortByDepth().
    virtual void Prepare(TShardList& list);
    // Writes destination pixel (x, y) from the source pixel at
    // (trunc(sample.sx), trunc(sample.sy)).  This class reads neither
    // level nor reserved.
    virtual void PlotPixel(int32_t x, int32_t y, const TShardVertex& sample, int32_t level,
                           int32_t reserved);
    // Draws the pixels of one row between two edges (left.position.x <=
    // right.position.x as RenderShard calls it).
    virtual void FillSpan(int32_t row, TEdgeWalker& left, TEdgeWalker& right);

    // The scan conversion of one shard.
    void RenderShard(TShard& shard);
    // The columns first ... last whose centres lie between the two edges at
    // the current row, clipped to the destination; first > last when there
    // are none.
    void SpanBounds(const TEdgeWalker& left, const TEdgeWalker& right, int32_t& first,
                    int32_t& last) const;

    // The threads Render may paint on: 1 (the default) the calling thread
    // alone, 0 every hardware thread of the machine; more than the machine
    // has are not used.  Renderers that replace a pixel operation paint on
    // the calling thread whatever this says.  The other threads are
    // helpers of the process's TPaintPool, kept from one render to the
    // next.
    void SetThreads(int32_t n) { threads = n; }
    int32_t GetThreads() const { return threads; }
    // Whether Render first clears the destination (its Clear), after
    // Prepare; on several threads each thread clears the rows it paints.
    // Off by default.
    void SetClearFirst(bool clear) { clearFirst = clear; }

protected:
    // The first sample of a span starting at column first, and the per-pixel
    // increments of sx and sy in spanStep (its x and y are 0).
    static void StartSpan(const TEdgeWalker& left, const TEdgeWalker& right, int32_t first,
                          TShardVertex& sample, TShardVertex& spanStep);

    // The row loop of RenderShard from row on, for the rows before
    // stopRow: returns true when the shard is finished, otherwise false
    // with row the next row to walk.
    // With prefetchRows, each row first prefetches what the edges reach a
    // few rows further down (PrefetchAhead).
    // Without draw, the rows are walked and nothing is drawn.
    bool WalkRows(TShard& shard, TEdgeWalker& L, TEdgeWalker& R, int32_t& row, int32_t stopRow,
                  bool prefetchRows, bool draw = true);
    // Bands each thread of a team takes on average, and the fewest rows a
    // band of a team has.
    static constexpr int32_t TeamBandsPerThread = 4;
    static constexpr int32_t MinTeamBandRows = 16;
    // Destination pixels a run of shards covers at least when a team
    // paints with a progress object (Render): teamRunPixels, which starts
    // so.
    static constexpr int64_t TeamRunPixels = int64_t(1) << 24;
    // One shard's scan conversion in progress (shard_renderer.cpp).
    struct TShardWalk;
    // Paints items[first ... end - 1] of the list, band by band of rows;
    // same result as RenderShard of each in order.
    void RenderBanded(TShardList& list, int32_t first, int32_t end);
    // Carries the walks (in list order) on, band by band of rows, up to
    // the row before rowEnd, or to their ends when rowEnd is INT32_MAX.
    void PaintWalks(std::vector<TShardWalk>& walks, int32_t rowEnd);
    // RenderBanded with the rows shared out among the team's threads; the
    // shards' edge budgets end as RenderShard leaves them.
    // With clearRows, each band first clears its rows (ClearRows).
    void RenderBandsOnTeam(TShardList& list, int32_t first, int32_t end, TPaintTeam& team,
                           bool clearRows);
    // Whether ClearRows over every row gives what destination->Clear()
    // gives.
    bool ClearsInBands() const;
    // Clears the destination's rows from ... to - 1 (clipped to it) as its
    // Clear does.
    void ClearRows(int32_t from, int32_t to);
    // Prefetches the pixels both edges reach a few rows below row.
    void PrefetchAhead(const TEdgeWalker& L, const TEdgeWalker& R, int32_t row) const;
    // Prefetches the source and destination pixels at both edges of the
    // rows row ... row + rows - 1 (at most 64 of them).
    void PrefetchSegment(const TEdgeWalker& L, const TEdgeWalker& R, int32_t row,
                         int32_t rows) const;
    // What one render may do, worked out once as it starts: the rasters
    // and the object's operations do not change while it runs.
    struct TPaintPlan {
        bool active = false;           // a render is running with this plan
        bool directRasters = false;    // both rasters suit the inlined span loops
        bool ownPlotter = false;       // PlotPixel is the library class's own
        bool ownDetailLevel = false;   // DetailLevel is (the smooth renderer's)
        bool disjointRasters = false;  // source and destination pixels do not overlap
        bool bands = false;            // pixel writes may be reordered between shards
    };
    // The plan for the rasters and operations as they are now.
    TPaintPlan PlanPaint() const;
    // The running render's plan, or a fresh one outside a render.
    TPaintPlan CurrentPlan() const { return plan.active ? plan : PlanPaint(); }
    // Whether the pixel memory of source and destination may overlap (the
    // same raster, or address ranges that meet).
    bool RastersShareMemory() const;
    // Whether both rasters have pixels of the depths and channel count the
    // renderer was built for, so the inlined span loops may address them.
    bool RastersAreDirect() const;
    // Whether the span lies inside the destination as it is now (its size
    // may have changed since bounds was taken).
    bool SpanInside(int32_t row, int32_t first, int32_t last) const
    {
        return first >= 0 && last < destination->width && row >= 0 && row < destination->height;
    }
    // RastersAreDirect (as planned, in a render) and SpanInside.
    bool SpanIsDirect(int32_t row, int32_t first, int32_t last) const;

    TRaster* source;       // colours are read here; not owned
    TRaster* destination;  // pixels are written here; not owned
    TRect bounds;          // destination's (0, 0, width, height), taken at construction
    bool sourceDeep;       // the source has 16-bit channels, taken at construction
    bool accumulate;       // an 8-bit source is added into a 16-bit destination

    // The virtual table of this class, and that of the library class the
    // object was built as (this one or TSmoothShardRenderer), each taken
    // by that class's constructor: an operation whose slot in the object's
    // table holds what libraryTable holds there is the library's own.
    TVirtualTable plainTable = nullptr;
    TVirtualTable libraryTable = nullptr;
    TPaintPlan plan;      // the running render's (active false outside one)
    int32_t threads = 1;  // what SetThreads asked for
    int64_t teamRunPixels = TeamRunPixels;
    bool clearFirst = false;  // what SetClearFirst asked for

    // Sets the plan for the render it spans, unless one is running already.
    class TPlanScope;
};

// Both run once per span; inline, they cost the span loops no call.
inline void TShardRenderer::SpanBounds(const TEdgeWalker& left, const TEdgeWalker& right,
                                       int32_t& first, int32_t& last) const
{
    // Column c is covered when its centre c + 0.5 lies between the edges,
    // both included.
    first = CeilToInt(left.position.x - 0.5f);
    if (float(first) < bounds.left) first = TruncToInt(bounds.left);
    last = FloorToInt(right.position.x - 0.5f);
    if (float(last) >= bounds.right) last = TruncToInt(bounds.right) - 1;
}

inline void TShardRenderer::StartSpan(const TEdgeWalker& left, const TEdgeWalker& right,
                                      int32_t first, TShardVertex& sample, TShardVertex& spanStep)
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

}  // namespace Deform

#endif  // DEFORM_SHARDS_SHARD_RENDERER_H
