// `quellor render` and `deform warp` over frame sequences: the same frames
// as single renders, missing and failing frames, resuming, and Ctrl-C.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "command_runner.h"

// Runs the built command-line programs on numbered images in a scratch folder and judges them by
// exit code, stderr text and the files left behind. Most tests make their input with MakeFrames,
// run one command over a pattern and compare the outputs with single-image runs or with an
// expected list of names. The exit codes tell the outcomes apart: 2 for a request refused before
// work, 1 when a frame failed, 130 after Ctrl-C. The interrupt test goes further, starting a run
// in the background, stopping it partway and then resuming it in the same folder.
extern char** environ;

namespace quellor::testing {
namespace {

// Both paths are macros that the build has to define as string literals. Args also compares
// against this one to choose the subcommand.
const std::string kQuellor = QUELLOR_CLI_PATH;
const std::string kDeform = DEFORM_CLI_PATH;

// Builds a file name with the number zero-padded to at least `digits` places: stem "in.", frame 7
// and 4 digits give "in.0007.pam".
std::string FrameName(const std::string& stem, int frame, int digits, const std::string& ext)
{
    std::string number = std::to_string(frame);
    // The max keeps the count from going negative when the number is already wider than `digits`.
    // Frame 12 with 1 digit would give -1, which as a size_t is a huge length.
    number.insert(0, static_cast<size_t>(std::max(0, digits - static_cast<int>(number.size()))),
                  '0');
    return stem + number + ext;
}

// Frames first..last of a small noisy card, each with its own seed.
void MakeFrames(const ScratchFolder& folder, int first, int last, const std::string& ext,
                const std::string& size = "48x40")
{
    // The seed makes each picture different, so an output holding the wrong frame shows up in the
    // byte comparisons. The function has to return void because ASSERT_EQ returns from it on
    // failure.
    for (int f = first; f <= last; ++f)
        ASSERT_EQ(RunCommand(QUELLOR_SAMPLE_PATH, {"--size", size, "--seed", std::to_string(f),
                                                   folder.File(FrameName("in.", f, 4, ext))})
                      .exitCode,
                  0);
}

// One command over a sequence: the program and its options.
struct CommandCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string program;
    std::vector<std::string> options;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Args(const CommandCase& c, const std::string& input,
                              const std::string& output, const std::vector<std::string>& more)
{
    // The subcommand follows from the program. Input and output come next, then the case's own
    // options, then those of the single test.
    std::vector<std::string> args{c.program == kQuellor ? "render" : "warp", input, output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class SequenceTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SequenceTest, EveryFrameIsTheSingleImageResult)
{
    const CommandCase& c = GetParam();
    ScratchFolder folder;
    MakeFrames(folder, 1, 5, ".pam");
    mkdir(folder.File("single").c_str(), 0755);
    // The reference results: each frame goes through the same program and options alone, into
    // single/1.pam to single/5.pam.
    for (int f = 1; f <= 5; ++f) {
        const CommandResult single =
            RunCommand(c.program, Args(c, folder.File(FrameName("in.", f, 4, ".pam")),
                                       folder.File(FrameName("single/", f, 1, ".pam")), {}));
        ASSERT_EQ(single.exitCode, 0) << single.err;
    }
    // One job and three jobs must give identical bytes, so the result may not depend on how frames
    // are shared out among workers.
    for (const char* jobs : {"1", "3"}) {
        const std::string out = std::string("seq") + jobs;
        mkdir(folder.File(out).c_str(), 0755);
        // Another folder, another padding and another field syntax.
        const CommandResult run = RunCommand(
            c.program,
            Args(c, folder.File("in.#.pam"), folder.File(out + "/o.%03d.pam"), {"--jobs", jobs}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Not a terminal: one plain line per frame.
        for (int f = 1; f <= 5; ++f) {
            // Each line is searched for separately, since with several jobs the frames may finish
            // in any order.
            EXPECT_NE(run.err.find(" frame " + std::to_string(f) + " done"), std::string::npos)
                << run.err;
            EXPECT_EQ(ReadWholeFile(folder.File(FrameName(out + "/o.", f, 3, ".pam"))),
                      ReadWholeFile(folder.File(FrameName("single/", f, 1, ".pam"))))
                << "frame " << f << " with --jobs " << jobs;
        }
    }
    // --quiet: nothing at all on success.
    const CommandResult quiet = RunCommand(
        c.program, Args(c, folder.File("in.#.pam"), folder.File("seq1/q.#.pam"), {"--quiet"}));
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_P(SequenceTest, FramesListedStepAndSkipMissing)
{
    const CommandCase& c = GetParam();
    ScratchFolder folder;
    MakeFrames(folder, 1, 6, ".pam");
    // 1-9x2 asks for 1, 3, 5, 7, 9; 7 and 9 are missing.
    const std::vector<std::string> list{"--frames", "1-9x2"};
    // Without --skip-missing a gap in the requested frames refuses the whole run with exit code 2,
    // even though 1, 3 and 5 could be rendered.
    const CommandResult refused =
        RunCommand(c.program, Args(c, folder.File("in.@@@@.pam"), folder.File("o.#.pam"), list));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("in.0007.pam\" : frame 7 is missing"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("frame 9 is missing"), std::string::npos) << refused.err;
    // rfind with position 0 can match only at the start, so this is a prefix test: no output may
    // exist after the refusal.
    for (const std::string& name : folder.List()) EXPECT_EQ(name.rfind("o.", 0), std::string::npos);

    std::vector<std::string> skip = list;
    skip.push_back("--skip-missing");
    const CommandResult run =
        RunCommand(c.program, Args(c, folder.File("in.@@@@.pam"), folder.File("o.#.pam"), skip));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("2 frames missing, left out: 7, 9"), std::string::npos) << run.err;
    std::vector<std::string> outputs;
    for (const std::string& name : folder.List())
        if (name.rfind("o.", 0) == 0) outputs.push_back(name);
    // Compared as a whole, so an extra or absent output fails too. This counts on List returning
    // names in sorted order.
    EXPECT_EQ(outputs, (std::vector<std::string>{"o.0001.pam", "o.0003.pam", "o.0005.pam"}));
}

TEST_P(SequenceTest, AFailingFrameIsReportedAndTheOthersGoOn)
{
    const CommandCase& c = GetParam();
    ScratchFolder folder;
    MakeFrames(folder, 1, 5, ".pam");
    // A PAM header without its ENDHDR line or any samples. The file exists, so frame 3 is not
    // reported as missing; it fails when it is read, which gives exit code 1 instead of 2.
    WriteWholeFile(folder.File("in.0003.pam"), "P7\nWIDTH 48\nHEIGHT 40\nDEPTH 4\nMAXVAL 255\n");
    const CommandResult run = RunCommand(
        c.program, Args(c, folder.File("in.#.pam"), folder.File("o.#.pam"), {"--jobs", "2"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("in.0003.pam\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 of 5 frames failed: 3"), std::string::npos) << run.err;
    for (int f : {1, 2, 4, 5})
        EXPECT_FALSE(ReadWholeFile(folder.File(FrameName("o.", f, 4, ".pam"))).empty()) << f;
    struct stat st {};
    // The failed frame must not leave a file under its output name, which a later run with
    // --skip-existing could take for a finished one.
    EXPECT_NE(stat(folder.File("o.0003.pam").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SequenceTest,
    ::testing::Values(CommandCase{"render", kQuellor, {"--radius", "2"}},
                      CommandCase{"warp", kDeform, {"--shape", "flag", "--amount", "0.4"}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

struct UsageCase {
    const char* name;
    std::string input;  // in the folder of frames 1 to 3
    std::string output;
    std::vector<std::string> options;
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class SequenceUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(SequenceUsageTest, RefusedBeforeAnyWork)
{
    const UsageCase& c = GetParam();
    ScratchFolder folder;
    MakeFrames(folder, 1, 3, ".pam");
    std::vector<std::string> args{"render", folder.File(c.input), folder.File(c.output)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult run = RunCommand(kQuellor, args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Still just the three input frames, so the refusal left neither an output nor a temporary
    // file.
    EXPECT_EQ(folder.List().size(), 3u);
}

// InputWithoutField names a file that does exist, so only the absent field can cause the refusal.
// NothingOnDisk is the reverse: a valid pattern that fits none of the files made.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceUsageTest,
    ::testing::Values(
        UsageCase{"BadList", "in.#.pam", "o.#.pam", {"--frames", "5-1"}, "ends before it starts"},
        UsageCase{"BadStep", "in.#.pam", "o.#.pam", {"--frames", "1-5x0"}, "at least 1"},
        UsageCase{"NotAList", "in.#.pam", "o.#.pam", {"--frames", "one"}, "not a frame"},
        UsageCase{"NoJobs", "in.#.pam", "o.#.pam", {"--jobs", "0"}, "--jobs 0"},
        UsageCase{"OutputWithoutField", "in.#.pam", "o.pam", {}, "needs a frame-number field"},
        UsageCase{"InputWithoutField",
                  "in.0001.pam",
                  "o.#.pam",
                  {"--frames", "1-3"},
                  "--frames needs an INPUT with a frame-number field"},
        UsageCase{"TwoFields", "in.#.#.pam", "o.#.pam", {}, "more than one frame-number field"},
        UsageCase{"NothingOnDisk", "other.#.pam", "o.#.pam", {}, "no file matches"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// The processes whose command line mentions `text`.
std::vector<pid_t> ProcessesMentioning(const std::string& text)
{
    std::vector<pid_t> found;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            // atoi gives 0 for entries that do not start with a number, such as "self", and the
            // next line drops them. Only process folders remain.
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            // The kernel separates the arguments here with NUL bytes, so `text` can be found only
            // if it lies within one argument.
            const std::string cmdline = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
            if (cmdline.find(text) != std::string::npos) found.push_back(pid);
        }
        closedir(proc);
    }
    return found;
}

int CountOutputs(const ScratchFolder& folder)
{
    int n = 0;
    // Each comparison adds 0 or 1. Names with another prefix, such as the inputs, are not counted.
    for (const std::string& name : folder.List()) n += name.rfind("o.", 0) == 0;
    return n;
}

TEST(SequenceInterrupt, CtrlCStopsEveryWorkerAndSkipExistingResumes)
{
    ScratchFolder folder;
    const int frames = 24;
    // More and larger frames than in the other tests, to leave time for the interrupt to land in
    // mid-run.
    MakeFrames(folder, 1, frames, ".pam", "160x120");
    // --quiet has to stay last: the resumed run below replaces the final argument with
    // --skip-existing.
    const std::vector<std::string> args{
        "render", folder.File("in.#.pam"), folder.File("o.#.pam"), "--jobs", "3", "--threads", "1",
        "--quiet"};
    const pid_t pid = StartCommand(kQuellor, args);
    ASSERT_GT(pid, 0);
    // Interrupt once the run is under way: a first frame is in place.
    while (CountOutputs(folder) == 0) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the command is still running. If it returns the
        // pid, the command ended without any output having been seen, and FAIL leaves the test
        // instead of polling forever.
        if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the run ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child has not been waited for yet, so its pid cannot have passed to another process,
    // even if it has just exited.
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The command has to catch the signal and exit by itself; dying from SIGINT would fail here.
    // Its code 130 is the shell convention of 128 plus signal number 2.
    ASSERT_TRUE(WIFEXITED(status));
    // A fast machine may have finished before the interrupt arrived.
    EXPECT_TRUE(WEXITSTATUS(status) == 130 || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    // The scratch folder's path is part of the run's arguments, which makes it a search text that
    // picks out this run's processes.
    EXPECT_TRUE(ProcessesMentioning(folder.Path()).empty()) << "a worker outlived the run";
    // Only complete frames under their names, no temporary files.
    for (const std::string& name : folder.List())
        EXPECT_TRUE(name.rfind("in.", 0) == 0 || name.rfind("o.", 0) == 0) << name;
    const int written = CountOutputs(folder);
    if (WEXITSTATUS(status) == 130) {
        EXPECT_LT(written, frames);
    }

    // The resumed run leaves what exists alone and does the rest.
    std::string kept;
    // Picks the first finished output as the witness for the resume. The polling loop above ended
    // only once at least one existed.
    for (const std::string& name : folder.List())
        if (kept.empty() && name.rfind("o.", 0) == 0) kept = folder.File(name);
    struct stat before {};
    ASSERT_EQ(stat(kept.c_str(), &before), 0);
    std::vector<std::string> resume = args;
    resume.back() = "--skip-existing";
    const CommandResult run = RunCommand(kQuellor, resume);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CountOutputs(folder), frames);
    struct stat after {};
    ASSERT_EQ(stat(kept.c_str(), &after), 0);
    // A file written under a temporary name and renamed into place gets a new inode, so an
    // unchanged number shows that the resumed run did not replace it.
    EXPECT_EQ(before.st_ino, after.st_ino) << kept << " was written again";

    // Every frame, old or new, is what a single render gives.
    for (int f = 1; f <= frames; ++f) {
        // Reused for each frame. Its name does not begin with "o.", so it would not be counted as
        // an output.
        const std::string single = folder.File("single.pam");
        ASSERT_EQ(RunCommand(kQuellor, {"render", folder.File(FrameName("in.", f, 4, ".pam")),
                                        single, "--threads", "1"})
                      .exitCode,
                  0);
        EXPECT_EQ(ReadWholeFile(folder.File(FrameName("o.", f, 4, ".pam"))), ReadWholeFile(single))
            << "frame " << f;
    }
}

}  // namespace
}  // namespace quellor::testing
