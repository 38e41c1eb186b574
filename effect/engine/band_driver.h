// The band driver of ProcessPlanes: one band of one channel at a time is
// loaded into the lane layout (lane_band.h), relaxed through the stages by
// the lane sweeps (lane_kernel.h), and stored into the output rows, with
// the same values and polls as RelaxStages on row buffers.
#ifndef QUELLOR_EFFECT_ENGINE_BAND_DRIVER_H
#define QUELLOR_EFFECT_ENGINE_BAND_DRIVER_H

#include <cstddef>
#include <cstdint>

#include "deform/progress.h"
#include "effect/engine/band_geometry.h"
#include "effect/engine/blur_engine.h"
#include "effect/engine/lane_band.h"
#include "effect/engine/plane_buffers.h"
#include "effect/engine/stage_tables.h"
#include "effect/engine/wide_table.h"

namespace quellor {

template <class Traits>
class BandDriver {
public:
    using Pixel = typename Traits::Pixel;
    using Work = typename Traits::Work;
    using Entry = typename Traits::Entry;
    using Stage = typename BlurEngine<Traits>::Stage;

    // For the layer and parameters of `engine`, polling `progress`, with
    // the stage tables of `shared` (stage_tables.h; allocated before the
    // first band) or, without them, a table block of its own.  Nothing is
    // allocated yet.
    BandDriver(const BlurEngine<Traits>& engine, Deform::TProgress& progress,
               StageTables<Traits>* shared = nullptr);
    BandDriver(const BandDriver&) = delete;
    BandDriver& operator=(const BandDriver&) = delete;

    // Allocates the working memory for every band of the layer (the plan
    // of PlaneBuffers); false when a block cannot be had.  What was had is
    // freed with the driver.
    bool Allocate();

    // Band `band` of channel `channel`: Load, the stages, Store.  Returns 0
    // or the first non-zero poll, in which case nothing of the band is
    // written.  Layers narrower than 2 pixels and bands of a single row pass
    // through as loaded; a band of two rows ends as copies of its second.
    int32_t Run(const Band& band, int32_t channel);

private:
    // Loads the channel's inner band rows into the arranged lanes (rows 0
    // and nRows - 1 stand for their inner neighbours throughout); true when
    // every value loaded equals the first.
    bool Load(const Band& band, std::size_t channel);
    // The stages of the loaded band: the lane sweeps, or on a flat band
    // only their polls (FlatBandSweeps: nothing would change).
    int32_t Sweep(bool flat);
    // Stage `index` of the arranged band: the wide table and the sweeps
    // without clamps, or the 64-bit table when the stage's values need it.
    int32_t SweepStage(int32_t index, const Stage& stage);
    // Stores the swept lanes as the channel of the band's output rows.
    void Store(const Band& band, std::size_t channel);
    // A band the lanes do not take: its polls, and the input through.
    int32_t PassThrough(const Band& band, std::size_t channel);
    // Row `out`'s element `channel` of every pixel x from valueAt(x), a
    // work value, rounded and clamped to the channel's range.
    template <class ValueAt>
    void StoreRow(Pixel* out, std::size_t channel, ValueAt valueAt) const;
    // Whether a group is loaded and stored with the vector kernels.
    bool InVectors(const LaneGroup<Traits>& group) const;

    const BlurEngine<Traits>& engine_;
    Deform::TProgress& progress_;
    const SweepLimits limits_;
    const std::size_t columns_;  // pixels of a row
    const std::size_t stride_;   // elements of a pixel
    const bool vectorGroups_;    // full four-channel groups go through the kernels
    PlaneBuffers<Traits> buffers_;
    LaneBand<Traits> lanes_{nullptr, nullptr, 0, 0, 0};
    Entry* table_ = nullptr;
    WideTable<Traits> wide_;
    StageTables<Traits>* const shared_;
};

extern template class BandDriver<Traits8>;
extern template class BandDriver<Traits16>;

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_BAND_DRIVER_H
