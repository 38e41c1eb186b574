// Reads the built module file the way a host does without loading it, and
// checks the descriptive resources record by record and byte by byte.  The
// parse here is written from the documented layout alone; it shares nothing
// with the code that produced the bytes.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#ifdef QUELLOR_PATH
// The build supplies the path as a string literal. Without it the pointer is null and the fixture
// skips its tests.
const char* const kModulePath = QUELLOR_PATH;
#else
const char* const kModulePath = nullptr;
#endif

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty vector, not an error. The fixture's first assertion
// after the read catches that.
Bytes ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A range that runs past the end gives a zeroed T instead of a bad read. The copy goes through
// memcpy because a file offset need not suit T's alignment.
template <typename T>
T Read(const Bytes& b, size_t at)
{
    T v{};
    if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// The file's section headers, with names.
struct Section {
    std::string name;
    Elf64_Shdr header;
};

// Returns an empty list for anything but a 64-bit little-endian ELF image whose section header
// table lies inside the file. The size test comes first because the tests after it index into the
// identification bytes.
std::vector<Section> Sections(const Bytes& file)
{
    std::vector<Section> out;
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64 || file[EI_DATA] != ELFDATA2LSB)
        return out;
    const auto eh = Read<Elf64_Ehdr>(file, 0);
    // The loop below strides by sizeof(Elf64_Shdr), so a file with another entry size would be
    // read out of step.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shoff + uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr) > file.size())
        return out;
    std::vector<Elf64_Shdr> headers;
    for (size_t i = 0; i < eh.e_shnum; ++i)
        headers.push_back(Read<Elf64_Shdr>(file, eh.e_shoff + i * sizeof(Elf64_Shdr)));
    if (eh.e_shstrndx >= headers.size()) return out;
    const Elf64_Shdr& names = headers[eh.e_shstrndx];
    for (const Elf64_Shdr& h : headers) {
        std::string name;
        // sh_name is an offset into the name table, where each name ends with a zero byte. The
        // file's end also stops the loop, so an unterminated name can't run on.
        for (size_t at = names.sh_offset + h.sh_name; at < file.size() && file[at] != 0; ++at)
            name += static_cast<char>(file[at]);
        out.push_back({name, h});
    }
    return out;
}

Bytes SectionBytes(const Bytes& file, const Elf64_Shdr& h)
{
    // A NOBITS section occupies no space in the file, so its offset and size don't describe bytes
    // that could be copied.
    if (h.sh_type == SHT_NOBITS || h.sh_offset + h.sh_size > file.size()) return {};
    return Bytes(file.begin() + h.sh_offset, file.begin() + h.sh_offset + h.sh_size);
}

class ModuleFile : public ::testing::Test {
protected:
    // A skip or a fatal assertion here keeps the test body from running, so the tests can rely on
    // non-empty sections and resources.
    void SetUp() override
    {
        if (kModulePath == nullptr) GTEST_SKIP() << "the module is not built in this configuration";
        file = ReadFile(kModulePath);
        ASSERT_FALSE(file.empty()) << kModulePath;
        sections = Sections(file);
        ASSERT_FALSE(sections.empty()) << "not a little-endian 64-bit ELF file";
        for (const Section& s : sections)
            if (s.name == ".nimbo_resources") resources = SectionBytes(file, s.header);
        ASSERT_FALSE(resources.empty()) << "no .nimbo_resources section";
    }

    // Kept whole, because the section headers hold offsets into it and the symbol test reads names
    // straight from it.
    Bytes file;
    std::vector<Section> sections;
    Bytes resources;
};

// A cursor over little-endian data that records overruns instead of
// reading past the end.
struct Cursor {
    // Held by reference, so the buffer must outlive the cursor.
    const Bytes& b;
    size_t pos;
    // Never cleared once set, so a caller can make several reads in a row and check once at the
    // end.
    bool overrun = false;

    bool Has(size_t n) const { return pos + n <= b.size(); }
    // n is at most 4.
    uint32_t Take(size_t n)
    {
        // A refused read returns 0 and leaves pos where it was, so 0 counts as data only while
        // overrun is false.
        if (n > 4 || !Has(n)) {
            overrun = true;
            return 0;
        }
        uint32_t v = 0;
        // The lowest byte comes first: 0A 01 00 00 gives 0x0A + 0x100 = 266. Widening to uint32_t
        // before the shift keeps the top byte out of a signed int's sign bit.
        for (size_t i = 0; i < n; ++i) v |= uint32_t{b[pos + i]} << (8 * i);
        pos += n;
        return v;
    }
    std::string Text(size_t n)
    {
        if (!Has(n)) {
            overrun = true;
            return {};
        }
        std::string s(b.begin() + pos, b.begin() + pos + n);
        pos += n;
        return s;
    }
    // The zero bytes after `n` data bytes up to a multiple of 4.
    bool Padding(size_t n)
    {
        // The count starts from the data length, not from pos, since property data need not begin
        // at a multiple of 4 within its list. Nine data bytes take three zeros, eight take none. A
        // read past the end yields 0 here, so the flag decides the result.
        for (size_t i = n; i % 4 != 0; ++i)
            if (Take(1) != 0) return false;
        return !overrun;
    }
};

struct Record {
    std::string type;
    int32_t id;
    int32_t language;
    Bytes data;  // unpadded
};

// Stops at the first bad record, sets *error and returns the records before it. *error is left
// alone on success, so it must come in empty.
std::vector<Record> Records(const Bytes& section, std::string* error)
{
    std::vector<Record> out;
    Cursor c{section, 0};
    while (c.pos < section.size()) {
        Record r;
        r.type = c.Text(4);
        r.id = static_cast<int32_t>(c.Take(4));
        r.language = static_cast<int32_t>(c.Take(4));
        const uint32_t length = c.Take(4);
        // A length that could not be read comes back as 0, which Has would accept, so the flag is
        // tested as well. Both tests must precede the copy, which has no bounds check of its own.
        if (c.overrun || !c.Has(length)) {
            *error = "record " + std::to_string(out.size()) + " overruns the section";
            return out;
        }
        r.data.assign(section.begin() + c.pos, section.begin() + c.pos + length);
        c.pos += length;
        if (!c.Padding(length)) {
            *error = "record " + std::to_string(out.size()) + " has bad padding";
            return out;
        }
        out.push_back(r);
    }
    return out;
}

struct Property {
    std::string vendor, key;
    int32_t id;
    Bytes data;
};

// Parses one property list; an empty result with *error set on failure.
std::vector<Property> Properties(const Bytes& list, int32_t* version, int32_t* reserved,
                                 std::string* error)
{
    // The list opens with 2 + 4 + 4 = 10 bytes: version, reserved word and count. The properties
    // follow directly, without padding.
    std::vector<Property> out;
    Cursor c{list, 0};
    *version = static_cast<int16_t>(c.Take(2));
    *reserved = static_cast<int32_t>(c.Take(4));
    const uint32_t count = c.Take(4);
    // The overrun test ends the loop early when a damaged count is far larger than the data.
    for (uint32_t i = 0; i < count && !c.overrun; ++i) {
        Property p;
        p.vendor = c.Text(4);
        p.key = c.Text(4);
        p.id = static_cast<int32_t>(c.Take(4));
        const uint32_t length = c.Take(4);
        // Data too long for the list does not set the overrun flag. The break leaves fewer
        // properties than count, which the check after the loop reports.
        if (c.overrun || !c.Has(length)) break;
        p.data.assign(list.begin() + c.pos, list.begin() + c.pos + length);
        c.pos += length;
        if (!c.Padding(length)) {
            *error = "property " + p.key + " has bad padding";
            return {};
        }
        out.push_back(p);
    }
    if (c.overrun || out.size() != count) {
        *error = "property list overruns its record";
        return {};
    }
    // Here the parsed properties are still returned, so callers must look at *error and not only
    // at whether the result is empty.
    if (c.pos != list.size()) *error = "bytes after the last property";
    return out;
}

Bytes B(std::initializer_list<uint8_t> v) { return Bytes(v); }

// "\x07Quellor\0" and the like.
Bytes LengthPrefixed(const std::string& text, bool terminated)
{
    Bytes b;
    // The prefix counts bytes, not characters, and leaves out the terminator. It is a single byte,
    // so text may be at most 255 bytes long.
    b.push_back(static_cast<uint8_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    if (terminated) b.push_back(0);
    return b;
}

struct Copy {
    int32_t language;
    const char* name;
    const char* category;
};

// The order matters: entry i is compared with record i of the section.
const Copy kCopies[] = {
    {1033, "Quellor", "Blur & Sharpen"},
    {1036, "Quellor", "Flou et netteté"},
    {1031, "Quellor", "Weichzeichnen und Schärfen"},
    {1040, "Quellor", "Sfocatura e nitidezza"},
    {1041, "Quellor", "ぼかしとシャープ"},
    {1034, "Quellor", "Desenfoque y nitidez"},
};

TEST_F(ModuleFile, SectionHoldsSixPropertyListsAndTheVersionRecord)
{
    std::string error;
    const std::vector<Record> records = Records(resources, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(records.size(), 7u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].type, "PROP");
        EXPECT_EQ(records[i].id, 16000);
        EXPECT_EQ(records[i].language, kCopies[i].language);
    }
    EXPECT_EQ(records[6].type, "VERS");
    EXPECT_EQ(records[6].id, 1);
    EXPECT_EQ(records[6].language, 1033);
}

TEST_F(ModuleFile, EveryPropertyListCopy)
{
    std::string error;
    const std::vector<Record> records = Records(resources, &error);
    ASSERT_EQ(records.size(), 7u) << error;
    for (size_t i = 0; i < 6; ++i) {
        const Copy& copy = kCopies[i];
        SCOPED_TRACE(copy.language);
        int32_t version = -1, reserved = -1;
        std::string perror;
        const std::vector<Property> props =
            Properties(records[i].data, &version, &reserved, &perror);
        ASSERT_EQ(perror, "");
        EXPECT_EQ(version, 1);
        EXPECT_EQ(reserved, 0);
        // Key, then the exact unpadded data.
        const std::pair<const char*, Bytes> expected[11] = {
            {"kind", B({'e', 'f', 'c', 't'})},
            {"name", LengthPrefixed(copy.name, true)},
            {"catg", LengthPrefixed(copy.category, true)},
            {"wx86", B({'m', 'a', 'i', 'n', 0, 0, 0, 0})},
            {"pver", B({2, 0, 0, 0})},
            {"hver", B({12, 0, 12, 0})},
            {"ever", B({0x00, 0x00, 0x08, 0x00})},
            {"info", B({0, 0})},
            {"gopt", B({0x00, 0x00, 0x00, 0x02})},
            {"mnam", LengthPrefixed("Tarvix Quellor", false)},
            {"eflg", B({0, 0, 0, 0})},
        };
        // Checked before the loop, which indexes props up to 10.
        ASSERT_EQ(props.size(), 11u);
        for (size_t k = 0; k < 11; ++k) {
            SCOPED_TRACE(expected[k].first);
            EXPECT_EQ(props[k].vendor, "TRVX");
            EXPECT_EQ(props[k].key, expected[k].first);
            EXPECT_EQ(props[k].id, 0);
            EXPECT_EQ(props[k].data, expected[k].second);
        }
    }
}

// The sizes worked out by hand for the English copy: "Quellor" is 9 data
// bytes, the match name 15, the information flags 2; the record's length is
// 10 + 11 * 16 + padded data = 266 and the next record starts at 16 + 268.
TEST_F(ModuleFile, EnglishCopyLengthsByHand)
{
    Cursor c{resources, 0};
    EXPECT_EQ(c.Text(4), "PROP");
    c.Take(4);  // id
    c.Take(4);  // language
    // Read from the raw bytes, without Records. The padded data in list order is 4 + 12 + 16 + 8 +
    // 4 + 4 + 4 + 4 + 4 + 16 + 4 = 80, and 10 + 176 + 80 = 266.
    EXPECT_EQ(c.Take(4), 266u);
    ASSERT_GE(resources.size(), 16u + 268u + 4u);
    // 266 is padded to 268, and 16 + 268 = 284. The size assertion above includes 4 more bytes so
    // that this tag can be read.
    EXPECT_EQ(std::string(resources.begin() + 284, resources.begin() + 288), "PROP");
}

TEST_F(ModuleFile, VersionRecord)
{
    std::string error;
    const std::vector<Record> records = Records(resources, &error);
    ASSERT_EQ(records.size(), 7u) << error;
    const Bytes& v = records[6].data;
    Cursor c{v, 0};
    const uint32_t fixed[6] = {1, 0, 96, 0, 1033, 1252};
    for (uint32_t want : fixed) EXPECT_EQ(c.Take(2), want);
    std::vector<std::string> texts;
    // After six 16-bit values come zero-terminated texts, closed by an empty one. The empty text
    // is stored before the break, so six entries make seven texts.
    while (c.pos < v.size()) {
        std::string t;
        while (c.pos < v.size() && v[c.pos] != 0) t += static_cast<char>(v[c.pos++]);
        ASSERT_LT(c.pos, v.size()) << "unterminated text";
        ++c.pos;
        texts.push_back(t);
        if (t.empty()) break;
    }
    EXPECT_EQ(c.pos, v.size()) << "bytes after the closing empty text";
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[6], "");
    const char* keys[6] = {"InternalName=",   "CompanyName=", "FileDescription=",
                           "LegalCopyright=", "ProductName=", "OriginalFilename="};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(keys[i]);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(texts[i].rfind(keys[i], 0), 0u) << texts[i];
        EXPECT_GT(texts[i].size(), std::strlen(keys[i]));
    }
    EXPECT_EQ(texts[0], "InternalName=Quellor");
    EXPECT_EQ(texts[1], "CompanyName=Tarvix");
    EXPECT_EQ(texts[5], "OriginalFilename=libquellor.so");
}

// Only `main` may be defined in the dynamic symbol table.
TEST_F(ModuleFile, ExportsOnlyMain)
{
    std::vector<std::string> defined;
    for (const Section& s : sections) {
        if (s.header.sh_type != SHT_DYNSYM) continue;
        // A symbol table's sh_link is the index of the section holding its names.
        ASSERT_LT(s.header.sh_link, sections.size());
        const Elf64_Shdr& strings = sections[s.header.sh_link].header;
        const Bytes symbols = SectionBytes(file, s.header);
        // Starts at the second entry, because ELF reserves symbol 0 as an empty one.
        for (size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= symbols.size();
             at += sizeof(Elf64_Sym)) {
            const auto sym = Read<Elf64_Sym>(symbols, at);
            // Undefined entries are imports from other libraries.
            if (sym.st_shndx == SHN_UNDEF) continue;
            std::string name;
            for (size_t p = strings.sh_offset + sym.st_name; p < file.size() && file[p] != 0; ++p)
                name += static_cast<char>(file[p]);
            defined.push_back(name);
        }
    }
    // Binding is not examined, so a weak or local definition in the table would fail this
    // comparison too.
    EXPECT_EQ(defined, std::vector<std::string>{"main"});
}

}  // namespace
