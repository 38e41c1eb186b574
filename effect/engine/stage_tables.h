// The influence tables of a render's stages, shared by the band threads of
// its board (band_board.h).
//
// A stage's table depends only on the engine's constants and the stage, so
// it is the same for every band and channel: instead of every band
// building it anew in its driver's block, the board's drivers read one
// table a stage, built by the first band thread that reaches the stage
// (the others that reach it meanwhile wait for it) in a zeroed block of
// its own (a block a render before kept, band_memory.h, or a fresh one),
// which no thread writes after that.  On 16 bits this keeps one
// copy of each table's touched pages in the caches and in memory instead
// of one a band thread, and the ramps are written once a render instead of
// once a band.
#ifndef QUELLOR_EFFECT_ENGINE_STAGE_TABLES_H
#define QUELLOR_EFFECT_ENGINE_STAGE_TABLES_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "effect/engine/blur_engine.h"

namespace quellor {

template <class Traits>
class StageTables {
public:
    using Entry = typename Traits::Entry;
    using Stage = typename BlurEngine<Traits>::Stage;

    // The most stages whose tables are shared; a render with more keeps a
    // table block in each driver.
    static constexpr int32_t kMaxStages = 8;

    // One built table: the wide one's entry of difference 0, or null and
    // the 64-bit table's.
    struct Table {
        const int32_t* wide;
        const Entry* fallback;
    };

    // For the stages of `engine`.  Nothing is allocated yet.
    explicit StageTables(const BlurEngine<Traits>& engine);
    ~StageTables();
    StageTables(const StageTables&) = delete;
    StageTables& operator=(const StageTables&) = delete;

    // The stages of the engine (StageLoop's count).
    static int32_t StageCount(const BlurEngine<Traits>& engine);
    // Whether the engine's stages are few enough to share.
    bool Shared() const { return count_ <= kMaxStages; }

    // The zeroed block of every stage, in stage order; false when one
    // cannot be had, and what was had is freed again.  Requires Shared().
    bool Allocate();

    // Stage `index`'s table (its constants `stage`), built on the first
    // call of any thread; thread-safe.  Requires a successful Allocate.
    Table At(int32_t index, const Stage& stage);

    // The bytes of one stage's block.
    static std::size_t BlockBytes();

private:
    struct Slot {
        std::once_flag built;
        void* block = nullptr;
        int32_t nonZeroEnd = 0;  // of the block's wide table (wide_table.h)
        bool keep = false;       // the block goes to BandMemory when freed
        Table table{nullptr, nullptr};
    };

    void Free();

    const BlurEngine<Traits>& engine_;
    const int32_t count_;
    Slot slots_[kMaxStages];
};

extern template class StageTables<Traits8>;
extern template class StageTables<Traits16>;

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_STAGE_TABLES_H
