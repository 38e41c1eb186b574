#include "effect/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "fake_host.h"

namespace {

using quellor_test::FakeHost;

// Commands that have no handler, and the handler-less look-alikes of real
// commands when the command word is not compared as a full unsigned value.
struct UnhandledCase {
    const char* name;
    uint32_t command;
};

void PrintTo(const UnhandledCase& c, std::ostream* os) { *os << c.name; }

const UnhandledCase kUnhandled[] = {
    {"Two", 2},
    {"Five", 5},
    {"Six", 6},
    {"Seven", 7},
    {"Eight", 8},
    {"Nine", 9},
    {"Twelve", 12},
    {"AllOnes", 0xFFFFFFFFu},       // -1 as a signed word: above 11, not below 0
    {"MinusEleven", 0xFFFFFFF5u},   // -11 must not reach the render
    {"SignBit", 0x80000000u},       // the most negative signed value
    {"ElevenPlus256", 11u + 256u},  // render's number in the low byte only
    {"OnePlus65536", 1u + 65536u},  // set-up's number in the low half only
    {"LargestSigned", 0x7FFFFFFFu},
};

class UnhandledCommand : public ::testing::TestWithParam<UnhandledCase> {};

// Every record the module could touch, filled with a pattern, must come
// back byte for byte, and no callback may be called.
TEST_P(UnhandledCommand, ReturnsZeroAndTouchesNothing)
{
    FakeHost host;
    std::memset(&host.reply, 0x5A, sizeof host.reply);
    ParamRecord records[4];
    std::memset(records, 0x3C, sizeof records);
    ParamRecord* params[4] = {&records[0], &records[1], &records[2], &records[3]};
    LayerRecord output;
    std::memset(&output, 0x77, sizeof output);

    const HostContext contextBefore = host.context;
    const HostUtilities utilitiesBefore = host.utilities;
    const ModuleReply replyBefore = host.reply;
    ParamRecord recordsBefore[4];
    std::memcpy(recordsBefore, records, sizeof records);
    ParamRecord* paramsBefore[4];
    std::memcpy(paramsBefore, params, sizeof params);
    const LayerRecord outputBefore = output;

    EXPECT_EQ(quellor::Dispatch(GetParam().command, &host.context, &host.reply, params, &output),
              0);

    EXPECT_EQ(host.CallCount(), 0);
    EXPECT_EQ(std::memcmp(&host.context, &contextBefore, sizeof contextBefore), 0);
    EXPECT_EQ(std::memcmp(&host.utilities, &utilitiesBefore, sizeof utilitiesBefore), 0);
    EXPECT_EQ(std::memcmp(&host.reply, &replyBefore, sizeof replyBefore), 0);
    EXPECT_EQ(std::memcmp(records, recordsBefore, sizeof records), 0);
    EXPECT_EQ(std::memcmp(params, paramsBefore, sizeof params), 0);
    EXPECT_EQ(std::memcmp(&output, &outputBefore, sizeof output), 0);
}

// With no handler nothing is read either: null everywhere is fine.
TEST_P(UnhandledCommand, ReadsNoArgument)
{
    EXPECT_EQ(quellor::Dispatch(GetParam().command, nullptr, nullptr, nullptr, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, UnhandledCommand, ::testing::ValuesIn(kUnhandled),
                         [](const ::testing::TestParamInfo<UnhandledCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Dispatch, FrameSetupDoesNothing)
{
    FakeHost host;
    std::memset(&host.reply, 0x5A, sizeof host.reply);
    const ModuleReply replyBefore = host.reply;
    EXPECT_EQ(quellor::Dispatch(kCommandFrameSetup, &host.context, &host.reply, nullptr, nullptr),
              0);
    EXPECT_EQ(host.CallCount(), 0);
    EXPECT_EQ(std::memcmp(&host.reply, &replyBefore, sizeof replyBefore), 0);
    EXPECT_EQ(quellor::Dispatch(kCommandFrameSetup, nullptr, nullptr, nullptr, nullptr), 0);
}

// The handled commands reach their handlers: a whole session through the
// dispatch alone.
TEST(Dispatch, SessionThroughTheCommandTable)
{
    FakeHost host;
    ASSERT_EQ(quellor::Dispatch(kCommandGlobalSetup, &host.context, &host.reply, nullptr, nullptr),
              0);
    EXPECT_EQ(host.openStringsCalls, 1);
    ASSERT_EQ(quellor::Dispatch(kCommandAbout, &host.context, &host.reply, nullptr, nullptr), 0);
    EXPECT_EQ(host.formatTextCalls, 1);
    ASSERT_EQ(quellor::Dispatch(kCommandParamsSetup, &host.context, &host.reply, nullptr, nullptr),
              0);
    EXPECT_EQ(host.addParamCalls, 3);
    EXPECT_EQ(host.reply.paramCount, 4);
    ASSERT_EQ(
        quellor::Dispatch(kCommandGlobalTeardown, &host.context, &host.reply, nullptr, nullptr), 0);
    EXPECT_EQ(host.disposeHandleCalls, 1);
    EXPECT_EQ(host.LiveHandles(), 0);
}

}  // namespace
