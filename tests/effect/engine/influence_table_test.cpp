// The influence table of one stage: worked values, shape and degenerate
// stages.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effect/engine/blur_engine.h"

namespace {

using quellor::BlurEngine;
using quellor::BlurEngine16;
using quellor::BlurEngine8;
using quellor::Traits16;
using quellor::Traits8;

// The table's storage, filled with a marker so that unwritten entries show.
template <class Traits>
struct Table {
    using Entry = typename Traits::Entry;
    static constexpr int32_t D = Traits::kMaxDiff;

    Table() : storage(Traits::kTableEntries, static_cast<Entry>(0x5A5A5A5A)) {}
    Entry* Zero() { return storage.data() + Traits::kTableZero; }
    Entry operator[](int32_t d) const { return storage[Traits::kTableZero + d]; }

    // Every entry within -D ... D obeys T[-d] = -T[d] and T[0] = 0.
    void ExpectOdd() const
    {
        EXPECT_EQ((*this)[0], 0);
        for (int32_t d = 1; d <= D; ++d) ASSERT_EQ((*this)[-d], -(*this)[d]) << "d = " << d;
    }

    std::vector<Entry> storage;
};

template <class Engine>
Engine Make(double radius, double threshold)
{
    return Engine(nullptr, nullptr, 0, 0, 4, radius, threshold, 40, 1);
}

template <class Traits>
void BuildStage(const BlurEngine<Traits>& engine, float scale, Table<Traits>& table)
{
    const auto stage = engine.StageAt(scale);
    engine.BuildInfluenceTable(stage.knee, stage.cutoff, stage.slope, table.Zero());
}

struct Worked {
    int32_t iK, iC;
    int64_t t1, beforeKnee, atKnee, beforeCutoff;
};

template <class Traits>
void ExpectWorked(const Table<Traits>& t, const Worked& w)
{
    EXPECT_EQ(t[1], w.t1);
    EXPECT_EQ(t[w.iK - 1], w.beforeKnee);
    EXPECT_EQ(t[w.iK], w.atKnee);
    EXPECT_EQ(t[w.iC - 1], w.beforeCutoff);
    EXPECT_EQ(t[-(w.iC - 1)], -w.beforeCutoff);
    // Zero from the cutoff on, up to the largest difference.
    for (int32_t d = w.iC; d <= Traits::kMaxDiff; ++d) ASSERT_EQ(t[d], 0) << "d = " << d;
    // Rising to the knee, falling after it.
    for (int32_t d = 1; d < w.iK; ++d) ASSERT_LT(t[d - 1], t[d]) << "d = " << d;
    for (int32_t d = w.iK + 1; d < w.iC; ++d) ASSERT_LE(t[d], t[d - 1]) << "d = " << d;
    t.ExpectOdd();
}

TEST(InfluenceTable, WorkedValuesFirstStage8Bit)
{
    Table<Traits8> table;
    BuildStage(Make<BlurEngine8>(3, 25), 1.0f, table);
    ExpectWorked(table, {53, 1986, 19025, 989309, 1021509, 473});
}

TEST(InfluenceTable, WorkedValuesFirstStage16Bit)
{
    Table<Traits16> table;
    BuildStage(Make<BlurEngine16>(3, 25), 1.0f, table);
    ExpectWorked(table, {6872, 254287, 19025, 130716600, 130753272, 110868});
}

// Threshold 0 makes the knee 0/0; the table must come out all zero (a NaN
// knee once sent the falling ramp to write from index -2^31).
TEST(InfluenceTable, ThresholdZeroGivesAllZero)
{
    Table<Traits8> t8;
    Table<Traits16> t16;
    for (float scale : {1.0f, 0.25f, 0.0625f}) {
        BuildStage(Make<BlurEngine8>(3, 0), scale, t8);
        BuildStage(Make<BlurEngine16>(3, 0), scale, t16);
        for (int32_t d = -Traits8::kMaxDiff; d <= Traits8::kMaxDiff; ++d) ASSERT_EQ(t8[d], 0) << d;
        for (int32_t d = -Traits16::kMaxDiff; d <= Traits16::kMaxDiff; ++d)
            ASSERT_EQ(t16[d], 0) << d;
    }
}

// A cutoff below the knee: the tail starts at the cutoff and wins.
TEST(InfluenceTable, CutoffBelowKnee)
{
    const BlurEngine8 engine = Make<BlurEngine8>(3, 25);
    Table<Traits8> table;
    engine.BuildInfluenceTable(10.0f, 5.0f, 0.25f, table.Zero());  // iK = 320, iC = 160
    EXPECT_GT(table[159], 0);
    EXPECT_GT(table[159], table[158]);  // still the rising ramp
    for (int32_t d = 160; d <= Traits8::kMaxDiff; ++d) ASSERT_EQ(table[d], 0) << d;
    table.ExpectOdd();
}

// With the knee at 0 the falling ramp begins at index 0, which it never
// writes, so its first write at index 1 is one decrement below the start.
TEST(InfluenceTable, ZeroKneeStartsFallingRampDecremented)
{
    const BlurEngine8 engine = Make<BlurEngine8>(3, 25);
    Table<Traits8> table;
    const float cutoff = 10.0f;
    const float slope = 0.25f;
    engine.BuildInfluenceTable(0.0f, cutoff, slope, table.Zero());
    const float step2 = static_cast<float>(static_cast<double>(slope * 32) * engine.relax * 65536);
    const float dec = static_cast<float>(step2 * 0.03125);
    const float start = static_cast<float>(static_cast<double>(cutoff) * step2);
    EXPECT_EQ(table[1], static_cast<int32_t>(start - dec));
    EXPECT_EQ(table[2], static_cast<int32_t>((start - dec) - dec));
    EXPECT_GT(table[319], 0);
    EXPECT_EQ(table[320], 0);
    table.ExpectOdd();
}

// Rebuilding for a steeper stage leaves nothing of the previous one.
TEST(InfluenceTable, RebuildOverwritesEarlierStage)
{
    const BlurEngine16 engine = Make<BlurEngine16>(3, 25);
    Table<Traits16> reused;
    Table<Traits16> fresh;
    BuildStage(engine, 1.0f, reused);
    BuildStage(engine, 0.25f, reused);
    BuildStage(engine, 0.25f, fresh);
    for (int32_t d = -Traits16::kMaxDiff; d <= Traits16::kMaxDiff; ++d)
        ASSERT_EQ(reused[d], fresh[d]) << d;
}

}  // namespace
