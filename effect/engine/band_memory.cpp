#include "effect/engine/band_memory.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "effect/engine/engine_memory.h"

namespace quellor {

namespace {

// The kept sets: built on first use in static storage and never
// destroyed, so that a render during the program's exit still finds them.
struct KeptSets {
    std::mutex mutex;
    bool closed = false;  // nothing is kept any more
    BandMemory::Shape shape{0, 0, 0, 0};
    BandMemory::Set sets[BandMemory::kMaxSets] = {};
    int32_t count = 0;
    std::size_t tableBytes = 0;
    void* tables[BandMemory::kMaxTables] = {};
    int32_t tableEnds[BandMemory::kMaxTables] = {};
    int32_t tableCount = 0;
};

// Fork: the child's copy must not start with the lock held by a thread
// that did not come along.
void LockForFork();
void UnlockAfterFork();

KeptSets* keptSets = nullptr;

// Frees the kept sets, and keeps none after, when the process exits or
// the module holding them is unloaded.
struct KeptSetsCloser {
    ~KeptSetsCloser()
    {
        BandMemory::Clear();
        const std::lock_guard<std::mutex> lock(keptSets->mutex);
        keptSets->closed = true;
    }
};

KeptSets& State()
{
    static KeptSets* const kept = [] {
        alignas(KeptSets) static unsigned char storage[sizeof(KeptSets)];
        keptSets = new (storage) KeptSets();
        pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
        return keptSets;
    }();
    static KeptSetsCloser closer;
    return *kept;
}

void LockForFork() { State().mutex.lock(); }

void UnlockAfterFork() { State().mutex.unlock(); }

// Blocks of the C runtime heap, freed there whatever the engine's heap is.
template <class T>
void FreeArray(void* array, int32_t count)
{
    T** const blocks = static_cast<T**>(array);
    if (blocks == nullptr) return;
    for (int32_t i = 0; i < count; ++i) std::free(blocks[i]);
    std::free(blocks);
}

void FreeSet(const BandMemory::Set& set, const BandMemory::Shape& shape)
{
    if (shape.pixelBytes == 1) {
        FreeArray<uint8_t>(set.source, shape.rowCount);
    } else {
        FreeArray<uint16_t>(set.source, shape.rowCount);
    }
    FreeArray<uint8_t>(set.marks, shape.rowCount);
    if (shape.workBytes == 2) {
        FreeArray<int16_t>(set.work, shape.rowCount);
    } else {
        FreeArray<int32_t>(set.work, shape.rowCount);
    }
}

}  // namespace

bool BandMemory::Take(const Shape& shape, Set& set)
{
    if (!EngineHeapIsDefault()) return false;
    KeptSets& kept = State();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.closed || kept.count == 0 || !(kept.shape == shape)) return false;
    kept.count -= 1;
    set = kept.sets[kept.count];
    return true;
}

bool BandMemory::Give(const Shape& shape, const Set& set)
{
    if (!EngineHeapIsDefault()) return false;
    KeptSets& kept = State();
    Set stale[kMaxSets];
    int32_t staleCount = 0;
    Shape staleShape = shape;
    bool given = false;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.closed) return false;
        if (!(kept.shape == shape)) {
            for (int32_t i = 0; i < kept.count; ++i) stale[i] = kept.sets[i];
            staleCount = kept.count;
            staleShape = kept.shape;
            kept.count = 0;
            kept.shape = shape;
        }
        if (kept.count < kMaxSets) {
            kept.sets[kept.count] = set;
            kept.count += 1;
            given = true;
        }
    }
    // The sets of the former shape go outside the lock.
    for (int32_t i = 0; i < staleCount; ++i) FreeSet(stale[i], staleShape);
    return given;
}

bool BandMemory::TakeTable(std::size_t bytes, void*& block, int32_t& nonZeroEnd)
{
    if (!EngineHeapIsDefault()) return false;
    KeptSets& kept = State();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.closed || kept.tableCount == 0 || kept.tableBytes != bytes) return false;
    kept.tableCount -= 1;
    block = kept.tables[kept.tableCount];
    nonZeroEnd = kept.tableEnds[kept.tableCount];
    return true;
}

bool BandMemory::GiveTable(std::size_t bytes, void* block, int32_t nonZeroEnd)
{
    if (!EngineHeapIsDefault()) return false;
    KeptSets& kept = State();
    void* stale[kMaxTables];
    int32_t staleCount = 0;
    std::size_t staleBytes = 0;
    bool given = false;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.closed) return false;
        if (kept.tableBytes != bytes) {
            for (int32_t i = 0; i < kept.tableCount; ++i) stale[i] = kept.tables[i];
            staleCount = kept.tableCount;
            staleBytes = kept.tableBytes;
            kept.tableCount = 0;
            kept.tableBytes = bytes;
        }
        if (kept.tableCount < kMaxTables) {
            kept.tables[kept.tableCount] = block;
            kept.tableEnds[kept.tableCount] = nonZeroEnd;
            kept.tableCount += 1;
            given = true;
        }
    }
    for (int32_t i = 0; i < staleCount; ++i) HeapFreeZeroed(stale[i], staleBytes);
    return given;
}

void BandMemory::Clear()
{
    KeptSets& kept = State();
    Set sets[kMaxSets];
    int32_t count = 0;
    Shape shape{0, 0, 0, 0};
    void* tables[kMaxTables];
    int32_t tableCount = 0;
    std::size_t tableBytes = 0;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        for (int32_t i = 0; i < kept.count; ++i) sets[i] = kept.sets[i];
        count = kept.count;
        shape = kept.shape;
        kept.count = 0;
        for (int32_t i = 0; i < kept.tableCount; ++i) tables[i] = kept.tables[i];
        tableCount = kept.tableCount;
        tableBytes = kept.tableBytes;
        kept.tableCount = 0;
    }
    for (int32_t i = 0; i < count; ++i) FreeSet(sets[i], shape);
    for (int32_t i = 0; i < tableCount; ++i) HeapFreeZeroed(tables[i], tableBytes);
}

int32_t BandMemory::KeptTables()
{
    KeptSets& kept = State();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.tableCount;
}

int32_t BandMemory::Kept()
{
    KeptSets& kept = State();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.count;
}

}  // namespace quellor
