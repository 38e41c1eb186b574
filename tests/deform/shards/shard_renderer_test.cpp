#include "deform/shards/shard_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

using Deform::TProgress;
using Deform::TRaster;
using Deform::TShardList;
using Deform::TShardRenderer;

TShardVertex Same(float x, float y) { return TShardVertex{x, y, x, y}; }

// Records what the renderer asks of its progress object and can stop it
// after a given number of Step calls.
struct TRecordingProgress : TProgress {
    int32_t SetTotalArgument = -1;
    int32_t steps = 0;
    int32_t checks = 0;
    int32_t stopAfterSteps = -1;  // Step number that returns stopCode
    int32_t stopCode = 0;
    std::vector<char> log;  // 'c' for CheckAbort, 's' for Step
    void SetTotal(int32_t n) override
    {
        SetTotalArgument = n;
        TProgress::SetTotal(n);
    }
    int32_t Step() override
    {
        TProgress::Step();
        log.push_back('s');
        return ++steps == stopAfterSteps ? stopCode : 0;
    }
    int32_t CheckAbort() override
    {
        log.push_back('c');
        ++checks;
        return 0;
    }
};

// An 8-bit source whose pixel (x, y) is (255, x, y, 7) and an 8-bit
// destination of zeros with one guard column past its right edge.
class ShardRendererTest : public ::testing::Test {
protected:
    static constexpr int32_t SourceSize = 200;
    ShardRendererTest()
        : sourceMemory(size_t(SourceSize) * SourceSize * 4),
          source(SourceSize, SourceSize, 4, SourceSize * 4, Fill(), false, false)
    {
        MakeDestination(40, 30);
    }

    void* Fill()
    {
        for (int32_t y = 0; y < SourceSize; ++y)
            for (int32_t x = 0; x < SourceSize; ++x) {
                uint8_t* p = &sourceMemory[(size_t(y) * SourceSize + x) * 4];
                p[0] = 255;
                p[1] = uint8_t(x);
                p[2] = uint8_t(y);
                p[3] = 7;
            }
        return sourceMemory.data();
    }

    void MakeDestination(int32_t w, int32_t h)
    {
        destinationWidth = w;
        destinationHeight = h;
        stride = (w + 1) * 4;  // one guard column
        destinationMemory.assign(size_t(stride) * h, 0);
        destination.reset(new TRaster(w, h, 4, stride, destinationMemory.data(), false, false));
    }

    const uint8_t* DestinationPixel(int32_t x, int32_t y) const
    {
        return &destinationMemory[size_t(y) * stride + size_t(x) * 4];
    }

    // The written pixels, as (column, row) pairs.
    std::set<std::pair<int32_t, int32_t>> Covered() const
    {
        std::set<std::pair<int32_t, int32_t>> s;
        for (int32_t y = 0; y < destinationHeight; ++y)
            for (int32_t x = 0; x <= destinationWidth; ++x)  // guard column included
                if (DestinationPixel(x, y)[0] != 0) s.insert({x, y});
        return s;
    }

    static std::set<std::pair<int32_t, int32_t>> Rows(
        const std::vector<std::pair<int32_t, int32_t>>& spans)
    {
        // spans[r] = (first, last) columns of row r; first > last for none.
        std::set<std::pair<int32_t, int32_t>> s;
        for (int32_t r = 0; r < int32_t(spans.size()); ++r)
            for (int32_t c = spans[size_t(r)].first; c <= spans[size_t(r)].second; ++c)
                s.insert({c, r});
        return s;
    }

    void Draw(const TShardVertex& a, const TShardVertex& b, const TShardVertex& c)
    {
        TShard shard(a, b, c, 0);
        TShardRenderer renderer(source, *destination, false);
        renderer.RenderShard(shard);
        EXPECT_EQ(shard.edgesLeft, 0);
    }

    std::vector<uint8_t> sourceMemory;
    TRaster source;
    std::vector<uint8_t> destinationMemory;
    std::unique_ptr<TRaster> destination;
    int32_t destinationWidth = 0, destinationHeight = 0, stride = 0;
};

TEST_F(ShardRendererTest, RightTriangleCoversFiftyFivePixels)
{
    Draw(Same(0, 0), Same(10, 0), Same(0, 10));
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int32_t r = 0; r < 10; ++r) spans.push_back({0, 9 - r});
    const auto covered = Covered();
    EXPECT_EQ(covered.size(), 55u);
    EXPECT_EQ(covered, Rows(spans));
    // Nearest sampling of an undeformed shard copies the source pixel.
    const uint8_t* p = DestinationPixel(3, 4);
    EXPECT_EQ(p[1], 3);
    EXPECT_EQ(p[2], 4);
    EXPECT_EQ(p[3], 7);
}

TEST_F(ShardRendererTest, HalfPixelTriangleDrawsItsLowestRowCentre)
{
    // Row 0: the right walker is still on the horizontal top edge,
    // evaluated at its start, so only column 0.  Row 10's centre lies on
    // the lowest vertex and is drawn.
    Draw(Same(0.5f, 0.5f), Same(10.5f, 0.5f), Same(0.5f, 10.5f));
    std::vector<std::pair<int32_t, int32_t>> spans = {{0, 0}};
    for (int32_t r = 1; r <= 10; ++r) spans.push_back({0, 10 - r});
    EXPECT_EQ(Covered(), Rows(spans));
}

TEST_F(ShardRendererTest, ShardsThatCoverNoPixelCentre)
{
    struct {
        const char* what;
        TShardVertex a, b, c;
    } cases[] = {
        // All y strictly between the centres of rows 0 and 1.
        {"between two row centres", Same(0, 0.6f), Same(20, 0.9f), Same(3, 1.4f)},
        // A sliver between two column centres: every span crosses.
        {"between two column centres", Same(5.6f, 0), Same(5.9f, 0), Same(5.7f, 20)},
        {"above the top", Same(0, -20), Same(30, -20), Same(0, -5)},
        {"below the bottom", Same(0, 31), Same(30, 31), Same(0, 50)},
        {"left of the destination", Same(-30, 0), Same(-5, 0), Same(-30, 20)},
        {"flat along a row boundary", Same(0, 0), Same(10, 0), Same(20, 0)},
    };
    for (const auto& c : cases) {
        Draw(c.a, c.b, c.c);
        EXPECT_TRUE(Covered().empty()) << c.what;
    }
}

TEST_F(ShardRendererTest, ClipsAtTheRightAndBottomEdges)
{
    MakeDestination(100, 30);
    Draw(Same(90, 0), Same(150, 0), Same(90, 60));
    const auto covered = Covered();
    ASSERT_FALSE(covered.empty());
    int32_t maxColumn = 0, maxRow = 0;
    for (const auto& p : covered) {
        maxColumn = std::max(maxColumn, p.first);
        maxRow = std::max(maxRow, p.second);
    }
    EXPECT_EQ(maxColumn, 99);  // never column 100, the guard
    EXPECT_EQ(maxRow, 29);
    EXPECT_EQ(covered.count({99, 29}), 1u);
}

TEST_F(ShardRendererTest, ShardFromAboveTheTopIsClippedNotShifted)
{
    // The walk starts at row -10 and only rows 0 on are written, with the
    // positions they would have in a taller destination.
    Draw(Same(0, -10), Same(20, -10), Same(0, 10));
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int32_t r = 0; r < 10; ++r) spans.push_back({0, 9 - r});
    EXPECT_EQ(Covered(), Rows(spans));
}

TEST_F(ShardRendererTest, ShardFromFarAboveTheTopIsNotWalkedRowByRow)
{
    // The top vertex lies 1e13 rows up: the walk restarts just above row 0
    // instead of stepping through every hidden row, and the visible part,
    // a full 16-pixel-wide band, is drawn.
    MakeDestination(16, 16);
    Draw(Same(8, -1e13f), Same(16, 16), Same(0, 16));
    std::vector<std::pair<int32_t, int32_t>> spans(16, {0, 15});
    EXPECT_EQ(Covered(), Rows(spans));
}

TEST_F(ShardRendererTest, SecondRenderDrawsNothing)
{
    TShardList list(0);
    list.Add(new TShard(Same(0, 0), Same(10, 0), Same(0, 10), 0));
    list.Add(new TShard(Same(10, 0), Same(10, 10), Same(0, 10), 0));
    TShardRenderer renderer(source, *destination, false);
    EXPECT_EQ(renderer.Render(list, nullptr), 0);
    EXPECT_EQ(Covered().size(), 100u);
    std::fill(destinationMemory.begin(), destinationMemory.end(), 0);
    EXPECT_EQ(renderer.Render(list, nullptr), 0);
    EXPECT_TRUE(Covered().empty());
    EXPECT_EQ(list.GetShard(0)->edgesLeft, 0);
    EXPECT_EQ(list.GetShard(1)->edgesLeft, 0);
}

TEST_F(ShardRendererTest, AbortAfterTheSecondShard)
{
    // Four separate squares' upper halves, at increasing source distance so
    // painter's order is the list order.
    TShardList list(0);
    for (int32_t i = 0; i < 4; ++i) {
        const float l = float(10 * i);
        list.Add(new TShard(Same(l, 0), Same(l + 5, 0), Same(l + 5, 5), 0));
    }
    TRecordingProgress progress;
    progress.stopAfterSteps = 2;
    progress.stopCode = 5;
    TShardRenderer renderer(source, *destination, false);
    EXPECT_EQ(renderer.Render(list, &progress), 5);
    EXPECT_EQ(progress.SetTotalArgument, 4);
    EXPECT_EQ(progress.steps, 2);
    EXPECT_EQ(progress.checks, 0);  // Render only steps
    EXPECT_EQ(list.GetShard(1)->edgesLeft, 0);
    EXPECT_EQ(list.GetShard(2)->edgesLeft, 3);
    for (const auto& p : Covered()) EXPECT_LT(p.first, 20);
    EXPECT_FALSE(Covered().empty());
}

TEST_F(ShardRendererTest, RenderRangeStrideAndFacing)
{
    auto fill = [](TShardList& list) {
        list.Clear();
        for (int32_t i = 0; i < 10; ++i) {
            const float l = float(3 * i);
            // Odd items face backwards.
            if (i % 2 == 0)
                list.Add(new TShard(Same(l, 0), Same(l + 2, 0), Same(l, 2), 0));
            else
                list.Add(new TShard(Same(l, 0), Same(l, 2), Same(l + 2, 0), 0));
        }
    };
    struct {
        const char* what;
        int32_t first, end, stride;
        int16_t facing;
        int32_t total;
        std::vector<int32_t> drawn;
        int32_t visited;
    } cases[] = {
        {"every third", 0, 10, 3, -1, 3, {0, 3, 6, 9}, 4},
        {"front only", 0, 10, 1, 0, 10, {0, 2, 4, 6, 8}, 10},
        {"back only", 1, 6, 2, 1, 2, {1, 3, 5}, 3},
        {"facing 2 draws nothing", 0, 10, 1, 2, 10, {}, 10},
        {"zero stride visits nothing", 0, 10, 0, -1, -1, {}, 0},
        {"past the list", 8, 14, 1, -1, 6, {8, 9}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TShardList list(0);
        fill(list);
        TRecordingProgress progress;
        TShardRenderer renderer(source, *destination, false);
        EXPECT_EQ(renderer.RenderRange(list, c.first, c.end, &progress, c.stride, c.facing), 0);
        EXPECT_EQ(progress.SetTotalArgument, c.total);
        std::vector<int32_t> drawn;
        for (int32_t i = 0; i < list.GetCount(); ++i)
            if (list.GetShard(i)->edgesLeft == 0) drawn.push_back(i);
        EXPECT_EQ(drawn, c.drawn);
        // CheckAbort then Step for every visited item, drawn or not.
        std::vector<char> expected;
        for (int32_t i = 0; i < c.visited; ++i) {
            expected.push_back('c');
            expected.push_back('s');
        }
        EXPECT_EQ(progress.log, expected);
    }
}

TEST_F(ShardRendererTest, SixteenBitCopyAndEightBitAccumulate)
{
    // 16-bit source into a 16-bit destination: a plain copy.
    std::vector<uint16_t> src16(4 * 4 * 4);
    for (size_t i = 0; i < src16.size(); ++i) src16[i] = uint16_t(1000 + i);
    TRaster deepSource(4, 4, 4, 32, src16.data(), true, false);
    std::vector<uint16_t> dst16(4 * 4 * 4, 0);
    TRaster deepDestination(4, 4, 4, 32, dst16.data(), true, false);
    TShard a(Same(0, 0), Same(4, 0), Same(4, 4), 0);
    TShard b(Same(0, 0), Same(4, 4), Same(0, 4), 0);
    TShardRenderer copy(deepSource, deepDestination, false);
    copy.RenderShard(a);
    copy.RenderShard(b);
    EXPECT_EQ(dst16, src16);

    // 8-bit source added twice into a 16-bit destination.
    std::vector<uint16_t> sum(4 * 4 * 4, 1);
    TRaster sumDestination(4, 4, 4, 32, sum.data(), true, false);
    TShardRenderer add(source, sumDestination, true);
    for (int32_t pass = 0; pass < 2; ++pass) {
        TShard c(Same(0, 0), Same(4, 0), Same(4, 4), 0);
        TShard d(Same(0, 0), Same(4, 4), Same(0, 4), 0);
        add.RenderShard(c);
        add.RenderShard(d);
    }
    const uint16_t* p = &sum[(2 * 4 + 3) * 4];  // pixel (3, 2)
    EXPECT_EQ(p[0], 1 + 2 * 255);
    EXPECT_EQ(p[1], 1 + 2 * 3);
    EXPECT_EQ(p[2], 1 + 2 * 2);
    EXPECT_EQ(p[3], 1 + 2 * 7);
}

TEST_F(ShardRendererTest, MismatchedDepthWritesNothing)
{
    // A 16-bit source into an 8-bit destination breaks the requirements;
    // nothing is written rather than something outside the pixels.
    std::vector<uint16_t> src16(4 * 4 * 4, 300);
    TRaster deepSource(4, 4, 4, 32, src16.data(), true, false);
    TShard a(Same(0, 0), Same(4, 0), Same(4, 4), 0);
    TShardRenderer renderer(deepSource, *destination, false);
    renderer.RenderShard(a);
    EXPECT_TRUE(Covered().empty());
}

TEST_F(ShardRendererTest, MagnifiedShardSamplesNearestSourcePixels)
{
    // Destination twice the source: pixel (c, r) reads source
    // (trunc((c + 0.5) / 2), trunc((r + 0.5) / 2)).
    TShard a(TShardVertex{0, 0, 0, 0}, TShardVertex{20, 0, 10, 0}, TShardVertex{20, 20, 10, 10}, 0);
    TShard b(TShardVertex{0, 0, 0, 0}, TShardVertex{20, 20, 10, 10}, TShardVertex{0, 20, 0, 10}, 0);
    TShardRenderer renderer(source, *destination, false);
    renderer.RenderShard(a);
    renderer.RenderShard(b);
    for (int32_t r = 0; r < 20; ++r)
        for (int32_t c = 0; c < 20; ++c) {
            const uint8_t* p = DestinationPixel(c, r);
            ASSERT_EQ(p[0], 255) << c << ", " << r;
            EXPECT_EQ(p[1], c / 2) << c << ", " << r;
            EXPECT_EQ(p[2], r / 2) << c << ", " << r;
        }
}

TEST_F(ShardRendererTest, HugeAndNaNGeometryEndsAndStaysInside)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Draw(Same(nan, 0), Same(10, nan), Same(0, 10));
    Draw(TShardVertex{0, 0, 1e30f, -1e30f}, TShardVertex{30, 0, -1e30f, 1e30f},
         TShardVertex{0, 20, nan, nan});
    Draw(Same(0, 5), Same(1e9f, 6), Same(0, 1e9f));
    EXPECT_EQ(DestinationPixel(destinationWidth, 0)[0], 0);  // the guard
}

}  // namespace
