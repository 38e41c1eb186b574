// The heap of the effect's working memory: the render's row tables and the
// engine's buffers.
//
// By default this is the C runtime heap (malloc and free).  Tests replace it
// with an allocator that counts blocks or fails on purpose, to show that an
// exhausted heap gives result 4 with nothing leaked.
#ifndef QUELLOR_EFFECT_ENGINE_ENGINE_MEMORY_H
#define QUELLOR_EFFECT_ENGINE_ENGINE_MEMORY_H

#include <cstddef>

namespace quellor {

struct EngineAllocator {
    // Returns a block of at least `size` bytes (size may be 0), or null.
    void* (*allocate)(std::size_t size);
    // Releases a block of `allocate`; null is ignored.
    void (*release)(void* block);
};

// A block of `size` bytes from the current allocator, or null when the heap
// is exhausted.  A request of 0 bytes is served as 1 byte, so that null always
// means failure.
void* EngineAlloc(std::size_t size);

// As EngineAlloc, the block filled with zeros, released with
// EngineFreeZeroed.  From the C runtime heap a block of 1 MB or more is
// mapped from the system on its own, so that its pages stay untouched (and
// out of the resident set) until they are written, however often such
// blocks come and go (the heap would hand back a freed block's pages to be
// cleared whole); smaller ones are calloc's.  Another allocator's block is
// cleared here.
void* EngineAllocZeroed(std::size_t size);

// Releases a block of EngineAlloc; null is ignored.
void EngineFree(void* block);

// Releases a block of EngineAllocZeroed of `size` bytes (the size asked
// for), under the allocator it came from; null is ignored.
void EngineFreeZeroed(void* block, std::size_t size);

// Releases a block of EngineAllocZeroed of `size` bytes that came from the
// C runtime heap, whatever the current allocator is; null is ignored.
void HeapFreeZeroed(void* block, std::size_t size);

// Installs `allocator` (both functions non-null) and returns the one it
// replaces.  A test hook: install before a render starts and restore after
// it has returned.  The workers of a render may allocate on several threads
// at once, so the allocator itself must be thread-safe.
EngineAllocator SetEngineAllocator(EngineAllocator allocator);

// The C runtime heap.
EngineAllocator DefaultEngineAllocator();

// Whether the C runtime heap is the current allocator.
bool EngineHeapIsDefault();

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_ENGINE_MEMORY_H
