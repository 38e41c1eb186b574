// The engine heap's zeroed blocks: zero however often a block of the same
// size came back dirty, from the C runtime heap (large blocks mapped on
// their own) and from an allocator a test installs, which sees every
// block and its release.
#include "effect/engine/engine_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine_test_support.h"

namespace {

// A block of `size` bytes is all zero.
bool AllZero(const void* block, std::size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Sizes below and above the blocks mapped on their own, the engine's
// 16-bit table among them; each block is dirtied before it goes back, and
// the next of its size must still come zeroed.
TEST(EngineMemory, ZeroedBlocksComeBackZero)
{
    const std::size_t sizes[] = {0, 100, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                                 (std::size_t{1} << 24) + 8};
    for (int32_t round = 0; round < 2; ++round) {
        // Round 0: the C runtime heap; round 1: an installed allocator.
        std::optional<quellor_test::CountingHeap> heap;
        if (round == 1) heap.emplace();
        for (std::size_t size : sizes) {
            for (int32_t turn = 0; turn < 3; ++turn) {
                const std::size_t bytes = size == 0 ? 1 : size;
                auto* block = static_cast<uint8_t*>(quellor::EngineAllocZeroed(size));
                ASSERT_NE(block, nullptr) << size;
                EXPECT_TRUE(AllZero(block, bytes)) << size << ", turn " << turn;
                std::memset(block, 0x5A, bytes);
                quellor::EngineFreeZeroed(block, size);
            }
        }
        quellor::EngineFreeZeroed(nullptr, std::size_t{1} << 24);
        if (heap) {
            EXPECT_EQ(quellor_test::CountingHeap::Allocations(), 5 * 3);
            EXPECT_EQ(quellor_test::CountingHeap::Live(), 0);
        }
    }
}

}  // namespace
