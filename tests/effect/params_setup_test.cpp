#include "effect/params_setup.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

#include "effect/global_setup.h"
#include "fake_host.h"

namespace {

using quellor_test::FakeHost;

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

uint64_t Bits(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

bool AllZero(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

class ParamsSetupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(quellor::GlobalSetup(&host.context, &host.reply), 0); }
    void TearDown() override { quellor::GlobalTeardown(&host.context, &host.reply); }

    FakeHost host;
};

TEST_F(ParamsSetupTest, DeclaresRadiusThresholdModeInOrder)
{
    host.reply.paramCount = -5;
    ASSERT_EQ(quellor::ParamsSetup(&host.context, &host.reply), 0);
    ASSERT_EQ(host.addParamCalls, 3);
    const int32_t ids[3] = {1, 2, 3};
    const int32_t types[3] = {10, 10, 7};
    const char* names[3] = {"Radius", "Threshold", "Mode"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.params[i].id, ids[i]);
        EXPECT_EQ(host.params[i].type, types[i]);
        EXPECT_STREQ(host.params[i].name, names[i]);
        EXPECT_EQ(host.addParamRefs[i], &quellor_test::kFakeEffectRef);
        EXPECT_EQ(host.addParamIndices[i], -1);
    }
    EXPECT_EQ(host.reply.paramCount, 4);
}

// The float fields bit for bit, as the host receives them.
TEST_F(ParamsSetupTest, SliderRecordBytes)
{
    ASSERT_EQ(quellor::ParamsSetup(&host.context, &host.reply), 0);
    struct Expected {
        double value;
        float defaultValue;
    };
    const Expected expected[2] = {{3.0, 3.0f}, {25.0, 25.0f}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const FloatSliderValue& s = host.params[i].u.slider;
        EXPECT_EQ(Bits(s.value), Bits(expected[i].value));
        EXPECT_EQ(Bits(s.reserved1), 0u);
        EXPECT_TRUE(AllZero(s.reserved2, sizeof s.reserved2));
        EXPECT_EQ(Bits(s.validMin), 0x3DCCCCCDu);
        EXPECT_EQ(Bits(s.validMax), 0x42C80000u);  // 100.0f
        EXPECT_EQ(Bits(s.sliderMin), 0x3DCCCCCDu);
        EXPECT_EQ(Bits(s.sliderMax), 0x42C80000u);
        EXPECT_EQ(Bits(s.defaultValue), Bits(expected[i].defaultValue));
        EXPECT_EQ(s.precision, 1);
        EXPECT_EQ(s.displayFlags, 0);
        EXPECT_EQ(s.sliderFlags, 0);
        EXPECT_EQ(Bits(s.sliderTolerance), 0x3D4CCCCDu);
    }
    // Radius is the first declaration of a record cleared to zero: nothing
    // after its name's terminator.
    const ParamRecord& radius = host.params[0];
    EXPECT_TRUE(AllZero(radius.name + 7, sizeof radius.name - 7));
}

// One record, cleared once: Mode writes its own fields and inherits the
// rest from Threshold.
TEST_F(ParamsSetupTest, ModeInheritsTheFieldsItDoesNotWrite)
{
    ASSERT_EQ(quellor::ParamsSetup(&host.context, &host.reply), 0);
    const ParamRecord& threshold = host.params[1];
    const ParamRecord& mode = host.params[2];

    EXPECT_EQ(mode.u.popup.value, 1);
    EXPECT_EQ(mode.u.popup.choiceCount, 3);
    EXPECT_EQ(mode.u.popup.defaultChoice, 1);
    // The text pointer itself, as getString returned it, not a copy.
    ASSERT_EQ(host.getStringResults.size(), 4u);
    EXPECT_EQ(mode.u.popup.choices, host.getStringResults[3]);
    EXPECT_STREQ(mode.u.popup.choices, "Normal|Edge Only|Overlay Edge");

    // "Mode\0" over "Threshold\0": "hold\0" is left after the terminator.
    EXPECT_EQ(std::memcmp(mode.name, "Mode\0hold\0", 10), 0);
    // Everything after the popup member is Threshold's.
    const size_t popupEnd = offsetof(ParamRecord, u) + sizeof(PopupValue);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&mode) + popupEnd,
                          reinterpret_cast<const char*>(&threshold) + popupEnd,
                          sizeof(ParamRecord) - popupEnd),
              0);
    EXPECT_EQ(Bits(mode.u.slider.sliderTolerance), 0x3D4CCCCDu);
    EXPECT_EQ(Bits(mode.u.slider.defaultValue), Bits(25.0f));
}

struct AddParamFailure {
    const char* name;
    std::vector<int32_t> results;  // per addParam call
    int32_t expectedResult;
    int expectedCalls;
};

void PrintTo(const AddParamFailure& c, std::ostream* os) { *os << c.name; }

class ParamsSetupFailure : public ParamsSetupTest,
                           public ::testing::WithParamInterface<AddParamFailure> {};

TEST_P(ParamsSetupFailure, StopsAtOnceAndKeepsParamCount)
{
    const AddParamFailure& c = GetParam();
    host.addParamResults = c.results;
    host.reply.paramCount = 99;
    EXPECT_EQ(quellor::ParamsSetup(&host.context, &host.reply), c.expectedResult);
    EXPECT_EQ(host.addParamCalls, c.expectedCalls);
    EXPECT_EQ(host.reply.paramCount, 99);
}

const AddParamFailure kAddParamFailures[] = {
    {"First", {5}, 5, 1},          // Radius refused: nothing else declared
    {"Second", {0, 3}, 3, 2},      // Threshold refused
    {"Third", {0, 0, -1}, -1, 3},  // Mode refused: still no count
};

INSTANTIATE_TEST_SUITE_P(ParamsSetup, ParamsSetupFailure, ::testing::ValuesIn(kAddParamFailures),
                         [](const ::testing::TestParamInfo<AddParamFailure>& info) {
                             return std::string(info.param.name);
                         });

// A host's long texts must not overrun the 32-byte name.
TEST(ParamsSetupLongNames, HostTextsAreCutToFit)
{
    FakeHost host;
    char token;
    host.replaceReference = true;
    host.replacementReference = &token;
    host.translatedReference = &token;
    host.translations = {{2, std::string(300, 'r')},
                         {3, "Threshold of the edge detector, in levels"},
                         {6, "Mode"},
                         {7, "a|b|c"}};
    ASSERT_EQ(quellor::GlobalSetup(&host.context, &host.reply), 0);
    ASSERT_EQ(quellor::ParamsSetup(&host.context, &host.reply), 0);
    ASSERT_EQ(host.params.size(), 3u);
    EXPECT_EQ(std::string(host.params[0].name), std::string(31, 'r'));
    EXPECT_EQ(std::string(host.params[1].name), "Threshold of the edge detector,");
    quellor::GlobalTeardown(&host.context, &host.reply);
}

struct NameCase {
    const char* name;
    const char* text;
    const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

const NameCase kNameCases[] = {
    {"Empty", "", ""},
    {"Null", nullptr, ""},
    {"Short", "Radius", "Radius"},
    // 31 characters fit exactly.
    {"ThirtyOne", "abcdefghijklmnopqrstuvwxyz01234", "abcdefghijklmnopqrstuvwxyz01234"},
    // 32 lose the last.
    {"ThirtyTwo", "abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz01234"},
    // Eleven 3-byte characters (33 bytes): ten fit, the eleventh is not cut
    // in half.
    {"Utf8ThreeByte", "しきい値しきい値しきい", "しきい値しきい値しき"},
    // 30 ASCII bytes and a 2-byte character: the character is dropped whole.
    {"Utf8TwoByteAtEnd", "abcdefghijklmnopqrstuvwxyz0123é", "abcdefghijklmnopqrstuvwxyz0123"},
    // 29 bytes and a 2-byte character end exactly at 31.
    {"Utf8TwoByteFits", "abcdefghijklmnopqrstuvwxyz012éx", "abcdefghijklmnopqrstuvwxyz012é"},
    // 28 bytes and a 4-byte character crossing the cut.
    {"Utf8FourByte", "abcdefghijklmnopqrstuvwxyz01😀", "abcdefghijklmnopqrstuvwxyz01"},
};

class CopyParamNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CopyParamNameTest, BoundedCopy)
{
    const NameCase& c = GetParam();
    char name[kParamNameSize];
    std::memset(name, 'x', sizeof name);
    quellor::CopyParamName(name, c.text);
    ASSERT_NE(std::memchr(name, '\0', sizeof name), nullptr);
    EXPECT_STREQ(name, c.expected);
    // Like strcpy: the bytes after the terminator stay as they were.
    const size_t n = std::strlen(name);
    for (size_t i = n + 1; i < sizeof name; ++i) EXPECT_EQ(name[i], 'x') << i;
}

INSTANTIATE_TEST_SUITE_P(ParamsSetup, CopyParamNameTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
