// The built module driven through the host library, loaded with dlopen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/module/host_session.h"
#include "host/module/module_loader.h"
#include "host/module/string_catalog.h"

namespace quellor::host {
namespace {

// Opens the module for each test and notes how many handles and string catalogs are open at that
// moment. The tests compare against these counts, not against zero, because the counters are not
// tied to one session. The loader is a member, so it outlives the sessions that test bodies create
// from its entry point.
class ModuleSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        loader_ = ModuleLoader::Open(QUELLOR_PATH, &error);
        ASSERT_TRUE(loader_) << error;
        handlesBefore_ = HostSession::LiveHandleCount();
        catalogsBefore_ = OpenCatalogCount();
    }

    std::unique_ptr<ModuleLoader> loader_;
    int32_t handlesBefore_ = 0;
    int32_t catalogsBefore_ = 0;
};

TEST(ModuleLoader, RefusesWhatIsNotAModule)
{
    std::string error;
    EXPECT_FALSE(ModuleLoader::Open("/nonexistent/libnothing.so", &error));
    EXPECT_NE(error.find("libnothing.so"), std::string::npos) << error;
    // A shared library without the entry point.
    error.clear();
    // The name has no slash, so the dynamic loader searches its usual folders for it. The library
    // does exist, which makes this a different refusal from the missing file above.
    EXPECT_FALSE(ModuleLoader::Open("libm.so.6", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(ModuleSessionTest, SetUpAboutAndTearDownLeaveNothingBehind)
{
    {
        // The inner block ends the session before the last two checks, so they also cover what its
        // destructor does after an explicit teardown.
        HostSession session(loader_->Entry());
        ASSERT_TRUE(session.GlobalSetup().ok());
        EXPECT_EQ(session.Reply().version, 0x00080000u);
        EXPECT_NE(session.Reply().replyFlags & kReplyRenders16Bit, 0u);
        ASSERT_NE(session.Context().globalData, nullptr);
        // The module returns its global data in the reply, and the session has to carry it over
        // into the context that later calls receive.
        EXPECT_EQ(session.Context().globalData, session.Reply().globalData);
        // Set-up holds exactly one handle and one open catalog; teardown has to give both back.
        EXPECT_EQ(HostSession::LiveHandleCount(), handlesBefore_ + 1);
        EXPECT_EQ(OpenCatalogCount(), catalogsBefore_ + 1);

        std::string about;
        ASSERT_TRUE(session.About(&about).ok());
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // text and leaves the rest open.
        EXPECT_EQ(about.rfind("Quellor, v1.0#{cr}#{cr}", 0), 0u) << about;
        EXPECT_NE(about.find("Blur an image preserving the edges."), std::string::npos);

        ASSERT_TRUE(session.GlobalTeardown().ok());
        EXPECT_EQ(session.Context().globalData, nullptr);
        EXPECT_EQ(session.Reply().globalData, nullptr);
    }
    EXPECT_EQ(HostSession::LiveHandleCount(), handlesBefore_);
    EXPECT_EQ(OpenCatalogCount(), catalogsBefore_);
}

TEST_F(ModuleSessionTest, DestructorTearsDownASessionLeftSetUp)
{
    {
        // GlobalTeardown is left out on purpose: the end of the block has to do its work, or the
        // counts below stay one too high.
        HostSession session(loader_->Entry());
        ASSERT_TRUE(session.GlobalSetup().ok());
    }
    EXPECT_EQ(HostSession::LiveHandleCount(), handlesBefore_);
    EXPECT_EQ(OpenCatalogCount(), catalogsBefore_);
}

TEST_F(ModuleSessionTest, ParamsSetupDeclaresRadiusThresholdMode)
{
    HostSession session(loader_->Entry());
    ASSERT_TRUE(session.GlobalSetup().ok());
    ASSERT_TRUE(session.ParamsSetup().ok());
    const auto& params = session.Params();
    // Must be fatal, since the loop and the checks after it index three entries.
    ASSERT_EQ(params.size(), 3u);
    struct Expected {
        int32_t id;
        int32_t type;
        const char* name;
    } expected[] = {{1, kParamFloatSlider, "Radius"},
                    {2, kParamFloatSlider, "Threshold"},
                    {3, kParamPopup, "Mode"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(params[i].record.id, expected[i].id);
        EXPECT_EQ(params[i].record.type, expected[i].type);
        EXPECT_EQ(params[i].name, expected[i].name);
        EXPECT_EQ(params[i].index, -1);
    }
    const FloatSliderValue& radius = params[0].record.u.slider;
    EXPECT_EQ(radius.value, 3.0);
    // These comparisons are exact. The f suffix is needed because 0.1 rounded to float is not the
    // double 0.1, while 3 is the same number in both types.
    EXPECT_EQ(radius.validMin, 0.1f);
    EXPECT_EQ(radius.validMax, 100.0f);
    EXPECT_EQ(radius.defaultValue, 3.0f);
    EXPECT_EQ(radius.precision, 1);
    EXPECT_EQ(radius.sliderTolerance, 0.05f);
    EXPECT_EQ(params[1].record.u.slider.defaultValue, 25.0f);
    // The popup's labels were copied: the record no longer points into the
    // module.
    EXPECT_EQ(params[2].choices, "Normal|Edge Only|Overlay Edge");
    EXPECT_EQ(params[2].record.u.popup.choices, nullptr);
    // ChoiceLabels splits the copied text at each bar, and the number of labels agrees with the
    // record's choiceCount.
    EXPECT_EQ(params[2].ChoiceLabels(),
              (std::vector<std::string>{"Normal", "Edge Only", "Overlay Edge"}));
    EXPECT_EQ(params[2].record.u.popup.choiceCount, 3);
    EXPECT_EQ(params[2].record.u.popup.defaultChoice, 1);
    // The reply's count is one higher than the number of parameters the session collected, so the
    // two must not be used for each other.
    EXPECT_EQ(session.Reply().paramCount, 4);
}

TEST_F(ModuleSessionTest, FailingAddParamEndsParamsSetupWithItsCode)
{
    HostSession session(loader_->Entry());
    ASSERT_TRUE(session.GlobalSetup().ok());
    // A value no successful set-up would leave behind: finding it unchanged at the end shows that
    // the count is not written on failure.
    session.Reply().paramCount = -5;
    // Makes the second call fail with code 3. The first parameter is therefore kept, the third is
    // never tried, and code 3 comes back as the status, which gives two calls and one stored
    // parameter below.
    session.FailAddParam(2, 3);
    const Status status = session.ParamsSetup();
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(session.AddParamCalls(), 2);
    EXPECT_EQ(session.Params().size(), 1u);
    EXPECT_EQ(session.Reply().paramCount, -5);
}

// Both ways global set-up can fail: the module's message reaches the caller
// and nothing is left open.
TEST_F(ModuleSessionTest, SetUpFailuresShowTheModulesMessage)
{
    // The first round makes opening the strings fail with code 7, the second makes the handle
    // allocation fail. Each code must reach the caller, with the same message.
    for (bool failHandle : {false, true}) {
        HostSession session(loader_->Entry());
        if (failHandle)
            session.FailNewHandle(true);
        else
            session.FailOpenStrings(7);
        const Status status = session.GlobalSetup();
        EXPECT_EQ(status.code, failHandle ? kResultOutOfMemory : 7);
        EXPECT_EQ(status.message, "Quellor could not be initialized.");
        EXPECT_FALSE(session.IsSetUp());
        EXPECT_EQ(session.Context().globalData, nullptr);
        EXPECT_EQ(session.Reply().version, 0u);
        // Checked while the session is still alive, so the clean-up must be part of the failed
        // set-up and cannot be left to the destructor.
        EXPECT_EQ(HostSession::LiveHandleCount(), handlesBefore_);
        EXPECT_EQ(OpenCatalogCount(), catalogsBefore_);
    }
}

TEST_F(ModuleSessionTest, CommandsWithoutHandlerTouchNothing)
{
    HostSession session(loader_->Entry());
    ASSERT_TRUE(session.GlobalSetup().ok());
    // A copy, not a reference: it is compared with the live reply after each command, over the
    // whole record, so a change to any field shows up.
    const ModuleReply before = session.Reply();
    for (uint32_t command : {2u, 5u, 9u, 12u, 0xFFFFFFFFu}) {
        EXPECT_EQ(session.Call(command, nullptr, nullptr), 0) << command;
        EXPECT_EQ(std::memcmp(&before, &session.Reply(), sizeof before), 0) << command;
    }
    EXPECT_TRUE(session.FrameSetup().ok());
}

// The host's side of the text table refuses references it did not hand out.
TEST(StringCatalog, OpensReadsAndClosesOnlyItsOwn)
{
    // A string is what follows the first equals sign: k/2=a=b gives a=b, and a text without the
    // sign is returned whole. The entry with a null text closes the list and is included in the
    // table's count of 4.
    static const StringEntry entries[] = {{"k/0=first", 0, 0, 0},
                                          {"no equals sign", 0, 0, 0},
                                          {"k/2=a=b", 0, 0, 0},
                                          {nullptr, -1, -1, 0}};
    static const StringTable table = {"FX", 4, entries, 0};
    // The word goes in holding the table's address and comes out holding the catalog reference, so
    // the address of the table has to be passed as a plain void pointer.
    void* word = const_cast<StringTable*>(&table);
    ASSERT_EQ(OpenStringCatalog(&word, 4233), 0);
    ASSERT_NE(word, static_cast<const void*>(&table));
    EXPECT_STREQ(CatalogString(word, 0, 0, 0), "first");
    EXPECT_STREQ(CatalogString(word, 1, 0, 0), "no equals sign");
    EXPECT_STREQ(CatalogString(word, 2, 0, 0), "a=b");
    EXPECT_EQ(CatalogString(word, 3, 0, 0), nullptr);  // the end entry
    EXPECT_EQ(CatalogString(word, 4, 0, 0), nullptr);  // past the count
    EXPECT_EQ(CatalogString(word, -1, 0, 0), nullptr);
    // The module's own table was never a catalog.
    EXPECT_EQ(CatalogString(const_cast<StringTable*>(&table), 0, 0, 0), nullptr);
    // Keeps the reference, because closing sets word to null. The copy must then be refused as
    // unknown.
    void* stale = word;
    EXPECT_EQ(CloseStringCatalog(&word), 0);
    EXPECT_EQ(word, nullptr);
    EXPECT_EQ(CatalogString(stale, 0, 0, 0), nullptr);
    EXPECT_EQ(CloseStringCatalog(&stale), 0);  // a second close is harmless
    // A close that finds nothing to close reports success but leaves the caller's word as it was.
    EXPECT_NE(stale, nullptr);

    void* empty = nullptr;
    // A null table and a null place for the word must both give an error code instead of being
    // followed.
    EXPECT_NE(OpenStringCatalog(&empty, 4233), 0);
    EXPECT_NE(OpenStringCatalog(nullptr, 4233), 0);
}

}  // namespace
}  // namespace quellor::host
