// Frame-number fields in file names and the frame lists of --frames.
#include "host/sequence/frame_pattern.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "host/sequence/frame_list.h"

namespace quellor::testing {
namespace {

using host::FramePattern;

// Table-driven checks of two host parsers. Each pattern row is parsed, turned into a path for its
// frame, and the resulting file name is matched back to the same number, so writing and reading
// are held to one spelling. Separate tests cover patterns with two fields, near-miss names and a
// scan of a real folder. The frame-list rows go through one parser call and expect either the
// exact frames or a piece of the error text.
struct PatternCase {
    const char* pattern;
    int64_t frame;
    const char* path;  // nullptr: the pattern has no field
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PatternCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << "\"" << c.pattern << "\" frame " << c.frame;
}

class FramePatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FramePatternTest, WritesTheFrameAndReadsItBack)
{
    const PatternCase& c = GetParam();
    FramePattern pattern;
    bool hasField = false;
    std::string error;
    ASSERT_TRUE(FramePattern::Parse(c.pattern, &pattern, &hasField, &error)) << error;
    // Without a field the parse still succeeds, and Path gives the pattern back unchanged whatever
    // frame is asked for.
    if (c.path == nullptr) {
        EXPECT_FALSE(hasField);
        EXPECT_EQ(pattern.Path(c.frame), c.pattern);
        return;
    }
    ASSERT_TRUE(hasField);
    EXPECT_EQ(pattern.Path(c.frame), c.path);
    const std::string path = c.path;
    // Match takes a bare file name, so the folder is cut off: "dir/sub/f005" becomes "f005". With
    // no slash, rfind returns npos, and npos + 1 wraps to 0, which keeps the whole string.
    const std::string name = path.substr(path.rfind('/') + 1);
    // No row uses a negative frame, so a Match that returned true without storing a number would
    // fail the comparison below.
    int64_t frame = -1;
    ASSERT_TRUE(pattern.Match(name, &frame)) << name;
    EXPECT_EQ(frame, c.frame);
}

// A '#' stands for at least four digits and "##" for eight, each '@' for one, and %0Nd for N.
// These are minimum widths: 12345 through '#' stays 12345, and 1000 through "@@@" stays 1000.
// "%5d" has no zero flag and so is not a field.
INSTANTIATE_TEST_SUITE_P(Fields, FramePatternTest,
                         ::testing::Values(PatternCase{"shot.#.png", 7, "shot.0007.png"},
                                           PatternCase{"shot.#.png", 12345, "shot.12345.png"},
                                           PatternCase{"shot.##.png", 42, "shot.00000042.png"},
                                           PatternCase{"shot.@.png", 3, "shot.3.png"},
                                           PatternCase{"shot.@@@.png", 3, "shot.003.png"},
                                           PatternCase{"shot.@@@.png", 1000, "shot.1000.png"},
                                           PatternCase{"shot.%d.png", 0, "shot.0.png"},
                                           PatternCase{"shot.%d.png", 240, "shot.240.png"},
                                           PatternCase{"shot.%04d.png", 17, "shot.0017.png"},
                                           PatternCase{"shot_%06d.exr", 9, "shot_000009.exr"},
                                           PatternCase{"#.png", 1, "0001.png"},
                                           PatternCase{"dir/sub/f%03d", 5, "dir/sub/f005"},
                                           // The folder is never a pattern, only the file name.
                                           PatternCase{"take#2/f.#.png", 8, "take#2/f.0008.png"},
                                           // Other '%' are ordinary characters.
                                           PatternCase{"100%.%02d.png", 4, "100%.04.png"},
                                           PatternCase{"plain.png", 3, nullptr},
                                           PatternCase{"50%5d.png", 3, nullptr},
                                           PatternCase{"take#2/plain.png", 3, nullptr}));

TEST(FramePattern, RefusesTwoFields)
{
    // The last text shows that neighbouring '#' and '@' count as two fields, whereas a run of the
    // same character, as in "##", is one.
    for (const char* text : {"a.#.#.png", "a.%04d_@.png", "a#@.png"}) {
        FramePattern pattern;
        bool hasField = false;
        std::string error;
        EXPECT_FALSE(FramePattern::Parse(text, &pattern, &hasField, &error)) << text;
        EXPECT_NE(error.find("more than one"), std::string::npos) << error;
    }
}

TEST(FramePattern, MatchesOnlyTheSpellingItWrites)
{
    FramePattern pattern;
    bool hasField = false;
    std::string error;
    ASSERT_TRUE(FramePattern::Parse("f.%04d.png", &pattern, &hasField, &error));
    int64_t frame = 0;
    // Frame 12 is written only as 0012, so 012 and 12 are too short and 00012 has a zero too many.
    // The rest have a letter, no digits, another prefix or extension, or a sign filling the fourth
    // place.
    for (const char* name : {"f.012.png", "f.00012.png", "f.12.png", "f.00a2.png", "f..png",
                             "g.0012.png", "f.0012.tif", "f.-012.png"})
        EXPECT_FALSE(pattern.Match(name, &frame)) << name;
    // Five digits are fine here because the number has no leading zero: it is just what the
    // pattern writes for 12345.
    EXPECT_TRUE(pattern.Match("f.12345.png", &frame));
    EXPECT_EQ(frame, 12345);
}

TEST(FramePattern, FindsTheFramesOnDiskInOrder)
{
    ScratchFolder folder;
    // The files are created out of order, so the ascending result below has to come from sorting.
    // Three are decoys: s.002.png is too short, s.0003.tif has another extension and t.0004.png
    // another prefix.
    for (const char* name : {"s.0010.png", "s.0002.png", "s.0001.png", "s.002.png", "s.0003.tif",
                             "t.0004.png", "s.0100.png"})
        WriteWholeFile(folder.File(name), "x");
    FramePattern pattern;
    bool hasField = false;
    std::string error;
    ASSERT_TRUE(FramePattern::Parse(folder.File("s.#.png"), &pattern, &hasField, &error));
    std::vector<int64_t> frames;
    ASSERT_TRUE(pattern.FramesOnDisk(&frames, &error)) << error;
    EXPECT_EQ(frames, (std::vector<int64_t>{1, 2, 10, 100}));

    // Parsing succeeds although this folder was never created. The failure comes only from
    // FramesOnDisk, whose message has to name the folder.
    ASSERT_TRUE(FramePattern::Parse(folder.File("none/s.#.png"), &pattern, &hasField, &error));
    EXPECT_FALSE(pattern.FramesOnDisk(&frames, &error));
    EXPECT_NE(error.find("none"), std::string::npos) << error;
}

struct ListCase {
    const char* text;
    std::vector<int64_t> frames;  // empty: refused
    const char* message;          // part of the refusal
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class FrameListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(FrameListTest, Parses)
{
    const ListCase& c = GetParam();
    std::vector<int64_t> frames;
    std::string error;
    const bool ok = host::ParseFrameList(c.text, &frames, &error);
    // An empty vector can mark a refusal because no accepted list is empty: the text "" is itself
    // refused with "no frames".
    if (c.frames.empty()) {
        EXPECT_FALSE(ok) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    } else {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(frames, c.frames);
    }
}

// A step counts from the start and never passes the end: 1-8x4 gives 1 and 5, as 9 would be too
// far. A step needs a range before it, so 5x2 is refused. 999999999 is the highest frame accepted;
// 0-999999999 has valid ends but is refused for the number of frames it spans.
INSTANTIATE_TEST_SUITE_P(
    Lists, FrameListTest,
    ::testing::Values(ListCase{"7", {7}, ""}, ListCase{"0", {0}, ""},
                      ListCase{"1-5", {1, 2, 3, 4, 5}, ""}, ListCase{"1-10x3", {1, 4, 7, 10}, ""},
                      ListCase{"1-9x4", {1, 5, 9}, ""}, ListCase{"1-8x4", {1, 5}, ""},
                      ListCase{"3-3", {3}, ""}, ListCase{"5,9,12-14", {5, 9, 12, 13, 14}, ""},
                      // Ascending, each frame once.
                      ListCase{"9,1-3,2", {1, 2, 3, 9}, ""}, ListCase{"999999999", {999999999}, ""},
                      ListCase{"", {}, "no frames"}, ListCase{"10-1", {}, "ends before it starts"},
                      ListCase{"1-10x0", {}, "at least 1"}, ListCase{"1-", {}, "not a frame"},
                      ListCase{"-5", {}, "not a frame"}, ListCase{"a-b", {}, "not a frame"},
                      ListCase{"1,,2", {}, "not a frame"}, ListCase{"1,", {}, "not a frame"},
                      ListCase{"1 -3", {}, "not a frame"}, ListCase{"1-3x", {}, "not a frame"},
                      ListCase{"5x2", {}, "not a frame"}, ListCase{"1x2-5", {}, "not a frame"},
                      ListCase{"+3", {}, "not a frame"}, ListCase{"1000000000", {}, "not a frame"},
                      ListCase{"0-999999999", {}, "more than"}));

}  // namespace
}  // namespace quellor::testing
