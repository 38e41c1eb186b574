// Reading the descriptive resources from a module file without loading it.
#include "host/module/module_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "effect/module_resources.h"
#include "host/command_runner.h"
#include "host/module/elf_section_reader.h"

namespace quellor::host {
namespace {

using quellor::testing::ScratchFolder;
using quellor::testing::WriteWholeFile;

// Reads the resources from the module's file and pins them field by field. The ASSERT checks on
// sizes stand in front of the subscripts that need them, so a short result ends the test instead
// of reading past a vector.
TEST(ModuleDescription, ReadsTheBuiltModule)
{
    ModuleDescription d;
    std::string error;
    ASSERT_TRUE(ReadModuleDescription(QUELLOR_PATH, &d, &error)) << error;
    ASSERT_EQ(d.propertyLists.size(), static_cast<size_t>(kPropertyLanguageCount));
    // The order counts: property k of each list is compared with entry k here, so a property moved
    // within the module needs the same move in this table.
    static const char* const kKeys[kPropertyCount] = {
        "kind", "name", "catg", "wx86", "pver", "hver", "ever", "info", "gopt", "mnam", "eflg"};
    for (size_t i = 0; i < d.propertyLists.size(); ++i) {
        const PropertyList& list = d.propertyLists[i];
        EXPECT_EQ(list.language, kPropertyLanguages[i]);
        EXPECT_EQ(list.version, 1);
        ASSERT_EQ(list.properties.size(), static_cast<size_t>(kPropertyCount));
        for (size_t k = 0; k < list.properties.size(); ++k) {
            EXPECT_EQ(list.properties[k].vendor, "TRVX");
            EXPECT_EQ(list.properties[k].key, kKeys[k]);
            EXPECT_EQ(list.properties[k].id, 0);
        }
        EXPECT_EQ(list.name, "Quellor");
        EXPECT_EQ(list.kind, "efct");
        EXPECT_EQ(list.entryPoint, "main");
        EXPECT_EQ(list.listVersion, 2);
        EXPECT_EQ(list.hostVersionMajor, 12);
        EXPECT_EQ(list.hostVersionMinor, 12);
        // 0x00080000 is 1 shifted left by 19 bits; VersionWordText has to turn the same word into
        // 1.0 after the loop.
        EXPECT_EQ(list.effectVersion, 0x00080000u);
        EXPECT_EQ(list.infoFlags, 0);
        EXPECT_EQ(list.globalOptions, 0x02000000u);
        EXPECT_EQ(list.matchName, "Tarvix Quellor");
        EXPECT_EQ(list.effectFlags, 0);
        // Data lengths without padding: "Quellor" is 9 bytes, the match
        // name 15, the information flags 2.
        EXPECT_EQ(list.Find("name")->data.size(), 9u);
        // The match name has 14 characters and takes 15 bytes, one more, while the name has 7 and
        // takes 9, two more: the two texts do not carry the same overhead.
        EXPECT_EQ(list.Find("mnam")->data.size(), 15u);
        EXPECT_EQ(list.Find("info")->data.size(), 2u);
    }
    EXPECT_EQ(d.propertyLists[0].category, "Blur & Sharpen");
    EXPECT_EQ(VersionWordText(d.propertyLists[0].effectVersion), "1.0");
    ASSERT_TRUE(d.hasVersion);
    // The four numbers are copied into a vector so that one check compares them all and a failure
    // prints both sides.
    EXPECT_EQ(std::vector<uint16_t>(d.version.fileVersion, d.version.fileVersion + 4),
              (std::vector<uint16_t>{1, 0, 96, 0}));
    EXPECT_EQ(d.version.language, 1033);
    EXPECT_EQ(d.version.codePage, 1252);
    ASSERT_EQ(d.version.texts.size(), 6u);
    EXPECT_EQ(d.version.texts[0], "InternalName=Quellor");
    EXPECT_EQ(d.version.Value("OriginalFilename"), "libquellor.so");
}

// The section bytes of the built module, damaged one way at a time.
class DamagedSectionTest : public ::testing::Test {
protected:
    // Reads the bytes afresh for each test, so damage done in one never reaches the next. A failed
    // ASSERT here keeps the test body from running, and more than 64 bytes puts the fixed offsets
    // patched below inside the vector: the highest write covers bytes 38 to 41.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(ReadElfSection(QUELLOR_PATH, kResourceSectionName, &bytes_, &error)) << error;
        ASSERT_GT(bytes_.size(), 64u);
    }
    // Stores v lowest byte first, so 200 becomes C8 00 00 00. The vector is not grown: at + 3 must
    // lie below its size.
    void Put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Requires the parser to refuse the bytes and to give a reason, then hands the reason back. A
    // test that drops the result still checks the refusal, without tying itself to a wording.
    std::string ParseError()
    {
        ModuleDescription d;
        std::string error;
        EXPECT_FALSE(ParseModuleResources(bytes_.data(), bytes_.size(), &d, &error));
        EXPECT_FALSE(error.empty());
        return error;
    }
    std::vector<uint8_t> bytes_;
};

TEST_F(DamagedSectionTest, CutShort)
{
    bytes_.resize(bytes_.size() - 1);
    EXPECT_NE(ParseError().find("past the end"), std::string::npos);
}

TEST_F(DamagedSectionTest, RecordLengthLies)
{
    // The contents of the record begin at byte 16, right after this length. In 32-bit arithmetic
    // 16 + 0xFFFFFFF0 wraps round to 0, so an end computed that way would look as if it were
    // within the data.
    Put32(12, 0xFFFFFFF0u);  // the first record's length
    EXPECT_NE(ParseError().find("record 1"), std::string::npos);
}

TEST_F(DamagedSectionTest, PropertyCountLies)
{
    // 0x7FFFFFFF is positive even as a signed 32-bit number, so a test for a negative count would
    // not catch it; the count has to be held against the bytes that are there.
    Put32(16 + 6, 0x7FFFFFFFu);  // the first list's property count
    EXPECT_NE(ParseError().find("claims"), std::string::npos);
}

TEST_F(DamagedSectionTest, PropertyLengthLies)
{
    // This is byte 38: the contents start at 16, the first property 10 bytes later, and its length
    // 12 bytes into the property.
    Put32(16 + 10 + 12, 200);  // the first property's length
    ParseError();
}

TEST_F(DamagedSectionTest, VersionTextsNotClosed)
{
    // The version record is last; its final bytes are the closing empty
    // text and padding: make them all text.
    for (size_t i = bytes_.size() - 4; i < bytes_.size(); ++i) bytes_[i] = 'x';
    // With no closing empty text left, a reader that looked only for that mark would run on past
    // the vector; the parser has to stop at the end of the data and refuse.
    ParseError();
}

// A minimal ELF64 file: null section, name table, and optionally a
// resource section, with fields that a case may damage.
struct ElfShape {
    bool withSection = true;
    uint32_t sectionType = 1;  // SHT_PROGBITS; 8 is NOBITS
    // Only the header's claim grows; the file keeps its real length.
    uint64_t sizeExtra = 0;    // added to the resource section's size
    uint16_t shentsize = 64;
    uint16_t shstrndx = 1;
    uint32_t nameIndex = 0;  // 0: the right one
    size_t cutTo = 0;        // 0: keep the whole file
};

// Lays out a 64-byte ELF header, the names, the data and then the section headers of 64 bytes
// each. With 28 bytes of names and 8 of data, the data runs from 92 to 100, the table starts at
// 104 and three headers end the file at 296. The sizes and cuts chosen by the cases rely on these
// numbers.
std::string MakeElf(const ElfShape& shape, const std::vector<uint8_t>& data)
{
    // The explicit length 11 keeps the zero bytes, at which a plain C string would end. It also
    // fixes two offsets used below: .shstrtab starts at 1 and the resource section's name at 11.
    std::string names = std::string("\0.shstrtab\0", 11) + kResourceSectionName + '\0';
    const size_t namesAt = 64;
    const size_t dataAt = namesAt + names.size();
    const size_t tableAt = (dataAt + data.size() + 7) / 8 * 8;
    const int sections = shape.withSection ? 3 : 2;
    // The zero fill already makes the first section header the null section that ELF wants at
    // index 0.
    std::string file(tableAt + 64 * static_cast<size_t>(sections), '\0');
    // Stores the low n bytes of v, lowest first, to match the byte order declared in the header:
    // put(18, 62, 2) writes 3E 00.
    auto put = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            file[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    file[0] = 0x7F;
    file[1] = 'E';
    file[2] = 'L';
    file[3] = 'F';
    file[4] = 2;  // 64-bit
    file[5] = 1;  // little-endian
    file[6] = 1;
    put(16, 3, 2);   // shared object
    put(18, 62, 2);  // x86-64
    put(20, 1, 4);
    // Byte 40 holds the offset of the section table, 58 the size of one header, 60 their number
    // and 62 the index of the name table.
    put(40, tableAt, 8);
    put(52, 64, 2);
    put(58, shape.shentsize, 2);
    put(60, static_cast<uint64_t>(sections), 2);
    put(62, shape.shstrndx, 2);
    file.replace(namesAt, names.size(), names);
    file.replace(dataAt, data.size(), std::string(data.begin(), data.end()));
    const size_t s1 = tableAt + 64;
    put(s1 + 0, 1, 4);
    put(s1 + 4, 3, 4);  // SHT_STRTAB
    put(s1 + 24, namesAt, 8);
    put(s1 + 32, names.size(), 8);
    if (shape.withSection) {
        // Without this header the data bytes are still in the file, but nothing points to them.
        const size_t s2 = tableAt + 128;
        put(s2 + 0, shape.nameIndex != 0 ? shape.nameIndex : 11, 4);
        put(s2 + 4, shape.sectionType, 4);
        put(s2 + 24, dataAt, 8);
        put(s2 + 32, data.size() + shape.sizeExtra, 8);
    }
    // The cut comes last, so the headers still describe the whole file and the reader has to
    // notice the missing bytes itself.
    if (shape.cutTo != 0) file.resize(shape.cutTo);
    return file;
}

struct ElfCase {
    const char* name;
    ElfShape shape;
    const char* errorPart;  // null: reads fine
};

// GoogleTest picks this overload to print a case; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const ElfCase& c, std::ostream* os) { *os << c.name; }

class ElfSectionTest : public ::testing::TestWithParam<ElfCase> {};

TEST_P(ElfSectionTest, ChecksEveryOffsetAgainstTheFile)
{
    const ElfCase& c = GetParam();
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    ScratchFolder folder;
    const std::string path = folder.File("module.so");
    WriteWholeFile(path, MakeElf(c.shape, data));
    std::vector<uint8_t> bytes;
    std::string error;
    const bool ok = ReadElfSection(path, kResourceSectionName, &bytes, &error);
    if (c.errorPart == nullptr) {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(bytes, data);
    } else {
        ASSERT_FALSE(ok);
        // Comparing the reason as well as the refusal makes a case fail when it is turned down for
        // some other fault.
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

// Each function below changes a single field of this sound shape, so a refusal can be traced to
// that field.
ElfShape Shape() { return ElfShape{}; }
ElfShape Without()
{
    ElfShape s;
    s.withSection = false;
    return s;
}
ElfShape NoBits()
{
    ElfShape s;
    s.sectionType = 8;
    return s;
}
ElfShape SizeLies()
{
    ElfShape s;
    // The section now claims 1008 bytes from offset 92, beyond the 296 bytes of the file.
    s.sizeExtra = 1000;
    return s;
}
ElfShape HugeSize()
{
    ElfShape s;
    // The sum, 2^62 + 8, still fits in 64 bits. This case must be reported as damaged, where 1000
    // extra bytes count as truncated.
    s.sizeExtra = uint64_t{1} << 62;
    return s;
}
ElfShape BadEntrySize()
{
    ElfShape s;
    // 40 is the size of a section header in 32-bit ELF.
    s.shentsize = 40;
    return s;
}
ElfShape BadNameTable()
{
    ElfShape s;
    // With three sections the valid indices are 0 to 2.
    s.shstrndx = 9;
    return s;
}
ElfShape BadName()
{
    ElfShape s;
    s.nameIndex = 5000;
    return s;
}
ElfShape CutHeader()
{
    ElfShape s;
    // Ends inside the 64-byte header but after the identification bytes, so the file still looks
    // like ELF.
    s.cutTo = 30;
    return s;
}
ElfShape CutTable()
{
    ElfShape s;
    // The table runs from 104 to 296, so the null header is whole and the next one is cut.
    s.cutTo = 200;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ElfSectionTest,
    ::testing::Values(ElfCase{"Sound", Shape(), nullptr},
                      ElfCase{"NoSuchSection", Without(), "no .nimbo_resources section"},
                      ElfCase{"SectionWithoutData", NoBits(), "holds no data"},
                      ElfCase{"SectionPastTheEnd", SizeLies(), "truncated"},
                      ElfCase{"SectionSizeHuge", HugeSize(), "damaged"},
                      ElfCase{"SectionHeaderSize", BadEntrySize(), "section header size"},
                      ElfCase{"NameTableIndex", BadNameTable(), "index out of range"},
                      ElfCase{"NameOutOfRange", BadName(), "name out of range"},
                      ElfCase{"HeaderCutShort", CutHeader(), "truncated"},
                      ElfCase{"SectionTableCutShort", CutTable(), "truncated"}),
    [](const ::testing::TestParamInfo<ElfCase>& info) { return info.param.name; });

TEST(ElfSection, RefusesOtherFiles)
{
    ScratchFolder folder;
    std::vector<uint8_t> bytes;
    std::string error;
    WriteWholeFile(folder.File("text"), "just some text, long enough to hold an ELF header.....");
    EXPECT_FALSE(ReadElfSection(folder.File("text"), ".x", &bytes, &error));
    EXPECT_NE(error.find("not an ELF"), std::string::npos) << error;
    WriteWholeFile(folder.File("empty"), "");
    EXPECT_FALSE(ReadElfSection(folder.File("empty"), ".x", &bytes, &error));
    EXPECT_NE(error.find("not an ELF"), std::string::npos) << error;
    std::string elf32(64, '\0');
    // The literal is split because E is a hexadecimal digit and would be taken into the \x7f
    // escape. The fifth byte, 1, marks a 32-bit file; the 64-byte length rules out a refusal for
    // shortness.
    elf32.replace(0, 6,
                  "\x7f"
                  "ELF\x01\x01");
    WriteWholeFile(folder.File("elf32"), elf32);
    EXPECT_FALSE(ReadElfSection(folder.File("elf32"), ".x", &bytes, &error));
    EXPECT_NE(error.find("64-bit"), std::string::npos) << error;
    EXPECT_FALSE(ReadElfSection(folder.File("missing"), ".x", &bytes, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quellor::host
