// The lane kernel's vector steps against its scalar steps, bit for bit, on
// hand-made bands of both depths: seeded values, tables and constants up
// to the ends of their ranges (sums far past 32 bits, moves far past the
// clamp, settle ranges empty or wide), band heights that leave a short last
// group, widths below and above the pairs' schedule, and sweeps of every
// kind (every pixel active, dense, sparse with quiet chunks).  Both runs
// must leave every work value and mark alike and poll alike.
#include "effect/engine/lane_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "effect/engine/engine_kernels.h"
#include "effect/engine/lane_band.h"
#include "effect/engine/relax_step.h"
#include "engine_test_support.h"

namespace {

using quellor::EngineKernels;
using quellor::LaneBand;
using quellor::LaneGroup;
using quellor::LaneRow;
using quellor::SweepLimits;
using quellor::Traits16;
using quellor::Traits8;

// How a band's values and the stage's constants are drawn.
struct Case {
    const char* why;
    int32_t width, rows;
    int32_t spread;     // work values 32 o + -spread ... spread, within -D ... D
    int32_t tableMax;   // table entries -tableMax ... tableMax
    int32_t k;          // data coefficient
    int32_t settleMax;  // settle range -settleMax ... settleMax (negative: empty)
    int32_t iterations;
    int32_t noise;  // percent of noisy pixels in the left half; the rest are flat
};

// A wide table over -2D ... 2D, odd as the stage's tables are.
template <class Traits>
std::vector<int32_t> OddTable(int32_t tableMax, std::mt19937& random)
{
    const int32_t d2 = 2 * Traits::kMaxDiff;
    std::vector<int32_t> table(2 * static_cast<std::size_t>(d2) + 1, 0);
    std::uniform_int_distribution<int32_t> entries(-tableMax, tableMax);
    int32_t* const zero = table.data() + d2;
    for (int32_t d = 1; d <= d2; ++d) {
        zero[d] = entries(random);
        zero[-d] = quellor::WrappingNegate(zero[d]);
    }
    return table;
}

// A band of one channel laid out by LaneBand, with its blocks.
template <class Traits>
struct Band {
    using Work = typename Traits::Work;
    using Pixel = typename Traits::Pixel;

    Band(const Case& c, uint32_t seed)
        : rows(static_cast<std::size_t>(c.rows)),
          groups(static_cast<std::size_t>(quellor::LaneGroupCount(c.rows)))
    {
        const std::size_t cells =
            quellor::LaneGroupCells(static_cast<std::size_t>(c.width), quellor::kLaneRows);
        work.assign(groups.size() * cells, 0);
        source.assign(groups.size() * cells, 0);
        marks.assign(groups.size() * cells, 0);
        for (std::size_t g = 0; g < groups.size(); ++g)
            groups[g] = LaneGroup<Traits>{work.data() + g * cells, source.data() + g * cells,
                                          marks.data() + g * cells, 0, 0};
        lanes = LaneBand<Traits>{rows.data(), groups.data(), 0, 0, 0};
        lanes.Arrange(c.rows, c.width);

        std::mt19937 random(seed);
        std::uniform_int_distribution<int32_t> values(0, Traits::kMaxValue);
        std::uniform_int_distribution<int32_t> offsets(-c.spread, c.spread);
        std::uniform_int_distribution<int32_t> percent(0, 99);
        constexpr int32_t D = Traits::kMaxDiff;
        for (int32_t y = 1; y + 1 < c.rows; ++y) {
            const LaneRow<Traits>& row = rows[y];
            for (int32_t x = 0; x < c.width; ++x) {
                const std::ptrdiff_t i = x * row.step;
                // Flat beside noisy: a flat part has quiet chunks to skip
                // once it settles.
                const bool noisy = 2 * x < c.width && percent(random) < c.noise;
                const int32_t o = noisy ? values(random) : Traits::kMaxValue / 2;
                row.source[i] = static_cast<Pixel>(o);
                const int32_t v = quellor::ToWork(o) + (noisy ? offsets(random) : 0);
                row.work[i] = static_cast<Work>(std::clamp(v, -D, D));
            }
        }
    }

    std::vector<LaneRow<Traits>> rows;
    std::vector<LaneGroup<Traits>> groups;
    std::vector<Work> work;
    std::vector<Pixel> source;
    std::vector<uint8_t> marks;
    LaneBand<Traits> lanes{};
};

// What a run leaves: its result and polls, and the band's work values and
// marks.
template <class Traits>
struct Outcome {
    int32_t result;
    int32_t polls;
    std::vector<typename Traits::Work> work;
    std::vector<uint8_t> marks;
};

template <class Traits>
Outcome<Traits> RunWith(const EngineKernels& kernels, const Case& c, uint32_t seed,
                        const std::vector<int32_t>& table)
{
    using Influence = quellor::WideInfluence<Traits, int32_t>;
    Band<Traits> band(c, seed);
    const SweepLimits limits{c.iterations, c.k, c.settleMax < 0 ? 1 : -c.settleMax,
                             c.settleMax < 0 ? 0 : c.settleMax};
    const Influence influence{table.data() + 2 * Traits::kMaxDiff};
    quellor_test::ScriptedProgress progress;
    const int32_t result =
        quellor::LaneKernel<Traits, Influence>(band.lanes, limits, influence, kernels)
            .Run(progress);
    return Outcome<Traits>{result, progress.checks, band.work, band.marks};
}

template <class T>
class LaneKernelSteps : public ::testing::Test {
};
using Depths = ::testing::Types<Traits8, Traits16>;
TYPED_TEST_SUITE(LaneKernelSteps, Depths);

// The vector kernel tables this processor runs; a null table is skipped.
struct VectorTable {
    const char* name;
    const EngineKernels* kernels;
};

std::vector<VectorTable> VectorTables() { return {{"AVX2", EngineKernels::Avx2()}}; }

TYPED_TEST(LaneKernelSteps, VectorStepsMatchScalarSteps)
{
    constexpr int32_t D = TypeParam::kMaxDiff;
    const bool wide = sizeof(typename TypeParam::Work) > 2;
    const int32_t bigEntry = INT32_MAX;  // four of them wrap an 8-bit sum
    const int32_t settle = wide ? 1 << 24 : 1 << 14;
    const Case cases[] = {
        {"one lane", 12, 3, D / 8, 1 << 12, 2000, settle, 40, 100},
        {"one full group, below the pairs", 17, 10, D / 8, 1 << 12, 2000, settle, 40, 100},
        {"full groups and a short one, pairs", 40, 27, D / 8, 1 << 14, 3000, settle, 40, 100},
        {"pairs, many sweeps", 75, 42, D / 64, 1 << 10, 500, settle / 16, 40, 100},
        {"sparse sweeps", 90, 35, D / 64, 1 << 10, 500, settle / 16, 40, 6},
        {"sparse sweeps, one group", 90, 10, D / 64, 1 << 10, 500, settle / 16, 40, 6},
        {"sparse sweeps, pairs above a short group", 120, 28, D / 64, 1 << 10, 500, settle / 16, 40,
         3},
        {"sparse sweeps, few noisy pixels", 200, 51, D / 32, 1 << 11, 700, settle / 8, 40, 1},
        {"never settles: every sweep all active", 33, 19, D / 4, 1 << 14, 800, -1, 6, 100},
        {"largest entries and coefficient", 41, 20, D, bigEntry, INT32_MAX, settle, 12, 100},
        {"largest entries, most negative coefficient", 41, 20, D, bigEntry, INT32_MIN, settle, 12,
         100},
        {"widest settle range", 30, 26, D / 2, bigEntry, 1 << 20, INT32_MAX, 8, 100},
        {"settles at once", 64, 35, 40, 1 << 8, 100, settle * 4, 40, 100},
    };
    const uint32_t seeds = wide ? 2 : 4;
    for (const VectorTable& vector : VectorTables()) {
        if (vector.kernels == nullptr) {
            std::printf("[ SKIPPED  ] the %s lane steps: this processor lacks %s\n", vector.name,
                        vector.name);
            continue;
        }
        for (const Case& c : cases)
            for (uint32_t seed = 1; seed <= seeds; ++seed) {
                SCOPED_TRACE(std::string(vector.name) + ", " + c.why + ", seed " +
                             std::to_string(seed));
                std::mt19937 random(seed * 7919u + static_cast<uint32_t>(c.width));
                const std::vector<int32_t> table = OddTable<TypeParam>(c.tableMax, random);
                const auto scalar = RunWith<TypeParam>(EngineKernels::Scalar(), c, seed, table);
                const auto steps = RunWith<TypeParam>(*vector.kernels, c, seed, table);
                EXPECT_EQ(steps.result, scalar.result);
                EXPECT_EQ(steps.polls, scalar.polls);
                EXPECT_EQ(steps.work, scalar.work);
                EXPECT_EQ(steps.marks, scalar.marks);
            }
    }
}

}  // namespace
