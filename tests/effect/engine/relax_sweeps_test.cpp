// One stage's relaxation sweeps on hand-made bands: when they stop, where
// they poll, what they clamp and mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_kernels.h"
#include "engine_test_support.h"

namespace {

using quellor::BlurEngine;
using quellor::Traits16;
using quellor::Traits8;
using quellor_test::ScriptedProgress;

// A band of nRows x width with its three row-pointer tables and a table.
template <class Traits>
struct Band {
    using Pixel = typename Traits::Pixel;
    using Work = typename Traits::Work;
    using Entry = typename Traits::Entry;

    Band(int32_t width, int32_t rows)
        : source(rows, std::vector<Pixel>(width)),
          work(rows, std::vector<Work>(width)),
          active(rows, std::vector<uint8_t>(width)),
          table(Traits::kTableEntries, 0)
    {
        for (int32_t j = 0; j < rows; ++j) {
            sourceRows.push_back(source[j].data());
            workRows.push_back(work[j].data());
            activeRows.push_back(active[j].data());
        }
    }

    // Source o and work 32 o everywhere.
    void Fill(Pixel value)
    {
        for (std::size_t j = 0; j < source.size(); ++j)
            for (std::size_t x = 0; x < source[j].size(); ++x) {
                source[j][x] = value;
                work[j][x] = static_cast<Work>(32 * value);
            }
    }

    void FillRandom(int32_t maxValue, uint32_t seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int32_t> values(0, maxValue);
        for (std::size_t j = 0; j < source.size(); ++j)
            for (std::size_t x = 0; x < source[j].size(); ++x) {
                source[j][x] = static_cast<Pixel>(values(random));
                work[j][x] = static_cast<Work>(32 * source[j][x]);
            }
    }

    Entry* Table() { return table.data() + Traits::kTableZero; }

    int32_t Sweep(const BlurEngine<Traits>& engine, ScriptedProgress& progress)
    {
        const int32_t rows = static_cast<int32_t>(workRows.size());
        return engine.RelaxSweeps(sourceRows.data(), workRows.data(), activeRows.data(), Table(),
                                  rows, progress);
    }

    std::vector<std::vector<Pixel>> source;
    std::vector<std::vector<Work>> work;
    std::vector<std::vector<uint8_t>> active;
    std::vector<Entry> table;
    std::vector<Pixel*> sourceRows;
    std::vector<Work*> workRows;
    std::vector<uint8_t*> activeRows;
};

template <class Traits>
BlurEngine<Traits> Make(int32_t width, int32_t iterations, double radius = 3, double threshold = 25)
{
    return BlurEngine<Traits>(nullptr, nullptr, 0, width, 4, radius, threshold, iterations, 1);
}

template <class Traits>
void BuildFirstStage(const BlurEngine<Traits>& engine, Band<Traits>& band)
{
    const auto stage = engine.StageAt(1.0f);
    engine.BuildInfluenceTable(stage.knee, stage.cutoff, stage.slope, band.Table());
}

template <class T>
class RelaxSweeps : public ::testing::Test {
};
using Depths = ::testing::Types<Traits8, Traits16>;
TYPED_TEST_SUITE(RelaxSweeps, Depths);

// A flat band settles everywhere in the first sweep; the second processes
// nothing and ends the stage.  CheckAbort: once before each sweep and once
// after each of the nRows - 2 swept rows.
TYPED_TEST(RelaxSweeps, FlatBandStopsAfterSecondSweep)
{
    const auto engine = Make<TypeParam>(6, 40);
    Band<TypeParam> band(6, 5);
    BuildFirstStage(engine, band);
    band.Fill(100);
    const auto before = band.work;
    ScriptedProgress progress;
    EXPECT_EQ(band.Sweep(engine, progress), 0);
    EXPECT_EQ(progress.checks, 2 * (1 + 3));
    EXPECT_EQ(band.work, before);
}

// Bands too thin to have an inner pixel: one sweep, nothing processed.
TYPED_TEST(RelaxSweeps, ThinBandsProcessNothing)
{
    struct Case {
        int32_t width, rows, checks;
    } cases[] = {
        {6, 2, 1},  // no inner row: only the poll before the sweep
        {6, 1, 1},
        {2, 5, 4},  // inner rows but no inner column: 1 + 3 row polls
    };
    for (const Case& c : cases) {
        const auto engine = Make<TypeParam>(c.width, 40);
        Band<TypeParam> band(c.width, c.rows);
        BuildFirstStage(engine, band);
        band.FillRandom(200, 3);
        ScriptedProgress progress;
        EXPECT_EQ(band.Sweep(engine, progress), 0);
        EXPECT_EQ(progress.checks, c.checks) << c.width << "x" << c.rows;
    }
}

// A pixel that never settles keeps the stage going for `iterations` sweeps.
TYPED_TEST(RelaxSweeps, RunsAtMostIterationsSweeps)
{
    for (int32_t iterations : {1, 5, 40}) {
        auto engine = Make<TypeParam>(6, iterations);
        engine.settleMin = 1;  // an empty settle range: S never qualifies
        engine.settleMax = 0;
        Band<TypeParam> band(6, 5);
        BuildFirstStage(engine, band);
        band.FillRandom(200, 5);
        ScriptedProgress progress;
        EXPECT_EQ(band.Sweep(engine, progress), 0);
        EXPECT_EQ(progress.checks, iterations * 4) << iterations;
    }
}

// With threshold 0 both settle limits are 0: a pixel settles only on a sum
// of exactly 0, which a band at its input values has everywhere.
TYPED_TEST(RelaxSweeps, ThresholdZeroSettlesOnExactZero)
{
    const auto engine = Make<TypeParam>(6, 40, 3, 0);
    ASSERT_EQ(engine.settleMin, 0);
    ASSERT_EQ(engine.settleMax, 0);
    Band<TypeParam> band(6, 5);
    BuildFirstStage(engine, band);
    band.FillRandom(TypeParam::kMaxValue, 23);
    ScriptedProgress progress;
    EXPECT_EQ(band.Sweep(engine, progress), 0);
    EXPECT_EQ(progress.checks, 2 * 4);  // settled in the first sweep

    // One pixel off its anchor: its sum is not 0, so it and its neighbours
    // stay active for another sweep at least.
    band.work[2][2] = static_cast<typename TypeParam::Work>(band.work[2][2] + 64);
    ScriptedProgress again;
    EXPECT_EQ(band.Sweep(engine, again), 0);
    EXPECT_GT(again.checks, 2 * 4);
}

// Every poll may stop the stage; the code comes back unchanged and nothing
// more is polled.
TYPED_TEST(RelaxSweeps, AbortAtEveryPollStopsAtOnce)
{
    const auto engine = Make<TypeParam>(6, 3);
    for (int32_t stopAt = 1; stopAt <= 12; ++stopAt) {
        Band<TypeParam> band(6, 5);
        BuildFirstStage(engine, band);
        band.FillRandom(200, 11);
        const auto before = band.work;
        ScriptedProgress progress;
        progress.abortAtCheck = stopAt;
        progress.abortCode = -77;
        EXPECT_EQ(band.Sweep(engine, progress), -77) << stopAt;
        EXPECT_EQ(progress.checks, stopAt);
        if (stopAt == 1) {
            EXPECT_EQ(band.work, before);  // stopped before the first sweep
        }
    }
}

// Differences are clamped to +-D before the lookup, and the new value to
// +-D after the step, however far the pushes would carry it.
TYPED_TEST(RelaxSweeps, DifferencesAndValuesAreClamped)
{
    using Work = typename TypeParam::Work;
    constexpr int32_t D = TypeParam::kMaxDiff;
    const auto engine = Make<TypeParam>(3, 1);
    struct Case {
        int32_t centre, neighbour, expected;
    } cases[] = {
        {D - 1, -D, -D},   // difference 2D - 1 reads T[D]: pushed far below -D
        {-(D - 1), D, D},  // difference -(2D - 1) reads T[-D]: pushed far above D
    };
    for (const Case& c : cases) {
        Band<TypeParam> band(3, 3);
        band.Fill(0);
        // Only the entries at +-D push (far enough to cross the whole range
        // in one step); the rest of the table is zero.
        using Entry = typename TypeParam::Entry;
        const Entry push = static_cast<Entry>(1) << (sizeof(Entry) == 8 ? 40 : 28);
        band.Table()[D] = push;
        band.Table()[-D] = -push;
        for (auto& row : band.work)
            for (Work& w : row) w = static_cast<Work>(c.neighbour);
        band.work[1][1] = static_cast<Work>(c.centre);
        ScriptedProgress progress;
        EXPECT_EQ(band.Sweep(engine, progress), 0);
        EXPECT_EQ(band.work[1][1], c.expected) << c.centre;
    }
}

// After every swept row its first and last columns copy their inner
// neighbours; the band's outer rows are never swept.
TYPED_TEST(RelaxSweeps, BorderColumnsMirrorInnerColumns)
{
    const int32_t width = 7;
    const int32_t rows = 6;
    const auto engine = Make<TypeParam>(width, 40);
    Band<TypeParam> band(width, rows);
    BuildFirstStage(engine, band);
    band.FillRandom(TypeParam::kMaxValue, 17);
    const auto before = band.work;
    ScriptedProgress progress;
    ASSERT_EQ(band.Sweep(engine, progress), 0);
    for (int32_t y = 1; y < rows - 1; ++y) {
        EXPECT_EQ(band.work[y][0], band.work[y][1]) << y;
        EXPECT_EQ(band.work[y][width - 1], band.work[y][width - 2]) << y;
    }
    EXPECT_EQ(band.work[0], before[0]);
    EXPECT_EQ(band.work[rows - 1], before[rows - 1]);
    EXPECT_NE(band.work, before);
}

// Polling through the whole band driver: per band and stage, one poll per
// sweep and per inner row; after each band, Step then one more poll.
TEST(ProcessPlanesPolling, FlatLayerPollCount)
{
    const int32_t width = 4;
    const int32_t height = 300;
    quellor_test::Layer<uint8_t> input(width, height, 90);
    quellor_test::Layer<uint8_t> output(width, height, 0);
    const quellor::BlurEngine8 engine(input.InRows(), output.OutRows(), height, width, 4, 3, 25, 40,
                                      1);
    ScriptedProgress progress;
    const int32_t first = 1;
    const int32_t end = 2;
    ASSERT_EQ(engine.ProcessPlanes(progress, first, end), 0);
    // Band 0 relaxes rows 0 ... 258, band 1 rows 252 ... 299; three stages of
    // two sweeps each.
    const int32_t band0 = 3 * 2 * (1 + 257);
    const int32_t band1 = 3 * 2 * (1 + 46);
    EXPECT_EQ(progress.checks, band0 + 1 + band1 + 1);
    EXPECT_EQ(progress.steps, 2);
    EXPECT_EQ(progress.totals, std::vector<int32_t>{2});

    // Stopping at the poll after band 0 leaves band 1's rows unwritten, and
    // only channel 1 is ever written.
    quellor_test::Layer<uint8_t> partial(width, height, 0);
    const quellor::BlurEngine8 again(input.InRows(), partial.OutRows(), height, width, 4, 3, 25, 40,
                                     1);
    ScriptedProgress stopper;
    stopper.abortAtCheck = band0 + 1;
    stopper.abortCode = 3;
    EXPECT_EQ(again.ProcessPlanes(stopper, first, end), 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            ASSERT_EQ(partial.At(x, y, 1), y < 256 ? 90 : 0) << x << "," << y;
            ASSERT_EQ(partial.At(x, y, 0), 0);
        }
}

// The band driver's lane sweeps poll as the row-table ones do: on one-band
// layers with several groups of rows, as many polls as the row-table stages
// plus the one after the band, and stopping at any of them returns its code
// at once.  A noisy layer sweeps; a flat one is left unswept by the band
// driver, which only replays the polls (once with a threshold whose settle
// limit wraps on 16 bits, so that no pixel ever settles).
TYPED_TEST(RelaxSweeps, BandDriverPollsAsSequentialSweeps)
{
    using Pixel = typename TypeParam::Pixel;
    const int32_t width = 40;
    const int32_t height = 60;
    const struct {
        bool flat;
        double threshold;
        const char* why;
    } cases[] = {{false, 25, "noisy"}, {true, 25, "flat"}, {true, 1000, "flat, large threshold"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        quellor_test::Layer<Pixel> input(width, height,
                                         static_cast<Pixel>(TypeParam::kMaxValue / 3));
        std::mt19937 random(5);
        std::uniform_int_distribution<int32_t> values(0, TypeParam::kMaxValue);
        if (!c.flat)
            for (Pixel& p : input.pixels) p = static_cast<Pixel>(values(random));
        quellor_test::Layer<Pixel> output(width, height, 0);
        const BlurEngine<TypeParam> engine(input.InRows(), output.OutRows(), height, width, 4, 3,
                                           c.threshold, 40, 1);

        Band<TypeParam> band(width, height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                band.source[y][x] = input.At(x, y, 1);
                band.work[y][x] = static_cast<typename TypeParam::Work>(32 * input.At(x, y, 1));
            }
        ScriptedProgress sequential;
        ASSERT_EQ(engine.RelaxStages(band.sourceRows.data(), band.workRows.data(),
                                     band.activeRows.data(), band.Table(), height, sequential),
                  0);
        // Several sweeps per stage, or two on a flat band that settles.
        ASSERT_GE(sequential.checks, 3 * 2 * (1 + 58));

        const int32_t first = 1;
        const int32_t end = 2;
        ScriptedProgress banded;
        ASSERT_EQ(engine.ProcessPlanes(banded, first, end), 0);
        EXPECT_EQ(banded.checks, sequential.checks + 1);
        if (c.flat) {
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    ASSERT_EQ(output.At(x, y, 1), input.At(x, y, 1)) << x << "," << y;
        }

        // Every 7th poll (every 61st on 16 bits, whose tables take longer).
        const int32_t stride = sizeof(Pixel) == 1 ? 7 : 61;
        for (int32_t stopAt = 1; stopAt <= sequential.checks; stopAt += stride) {
            ScriptedProgress stopper;
            stopper.abortAtCheck = stopAt;
            stopper.abortCode = 9;
            ASSERT_EQ(engine.ProcessPlanes(stopper, first, end), 9) << stopAt;
            ASSERT_EQ(stopper.checks, stopAt);
        }
    }
}

// The band driver's lane sweeps against the plain sweep of RelaxStages,
// which states the step once: on one-band layers of several sizes (groups
// of eight rows and a shorter last one, widths below and above the pairs'
// schedule) every stored value is the plain sweep's.  On 16 bits radius 1
// with threshold 100 takes the 64-bit table for its first stage, and
// threshold 1000 wraps the settle limit (every sweep has every pixel
// active).
TYPED_TEST(RelaxSweeps, BandDriverMatchesPlainSweeps)
{
    using Pixel = typename TypeParam::Pixel;
    using Work = typename TypeParam::Work;
    const struct {
        int32_t width, height;
        double radius, threshold;
        int32_t iterations;
    } cases[] = {{5, 4, 3, 25, 40},   {17, 19, 3, 25, 40},  {40, 37, 2, 60, 5},
                 {70, 26, 6, 12, 40}, {45, 29, 1, 100, 40}, {33, 20, 2, 1000, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        quellor_test::Layer<Pixel> input(c.width, c.height);
        std::mt19937 random(static_cast<uint32_t>(c.width * 31 + c.height));
        std::uniform_int_distribution<int32_t> noise(0, TypeParam::kMaxValue / 3);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                for (int32_t ch = 0; ch < 4; ++ch)
                    input.At(x, y, ch) = static_cast<Pixel>(
                        ((x / 6 + y / 5) % 2) * TypeParam::kMaxValue / 2 + noise(random));
        const BlurEngine<TypeParam> engine(input.InRows(), nullptr, c.height, c.width, 4, c.radius,
                                           c.threshold, c.iterations, 1);
        Band<TypeParam> band(c.width, c.height);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                band.source[y][x] = input.At(x, y, 2);
                band.work[y][x] = static_cast<Work>(32 * input.At(x, y, 2));
            }
        ScriptedProgress plain;
        ASSERT_EQ(engine.RelaxStages(band.sourceRows.data(), band.workRows.data(),
                                     band.activeRows.data(), band.Table(), c.height, plain),
                  0);
        // The processor's kernel table and the scalar one.
        for (const quellor::EngineKernels* kernels :
             {&quellor::EngineKernels::Detected(), &quellor::EngineKernels::Scalar()}) {
            SCOPED_TRACE(kernels == &quellor::EngineKernels::Scalar() ? "scalar" : "detected");
            quellor_test::Layer<Pixel> output(c.width, c.height, 0);
            const BlurEngine<TypeParam> banded(input.InRows(), output.OutRows(), c.height, c.width,
                                               4, c.radius, c.threshold, c.iterations, 1, *kernels);
            const int32_t first = 2;
            const int32_t end = 3;
            ScriptedProgress progress;
            ASSERT_EQ(banded.ProcessPlanes(progress, first, end), 0);
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x) {
                    const int32_t v =
                        std::clamp((band.work[y][x] + 16) >> 5, 0, TypeParam::kMaxValue);
                    ASSERT_EQ(output.At(x, y, 2), v) << x << "," << y;
                }
        }
    }
}

}  // namespace

namespace {

// Stages run for s = 1, 1/4, 1/16, ... while s >= 1/(4 r^2).  A two-row
// band polls exactly once per stage (one sweep, nothing processed), so the
// polls count the stages.
TEST(RelaxStages, StageCountFollowsRadius)
{
    struct Case {
        double radius;
        int32_t stages;
    } cases[] = {
        {0.49, 0}, {0.5, 1}, {1, 2}, {3, 3}, {10, 5}, {100, 8},
    };
    for (const Case& c : cases) {
        const auto engine = Make<Traits8>(4, 40, c.radius, 25);
        Band<Traits8> band(4, 2);
        band.FillRandom(255, 29);
        const auto second = band.work[1];
        ScriptedProgress progress;
        EXPECT_EQ(engine.RelaxStages(band.sourceRows.data(), band.workRows.data(),
                                     band.activeRows.data(), band.Table(), 2, progress),
                  0);
        EXPECT_EQ(progress.checks, c.stages) << c.radius;
        // Both rows end as copies of each other's inner row: here row 1.
        EXPECT_EQ(band.work[0], second);
        EXPECT_EQ(band.work[1], second);
        EXPECT_EQ(band.workRows[0], band.work[0].data());  // the table is restored
    }
}

}  // namespace
