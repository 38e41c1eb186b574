// The `quellor` command, run as a program: golden output, usage errors,
// describe on bad files.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"

namespace quellor::testing {
namespace {

// Runs the command-line program through RunCommand and checks its exit code, its output text and
// its error text. Two tables drive most of the checks: one lists calls that must succeed and print
// a stored text, the other lists calls that must be refused with exit code 2. A parameterized test
// body runs once per table row. Plain tests then cover the help texts and describe on files that
// are not usable modules. The paths of the program, the module and the stored texts come from
// macros set by the build.
const std::string kQuellor = QUELLOR_CLI_PATH;
const std::string kModule = QUELLOR_PATH;

// The texts are compared whole, so a stored file must match down to its last newline.
std::string Golden(const std::string& name)
{
    return ReadWholeFile(std::string(QUELLOR_TEST_DATA) + "/golden/" + name);
}

struct GoldenCase {
    const char* name;
    std::vector<std::string> args;
    const char* golden;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase; otherwise a failing case is printed as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class QuellorGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(QuellorGoldenTest, PrintsTheGoldenText)
{
    const GoldenCase& c = GetParam();
    const CommandResult r = RunCommand(kQuellor, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Golden(c.golden));
}

// Each stored text serves two rows, so naming the module explicitly must print the same as the
// default. The lambda turns the row's name into the test's suffix, which must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Subcommands, QuellorGoldenTest,
    ::testing::Values(
        // The module beside the program is the default.
        GoldenCase{"About", {"about"}, "quellor_about.txt"},
        GoldenCase{"Params", {"params"}, "quellor_params.txt"},
        GoldenCase{"Describe", {"describe"}, "quellor_describe.txt"},
        // --module in both spellings, and describe's own argument.
        GoldenCase{"AboutModule", {"about", "--module", kModule}, "quellor_about.txt"},
        GoldenCase{"ParamsModuleEquals", {"params", "--module=" + kModule}, "quellor_params.txt"},
        GoldenCase{"DescribeArgument", {"describe", kModule}, "quellor_describe.txt"}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

TEST(QuellorCommand, HelpExplainsEveryCommand)
{
    const CommandResult top = RunCommand(kQuellor, {"--help"});
    EXPECT_EQ(top.exitCode, 0);
    for (const char* word : {"about", "params", "describe", "render", "--module", "130"})
        EXPECT_NE(top.out.find(word), std::string::npos) << word;
    for (const char* sub : {"about", "params", "describe", "render"}) {
        const CommandResult r = RunCommand(kQuellor, {sub, "--help"});
        EXPECT_EQ(r.exitCode, 0) << sub;
        // rfind with position 0 can match only at index 0, so this tests for a prefix without
        // searching the rest.
        EXPECT_EQ(r.out.rfind(std::string("Usage: quellor ") + sub, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--module"), std::string::npos) << sub;
    }
    const CommandResult render = RunCommand(kQuellor, {"render", "-h"});
    for (const char* option : {"--radius", "--threshold", "--mode", "--quality", "--downsample",
                               "--depth", "--threads", "--quiet"})
        EXPECT_NE(render.out.find(option), std::string::npos) << option;
}

TEST(QuellorCommand, EveryHelpNamesTheExitCodeOfEachSignal)
{
    const std::string deform = DEFORM_CLI_PATH;
    const std::vector<std::pair<std::string, std::vector<std::string>>> helps = {
        {kQuellor, {"--help"}},
        {kQuellor, {"render", "--help"}},
        {deform, {"--help"}},
        {deform, {"warp", "--help"}}};
    for (const auto& [program, args] : helps) {
        const CommandResult r = RunCommand(program, args);
        EXPECT_EQ(r.exitCode, 0);
        // The codes are 128 plus the signal number: SIGINT 2 gives 130, SIGTERM 15 gives 143,
        // SIGHUP 1 gives 129.
        for (const char* code : {"130", "143", "129", "SIGINT", "SIGTERM", "SIGHUP"})
            EXPECT_NE(r.out.find(code), std::string::npos)
                << program << " " << args[0] << ": " << code;
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* errorPart;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class QuellorUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(QuellorUsageTest, OneLineErrorAndExitCode2)
{
    const UsageCase& c = GetParam();
    const CommandResult r = RunCommand(kQuellor, c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("quellor ERROR: ", 0), 0u) << r.err;
    // The first newline must be the last character, so the message is exactly one line. For an
    // empty text both sides would equal npos; the prefix check above is what rejects that case.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, QuellorUsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {"frobnicate"}, "unknown command"},
        UsageCase{"UnknownOption", {"about", "--verbose"}, "unknown option \"--verbose\""},
        UsageCase{"SurplusArgument", {"params", "extra"}, "unexpected argument"},
        UsageCase{"ModuleWithoutValue", {"about", "--module"}, "--module needs"},
        UsageCase{"MissingModule",
                  {"about", "--module", "/nonexistent/libquellor.so"},
                  "\"/nonexistent/libquellor.so\" : "},
        UsageCase{"DescribeMissingFile", {"describe", "/nonexistent/module.so"}, "No such file"},
        UsageCase{"DescribeTwoFiles", {"describe", "a.so", "b.so"}, "unexpected argument"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(QuellorDescribe, BadModuleFilesExitWith2)
{
    ScratchFolder folder;
    WriteWholeFile(folder.File("notes.so"), "plain text, not a module\n");
    const std::string module = ReadWholeFile(kModule);
    // The first half keeps the ELF header, so the file still looks like a module at its start, but
    // the header's offset to the section headers now points past the end.
    WriteWholeFile(folder.File("cut.so"), module.substr(0, module.size() / 2));
    struct Case {
        std::string file;
        const char* errorPart;
    } cases[] = {
        {folder.File("notes.so"), "not an ELF module"},
        // The section headers sit at the end of the file.
        {folder.File("cut.so"), "truncated"},
        // An ELF program without the resources: the command itself.
        {kQuellor, "no .nimbo_resources section"},
    };
    for (const Case& c : cases) {
        const CommandResult r = RunCommand(kQuellor, {"describe", c.file});
        EXPECT_EQ(r.exitCode, 2) << c.file;
        // The message must open with the quoted path, which ties the error to the file that was
        // given.
        EXPECT_EQ(r.err.rfind("quellor ERROR: \"" + c.file + "\" : ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace quellor::testing
