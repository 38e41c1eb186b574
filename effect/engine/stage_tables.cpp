/*
 * Gives each stage one zeroed block, fills it with the stage's table on first use, and at the end
 * offers it to BandMemory or frees it. The engine is held by reference, so it must outlive this
 * object. Each block's nonZeroEnd travels with it: it arrives with a kept block or starts at 0 for
 * a fresh one, is updated by the build, and decides in Free whether the block may be kept.
 */
#include "effect/engine/stage_tables.h"

#include "effect/engine/band_memory.h"
#include "effect/engine/engine_memory.h"
#include "effect/engine/plane_buffers.h"
#include "effect/engine/wide_table.h"

namespace quellor {

template <class Traits>
StageTables<Traits>::StageTables(const BlurEngine<Traits>& engine)
    : engine_(engine), count_(StageCount(engine))
{
}

template <class Traits>
StageTables<Traits>::~StageTables()
{
    Free();
}

template <class Traits>
int32_t StageTables<Traits>::StageCount(const BlurEngine<Traits>& engine)
{
    int32_t count = 0;
    engine.StageLoop([&count](const Stage&) {
        count += 1;
        return 0;
    });
    return count;
}

template <class Traits>
std::size_t StageTables<Traits>::BlockBytes()
{
    return PlaneBuffers<Traits>::TableBlockBytes();
}

template <class Traits>
bool StageTables<Traits>::Allocate()
{
    for (int32_t i = 0; i < count_; ++i) {
        Slot& slot = slots_[i];
        // The heap check is remembered per slot, so Free goes by the answer from when the block
        // was obtained.
        slot.keep = EngineHeapIsDefault();
        if (slot.keep && BandMemory::TakeTable(BlockBytes(), slot.block, slot.nonZeroEnd)) continue;
        slot.nonZeroEnd = 0;
        slot.block = EngineAllocZeroed(BlockBytes());
        if (slot.block == nullptr) {
            Free();
            return false;
        }
    }
    return true;
}

template <class Traits>
void StageTables<Traits>::Free()
{
    for (Slot& slot : slots_) {
        // A block whose last table reached past the wide one's own range
        // (the 64-bit table) would cost the next render a clear of the
        // whole block: it goes.
        const bool keep = slot.keep && slot.block != nullptr &&
                          slot.nonZeroEnd <= Traits::kMaxDiff + 1 &&
                          BandMemory::GiveTable(BlockBytes(), slot.block, slot.nonZeroEnd);
        if (!keep) EngineFreeZeroed(slot.block, BlockBytes());
        // Clearing the pointer lets the destructor run Free again after a failed Allocate without
        // releasing a block twice.
        slot.block = nullptr;
    }
}

template <class Traits>
typename StageTables<Traits>::Table StageTables<Traits>::At(int32_t index, const Stage& stage)
{
    Slot& slot = slots_[index];
    // Each slot has its own flag, so threads at different stages can build at the same time.
    std::call_once(slot.built, [this, &slot, &stage] {
        Entry* const fallback = static_cast<Entry*>(slot.block) + Traits::kTableZero;
        WideTable<Traits> wide(slot.block, slot.nonZeroEnd);
        slot.table = Table{wide.Build(engine_, stage, fallback), fallback};
        slot.nonZeroEnd = wide.NonZeroEnd();
    });
    return slot.table;
}

template class StageTables<Traits8>;
template class StageTables<Traits16>;

}  // namespace quellor
