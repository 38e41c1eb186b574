// The row blocks of the board's band drivers, kept from one render to the
// next.
//
// A render's band drivers (band_board.h) allocate the same blocks as the
// render before whenever the layer's width and the radius are the same;
// the blocks they give back are kept here, on the C runtime heap, for the
// next render to take instead of allocating (and faulting in) fresh ones,
// and the heap is spared handing their pages back to the system at the end
// of every render.  Only blocks of the C runtime heap are kept, and only
// while it is the engine's heap: under another allocator (the tests' hook)
// every block is allocated and freed as before.  Blocks of one shape at a
// time are kept: giving back blocks of another shape frees the kept ones.
// The shared stage tables' blocks are kept the same way, with how far
// their last table reached, so that the next render clears only that.
//
// A child forked from the process keeps its copy of the kept blocks.
#ifndef QUELLOR_EFFECT_ENGINE_BAND_MEMORY_H
#define QUELLOR_EFFECT_ENGINE_BAND_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace quellor {

class BandMemory {
public:
    // The shape of a driver's blocks: the bytes of a pixel and of a work
    // value, the row blocks a set holds and the layer's width.
    struct Shape {
        std::size_t pixelBytes;
        std::size_t workBytes;
        int32_t rowCount;
        std::size_t width;
        bool operator==(const Shape& other) const
        {
            return pixelBytes == other.pixelBytes && workBytes == other.workBytes &&
                   rowCount == other.rowCount && width == other.width;
        }
    };

    // One driver's three arrays of rowCount block pointers each (of work
    // values, marks and pixels, as the shape's sizes say).
    struct Set {
        void* work;
        void* marks;
        void* source;
    };

    // The most sets kept.
    static constexpr int32_t kMaxSets = 32;

    // A kept set of `shape`, taken; false when there is none or the engine's
    // heap is not the C runtime's.
    static bool Take(const Shape& shape, Set& set);

    // Keeps `set` of `shape` (blocks of the C runtime heap) for a later
    // render; true when it is kept, false when it is not (another heap is
    // the engine's, or kMaxSets are kept): the caller frees it then.
    static bool Give(const Shape& shape, const Set& set);

    // The most stage table blocks kept.
    static constexpr int32_t kMaxTables = 8;

    // A kept stage table block of `bytes` (band_board.h's shared tables),
    // taken, with the NonZeroEnd() of the table that last used it
    // (wide_table.h); false when there is none or the engine's heap is not
    // the C runtime's.
    static bool TakeTable(std::size_t bytes, void*& block, int32_t& nonZeroEnd);

    // Keeps a zeroed block of `bytes` of the C runtime heap
    // (EngineAllocZeroed) whose wide table ends at `nonZeroEnd`; false when
    // it is not kept (another heap is the engine's, or kMaxTables are
    // kept): the caller frees it then.
    static bool GiveTable(std::size_t bytes, void* block, int32_t nonZeroEnd);

    // Frees every kept set and table block.
    static void Clear();

    // The table blocks kept.
    static int32_t KeptTables();

    // The sets kept.
    static int32_t Kept();
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_BAND_MEMORY_H
