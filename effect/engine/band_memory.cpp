#include "effect/engine/band_memory.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "effect/engine/engine_memory.h"

namespace quellor {

namespace {

// Items of one key at a time, at most N of them.
template <class Key, class Item, int32_t N>
struct Shelf {
    // An item of `k`, taken; false when there is none.
    bool Take(const Key& k, Item& item)
    {
        if (count == 0 || !(key == k)) return false;
        count -= 1;
        item = items[count];
        return true;
    }
    // Puts `item` of `k` on the shelf, the items of another key coming off
    // into `off` (`offCount` of them, of `offKey`); false when N are there.
    bool Put(const Key& k, const Item& item, Item* off, int32_t& offCount, Key& offKey)
    {
        offCount = 0;
        if (!(key == k)) {
            offCount = TakeAll(off, offKey);
            key = k;
        }
        if (count >= N) return false;
        items[count] = item;
        count += 1;
        return true;
    }
    // Every item off into `off`, of `offKey`; returns how many.
    int32_t TakeAll(Item* off, Key& offKey)
    {
        for (int32_t i = 0; i < count; ++i) off[i] = items[i];
        offKey = key;
        const int32_t taken = count;
        count = 0;
        return taken;
    }

    Key key{};
    Item items[N] = {};
    int32_t count = 0;
};

struct TableBlock {
    void* block;
    int32_t nonZeroEnd;
};

// The kept blocks: built on first use in static storage and never
// destroyed, so that a render during the program's exit still finds them.
struct KeptSets {
    std::mutex mutex;
    bool closed = false;  // nothing is kept any more
    Shelf<BandMemory::Shape, BandMemory::Set, BandMemory::kMaxSets> sets;
    Shelf<std::size_t, TableBlock, BandMemory::kMaxTables> tables;  // by their bytes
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
        {
            const std::lock_guard<std::mutex> lock(keptSets->mutex);
            keptSets->closed = true;
        }
        BandMemory::Clear();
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

void FreeTable(const TableBlock& table, std::size_t bytes) { HeapFreeZeroed(table.block, bytes); }

// Takes an item of `key` off `shelf` of the kept blocks.
template <class Key, class Item, int32_t N>
bool TakeFrom(Shelf<Key, Item, N> KeptSets::*shelf, const Key& key, Item& item)
{
    if (!EngineHeapIsDefault()) return false;
    KeptSets& kept = State();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    return !kept.closed && (kept.*shelf).Take(key, item);
}

// Puts `item` of `key` on `shelf` of the kept blocks; the items of
// another key are freed with `free`, outside the lock.
template <class Key, class Item, int32_t N, class Free>
bool PutOn(Shelf<Key, Item, N> KeptSets::*shelf, const Key& key, const Item& item, Free free)
{
    if (!EngineHeapIsDefault()) return false;
    KeptSets& kept = State();
    Item off[N];
    int32_t offCount = 0;
    Key offKey = key;
    bool given = false;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.closed) return false;
        given = (kept.*shelf).Put(key, item, off, offCount, offKey);
    }
    for (int32_t i = 0; i < offCount; ++i) free(off[i], offKey);
    return given;
}

}  // namespace

bool BandMemory::Take(const Shape& shape, Set& set)
{
    return TakeFrom(&KeptSets::sets, shape, set);
}

bool BandMemory::Give(const Shape& shape, const Set& set)
{
    return PutOn(&KeptSets::sets, shape, set, FreeSet);
}

bool BandMemory::TakeTable(std::size_t bytes, void*& block, int32_t& nonZeroEnd)
{
    TableBlock table{nullptr, 0};
    if (!TakeFrom(&KeptSets::tables, bytes, table)) return false;
    block = table.block;
    nonZeroEnd = table.nonZeroEnd;
    return true;
}

bool BandMemory::GiveTable(std::size_t bytes, void* block, int32_t nonZeroEnd)
{
    return PutOn(&KeptSets::tables, bytes, TableBlock{block, nonZeroEnd}, FreeTable);
}

void BandMemory::Clear()
{
    KeptSets& kept = State();
    Set sets[kMaxSets];
    Shape shape{0, 0, 0, 0};
    TableBlock tables[kMaxTables];
    std::size_t tableBytes = 0;
    int32_t setCount = 0;
    int32_t tableCount = 0;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        setCount = kept.sets.TakeAll(sets, shape);
        tableCount = kept.tables.TakeAll(tables, tableBytes);
    }
    for (int32_t i = 0; i < setCount; ++i) FreeSet(sets[i], shape);
    for (int32_t i = 0; i < tableCount; ++i) FreeTable(tables[i], tableBytes);
}

int32_t BandMemory::Kept()
{
    KeptSets& kept = State();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.sets.count;
}

int32_t BandMemory::KeptTables()
{
    KeptSets& kept = State();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.tables.count;
}

}  // namespace quellor
