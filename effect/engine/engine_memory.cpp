/*
 * Hands out and takes back working memory through a replaceable pair of function pointers. Plain
 * blocks go straight through the pair, while zeroed ones take a shortcut when the pointer in
 * question is the built-in heap function. No block records its origin, so a release relies on the
 * caller's size and on the allocator still being the one that served the block.
 */
#include "effect/engine/engine_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quellor {

namespace {

void* HeapAllocate(std::size_t size) { return std::malloc(size); }

void HeapRelease(void* block) { std::free(block); }

// Zeroed blocks of the C runtime heap from this size on are mapped on
// their own.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

bool Mapped(std::size_t bytes) { return bytes >= kMappedBytes; }

// Read by every worker; written only by the test hook between renders.
// Atomic so that a render racing a hook change is still well defined.
std::atomic<void* (*)(std::size_t)> gAllocate{&HeapAllocate};
std::atomic<void (*)(void*)> gRelease{&HeapRelease};

}  // namespace

void* EngineAlloc(std::size_t size)
{
    return gAllocate.load(std::memory_order_acquire)(size == 0 ? 1 : size);
}

void* EngineAllocZeroed(std::size_t size)
{
    const std::size_t bytes = size == 0 ? 1 : size;
    const auto allocate = gAllocate.load(std::memory_order_acquire);
    // Only the built-in heap may bypass the hook; a replacement must see each request so that it
    // can count or refuse it.
    if (allocate == &HeapAllocate) {
        if (!Mapped(bytes)) return std::calloc(1, bytes);
        void* block =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, not null, so it is translated for callers that test
        // for null.
        return block == MAP_FAILED ? nullptr : block;
    }
    void* block = allocate(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

void EngineFreeZeroed(void* block, std::size_t size)
{
    if (gRelease.load(std::memory_order_acquire) == &HeapRelease) {
        HeapFreeZeroed(block, size);
        return;
    }
    EngineFree(block);
}

void HeapFreeZeroed(void* block, std::size_t size)
{
    // Must repeat the rounding and threshold of EngineAllocZeroed: 1048576 bytes go to munmap,
    // 1048575 to free. A different size could pick the wrong call or unmap the wrong length.
    const std::size_t bytes = size == 0 ? 1 : size;
    if (block == nullptr) return;
    if (Mapped(bytes)) {
        munmap(block, bytes);
    } else {
        std::free(block);
    }
}

void EngineFree(void* block)
{
    if (block != nullptr) gRelease.load(std::memory_order_acquire)(block);
}

EngineAllocator SetEngineAllocator(EngineAllocator allocator)
{
    // Blocks still held from the previous allocator should be released before the swap, since
    // EngineFree uses whichever release is current.
    EngineAllocator previous{gAllocate.load(), gRelease.load()};
    gAllocate.store(allocator.allocate, std::memory_order_release);
    gRelease.store(allocator.release, std::memory_order_release);
    return previous;
}

EngineAllocator DefaultEngineAllocator() { return {&HeapAllocate, &HeapRelease}; }

bool EngineHeapIsDefault()
{
    return gAllocate.load(std::memory_order_acquire) == &HeapAllocate &&
           gRelease.load(std::memory_order_acquire) == &HeapRelease;
}

}  // namespace quellor
