// The slow twins of the two shard renderers: a straightforward, unoptimised
// transcription of the scan conversion, the nearest sampler and the
// bilinear alpha-weighted sampler, with their own copies of the raster's
// clamped pixel reads.  The fast renderers must give the same bits.
//
// The twins read the rasters' public fields only and call nothing of the
// renderers or of the raster's samplers, so an optimisation there cannot
// change both sides of a comparison at once.  The shard list's own
// preparation (sorting, folds, skirts) is shared: it is not what the
// comparison checks.
#ifndef TESTS_DEFORM_SHARDS_REFERENCE_RENDERERS_H
#define TESTS_DEFORM_SHARDS_REFERENCE_RENDERERS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "deform/progress.h"
#include "deform/raster/raster.h"
#include "deform/shards/shard.h"
#include "deform/shards/shard_list.h"

namespace ShardTwin {

class ReferenceRenderer {
public:
    // smooth selects the bilinear sampler, the per-span detail level and
    // the smooth list preparation (folds, skirts, painter's order).
    ReferenceRenderer(Deform::TRaster& source, Deform::TRaster& destination, bool accumulate,
                      bool smooth);

    int32_t Render(Deform::TShardList& list, Deform::TProgress* progress);
    int32_t RenderRange(Deform::TShardList& list, int32_t first, int32_t end,
                        Deform::TProgress* progress, int32_t stride, int16_t facing);
    void RenderShard(TShard& shard);

    // One call of the plotter: the pixel and the sample it was given.
    struct Plot {
        int32_t x, y;
        float sx, sy;
        int32_t level;
        bool operator==(const Plot& o) const  // samples bit for bit
        {
            return x == o.x && y == o.y && std::memcmp(&sx, &o.sx, sizeof sx) == 0 &&
                   std::memcmp(&sy, &o.sy, sizeof sy) == 0 && level == o.level;
        }
    };
    // When set, every plotted pixel is appended here, in painting order.
    std::vector<Plot>* plots = nullptr;

private:
    struct Walker {
        TShard* shard;
        float x = 0, sx = 0, sy = 0;              // edge at the current row's centre
        float stepX = 0, stepSx = 0, stepSy = 0;  // per row
        int32_t current;
        int32_t endRow;
        int32_t direction;
        void MoveToRow(int32_t row);
    };

    void FillSpan(int32_t row, const Walker& left, const Walker& right);
    void PlotNearest(int32_t x, int32_t y, float sx, float sy);
    void PlotBilinear(int32_t x, int32_t y, float sx, float sy, int32_t level);
    int32_t DetailLevel(float spanSx, float spanSy, const Walker& left, const Walker& right) const;

    Deform::TRaster* source;
    Deform::TRaster* destination;
    float boundsLeft, boundsTop, boundsRight, boundsBottom;
    bool sourceDeep;
    bool accumulate;
    bool smooth;
};

}  // namespace ShardTwin

#endif  // TESTS_DEFORM_SHARDS_REFERENCE_RENDERERS_H
