// The band drivers' row blocks kept from one render to the next: renders
// of one shape take the kept blocks with the same bytes, a render of
// another shape frees them, and under another allocator (the tests' hook)
// every block is allocated and freed as if none were kept.
#include "effect/engine/band_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "effect/engine/band_board.h"
#include "effect/engine/band_geometry.h"
#include "effect/engine/blur_engine.h"
#include "engine_test_support.h"

namespace {

using quellor::BandMemory;
using quellor_test::CountingHeap;
using quellor_test::Dispatch;
using quellor_test::Layer;
using quellor_test::RecordingHost;
using quellor_test::TestCard;

// `input` at radius 3, threshold 25, 5 sweeps, "Normal", on a thread
// budget of `budget` (the host's workers on threads of their own).
template <class Pixel>
Layer<Pixel> Render(const Layer<Pixel>& input, int32_t budget, int32_t* result)
{
    using Traits = std::conditional_t<sizeof(Pixel) == 2, quellor::Traits16, quellor::Traits8>;
    Layer<Pixel> output(input.width, input.height, 0);
    RecordingHost host(budget == 1 ? Dispatch::kOneThreadIndexed : Dispatch::kThreads);
    const quellor::BlurEngine<Traits> engine(input.InRows(), output.OutRows(), input.height,
                                             input.width, 4, 3, 25, 5, quellor::kModeNormal,
                                             quellor::EngineKernels::Detected(), budget);
    *result = engine.Run(host.Context());
    return output;
}

// Budget 10 on three bands a channel: up to nine drivers on the board
// (the three colour workers' and six helpers'), whose row blocks are kept
// after the render (fewer when a driver allocated late took the blocks
// another gave back); the next renders of the same layer take them and
// give them back, keeping no fewer and never more, with the bytes of one
// thread.  A layer of another width (or depth) frees them and keeps its
// own.
TEST(BandMemory, RendersOfOneShapeTakeTheKeptBlocks)
{
    BandMemory::Clear();
    const auto input = TestCard<uint8_t>(24, 766, 255, 4);
    int32_t result = -1;
    const auto expected = Render(input, 1, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(BandMemory::Kept(), 0);  // one thread: no board
    const int32_t drivers = 3 + quellor::BoardHelpersFor(10, quellor::BandCount(input.height));
    ASSERT_EQ(drivers, 9);
    int32_t kept = 1;
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Render(input, 10, &result).pixels, expected.pixels) << i;
        EXPECT_EQ(result, 0);
        EXPECT_GE(BandMemory::Kept(), kept) << i;
        EXPECT_LE(BandMemory::Kept(), drivers) << i;
        kept = BandMemory::Kept();
    }

    const auto wider = TestCard<uint8_t>(31, 766, 255, 5);
    const auto widerExpected = Render(wider, 1, &result);
    EXPECT_EQ(Render(wider, 10, &result).pixels, widerExpected.pixels);
    EXPECT_GE(BandMemory::Kept(), 1);
    EXPECT_LE(BandMemory::Kept(), drivers);
    const auto deep = TestCard<uint16_t>(24, 766, 32768, 6);
    const auto deepExpected = Render(deep, 1, &result);
    EXPECT_EQ(Render(deep, 10, &result).pixels, deepExpected.pixels);
    EXPECT_GE(BandMemory::Kept(), 1);
    EXPECT_LE(BandMemory::Kept(), drivers);
    EXPECT_EQ(Render(input, 10, &result).pixels, expected.pixels);
    BandMemory::Clear();
    EXPECT_EQ(BandMemory::Kept(), 0);
}

// With blocks kept by a render on the C runtime heap, a render under the
// counting heap allocates every block itself (as many as with none kept),
// gives every one back to that heap and leaves the kept ones as they were;
// a failing allocation still gives 4.
TEST(BandMemory, AnotherAllocatorSeesEveryBlock)
{
    BandMemory::Clear();
    const auto input = TestCard<uint8_t>(24, 766, 255, 8);
    int32_t result = -1;
    int64_t fresh = 0;
    {
        CountingHeap heap;
        Render(input, 10, &result);
        ASSERT_EQ(result, 0);
        fresh = CountingHeap::Allocations();
        EXPECT_EQ(CountingHeap::Live(), 0);
    }
    EXPECT_EQ(BandMemory::Kept(), 0);
    const auto expected = Render(input, 10, &result);
    ASSERT_EQ(result, 0);
    const int32_t kept = BandMemory::Kept();
    ASSERT_GT(kept, 0);
    {
        CountingHeap heap;
        EXPECT_EQ(Render(input, 10, &result).pixels, expected.pixels);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(CountingHeap::Allocations(), fresh);
        EXPECT_EQ(CountingHeap::Live(), 0);
    }
    EXPECT_EQ(BandMemory::Kept(), kept);
    for (int64_t failAt : {fresh / 2, fresh}) {
        CountingHeap heap(failAt);
        Render(input, 10, &result);
        EXPECT_EQ(result, 4) << failAt;
        EXPECT_EQ(CountingHeap::Live(), 0) << failAt;
    }
    EXPECT_EQ(BandMemory::Kept(), kept);
    // On the C runtime heap again: the kept sets, and more when this
    // render has more drivers at once than the one that kept them.
    EXPECT_EQ(Render(input, 10, &result).pixels, expected.pixels);
    EXPECT_GE(BandMemory::Kept(), kept);
    BandMemory::Clear();
}

// The shared stage tables' blocks are kept too, with how far their last
// table reached: renders one after the other whose tables reach less far
// (a lower threshold), further, or past the wide table (the 64-bit one on
// 16 bits, radius 1, threshold 100: that block is not kept) give the
// bytes of one thread each time.
template <class T>
class BandMemoryTables : public ::testing::Test {
};
using Depths = ::testing::Types<quellor::Traits8, quellor::Traits16>;
TYPED_TEST_SUITE(BandMemoryTables, Depths);

TYPED_TEST(BandMemoryTables, RendersAfterRendersOfOtherTablesGiveTheSameBytes)
{
    using Pixel = typename TypeParam::Pixel;
    BandMemory::Clear();
    const auto input = TestCard<Pixel>(21, 511, TypeParam::kMaxValue, 9);
    const struct {
        double radius, threshold;
    } cases[] = {{3, 60}, {3, 10}, {2, 25}, {1, 100}, {3, 60}, {6, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "radius " << c.radius << ", threshold " << c.threshold);
        const auto render = [&](int32_t budget) {
            Layer<Pixel> output(input.width, input.height, 0);
            RecordingHost host(budget == 1 ? Dispatch::kOneThreadIndexed : Dispatch::kThreads);
            const quellor::BlurEngine<TypeParam> engine(
                input.InRows(), output.OutRows(), input.height, input.width, 4, c.radius,
                c.threshold, 40, quellor::kModeNormal, quellor::EngineKernels::Detected(), budget);
            EXPECT_EQ(engine.Run(host.Context()), 0);
            return output;
        };
        const auto expected = render(1);
        EXPECT_EQ(render(10).pixels, expected.pixels);
        EXPECT_GE(BandMemory::KeptTables(), 1);
        EXPECT_LE(BandMemory::KeptTables(), BandMemory::kMaxTables);
    }
    BandMemory::Clear();
    EXPECT_EQ(BandMemory::KeptTables(), 0);
}

}  // namespace
