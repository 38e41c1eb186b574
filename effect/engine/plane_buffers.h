// The working memory of the band driver (band_driver.h).
#ifndef QUELLOR_EFFECT_ENGINE_PLANE_BUFFERS_H
#define QUELLOR_EFFECT_ENGINE_PLANE_BUFFERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "effect/engine/band_memory.h"
#include "effect/engine/engine_memory.h"
#include "effect/engine/lane_band.h"
#include "effect/engine/row_buffers.h"
#include "effect/engine/wide_table.h"

namespace quellor {

// The working memory of one ProcessPlanes call, released on every way out.
//
// Three sets of M blocks and the influence table, allocated in the order
// work, marks, table, source: the plan of one block per band row, kept block
// for block (the number and order of the allocations are what a failing heap
// sees).  The lanes (lane_band.h) need one block per group of rows instead:
// blocks 0 ... G - 1 of each set hold the G groups of the largest band, block
// G of the source set holds the band's directories, and the others are
// empty.
template <class Traits>
struct PlaneBuffers {
    using Pixel = typename Traits::Pixel;
    using Work = typename Traits::Work;
    using Entry = typename Traits::Entry;

    explicit PlaneBuffers(int32_t rowCount_)
        : rowCount(rowCount_), groupCount(LaneGroupCount(rowCount_))
    {
    }
    PlaneBuffers(const PlaneBuffers&) = delete;
    PlaneBuffers& operator=(const PlaneBuffers&) = delete;
    // Every block goes back: the row blocks of a driver without a table
    // block of its own to BandMemory when it keeps them.
    ~PlaneBuffers()
    {
        if (keep && work != nullptr && marks != nullptr && source != nullptr &&
            BandMemory::Give(KeptShape(), BandMemory::Set{work, marks, source}))
            return;
        FreeRowBuffers(source, rowCount);
        EngineFreeZeroed(tableBlock, TableBlockBytes());
        FreeRowBuffers(marks, rowCount);
        FreeRowBuffers(work, rowCount);
    }

    // False as soon as one block cannot be had.  Without `table` the
    // table block is left out (the driver reads shared tables).
    bool Allocate(std::size_t width, bool table = true)
    {
        // Without a table block: the row blocks a render before kept, when
        // there are (band_memory.h), and later kept again.
        width_ = width;
        keep = !table && EngineHeapIsDefault();
        BandMemory::Set kept{};
        if (keep && BandMemory::Take(KeptShape(), kept)) {
            work = static_cast<Work**>(kept.work);
            marks = static_cast<uint8_t**>(kept.marks);
            source = static_cast<Pixel**>(kept.source);
            return true;
        }
        const std::size_t cells = LaneGroupCells(width, kLaneRows);
        const auto sized = [this, cells](std::size_t cellBytes, std::size_t directory) {
            return [=](int32_t i) -> std::size_t {
                if (i < groupCount) return cells * cellBytes;
                return i == groupCount ? directory : 0;
            };
        };
        work = AllocSizedBuffers<Work>(rowCount, sized(sizeof(Work), 0));
        if (work == nullptr) return false;
        marks = AllocSizedBuffers<uint8_t>(rowCount, sized(1, 0));
        if (marks == nullptr) return false;
        if (table) {
            tableBlock = static_cast<Entry*>(EngineAllocZeroed(TableBlockBytes()));
            if (tableBlock == nullptr) return false;
        }
        source = AllocSizedBuffers<Pixel>(rowCount, sized(sizeof(Pixel), DirectoryBytes()));
        return source != nullptr;
    }

    // The table's entry of difference 0, or null without a table block.
    Entry* Table() const
    {
        return tableBlock != nullptr ? tableBlock + Traits::kTableZero : nullptr;
    }

    // The groups with their blocks, not yet arranged; no groups (and no
    // directory) below three rows.
    LaneBand<Traits> Band() const
    {
        LaneBand<Traits> band{nullptr, nullptr, 0, 0, 0};
        if (groupCount == 0) return band;
        void* const directory = source[groupCount];
        band.groups = static_cast<LaneGroup<Traits>*>(directory);
        for (int32_t g = 0; g < groupCount; ++g)
            new (band.groups + g) LaneGroup<Traits>{work[g], source[g], marks[g], 0, 0};
        band.rows = reinterpret_cast<LaneRow<Traits>*>(band.groups + groupCount);
        for (int32_t j = 0; j < rowCount; ++j) new (band.rows + j) LaneRow<Traits>{};
        return band;
    }

    // The table block holds either the stage table as BuildInfluenceTable
    // writes it or the wide table of WideTable, whichever the stage needs.
    static std::size_t TableBlockBytes()
    {
        return std::max(Traits::kTableEntries * sizeof(Entry),
                        WideTable<Traits>::kEntries * sizeof(int32_t));
    }

    // The groups, then the rows.
    std::size_t DirectoryBytes() const
    {
        return static_cast<std::size_t>(groupCount) * sizeof(LaneGroup<Traits>) +
               static_cast<std::size_t>(std::max(rowCount, 0)) * sizeof(LaneRow<Traits>);
    }

    BandMemory::Shape KeptShape() const
    {
        return BandMemory::Shape{sizeof(Pixel), sizeof(Work), rowCount, width_};
    }

    int32_t rowCount;
    int32_t groupCount;
    std::size_t width_ = 0;
    bool keep = false;  // the row blocks go to BandMemory when released
    Work** work = nullptr;
    uint8_t** marks = nullptr;
    Entry* tableBlock = nullptr;
    Pixel** source = nullptr;
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_PLANE_BUFFERS_H
