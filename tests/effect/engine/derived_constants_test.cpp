// The engine's constants derived from radius and threshold, and the stage
// constants, against the worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effect/engine/blur_engine.h"

namespace {

using quellor::BlurEngine16;
using quellor::BlurEngine8;

// Builds an engine only to read its constants. The row arrays are null and height and width are 0,
// so these engines must not be given pixels to work on; only radius and threshold vary, with 40
// sweeps in each.
template <class Engine>
Engine Make(double radius, double threshold)
{
    return Engine(nullptr, nullptr, 0, 0, 4, radius, threshold, 40, 1);
}

TEST(DerivedConstants, DefaultParameters)
{
    const BlurEngine8 e8 = Make<BlurEngine8>(3, 25);
    const BlurEngine16 e16 = Make<BlurEngine16>(3, 25);
    for (const auto* e : {&e8.radiusSq, &e16.radiusSq}) EXPECT_EQ(*e, 9.0);
    // 1.5 * 25^2 = 937.5, the same at both depths because the threshold is not scaled to the
    // sample range here.
    EXPECT_EQ(e8.penalty, 937.5);
    EXPECT_EQ(e16.penalty, 937.5);
    // 1 / (4 * 3^2) = 1/36, the smallest scale at which a stage still runs.
    EXPECT_EQ(e8.minScale, 1.0 / 36);
    EXPECT_NEAR(e8.relax, 0.0322557, 1e-7);
    EXPECT_EQ(e8.relax, e16.relax);
    // 0.0322557 * 65536 is about 2113.9, so the expected 2113 is the truncated product, not the
    // rounded one.
    EXPECT_EQ(e8.DataCoefficient(), 2113);
    EXPECT_EQ(e16.DataCoefficient(), 2113);
    // penalty / radiusSq = 937.5 / 9 = 104.16667; the 16-bit factor is 128 times that, since white
    // is 32768 there.
    EXPECT_NEAR(e8.kneeFactor, 104.16667, 1e-5);
    EXPECT_NEAR(e16.kneeFactor, 13333.333, 1e-3);
    EXPECT_EQ(e8.settleMax, 524288);
    EXPECT_EQ(e8.settleMin, -524288);
    EXPECT_EQ(e16.settleMax, 67108864);
    EXPECT_EQ(e16.settleMin, -67108864);
    EXPECT_EQ(e8.EdgeThreshold(), 416.66666f);
    EXPECT_EQ(e16.EdgeThreshold(), 416.66666f);
}

// Threshold 100 makes the settle limit the full 2^21 on 8 bits and 2^28 on 16 bits, which still
// fits an int32_t. The smallest scale is 1 / (4 * 100^2) = 0.000025.
TEST(DerivedConstants, LargestParameters)
{
    const BlurEngine8 e8 = Make<BlurEngine8>(100, 100);
    const BlurEngine16 e16 = Make<BlurEngine16>(100, 100);
    EXPECT_NEAR(e8.minScale, 0.000025, 1e-12);
    EXPECT_NEAR(e8.relax, 0.0000473461, 1e-10);
    EXPECT_EQ(e8.settleMax, 2097152);
    EXPECT_EQ(e16.settleMax, 268435456);
    EXPECT_EQ(e16.settleMin, -268435456);
}

// A zero kneeFactor is what later turns a stage's knee into 0/0, a NaN that InfluenceLimits has to
// take.
TEST(DerivedConstants, ThresholdZero)
{
    const BlurEngine16 e = Make<BlurEngine16>(3, 0);
    EXPECT_EQ(e.penalty, 0.0);
    EXPECT_EQ(e.kneeFactor, 0.0);
    EXPECT_EQ(e.settleMax, 0);
    EXPECT_EQ(e.settleMin, 0);
}

// The settle limit is t/100 of 2^21, rounded half up.
TEST(DerivedConstants, SettleLimitRounding)
{
    struct Case {
        double threshold;
        int32_t settle8;
    } cases[] = {
        {0.1, 2097},     // 209715.2 -> trunc 209715, +50, /100 = 2097
        {0.5, 10486},    // 1048576 + 50 = 1048626 -> 10486
        {1.0, 20972},    // 2097152 + 50 -> 20972 (20971.52 rounds up)
        {0.0000238, 0},  // 49.9... -> trunc 49, 99/100 = 0
        {0.0000239, 1},  // 50.1 -> trunc 50, 100/100 = 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Make<BlurEngine8>(3, c.threshold).settleMax, c.settle8) << c.threshold;
        // The 16-bit limit is the rounded 8-bit one times 128, not rounded afresh: threshold 0.1
        // gives 2097 * 128 = 268416, where rounding 0.1/100 of 2^28 directly would give 268435.
        EXPECT_EQ(Make<BlurEngine16>(3, c.threshold).settleMax, c.settle8 * 128) << c.threshold;
    }
}

TEST(StageConstants, DefaultParametersFirstStage)
{
    const BlurEngine8 e8 = Make<BlurEngine8>(3, 25);
    const BlurEngine16 e16 = Make<BlurEngine16>(3, 25);
    const BlurEngine8::Stage s8 = e8.StageAt(1.0f);
    const BlurEngine16::Stage s16 = e16.StageAt(1.0f);
    // The knee is kneeFactor / sigma: 104.16667 / 62.081936 = 1.67789 on 8 bits. Sigma is the same
    // at both depths, while knee and cutoff are 128 times larger on 16 bits.
    EXPECT_EQ(s8.sigma, 62.081936f);
    EXPECT_EQ(s16.sigma, 62.081936f);
    EXPECT_NEAR(s8.knee, 1.677890f, 1e-6);  // printed to fewer digits than a float holds
    EXPECT_EQ(s16.knee, 214.769928f);
    EXPECT_EQ(s8.cutoff, 62.081936f);
    EXPECT_EQ(s16.cutoff, 7946.487793f);
    EXPECT_EQ(s8.slope, 0.25f);

    // Limits are 32 times the stage value, truncated: 32 * 1.67789 = 53.69 gives 53 and 32 *
    // 62.081936 = 1986.6 gives 1986.
    const auto r8 = BlurEngine8::InfluenceLimits(s8.knee, s8.cutoff);
    EXPECT_EQ(r8.knee, 53);
    EXPECT_EQ(r8.cutoff, 1986);
    const auto r16 = BlurEngine16::InfluenceLimits(s16.knee, s16.cutoff);
    EXPECT_EQ(r16.knee, 6872);
    EXPECT_EQ(r16.cutoff, 254287);
}

TEST(StageConstants, DefaultParametersLaterStages)
{
    const BlurEngine8 e = Make<BlurEngine8>(3, 25);
    struct Case {
        float scale;
        float sigma;
        int32_t knee, cutoff;
    } cases[] = {
        {0.25f, 32.274860f, 103, 1032},
        {0.0625f, 18.399502f, 181, 588},
    };
    // As the scale falls sigma shrinks, so the knee rises while the cutoff drops. At 0.25 the knee
    // is 104.16667 / 32.27486 = 3.2275, and 32 times that truncates to 103.
    for (const Case& c : cases) {
        const BlurEngine8::Stage stage = e.StageAt(c.scale);
        EXPECT_EQ(stage.sigma, c.sigma) << c.scale;
        const auto range = BlurEngine8::InfluenceLimits(stage.knee, stage.cutoff);
        EXPECT_EQ(range.knee, c.knee) << c.scale;
        EXPECT_EQ(range.cutoff, c.cutoff) << c.scale;
    }
    // s = 1/64 is below minScale = 1/36 and is never run.
    EXPECT_LT(static_cast<double>(0.015625f), e.minScale);
}

// Converting a NaN or an out-of-range float to an integer is undefined in C++, so these rows pin
// the results: NaN gives 0 and infinity gives the cap. The caps differ by depth, so a knee of 300
// (32 * 300 = 9600) is cut to 8192 on 8 bits but kept on 16.
TEST(StageConstants, InfluenceLimitsAreCappedAndNeverNegative)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float knee, cutoff;
        int32_t iK8, iC8, iK16, iC16;
    } cases[] = {
        {nan, 0.0f, 0, 0, 0, 0},                    // threshold 0: 0/0 knee
        {-1.0f, -0.5f, 0, 0, 0, 0},                 // negative values count as 0
        {300.0f, 1e9f, 8192, 8192, 9600, 1048608},  // capped at D + 1
        {inf, nan, 8192, 0, 1048608, 0},
        {0.03124f, 0.03126f, 0, 1, 0, 1},  // trunc(32 x)
    };
    for (const Case& c : cases) {
        const auto r8 = BlurEngine8::InfluenceLimits(c.knee, c.cutoff);
        const auto r16 = BlurEngine16::InfluenceLimits(c.knee, c.cutoff);
        EXPECT_EQ(r8.knee, c.iK8) << c.knee;
        EXPECT_EQ(r8.cutoff, c.iC8) << c.cutoff;
        EXPECT_EQ(r16.knee, c.iK16) << c.knee;
        EXPECT_EQ(r16.cutoff, c.iC16) << c.cutoff;
    }
}

}  // namespace
