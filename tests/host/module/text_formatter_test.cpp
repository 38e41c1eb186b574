// The host's formatText and copyText: the format is data, output bounded.
#include "host/module/text_formatter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/module/host_session.h"

namespace quellor::host {
namespace {

using A = TextArg;

struct FormatCase {
    const char* name;
    const char* format;
    std::vector<TextArg> args;
    const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTextTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextTest, FormatsAsData)
{
    const FormatCase& c = GetParam();
    char buffer[kHostTextBufferSize];
    std::memset(buffer, 'x', sizeof buffer);
    const int32_t n = FormatText(buffer, sizeof buffer, c.format, c.args.data(), c.args.size());
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FormatTextTest,
    ::testing::Values(
        // The about text's own form: two int32 numbers.
        FormatCase{"AboutVersion",
                   "Quellor, v%ld.%ld#{cr}",
                   {A::Number(1), A::Number(0)},
                   "Quellor, v1.0#{cr}"},
        FormatCase{
            "Decimal", "%d|%d|%d", {A::Number(0), A::Number(-7), A::Number(123456)}, "0|-7|123456"},
        // The extremes of int32, the lowest having no positive twin.
        FormatCase{"Int32Limits",
                   "%d %ld",
                   {A::Number(INT32_MIN), A::Number(INT32_MAX)},
                   "-2147483648 2147483647"},
        FormatCase{"Text", "[%s]", {A::Text("abc")}, "[abc]"},
        FormatCase{"NullText", "[%s]", {A::Text(nullptr)}, "[]"},
        FormatCase{"Percent", "100%% sure", {}, "100% sure"},
        // printf features are not directives here and take no argument.
        FormatCase{"UnknownDirectives", "%x %5d %n %p %", {A::Number(9)}, "%x %5d %n %p %"},
        FormatCase{"LongWithoutD", "%lx %l", {A::Number(1)}, "%lx %l"},
        // A directive without an argument is copied; nothing is read.
        FormatCase{"MissingText", "%s", {}, "%s"}, FormatCase{"MissingNumber", "a%db", {}, "a%db"},
        // An argument of the other kind is not used for the directive.
        FormatCase{"KindMismatch", "%s %d", {A::Number(5)}, "%s 5"},
        FormatCase{"NullFormat", nullptr, {A::Number(1)}, ""}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(FormatTextBound, OverlongOutputIsCutAt255Characters)
{
    const std::string longText(300, 'y');
    char buffer[kHostTextBufferSize + 8];
    std::memset(buffer, 'x', sizeof buffer);
    const TextArg arg = TextArg::Text(longText.c_str());
    EXPECT_EQ(FormatText(buffer, kHostTextBufferSize, "%s", &arg, 1), 255);
    EXPECT_EQ(std::string(buffer), std::string(255, 'y'));
    // Nothing written past the 256-byte buffer.
    EXPECT_EQ(buffer[kHostTextBufferSize], 'x');

    // A number cut in the middle.
    const std::string format = std::string(250, '.') + "%d";
    const TextArg number = TextArg::Number(-123456789);
    EXPECT_EQ(FormatText(buffer, kHostTextBufferSize, format.c_str(), &number, 1), 255);
    EXPECT_EQ(std::string(buffer).substr(250), "-1234");
}

TEST(CopyTextBound, CopiesAndCuts)
{
    char buffer[kHostTextBufferSize + 8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CopyText(buffer, kHostTextBufferSize, "Radius"), buffer);
    EXPECT_STREQ(buffer, "Radius");
    const std::string longText(400, 'z');
    CopyText(buffer, kHostTextBufferSize, longText.c_str());
    EXPECT_EQ(std::strlen(buffer), 255u);
    EXPECT_EQ(buffer[kHostTextBufferSize], 'x');
    CopyText(buffer, kHostTextBufferSize, nullptr);
    EXPECT_STREQ(buffer, "");
}

// The callbacks the module sees: the variadic formatText takes int32
// numbers only, and a "%s" in the format is never a reason to read a
// pointer from the arguments.
TEST(HostTextCallbacks, FormatTextTakesNumbersOnly)
{
    HostSession session(nullptr);
    HostUtilities* u = session.Context().utilities;
    char buffer[kHostTextBufferSize];
    EXPECT_EQ(u->formatText(buffer, "v%ld.%ld", int32_t{1}, int32_t{0}), 4);
    EXPECT_STREQ(buffer, "v1.0");
    EXPECT_EQ(u->formatText(buffer, "%s"), 2);
    EXPECT_STREQ(buffer, "%s");
    EXPECT_EQ(u->formatText(buffer, "%s and %d", int32_t{42}), 9);
    EXPECT_STREQ(buffer, "%s and 42");
    const std::string longFormat(600, '#');
    EXPECT_EQ(u->formatText(buffer, longFormat.c_str()), 255);
    EXPECT_EQ(u->copyText(buffer, longFormat.c_str()), buffer);
    EXPECT_EQ(std::strlen(buffer), 255u);
}

TEST(ExpandLineBreaks, ReplacesEveryMark)
{
    EXPECT_EQ(ExpandLineBreaks("a#{cr}#{cr}b#{c"), "a\n\nb#{c");
}

}  // namespace
}  // namespace quellor::host
