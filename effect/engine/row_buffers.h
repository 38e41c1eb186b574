// Arrays of equally sized row buffers, the engine's working memory.
#ifndef QUELLOR_EFFECT_ENGINE_ROW_BUFFERS_H
#define QUELLOR_EFFECT_ENGINE_ROW_BUFFERS_H

#include <cstddef>
#include <cstdint>

#include "effect/engine/engine_memory.h"

namespace quellor {

// Allocates an array of `count` row pointers, then `count` buffers of `size`
// bytes each, in that order, from EngineAlloc.  If any allocation fails,
// everything allocated so far is released and null is returned.  With
// count < 1 the result is an empty (but non-null) array.  The buffers are
// not initialised.
template <class T>
T** AllocRowBuffers(std::size_t size, int32_t count)
{
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    T** rows = static_cast<T**>(EngineAlloc(n * sizeof(T*)));
    if (rows == nullptr) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        rows[i] = static_cast<T*>(EngineAlloc(size));
        if (rows[i] == nullptr) {
            while (i > 0) EngineFree(rows[--i]);
            EngineFree(rows);
            return nullptr;
        }
    }
    return rows;
}

// The same with block i of `blockBytes(i)` bytes (0 is served as 1 byte).
template <class T, class BlockBytes>
T** AllocSizedBuffers(int32_t count, BlockBytes blockBytes)
{
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    T** rows = static_cast<T**>(EngineAlloc(n * sizeof(T*)));
    if (rows == nullptr) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        rows[i] = static_cast<T*>(EngineAlloc(blockBytes(static_cast<int32_t>(i))));
        if (rows[i] == nullptr) {
            while (i > 0) EngineFree(rows[--i]);
            EngineFree(rows);
            return nullptr;
        }
    }
    return rows;
}

// Releases an array of AllocRowBuffers or AllocSizedBuffers with the same
// count; null is ignored.
template <class T>
void FreeRowBuffers(T** rows, int32_t count)
{
    if (rows == nullptr) return;
    for (int32_t i = 0; i < count; ++i) EngineFree(rows[i]);
    EngineFree(rows);
}

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_ROW_BUFFERS_H
