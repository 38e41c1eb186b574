/*
 * Pins the layout of the string table: nine keyed texts, then an end entry with a null text. One
 * test checks the header and end entry; the other walks the texts by index, then checks parts of
 * the first and last.
 */
#include "effect/string_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One digit is appended, so index 8 gives a key ending in 0008; this works only for indices below
// 10.
const char* const kKeyPrefix = "$$$/Nimbo/Quellor/LStr/000";

TEST(StringTable, HeaderAndEndEntry)
{
    const StringTable& t = quellor::kStringTable;
    EXPECT_STREQ(t.domain, "FX");
    EXPECT_EQ(t.entryCount, 10);
    EXPECT_EQ(t.zero, 0);
    // The count of 10 includes this end entry.
    const StringEntry& end = t.entries[9];
    EXPECT_EQ(end.text, nullptr);
    EXPECT_EQ(end.a, -1);
    EXPECT_EQ(end.b, -1);
    EXPECT_EQ(end.c, 0);
}

// Keys in order; the default texts after "=" where they are fixed.
TEST(StringTable, EntriesInOrder)
{
    // Null skips the exact comparison, whereas "" demands nothing after the "=".
    const char* const kFixed[9] = {
        nullptr,  // about: checked below
        "",
        "Radius",
        "Threshold",
        "Quality",
        "Low|Medium|High",
        "Mode",
        "Normal|Edge Only|Overlay Edge",
        nullptr,  // rights: checked below
    };
    for (int i = 0; i < 9; ++i) {
        const StringEntry& e = quellor::kStringTable.entries[i];
        SCOPED_TRACE(i);
        // Must stop the test here, since building a std::string from null is undefined.
        ASSERT_NE(e.text, nullptr);
        const std::string text = e.text;
        const std::string key = kKeyPrefix + std::to_string(i) + "=";
        // Searching back from position 0 makes this a starts-with test.
        ASSERT_EQ(text.rfind(key, 0), 0u) << text;
        if (kFixed[i] != nullptr) {
            EXPECT_EQ(text.substr(key.size()), kFixed[i]);
        }
        EXPECT_EQ(e.a, 0);
        EXPECT_EQ(e.b, 0);
        EXPECT_EQ(e.c, 0);
    }
    const std::string about = quellor::kStringTable.entries[0].text;
    EXPECT_NE(about.find("=Quellor, v%ld.%ld#{cr}#{cr}"), std::string::npos);
    const std::string tail = "#{cr}#{cr}Blur an image preserving the edges.";
    EXPECT_EQ(about.substr(about.size() - tail.size()), tail);
    // Exactly the two version numbers are formatted, nothing else.
    size_t percents = 0;
    for (char c : about) percents += c == '%';
    EXPECT_EQ(percents, 2u);

    const std::string rights = quellor::kStringTable.entries[8].text;
    EXPECT_NE(rights.find("=Quellor.#{cr}"), std::string::npos);
    EXPECT_NE(rights.find("All rights reserved."), std::string::npos);
}

}  // namespace
