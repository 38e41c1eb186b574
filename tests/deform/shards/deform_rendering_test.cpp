// The rendering entries: NewSubdivDeform, BuildShards, RenderShards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "deform/deformers/deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/progress.h"
#include "deform/raster/raster.h"
#include "deform/shards/paint_pool.h"
#include "deform/shards/paint_team.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/shard_renderer.h"
#include "deform/shards/smooth_shard_renderer.h"
#include "deform/shards/subdiv_deform.h"

// The replaceable allocation functions of this test program count the live
// allocations and can be told to fail once, so that the tests below can
// make any allocation inside an operation throw and check that nothing
// leaks.  Unarmed they are plain malloc and free.
namespace {
std::atomic<long> liveAllocations{0};
std::atomic<long> allocationsBeforeFailure{-1};  // -1: never fail
}  // namespace

void* operator new(std::size_t n)
{
    long left = allocationsBeforeFailure.load();
    if (left == 0) {
        allocationsBeforeFailure.store(-1);
        throw std::bad_alloc();
    }
    if (left > 0) {
        allocationsBeforeFailure.store(left - 1);
    }
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    liveAllocations.fetch_add(1);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
// Not inlined: where the compiler sees this free and a call of the
// operator new above together, it takes them for a mismatched pair.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void operator delete(void* p) noexcept
{
    if (p != nullptr) {
        liveAllocations.fetch_sub(1);
        std::free(p);
    }
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Deform::TDeform;
using Deform::TRaster;
using Deform::TShardList;
using Deform::TSubdivDeform;

// Interleaved four-channel pixels (alpha first) of one depth, with a raster
// over them.
template <typename T>
struct Image {
    static constexpr bool deep = std::is_same<T, uint16_t>::value;
    static constexpr int full = deep ? 32768 : 255;

    Image(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4, T(7))
    {
        raster = std::make_unique<TRaster>(w, h, 4, int32_t(w * 4 * sizeof(T)), pixels.data(), deep,
                                           false);
    }
    // Seeded random colours with alpha in [minAlpha, full].
    void Randomise(uint32_t seed, int minAlpha)
    {
        std::mt19937 rng(seed);
        for (size_t i = 0; i < pixels.size(); ++i) {
            int lo = i % 4 == 0 ? minAlpha : 0;
            pixels[i] = T(std::uniform_int_distribution<int>(lo, full)(rng));
        }
    }
    const T* At(int x, int y) const { return &pixels[(size_t(y) * width + x) * 4]; }

    int width, height;
    std::vector<T> pixels;
    std::unique_ptr<TRaster> raster;
};

template <typename T>
class DeformRenderingTest : public ::testing::Test {
};
using Depths = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(DeformRenderingTest, Depths);

struct Size {
    int w, h;
};
// 1 x 1 and 2 x 1 are the smallest images; the others have odd sizes and
// both aspect ratios.
const Size sizes[] = {{1, 1}, {2, 1}, {1, 3}, {37, 23}, {16, 40}};

TYPED_TEST(DeformRenderingTest, PlainCopiesAnUndeformedSourceExactly)
{
    for (const Size& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h);
        Image<TypeParam> source(s.w, s.h), destination(s.w, s.h);
        source.Randomise(11, 0);
        TDeform d(TRect(0, 0, float(s.w), float(s.h)), 2, 2);
        d.RenderShards(*source.raster, *destination.raster, false, 1, nullptr);
        ASSERT_EQ(destination.pixels, source.pixels);
    }
}

TYPED_TEST(DeformRenderingTest, SmoothCopiesAnUndeformedSourceUpToRounding)
{
    for (const Size& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h);
        Image<TypeParam> source(s.w, s.h), destination(s.w, s.h);
        // Opaque: where the interpolated alpha rounds one below full, the
        // colour moves by at most one.
        source.Randomise(12, Image<TypeParam>::full);
        TDeform d(TRect(0, 0, float(s.w), float(s.h)), 2, 2);
        d.RenderShards(*source.raster, *destination.raster, true, 1, nullptr);
        for (size_t i = 0; i < source.pixels.size(); ++i) {
            ASSERT_LE(std::abs(int(destination.pixels[i]) - int(source.pixels[i])), 1)
                << "element " << i;
        }
    }
}

TYPED_TEST(DeformRenderingTest, PlainAmountTwoMagnifiesAboutTheOrigin)
{
    Image<TypeParam> source(13, 9), destination(26, 18);
    source.Randomise(13, 0);
    TDeform d(TRect(0, 0, 13, 9), 2, 2);
    d.RenderShards(*source.raster, *destination.raster, false, 2, nullptr);
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 26; ++x) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(destination.At(x, y)[c], source.At(x / 2, y / 2)[c])
                    << "pixel (" << x << ", " << y << ") channel " << c;
            }
        }
    }
}

// Stops at the first Step.
class StopAtOnce : public Deform::TProgress {
public:
    int32_t Step() override
    {
        ++steps;
        return 5;
    }
    int steps = 0;
};

TYPED_TEST(DeformRenderingTest, AbortAtTheFirstStepLeavesOneShardPainted)
{
    // 40 x 20: no pixel centre lies on the diagonal from (0, 0) to (40, 20).
    const int w = 40, h = 20;
    Image<TypeParam> source(w, h), destination(w, h);
    source.Randomise(14, 0);
    TDeform d(TRect(0, 0, w, h), 2, 2);
    StopAtOnce progress;
    d.RenderShards(*source.raster, *destination.raster, false, 1, &progress);
    EXPECT_EQ(progress.steps, 1);

    // Painter's order puts the lower triangle (0, 0), (40, 20), (0, 20)
    // first: its source centroid lies nearer the origin.  Everything else
    // is still cleared to transparent white.
    const int full = Image<TypeParam>::full;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool lower = (2 * y + 1) * w > (2 * x + 1) * h;
            for (int c = 0; c < 4; ++c) {
                int expected = lower ? source.At(x, y)[c] : (c == 0 ? 0 : full);
                ASSERT_EQ(destination.At(x, y)[c], expected)
                    << "pixel (" << x << ", " << y << ") channel " << c;
            }
        }
    }
}

// A raster whose scale is (2, 4), to see which geometry BuildShards scales.
class ScaledRaster : public TRaster {
public:
    using TRaster::TRaster;
    TPoint& GetScale(TPoint& p) const override
    {
        p = TPoint(2, 4);
        return p;
    }
};

TEST(DeformBuildShardsTest, ClearsTheDestinationAndAppendsShards)
{
    std::vector<uint8_t> sourcePixels(8 * 8 * 4, 9), destinationPixels(8 * 8 * 4, 9);
    ScaledRaster source(8, 8, 4, 32, sourcePixels.data(), false, false);
    TRaster destination(8, 8, 4, 32, destinationPixels.data(), false, false);
    TDeform d(TRect(0, 0, 80, 40), 2, 2);

    struct Case {
        bool divide;
        float amount;
        // Expected bottom-right vertex of the first shard.
        TShardVertex corner;
    };
    const Case cases[] = {
        // Divide: destination and source divided by the scale.
        {true, 3, {40, 10, 40, 10}},
        // Scale: destination times amount, source divided by the scale.
        {false, 3, {240, 120, 40, 10}},
    };
    TShardList list(0);
    for (const Case& c : cases) {
        int before = list.GetCount();
        d.BuildShards(source, destination, list, c.divide, c.amount);
        ASSERT_EQ(list.GetCount(), before + 2);
        const TShardVertex& v = list.GetShard(before)->vertices[2];
        EXPECT_EQ(v.x, c.corner.x);
        EXPECT_EQ(v.y, c.corner.y);
        EXPECT_EQ(v.sx, c.corner.sx);
        EXPECT_EQ(v.sy, c.corner.sy);
    }
    for (size_t i = 0; i < destinationPixels.size(); ++i) {
        ASSERT_EQ(destinationPixels[i], i % 4 == 0 ? 0 : 255);
    }
    // The deformer itself is untouched.
    EXPECT_EQ(d.points[1][1].x, 80);
    EXPECT_EQ(d.tolerance, 0.125f);
}

TEST(DeformNewSubdivDeformTest, KeepsNetRectAndTolerance)
{
    Deform::TFlagDeform flag(TRect(0, 0, 90, 60));
    flag.SetAmount(0.1, 0);
    flag.SetTolerance(0.5f);
    std::unique_ptr<TSubdivDeform> sub(flag.NewSubdivDeform());
    EXPECT_EQ(sub->columns, 4);
    EXPECT_EQ(sub->rows, 2);
    EXPECT_EQ(sub->rect, flag.rect);
    EXPECT_EQ(sub->tolerance, 0.5f);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(sub->points[r][c].x, flag.points[r][c].x);
            EXPECT_EQ(sub->points[r][c].y, flag.points[r][c].y);
        }
    }
    EXPECT_FALSE(sub->topStraight || sub->leftStraight || sub->bottomStraight ||
                 sub->rightStraight || sub->flatU || sub->flatV);
    // Not snapped: the corners are the net's corners over rect.
    EXPECT_EQ(sub->corners[2].x, flag.points[0][3].x);
    EXPECT_EQ(sub->corners[2].sx, 90);
}

TYPED_TEST(DeformRenderingTest, FlagKeepsItsColumnsInPlace)
{
    // A flag only moves control points up and down: every source column of
    // an opaque image lands in the destination column of the same x, so
    // each painted pixel carries the colour of a source pixel of its
    // column.
    const int w = 48, h = 16;
    Image<TypeParam> source(w, h), destination(w, 3 * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            TypeParam* p = &source.pixels[(size_t(y) * w + x) * 4];
            p[0] = TypeParam(Image<TypeParam>::full);
            p[1] = TypeParam(x);
            p[2] = TypeParam(y);
            p[3] = 0;
        }
    }
    Deform::TFlagDeform flag(TRect(0, float(h), float(w), float(2 * h)));
    flag.SetAmount(0.25, 0);
    flag.Offset(TPoint(0, 0), TPoint(0, float(-h)));  // source rect back at the origin
    flag.RenderShards(*source.raster, *destination.raster, false, 1, nullptr);
    int painted = 0;
    for (int y = 0; y < 3 * h; ++y) {
        for (int x = 0; x < w; ++x) {
            const TypeParam* p = destination.At(x, y);
            if (p[0] != 0) {
                ++painted;
                ASSERT_EQ(int(p[1]), x) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
    // The wave keeps the area (every column keeps its height).
    EXPECT_NEAR(painted, w * h, w);
}

// Runs op with the k-th allocation failing, for k = 0, 1, ... until op
// needs fewer allocations than that; each failing run must throw
// std::bad_alloc and leave no allocation behind.  Returns the number of
// failing runs.
template <typename Op>
int FailEachAllocation(Op op)
{
    for (int k = 0;; ++k) {
        long before = liveAllocations.load();
        allocationsBeforeFailure.store(k);
        bool threw = false;
        try {
            op();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        bool armed = allocationsBeforeFailure.load() >= 0;
        allocationsBeforeFailure.store(-1);
        long leaked = liveAllocations.load() - before;
        EXPECT_EQ(leaked, 0) << "allocation " << k << " failed";
        if (armed) {
            EXPECT_FALSE(threw);
            return k;
        }
        EXPECT_TRUE(threw) << "allocation " << k << " failed";
    }
}

TEST(DeformRenderingTest, NothingLeaksWhenAnAllocationFails)
{
    Image<uint8_t> source(24, 16), destination(40, 40);
    source.Randomise(15, 0);
    Deform::TFlagDeform flag(TRect(0, 0, 24, 16));
    flag.SetAmount(0.3, 0);
    flag.Offset(TPoint(0, -12), TPoint(0, 0));
    for (bool smooth : {false, true}) {
        for (int32_t threads : {1, 3}) {
            int runs = FailEachAllocation([&] {
                flag.RenderShards(*source.raster, *destination.raster, smooth, 1, nullptr, threads);
            });
            EXPECT_GT(runs, 10) << (smooth ? "smooth" : "plain") << " on " << threads;
        }
    }
    // The queries make and delete pieces and paths of their own: (16, 3)
    // lies inside the control box but above the wave, so the search cuts
    // pieces before it falls back to the four border paths.
    std::unique_ptr<TSubdivDeform> sub(flag.NewSubdivDeform());
    EXPECT_GT(FailEachAllocation([&] {
                  float distance;
                  sub->InverseTransform(TPoint(16, 3), distance);
              }),
              4);
    EXPECT_GT(FailEachAllocation([&] {
                  std::unique_ptr<TSubdivDeform> piece(sub->NewCropped(TRect(3, 2, 20, 30)));
              }),
              4);
}

// A flag magnified three times, seen through a destination that holds only
// part of it: the pieces outside are no longer cut, and the image is still
// that of the whole subdivision, bit for bit, plainly and smoothly.
TEST(DeformRenderingTest, PartlyVisiblePatchPaintsAsTheFullSubdivision)
{
    const int32_t w = 24, h = 16, dw = 30, dh = 20;
    std::vector<uint8_t> sourcePixels(size_t(w * h * 4));
    for (size_t i = 0; i < sourcePixels.size(); ++i) sourcePixels[i] = uint8_t(i * 29 + 7);
    TRaster source(w, h, 4, w * 4, sourcePixels.data(), false, true);
    Deform::TFlagDeform flag(TRect(0, 0, float(w), float(h)));
    flag.SetAmount(0.3, 0);
    for (const bool smooth : {false, true}) {
        const float amount = 3;
        std::vector<uint8_t> viewed(size_t(dw * dh * 4)), full(viewed.size());
        TRaster destination(dw, dh, 4, dw * 4, viewed.data(), false, false);
        flag.RenderShards(source, destination, smooth, amount, nullptr);

        // The same by hand, with every piece cut.
        TRaster reference(dw, dh, 4, dw * 4, full.data(), false, false);
        reference.Clear();
        std::unique_ptr<TSubdivDeform> subdiv(flag.NewSubdivDeform());
        if (smooth)
            subdiv->DivideBy(TPoint(1, 1));
        else
            subdiv->ScaleBy(TPoint(1, 1), amount);
        TShardList list(0);
        subdiv->Subdivide(list, 0, 0);
        if (smooth) {
            Deform::TSmoothShardRenderer renderer(source, reference, false);
            renderer.Render(list, nullptr);
        } else {
            Deform::TShardRenderer renderer(source, reference, false);
            renderer.Render(list, nullptr);
        }
        EXPECT_EQ(viewed, full) << "smooth " << smooth;

        TShardList built(0);
        flag.BuildShards(source, destination, built, smooth, amount);
        if (!smooth) {
            EXPECT_LT(built.GetCount(), list.GetCount());
        }
    }
}

}  // namespace

namespace {

// A destination whose Clear is its own: the rendering entry must call it,
// whatever the thread count.
class TCountingClearRaster : public Deform::TRaster {
public:
    using TRaster::TRaster;
    void Clear() override
    {
        ++clears;
        TRaster::Clear();
    }
    int clears = 0;
};

// On several threads the entry clears bands of a large destination at once
// and paints bands of rows at once: every byte, the padding between rows
// included, is what one thread gives.
TEST(DeformRenderingOnThreads, GivesTheBytesOfOneThread)
{
    const int32_t w = 300, h = 200, dw = 1000, dh = 700, pad = 12;
    for (const bool deep : {false, true}) {
        for (const bool smooth : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << (deep ? "16" : "8") << " bits" << (smooth ? " smooth" : " plain"));
            const int32_t e = deep ? 2 : 1;
            std::mt19937 rng(deep * 2 + smooth);
            std::vector<uint8_t> sourceBytes(size_t(w) * h * 4 * e);
            for (uint8_t& b : sourceBytes) b = uint8_t(rng() >> 24);
            if (deep)
                for (size_t i = 0; i < sourceBytes.size(); i += 2) sourceBytes[i + 1] &= 0x7F;
            TRaster source(w, h, 4, w * 4 * e, sourceBytes.data(), deep, true);
            Deform::TFlagDeform flag(TRect(0, 0, float(w), float(h)));
            flag.SetAmount(0.6, 0);
            const int32_t rowBytes = dw * 4 * e + pad;
            std::vector<uint8_t> one(size_t(rowBytes) * dh, 0x5A), many(one);
            TRaster oneRaster(dw, dh, 4, rowBytes, one.data(), deep, false);
            TRaster manyRaster(dw, dh, 4, rowBytes, many.data(), deep, false);
            flag.RenderShards(source, oneRaster, smooth, 3, nullptr, 1);
            flag.RenderShards(source, manyRaster, smooth, 3, nullptr, 6);
            ASSERT_TRUE(one == many);
            EXPECT_EQ(one[size_t(rowBytes) - 1], 0x5A);  // padding untouched
        }
    }
    std::vector<uint8_t> bytes(size_t(dw) * dh * 4);
    std::vector<uint8_t> sourceBytes(size_t(w) * h * 4, 200);
    TRaster source(w, h, 4, w * 4, sourceBytes.data(), false, true);
    TCountingClearRaster destination(dw, dh, 4, dw * 4, bytes.data(), false, false);
    Deform::TFlagDeform flag(TRect(0, 0, float(w), float(h)));
    flag.RenderShards(source, destination, true, 1, nullptr, 6);
    EXPECT_EQ(destination.clears, 1);
}

}  // namespace

// The helper threads kept between renders.
namespace {

using Deform::TPaintPool;
using Deform::TPaintTeam;

// A flag warp of a seeded source into a destination larger than one band
// per thread, painted on any number of threads.
struct FlagWarp {
    FlagWarp(bool deep, bool smooth, uint32_t seed)
        : deep(deep), smooth(smooth), flag(TRect(0, 0, float(w), float(h)))
    {
        std::mt19937 rng(seed);
        sourceBytes.resize(size_t(w) * h * 4 * (deep ? 2 : 1));
        for (uint8_t& b : sourceBytes) b = uint8_t(rng() >> 24);
        if (deep)
            for (size_t i = 0; i < sourceBytes.size(); i += 2) sourceBytes[i + 1] &= 0x7F;
        source = std::make_unique<TRaster>(w, h, 4, w * 4 * (deep ? 2 : 1), sourceBytes.data(),
                                           deep, true);
        flag.SetAmount(0.6, 0);
    }
    std::vector<uint8_t> Render(int32_t threads, Deform::TProgress* progress = nullptr) const
    {
        const int32_t rowBytes = dw * 4 * (deep ? 2 : 1);
        std::vector<uint8_t> bytes(size_t(rowBytes) * dh, 0x5A);
        TRaster destination(dw, dh, 4, rowBytes, bytes.data(), deep, false);
        flag.RenderShards(*source, destination, smooth, 2, progress, threads);
        return bytes;
    }

    static constexpr int32_t w = 160, h = 100, dw = 330, dh = 300;
    bool deep, smooth;
    std::vector<uint8_t> sourceBytes;
    std::unique_ptr<TRaster> source;
    Deform::TFlagDeform flag;
};

// Renders with every thread count reuse the helpers the largest one
// started, and each gives the bytes of one thread.
TEST(DeformRenderingOnKeptThreads, GiveTheBytesOfOneThreadWhateverTheThreadCount)
{
    const int32_t machine = TPaintTeam::UsableThreads(0);
    TPaintPool& pool = TPaintPool::Process();
    for (const bool deep : {false, true}) {
        const FlagWarp warp(deep, !deep, 3);
        const std::vector<uint8_t> one = warp.Render(1);
        int32_t helpers = pool.Helpers();
        for (int32_t threads : {3, 8, 2, 0, 5, 4}) {
            SCOPED_TRACE(::testing::Message() << (deep ? "16" : "8") << " bits on " << threads);
            ASSERT_TRUE(warp.Render(threads) == one);
            const int32_t asked = TPaintTeam::UsableThreads(threads) - 1;
            // The pool grows only when a render asks for more than it has.
            EXPECT_EQ(pool.Helpers(), std::max(helpers, asked));
            helpers = pool.Helpers();
            EXPECT_LE(helpers, machine - 1);
        }
    }
}

// Meets another thread's progress at its tenth step, so that two renders
// paint at the same time.
class MeetingProgress : public Deform::TProgress {
public:
    struct Meeting {
        std::mutex mutex;
        std::condition_variable arrived;
        int64_t arrivals = 0;
    };
    explicit MeetingProgress(Meeting& m) : meeting(m) {}
    int32_t Step() override
    {
        if (++steps == 10) {
            std::unique_lock<std::mutex> lock(meeting.mutex);
            const int64_t round = meeting.arrivals++ / 2;
            meeting.arrived.notify_all();
            meeting.arrived.wait(lock, [&] { return meeting.arrivals >= 2 * (round + 1); });
        }
        return 0;
    }
    void Restart() { steps = 0; }

private:
    Meeting& meeting;
    int32_t steps = 0;
};

// Two threads render at once on the shared helpers, each with its own
// thread count; each image is that of one thread.
TEST(DeformRenderingOnKeptThreads, TwoRendersAtOnceGiveTheirOwnBytes)
{
    const FlagWarp plain(false, false, 5), smooth(true, true, 6);
    const std::vector<uint8_t> plainOne = plain.Render(1), smoothOne = smooth.Render(1);
    MeetingProgress::Meeting meeting;
    bool plainSame = true, smoothSame = true;
    auto renderer = [&meeting](const FlagWarp& warp, int32_t threads,
                               const std::vector<uint8_t>& one, bool& same) {
        MeetingProgress progress(meeting);
        for (int repeat = 0; repeat < 3; ++repeat) {
            progress.Restart();
            same = same && warp.Render(threads, &progress) == one;
        }
    };
    std::thread first(renderer, std::cref(plain), 4, std::cref(plainOne), std::ref(plainSame));
    std::thread second(renderer, std::cref(smooth), 3, std::cref(smoothOne), std::ref(smoothSame));
    first.join();
    second.join();
    EXPECT_TRUE(plainSame);
    EXPECT_TRUE(smoothSame);
}

// A renderer of the library's whose runs of shards on several threads
// cover `pixels` of destination instead of a frame's worth, so that a small
// frame is painted in several runs.
template <typename Renderer>
class ShortRuns : public Renderer {
public:
    using Renderer::Renderer;
    void SetRunPixels(int64_t pixels) { this->teamRunPixels = pixels; }
};

// Counts its steps and stops at step `stopAt` (never when it is 0).
class StopAtStep : public Deform::TProgress {
public:
    explicit StopAtStep(int32_t at) : stopAt(at) {}
    int32_t Step() override
    {
        ++steps;
        return steps == stopAt ? 7 : 0;
    }
    int32_t steps = 0;

private:
    int32_t stopAt;
};

// Runs of shards on a team, long or short: each stops where one thread
// stops, with the same steps, result and bytes.
TEST(DeformRenderingOnKeptThreads, RunsOfShardsOnATeamStopWhereOneThreadStops)
{
    for (const bool smooth : {false, true}) {
        const FlagWarp warp(smooth, smooth, 11);
        struct Painted {
            std::vector<uint8_t> bytes;
            int32_t code, steps, count;
        };
        auto paint = [&](int32_t threads, int64_t runPixels, int32_t stopAt) {
            const int32_t rowBytes = FlagWarp::dw * 4 * (warp.deep ? 2 : 1);
            Painted p{std::vector<uint8_t>(size_t(rowBytes) * FlagWarp::dh, 0x5A), 0, 0, 0};
            TRaster destination(FlagWarp::dw, FlagWarp::dh, 4, rowBytes, p.bytes.data(), warp.deep,
                                false);
            Deform::TShardList list(0);
            warp.flag.BuildShards(*warp.source, destination, list, smooth, 2);
            StopAtStep progress(stopAt);
            if (smooth) {
                ShortRuns<Deform::TSmoothShardRenderer> r(*warp.source, destination, false);
                r.SetThreads(threads);
                r.SetRunPixels(runPixels);
                p.code = r.Render(list, &progress);
            } else {
                ShortRuns<Deform::TShardRenderer> r(*warp.source, destination, false);
                r.SetThreads(threads);
                r.SetRunPixels(runPixels);
                p.code = r.Render(list, &progress);
            }
            p.steps = progress.steps;
            p.count = list.GetCount();
            return p;
        };
        const int32_t count = paint(1, 1, 0).count;
        ASSERT_GT(count, 20);
        for (int32_t stopAt : {0, 1, 9, count / 2, count - 1, count}) {
            const Painted one = paint(1, 1, stopAt);
            // One run for the frame, 64 of a few shards each, and a few.
            for (int64_t runPixels : {int64_t(1) << 40, int64_t(1), int64_t(20000)}) {
                SCOPED_TRACE(::testing::Message() << (smooth ? "smooth" : "plain") << ", stop at "
                                                  << stopAt << ", runs of " << runPixels);
                const Painted team = paint(4, runPixels, stopAt);
                EXPECT_EQ(team.code, one.code);
                EXPECT_EQ(team.steps, one.steps);
                EXPECT_TRUE(team.bytes == one.bytes);
            }
        }
    }
}

// A forked child has none of its parent's threads: its renders start
// helpers of their own (or, when the system refuses them, paint with those
// they get), and give the bytes of one thread.  A thread of the parent
// renders throughout, so that the fork may come while its helpers work.
// Exit codes of the child: 0 right, 1 other bytes, 2 helpers inherited,
// 3 helpers not as granted.
TEST(DeformRenderingOnKeptThreads, AForkedChildPaintsWithThreadsOfItsOwn)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker stops a child of a threaded process that starts threads";
#elif defined(__SANITIZE_ADDRESS__)
    // The address checker's allocator does not take its region locks around
    // fork: a child forked while a parent thread allocates can find one held
    // for ever (seen as a hang in the child's first allocation, about one
    // run in six under load).
    GTEST_SKIP() << "the address checker's allocator may stay locked in a child forked while "
                    "another thread allocates";
#endif
    const FlagWarp warp(false, true, 7);
    const std::vector<uint8_t> one = warp.Render(1);
    ASSERT_TRUE(warp.Render(4) == one);
    std::atomic<bool> stop{false};
    bool busySame = true;
    std::thread busy([&] {
        while (!stop.load()) busySame = busySame && warp.Render(4) == one;
    });
    struct Case {
        int32_t granted;  // threads the child's system grants; -1 any
        int32_t helpers;  // what the child's pool has after its render
    };
    const int32_t machineHelpers = TPaintTeam::UsableThreads(4) - 1;
    for (const Case& c :
         {Case{-1, machineHelpers}, Case{0, 0}, Case{1, std::min(1, machineHelpers)}}) {
        SCOPED_TRACE(::testing::Message() << c.granted << " threads granted");
        static int32_t granted;
        granted = c.granted;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TPaintPool& pool = TPaintPool::Process();
            if (pool.Helpers() != 0) _exit(2);
            pool.SetThreadStarter([](void* (*run)(void*), void* argument, pthread_t& thread) {
                if (granted == 0) return false;
                if (granted > 0) --granted;
                return TPaintPool::StartSystemThread(run, argument, thread);
            });
            if (warp.Render(4) != one) _exit(1);
            _exit(pool.Helpers() == c.helpers ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    stop = true;
    busy.join();
    EXPECT_TRUE(busySame);
}

}  // namespace
