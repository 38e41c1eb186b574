/*
 * Drives set-up, tear-down, About and ParamsSetup against a FakeHost and follows the string table
 * reference through its life. Set-up opens the table, allocates a handle and stores in it the word
 * the host left; later commands get the reference from there; tear-down closes it, zeroes the word
 * and frees the handle. The failure cases run from a table and check which reference is closed
 * again and that the reply keeps its old values apart from the message and its flag. Set-up comes
 * first in these tests, since the commands share the context's globalData.
 */
#include "effect/global_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "effect/about.h"
#include "effect/params_setup.h"
#include "effect/string_table.h"
#include "fake_host.h"

namespace {

using quellor_test::FakeHost;

// The callbacks take the reference as a plain void*, so const is cast away; the tests here only
// compare the address.
void* const kTableAddress = const_cast<StringTable*>(&quellor::kStringTable);
char hostTableToken;  // a reference of the host's own
// Only its address matters: it differs from the table's, so a mix-up of the two shows.
void* const kHostReference = &hostTableToken;

// Sentinels in the reply, to see what set-up leaves alone.
constexpr uint32_t kVersionBefore = 0xDEADBEEFu;
// Some bits are already set, to show whether set-up adds to the flags or overwrites them: success
// must give 0x02000005, failure 0x105.
constexpr uint32_t kFlagsBefore = 0x00000005u;
constexpr int32_t kParamCountBefore = 77;
// Not a real address and never to be dereferenced; the failure cases only check that it is still
// in both fields afterwards.
Handle const kGlobalDataBefore = reinterpret_cast<Handle>(uintptr_t{0x1234});

// Has to run before the command under test. The message is filled without a terminator, so until a
// command writes it, it must be compared byte for byte and not as a string.
void PrepareReply(FakeHost& host)
{
    host.reply.version = kVersionBefore;
    host.reply.replyFlags = kFlagsBefore;
    host.reply.paramCount = kParamCountBefore;
    std::memset(host.reply.message, 'm', sizeof host.reply.message);
}

TEST(GlobalSetup, KeepsTheTableReferenceInAPointerSizedHandle)
{
    FakeHost host;
    PrepareReply(host);
    char messageBefore[sizeof host.reply.message];
    std::memcpy(messageBefore, host.reply.message, sizeof messageBefore);

    ASSERT_EQ(quellor::GlobalSetup(&host.context, &host.reply), 0);

    EXPECT_EQ(host.openStringsCalls, 1);
    EXPECT_EQ(host.openStringsWordOnEntry, kTableAddress);
    EXPECT_EQ(host.openStringsKind, 4233);
    EXPECT_EQ(host.newHandleCalls, 1);
    EXPECT_EQ(host.newHandleSize, sizeof(void*));
    EXPECT_EQ(host.closeStringsCalls, 0);
    ASSERT_NE(host.context.globalData, nullptr);
    EXPECT_EQ(host.reply.globalData, host.context.globalData);
    void* word = nullptr;
    // NewHandle fills the block with 0xA5 bytes, so a word that set-up did not write could not
    // pass for the table's address.
    std::memcpy(&word, *host.context.globalData, sizeof word);
    EXPECT_EQ(word, kTableAddress);
    EXPECT_EQ(quellor::StringsReference(&host.context), kTableAddress);

    EXPECT_EQ(host.reply.version, 0x00080000u);
    EXPECT_EQ(host.reply.replyFlags, kFlagsBefore | 0x02000000u);
    EXPECT_EQ(host.reply.paramCount, kParamCountBefore);
    EXPECT_EQ(std::memcmp(host.reply.message, messageBefore, sizeof messageBefore), 0);
}

// What openStrings leaves in the reference word after it failed.
enum class WordAfterOpen { kUnchanged, kNull, kHostReference };

// One failure: what the host does, then the result and the number of calls this must lead to. The
// test looks at the closed word only when expectedCloses is 1.
struct FailureCase {
    const char* name;
    int32_t openResult;
    WordAfterOpen word;
    bool newHandleFails;
    int32_t expectedResult;
    int expectedCloses;
    int expectedNewHandles;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    // openStrings fails with our table still in the word: closed once.
    {"OpenFails", 7, WordAfterOpen::kUnchanged, false, 7, 1, 0},
    // openStrings fails and clears the word: nothing to close.
    {"OpenFailsAndClearsWord", 7, WordAfterOpen::kNull, false, 7, 0, 0},
    // openStrings fails with its own reference in the word: that is closed.
    {"OpenFailsWithHostReference", -2, WordAfterOpen::kHostReference, false, -2, 1, 0},
    // No memory for the handle: 4, and the open table is closed again.
    {"NewHandleFails", 0, WordAfterOpen::kUnchanged, true, 4, 1, 1},
    {"NewHandleFailsWithHostReference", 0, WordAfterOpen::kHostReference, true, 4, 1, 1},
};

class GlobalSetupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GlobalSetupFailure, ReportsAndLeavesTheRestAlone)
{
    const FailureCase& c = GetParam();
    FakeHost host;
    PrepareReply(host);
    host.reply.globalData = kGlobalDataBefore;
    host.context.globalData = kGlobalDataBefore;
    host.openStringsResult = c.openResult;
    host.newHandleFails = c.newHandleFails;
    // Null counts as a replacement too: kNull sets the flag with a null value, while kUnchanged
    // leaves the table's address in the word.
    host.replaceReference = c.word != WordAfterOpen::kUnchanged;
    host.replacementReference = c.word == WordAfterOpen::kHostReference ? kHostReference : nullptr;

    EXPECT_EQ(quellor::GlobalSetup(&host.context, &host.reply), c.expectedResult);

    EXPECT_EQ(host.openStringsCalls, 1);
    EXPECT_EQ(host.newHandleCalls, c.expectedNewHandles);
    // Stops the test on a mismatch, because the check below reads the first closed word.
    ASSERT_EQ(host.closeStringsCalls, c.expectedCloses);
    if (c.expectedCloses == 1) {
        EXPECT_EQ(host.closeStringsWords[0],
                  c.word == WordAfterOpen::kHostReference ? kHostReference : kTableAddress);
    }
    EXPECT_EQ(host.reply.replyFlags, kFlagsBefore | 0x100u);  // only the message bit added
    EXPECT_STREQ(host.reply.message, "Quellor could not be initialized.");
    EXPECT_EQ(host.reply.version, kVersionBefore);
    EXPECT_EQ(host.reply.paramCount, kParamCountBefore);
    EXPECT_EQ(host.reply.globalData, kGlobalDataBefore);
    EXPECT_EQ(host.context.globalData, kGlobalDataBefore);
    EXPECT_EQ(host.LiveHandles(), 0);
    host.context.globalData = nullptr;  // not a real handle
}

INSTANTIATE_TEST_SUITE_P(GlobalSetup, GlobalSetupFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             // The name becomes the end of the test's name, so it must be unique
                             // among the cases and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(GlobalTeardown, ClosesZeroesAndFreesOnce)
{
    FakeHost host;
    ASSERT_EQ(quellor::GlobalSetup(&host.context, &host.reply), 0);
    EXPECT_EQ(quellor::GlobalTeardown(&host.context, &host.reply), 0);

    EXPECT_EQ(host.openStringsCalls, 1);
    EXPECT_EQ(host.newHandleCalls, 1);
    ASSERT_EQ(host.closeStringsCalls, 1);
    // The close has to come before the zeroing, or the host would be handed null here instead of
    // the reference.
    EXPECT_EQ(host.closeStringsWords[0], kTableAddress);
    ASSERT_EQ(host.disposeHandleCalls, 1);
    EXPECT_EQ(host.disposedWords[0], nullptr);  // the word was zeroed first
    EXPECT_EQ(host.context.globalData, nullptr);
    EXPECT_EQ(host.reply.globalData, nullptr);
    EXPECT_EQ(host.LiveHandles(), 0);
}

// Tear-down without a handle (never set up, or a second tear-down) must
// not read through null; it still clears both fields.
TEST(GlobalTeardown, WithoutHandleDoesNotCrash)
{
    FakeHost host;
    ASSERT_EQ(quellor::GlobalSetup(&host.context, &host.reply), 0);
    ASSERT_EQ(quellor::GlobalTeardown(&host.context, &host.reply), 0);
    EXPECT_EQ(quellor::GlobalTeardown(&host.context, &host.reply), 0);
    // Still one: the second tear-down found no handle and so had no reference to close.
    EXPECT_EQ(host.closeStringsCalls, 1);
    EXPECT_EQ(host.LiveHandles(), 0);
    EXPECT_EQ(host.context.globalData, nullptr);
    EXPECT_EQ(host.reply.globalData, nullptr);
}

// A host may replace the table's address by a reference of its own; every
// later call must get that reference, not our table.
TEST(GlobalSetup, PassesOnTheReplacedReferenceWord)
{
    FakeHost host;
    host.replaceReference = true;
    host.replacementReference = kHostReference;
    host.translatedReference = kHostReference;
    host.translations = {{0, "Über %ld.%ld"},
                         {2, "Rayon"},
                         {3, "Seuil"},
                         {6, "Mode"},
                         {7, "Normal|Bords|Superposition"}};

    ASSERT_EQ(quellor::GlobalSetup(&host.context, &host.reply), 0);
    EXPECT_EQ(quellor::StringsReference(&host.context), kHostReference);
    ASSERT_EQ(quellor::About(&host.context, &host.reply), 0);
    // The two %ld of the translated entry 0 receive 1 and 0.
    EXPECT_STREQ(host.reply.message, "Über 1.0");
    ASSERT_EQ(quellor::ParamsSetup(&host.context, &host.reply), 0);
    ASSERT_EQ(host.params.size(), 3u);
    EXPECT_STREQ(host.params[0].name, "Rayon");
    EXPECT_STREQ(host.params[1].name, "Seuil");
    EXPECT_STREQ(host.params[2].u.popup.choices, "Normal|Bords|Superposition");
    ASSERT_EQ(quellor::GlobalTeardown(&host.context, &host.reply), 0);

    EXPECT_FALSE(host.getStringReferences.empty());
    for (void* ref : host.getStringReferences) EXPECT_EQ(ref, kHostReference);
    ASSERT_EQ(host.closeStringsWords.size(), 1u);
    EXPECT_EQ(host.closeStringsWords[0], kHostReference);
}

TEST(About, FormatsVersionOneZeroIntoTheMessage)
{
    FakeHost host;
    ASSERT_EQ(quellor::GlobalSetup(&host.context, &host.reply), 0);
    // Taken after set-up, so that the calls set-up makes are left out of the difference.
    const int callsBefore = host.CallCount();
    EXPECT_EQ(quellor::About(&host.context, &host.reply), 0);

    EXPECT_EQ(host.CallCount() - callsBefore, 2);  // getString, formatText
    ASSERT_EQ(host.getStringReferences.size(), 1u);
    EXPECT_EQ(host.getStringReferences[0], kTableAddress);
    const std::string message = host.reply.message;
    // A search backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(message.rfind("Quellor, v1.0#{cr}#{cr}", 0), 0u) << message;
    const std::string tail = "#{cr}#{cr}Blur an image preserving the edges.";
    // Guards the substr below: with a message shorter than the tail the unsigned difference would
    // wrap and substr would throw.
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    EXPECT_NE(message.find("Tarvix"), std::string::npos) << message;
}

// A host without a text for the entry returns null; that is never used as
// a format.
TEST(About, NullTextIsNotFormatted)
{
    FakeHost host;
    host.replaceReference = true;
    host.replacementReference = kHostReference;
    host.translatedReference = kHostReference;  // no translations: every text null
    ASSERT_EQ(quellor::GlobalSetup(&host.context, &host.reply), 0);
    // A known text rather than an empty message, so that writing even an empty string would show.
    std::strcpy(host.reply.message, "untouched");
    EXPECT_EQ(quellor::About(&host.context, &host.reply), 0);
    EXPECT_EQ(host.formatTextCalls, 0);
    EXPECT_STREQ(host.reply.message, "untouched");
}

}  // namespace
