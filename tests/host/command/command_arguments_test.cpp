/*
 * Runs CommandArguments over made-up command lines and checks what its walk reports. RunWalk
 * builds an argv, loops on Next() and gathers options, positionals, exit code and captured output
 * in a Walk for the tests to compare. In the expected results an exit code of -1 means the walk
 * reached the end, 0 that help was asked for and 2 that an argument was refused.
 */
#include "host/command/command_arguments.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quellor::host {
namespace {

// What a small command (`prog cmd [--level N] [--module PATH] [--threads N]
// [--max-pixels N] [--flag] ARG...`) made of the walk understood.
struct Walk {
    std::vector<std::string> positional;
    // The starting values differ from the ones TakesValuesInBothSpellings passes, so an option
    // that was read but not stored shows up there.
    std::string level = "unset";
    std::string module = "default";
    int32_t threads = 4;
    uint64_t maxPixels = 0;
    bool flag = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

Walk RunWalk(std::vector<std::string> words)
{
    // This has to come before the pointers are taken, since inserting can move the strings.
    words.insert(words.begin(), "cmd");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Walk walk;
    // Capturing starts before `args` is built so that nothing it prints is missed. GoogleTest
    // allows one capture of a stream at a time, so both are fetched again before returning.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CommandArguments args("prog", "cmd", "HELP\n", static_cast<int>(argv.size()), argv.data());
    while (args.Next()) {
        if (TakeModuleOption(args, &walk.module) || TakeThreadsOption(args, &walk.threads) ||
            TakeMaxPixelsOption(args, &walk.maxPixels))
            continue;
        // Asked before the text is compared: after "--" the word "--flag" is a positional and must
        // not set the flag.
        if (args.IsPositional()) {
            walk.positional.push_back(args.Arg());
        } else if (args.Arg() == "--flag") {
            walk.flag = true;
        } else if (args.Option("--level")) {
            // Bad() serves both cases: the table expects "--level needs a value" when the words
            // run out and "--level : not a level" for an empty value.
            if (args.Missing() || args.Value().empty())
                args.Bad("--level", "not a level");
            else
                walk.level = args.Value();
        } else {
            args.Unexpected();
        }
    }
    walk.exitCode = args.ExitCode();
    walk.out = testing::internal::GetCapturedStdout();
    walk.err = testing::internal::GetCapturedStderr();
    return walk;
}

struct WalkCase {
    const char* name;
    std::vector<std::string> words;
    int exitCode;
    std::vector<std::string> positional;
    std::string err;  // "" for none
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ArgumentWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ArgumentWalk, ReadsOptionsAndPositionalsInOrder)
{
    const WalkCase& c = GetParam();
    const Walk walk = RunWalk(c.words);
    EXPECT_EQ(walk.exitCode, c.exitCode);
    EXPECT_EQ(walk.positional, c.positional);
    EXPECT_EQ(walk.err, c.err);
}

// Ends the usage errors; the message for an empty --module comes without it.
const char kSee[] = " (see \"prog cmd --help\")\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentWalk,
    testing::Values(
        WalkCase{"Empty", {}, -1, {}, ""},
        WalkCase{"Positionals", {"a", "-", "b"}, -1, {"a", "-", "b"}, ""},
        // After "--" every argument is positional, options and help too.
        WalkCase{"DoubleDashEndsOptions",
                 {"a", "--", "--flag", "--module", "m", "-h", "--"},
                 -1,
                 {"a", "--flag", "--module", "m", "-h", "--"},
                 ""},
        WalkCase{"UnknownOption",
                 {"a", "--bogus", "b"},
                 2,
                 {"a"},
                 std::string("prog ERROR: unknown option \"--bogus\"") + kSee},
        WalkCase{"FirstErrorEndsTheWalk",
                 {"--level", "", "--bogus"},
                 2,
                 {},
                 std::string("prog ERROR: --level : not a level") + kSee},
        WalkCase{"MissingValue",
                 {"x", "--level"},
                 2,
                 {"x"},
                 std::string("prog ERROR: --level needs a value") + kSee},
        WalkCase{"ThreadsOutOfRange",
                 {"--threads=65"},
                 2,
                 {},
                 std::string("prog ERROR: --threads 65: not a whole number from 1 to 64") + kSee},
        WalkCase{"MaxPixelsNotWhole",
                 {"--max-pixels", "2.5"},
                 2,
                 {},
                 std::string("prog ERROR: --max-pixels 2.5: not a whole number of pixels") + kSee},
        WalkCase{"EmptyModule", {"--module="}, 2, {}, "prog ERROR: --module needs a file name\n"},
        WalkCase{"HelpStopsBeforeLaterErrors", {"a", "--help", "--bogus"}, 0, {"a"}, ""}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Covers "--name=value" and "--name value" alike: --level and --max-pixels take the first form,
// --module and --threads the second.
TEST(CommandArguments, TakesValuesInBothSpellings)
{
    const Walk walk =
        RunWalk({"--level=3", "--module", "m.so", "--threads", "8", "--max-pixels=1000", "--flag"});
    EXPECT_EQ(walk.exitCode, -1);
    EXPECT_EQ(walk.level, "3");
    EXPECT_EQ(walk.module, "m.so");
    EXPECT_EQ(walk.threads, 8);
    EXPECT_EQ(walk.maxPixels, 1000u);
    EXPECT_TRUE(walk.flag);
}

TEST(CommandArguments, HelpGoesToStandardOutput)
{
    const Walk walk = RunWalk({"-h"});
    EXPECT_EQ(walk.exitCode, 0);
    EXPECT_EQ(walk.out, "HELP\n");
    EXPECT_EQ(walk.err, "");
}

}  // namespace
}  // namespace quellor::host
