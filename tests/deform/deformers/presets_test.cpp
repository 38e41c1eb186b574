// The preset deformers: flag, rise and arc, their handles and the vertical
// form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"
#include "support/deform_matchers.h"

namespace {

using Deform::TArcDeform;
using Deform::TDeform;
using Deform::TFlagDeform;
using Deform::TRiseDeform;
using deform_test::ExpectEqualRect;
using deform_test::ExpectNear;
using deform_test::ExpectPoint;
using deform_test::ExpectSameNet;

const TRect kRect(0, 0, 90, 60);

TEST(FlagDeform, WaveAndHandle)
{
    TFlagDeform flag(kRect);
    EXPECT_FALSE(flag.IsVertical());
    flag.SetAmount(0.1, 0);
    ExpectPoint(flag.points[0][1], 30, 12);
    ExpectPoint(flag.points[0][2], 60, -12);
    ExpectPoint(flag.points[1][1], 30, 72);
    ExpectPoint(flag.points[1][2], 60, 48);
    // The corners stay.
    ExpectPoint(flag.points[0][0], 0, 0);
    ExpectPoint(flag.points[1][3], 90, 60);
    ExpectPoint(flag.GetHandle(0), 22.5f, 3.375f);

    // Any point at the handle's height restores the amount 0.1.
    const TFlagDeform shaped = flag;
    flag.SetAmount(-0.4, 0);
    flag.SetHandle(TPoint(-1000, 3.375f), 0);
    ExpectSameNet(flag, shaped);
}

TEST(RiseDeform, LeftHalfLiftedAndHandle)
{
    TRiseDeform rise(kRect);
    rise.SetAmount(0.25, 0);
    ExpectPoint(rise.points[0][0], 0, -30);
    ExpectPoint(rise.points[0][1], 30, -30);
    ExpectPoint(rise.points[1][0], 0, 30);
    ExpectPoint(rise.points[1][1], 30, 30);
    ExpectPoint(rise.points[0][2], 60, 0);
    ExpectPoint(rise.points[1][3], 90, 60);
    ExpectPoint(rise.GetHandle(0), 0, -30);

    const TRiseDeform shaped = rise;
    rise.SetAmount(0.0, 0);
    rise.SetHandle(TPoint(500, -30), 0);
    ExpectSameNet(rise, shaped);
}

TEST(ArcDeform, FullAmountMakesHalfCircles)
{
    TArcDeform arc(kRect);
    arc.SetAmount(1.0, 0);
    // Top row: a half circle of radius 105 around (45, 60), its ends on
    // the centre's level and its middle, the handle, 105 above.
    ExpectPoint(arc.points[0][0], -60, 60);
    ExpectPoint(arc.points[0][3], 150, 60);
    ExpectPoint(arc.GetHandle(0), 45, -45);
    ExpectPoint(arc.Evaluate(0.5f, 0.0f), 45, -45);
    // Bottom row: radius 45 around the same centre.
    ExpectPoint(arc.points[1][0], 0, 60);
    ExpectPoint(arc.points[1][3], 90, 60);
    // (The radius 45 times the float 4/3 rounds up, so this middle is a few
    // ulps off.)
    ExpectNear(arc.Evaluate(0.5f, 1.0f), 45, 15, 1e-4f);
    // Points along both rows stay near their circles (the cubic is an
    // approximation of the arc).
    const TPoint centre(45, 60);
    for (float u = 0.0f; u <= 1.0f; u += 0.125f) {
        EXPECT_NEAR(arc.Evaluate(u, 0.0f).Distance(centre), 105.0f, 105.0f * 0.025f);
        EXPECT_NEAR(arc.Evaluate(u, 1.0f).Distance(centre), 45.0f, 45.0f * 0.025f);
    }

    const TArcDeform shaped = arc;
    arc.SetAmount(0.3, 0);
    arc.SetHandle(TPoint(45, -45), 0);
    ExpectSameNet(arc, shaped);
}

TEST(ArcDeform, TinyAmountGivesStraightEdges)
{
    // Below the 0.001 threshold the rows stay straight with their inner
    // points at the thirds, but the top corners still swing outwards by
    // H * sin(|a| * 90 degrees).
    TArcDeform arc(kRect);
    arc.SetAmount(0.0005, 0);
    const float swing = static_cast<float>(60.0 * std::sin(0.0005 * 1.5707963267948966));
    EXPECT_NEAR(arc.points[0][0].x, -swing, 1e-6);
    EXPECT_NEAR(arc.points[0][3].x, 90.0f + swing, 1e-5);
    for (int r = 0; r < 2; ++r) {
        const TPoint a = arc.points[r][0];
        const TPoint b = arc.points[r][3];
        EXPECT_EQ(a.y, b.y);
        ExpectNear(arc.points[r][1], a.x + (b.x - a.x) / 3.0f, a.y, 1e-4f);
        ExpectNear(arc.points[r][2], a.x + 2.0f * (b.x - a.x) / 3.0f, a.y, 1e-4f);
    }
    ExpectPoint(arc.points[1][0], 0, 60);
    ExpectPoint(arc.points[1][3], 90, 60);
}

TEST(ArcDeform, NegativeAmountKeepsTheTopCorners)
{
    TArcDeform arc(kRect);
    arc.SetAmount(-0.5, 0);
    // The top corners stay (up to the rounding of the rebuilt arc), the
    // bottom ones swing out and down by 45 degrees along the side edges.
    ExpectNear(arc.points[0][0], 0, 0, 1e-4f);
    ExpectNear(arc.points[0][3], 90, 0, 1e-4f);
    const float side = 60.0f * std::sqrt(0.5f);
    ExpectNear(arc.points[1][0], -side, side, 1e-4f);
    ExpectNear(arc.points[1][3], 90.0f + side, side, 1e-4f);
    // Both rows bulge downwards.
    EXPECT_GT(arc.Evaluate(0.5f, 0.0f).y, 0.0f);
    EXPECT_GT(arc.Evaluate(0.5f, 1.0f).y, side);
}

// Round trips of the amount through the handle, for each preset and both
// forms.
struct RoundTrip {
    const char* name;
    std::function<TDeform*()> make;
    bool vertical;
    double amount;
};

void PrintTo(const RoundTrip& k, std::ostream* os) { *os << k.name; }

class PresetRoundTrip : public testing::TestWithParam<RoundTrip> {};

void SetVerticalOf(TDeform& d, bool vertical)
{
    if (auto* flag = dynamic_cast<TFlagDeform*>(&d))
        flag->SetVertical(vertical);
    else if (auto* rise = dynamic_cast<TRiseDeform*>(&d))
        rise->SetVertical(vertical);
    else if (auto* arc = dynamic_cast<TArcDeform*>(&d))
        arc->SetVertical(vertical);
}

TEST_P(PresetRoundTrip, SetHandleAtGetHandleRestoresTheShape)
{
    const RoundTrip& k = GetParam();
    std::unique_ptr<TDeform> shaped(k.make());
    SetVerticalOf(*shaped, k.vertical);
    shaped->SetAmount(k.amount, 0);
    const TPoint handle = shaped->GetHandle(0);

    std::unique_ptr<TDeform> other(k.make());
    SetVerticalOf(*other, k.vertical);
    other->SetAmount(k.amount * -0.5 + 0.05, 0);
    other->SetHandle(handle, 0);
    ExpectSameNet(*other, *shaped, 1e-3f);
    EXPECT_EQ(other->GetHandleCount(), 1);
    EXPECT_EQ(other->FindHandle(handle), 0);
    EXPECT_EQ(other->FindHandle(TPoint(1e6f, -1e6f)), 0);
}

TDeform* MakeFlag() { return new TFlagDeform(kRect); }
TDeform* MakeRise() { return new TRiseDeform(kRect); }
TDeform* MakeArc() { return new TArcDeform(kRect); }

INSTANTIATE_TEST_SUITE_P(Presets, PresetRoundTrip,
                         testing::Values(RoundTrip{"FlagPositive", MakeFlag, false, 0.3},
                                         RoundTrip{"FlagNegative", MakeFlag, false, -0.7},
                                         RoundTrip{"FlagVertical", MakeFlag, true, 0.2},
                                         RoundTrip{"RisePositive", MakeRise, false, 0.4},
                                         RoundTrip{"RiseNegative", MakeRise, false, -0.15},
                                         RoundTrip{"RiseVertical", MakeRise, true, -0.3},
                                         RoundTrip{"ArcPositive", MakeArc, false, 0.6},
                                         RoundTrip{"ArcNegative", MakeArc, false, -0.35},
                                         RoundTrip{"ArcVertical", MakeArc, true, 0.8},
                                         RoundTrip{"ArcVerticalNegative", MakeArc, true, -0.9}),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             return std::string(info.param.name);
                         });

TEST(VerticalPresets, SetVerticalLaysOutTwoColumnsByFourRows)
{
    TFlagDeform flag(kRect);
    flag.SetAmount(0.3, 0);
    flag.SetVertical(true);
    EXPECT_TRUE(flag.IsVertical());
    ExpectSameNet(flag, TDeform(kRect, 2, 4));
    // The same value again changes nothing.
    flag.SetAmount(0.3, 0);
    const TFlagDeform shaped = flag;
    flag.SetVertical(true);
    ExpectSameNet(flag, shaped);
    // Back to the horizontal form: the even 4 x 2 net.
    flag.SetVertical(false);
    EXPECT_FALSE(flag.IsVertical());
    ExpectSameNet(flag, TDeform(kRect, 4, 2));
}

TEST(VerticalPresets, FlagWavesAlongTheColumns)
{
    TFlagDeform flag(kRect);
    flag.SetVertical(true);
    flag.SetAmount(0.1, 0);
    // Rectangle and counts as they were; the left and right edges carry
    // the wave of amplitude 2W * 0.1 = 18 across x; y is untouched.
    EXPECT_EQ(flag.GetColumns(), 2);
    EXPECT_EQ(flag.GetRows(), 4);
    ExpectEqualRect(flag.GetRect(), kRect);
    ExpectPoint(flag.points[0][0], 0, 0);
    ExpectPoint(flag.points[1][0], 18, 20);
    ExpectPoint(flag.points[2][0], -18, 40);
    ExpectPoint(flag.points[3][0], 0, 60);
    ExpectPoint(flag.points[0][1], 90, 0);
    ExpectPoint(flag.points[1][1], 108, 20);
    ExpectPoint(flag.points[2][1], 72, 40);
    ExpectPoint(flag.points[3][1], 90, 60);
    // The handle sits on the left edge a quarter of the way down.
    ExpectPoint(flag.GetHandle(0), 5.0625f, 15);
}

TEST(VerticalPresets, RiseAndArcActAcrossTheOtherAxis)
{
    TRiseDeform rise(kRect);
    rise.SetVertical(true);
    rise.SetAmount(0.25, 0);
    // The two top control points of each side are moved left by
    // 2W * 0.25 = 45.
    ExpectPoint(rise.points[0][0], -45, 0);
    ExpectPoint(rise.points[1][0], -45, 20);
    ExpectPoint(rise.points[0][1], 45, 0);
    ExpectPoint(rise.points[1][1], 45, 20);
    ExpectPoint(rise.points[2][0], 0, 40);
    ExpectPoint(rise.points[3][1], 90, 60);
    ExpectPoint(rise.GetHandle(0), -45, 0);

    TArcDeform arc(kRect);
    arc.SetVertical(true);
    arc.SetAmount(1.0, 0);
    ExpectEqualRect(arc.GetRect(), kRect);
    EXPECT_EQ(arc.GetColumns(), 2);
    EXPECT_EQ(arc.GetRows(), 4);
    // The left edge becomes a half circle bulging to the left, radius
    // W + H / 2 = 120 around (90, 30); the right edge one of radius 30.
    ExpectPoint(arc.GetHandle(0), -30, 30);
    ExpectPoint(arc.points[0][0], 90, -90);
    ExpectPoint(arc.points[3][0], 90, 150);
    ExpectPoint(arc.Evaluate(1.0f, 0.5f), 60, 30);
}

#ifdef DEFORM_TEST_HAS_SLOT_OF
// The presets keep the slots of TDeform for the operations they replace and
// append SetHandlePoint right after SetHandle.
template <typename Preset>
void ExpectPresetSlots()
{
    using deform_test::SlotOf;
    static_assert(std::is_base_of<TDeform, Preset>::value, "a preset is a TDeform");
    EXPECT_EQ(SlotOf(&Preset::SetAmount), 22);
    EXPECT_EQ(SlotOf(&Preset::GetHandleCount), 26);
    EXPECT_EQ(SlotOf(&Preset::FindHandle), 27);
    EXPECT_EQ(SlotOf(&Preset::GetHandle), 28);
    EXPECT_EQ(SlotOf(&Preset::SetHandle), 29);
    EXPECT_EQ(SlotOf(&Preset::SetHandlePoint), 30);
}

TEST(Presets, VirtualSlotOrder)
{
    ExpectPresetSlots<TFlagDeform>();
    ExpectPresetSlots<TRiseDeform>();
    ExpectPresetSlots<TArcDeform>();
}
#endif

}  // namespace
