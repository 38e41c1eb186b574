// Writes the seed corpus of every fuzz target: small inputs the project
// makes itself, each reaching deep into its target.
//
// Usage: fuzz_seed_corpus FOLDER
// Creates FOLDER/<target>/seed-<n> for the targets elf_reader, module,
// image and deform (the folders must not need more than one level of
// creation: FOLDER itself is created if missing).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "effect/resource_section.h"
#include "host/image/image_file.h"
#include "host/image/layer_image.h"
#include "host/image/png_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SeedWriter {
public:
    SeedWriter(const std::string& root, const std::string& target) : folder_(root + "/" + target)
    {
        mkdir(root.c_str(), 0777);
        mkdir(folder_.c_str(), 0777);
    }

    void Add(const Bytes& bytes)
    {
        const std::string path = folder_ + "/seed-" + std::to_string(++count_);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "fuzz_seed_corpus ERROR: \"%s\" : cannot write\n", path.c_str());
            std::exit(1);
        }
    }

private:
    std::string folder_;
    int count_ = 0;
};

void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The image fuzzer's input for a little-endian TIFF of width x height 8-bit
// gray pixels in pieces (strips of `rows` rows, or tiles of rows x rows)
// of `pieceBytes` bytes each, stored after the directory.
Bytes TiffSeed(uint32_t width, uint32_t height, bool tiled, uint32_t rows, uint32_t pieceBytes)
{
    const uint32_t across = tiled ? (width + rows - 1) / rows : 1;
    const uint32_t pieces = across * ((height + rows - 1) / rows);
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Entry> entries = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},
                                  {259, 3, 1, 1},     {262, 3, 1, 1},      {277, 3, 1, 1}};
    const size_t directory = 8 + 2 + 12 * (entries.size() + (tiled ? 4 : 3)) + 4;
    const size_t arrays = directory;  // offsets, then byte counts, when they do not fit
    const bool inline_ = pieces == 1;
    const size_t data = arrays + (inline_ ? 0 : 8 * pieces);
    const uint32_t offsetsValue =
        inline_ ? static_cast<uint32_t>(data) : static_cast<uint32_t>(arrays);
    const uint32_t countsValue = inline_ ? pieceBytes : static_cast<uint32_t>(arrays + 4 * pieces);
    if (tiled) {
        entries.push_back({322, 4, 1, rows});
        entries.push_back({323, 4, 1, rows});
        entries.push_back({324, 4, pieces, offsetsValue});
        entries.push_back({325, 4, pieces, countsValue});
    } else {
        entries.insert(entries.begin() + 5, {273, 4, pieces, offsetsValue});
        entries.push_back({278, 4, 1, rows});
        entries.push_back({279, 4, pieces, countsValue});
    }
    Bytes b(data + static_cast<size_t>(pieces) * pieceBytes, 0);
    b[0] = b[1] = 'I';
    Put16(b, 2, 42);
    Put32(b, 4, 8);
    Put16(b, 8, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 10 + 12 * i;
        Put16(b, at, entries[i].tag);
        Put16(b, at + 2, entries[i].type);
        Put32(b, at + 4, entries[i].count);
        if (entries[i].type == 3)
            Put16(b, at + 8, static_cast<uint16_t>(entries[i].value));
        else
            Put32(b, at + 8, entries[i].value);
    }
    for (uint32_t i = 0; !inline_ && i < pieces; ++i) {
        Put32(b, arrays + 4 * i, static_cast<uint32_t>(data + static_cast<size_t>(i) * pieceBytes));
        Put32(b, arrays + 4 * (pieces + i), pieceBytes);
    }
    for (size_t i = data; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 29 + 3);
    Bytes seed = {5, 0};  // ".tif", default choices
    seed.insert(seed.end(), b.begin(), b.end());
    return seed;
}

// The smallest 64-bit little-endian ELF file that carries the module's
// resource section: the file header, the section name table, the section
// and three section headers (null, names, resources).
Bytes MinimalModuleFile()
{
    static constexpr quellor::ResourceSectionBytes kResources = quellor::BuildResourceSection();
    const std::string names = std::string("\0.shstrtab\0", 11) + kResourceSectionName + '\0';
    const size_t namesAt = 64;
    const size_t resourcesAt = (namesAt + names.size() + 7) / 8 * 8;
    const size_t headersAt = (resourcesAt + kResources.size() + 7) / 8 * 8;
    Bytes file(headersAt + 3 * 64, 0);

    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(file.data(), ident, sizeof ident);
    Put16(file, 16, 3);   // shared object
    Put16(file, 18, 62);  // x86-64
    Put32(file, 20, 1);   // version
    Put64(file, 40, headersAt);
    Put16(file, 52, 64);  // header size
    Put16(file, 58, 64);  // section header size
    Put16(file, 60, 3);   // section count
    Put16(file, 62, 1);   // index of the name table
    std::memcpy(&file[namesAt], names.data(), names.size());
    std::memcpy(&file[resourcesAt], kResources.data(), kResources.size());

    auto section = [&](int index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
        const size_t h = headersAt + 64 * static_cast<size_t>(index);
        Put32(file, h + 0, name);
        Put32(file, h + 4, type);
        Put64(file, h + 24, offset);
        Put64(file, h + 32, size);
        Put64(file, h + 48, 1);  // alignment
    };
    section(1, 1, 3, namesAt, names.size());            // string table
    section(2, 11, 1, resourcesAt, kResources.size());  // program data
    return file;
}

void ElfSeeds(const std::string& root)
{
    static constexpr quellor::ResourceSectionBytes kResources = quellor::BuildResourceSection();
    SeedWriter seeds(root, "elf_reader");
    const Bytes file = MinimalModuleFile();
    seeds.Add(file);
    // The section alone, for the record parser.
    seeds.Add(Bytes(kResources.begin(), kResources.end()));
    // Cut inside the section headers, and inside the section's data.
    seeds.Add(Bytes(file.begin(), file.end() - 40));
    seeds.Add(Bytes(file.begin(), file.begin() + 64 + 40));
}

// Module inputs, encoded as module_fuzzer.cpp decodes them: the host's
// behaviour, then commands (0 about, 1 set-up, 2 tear-down, 3 parameters,
// 4 frame set-up, 5 render, 7 raw call).
class ModuleInput {
public:
    // flags: bits 0-1 threads - 1, bit 2 the host keeps the module's text
    // table, bits 3-5 the iterate mode (6 reversed, 7 refusing).
    ModuleInput(uint8_t flags, uint8_t failures)
    {
        bytes_ = {flags};
        U16(0);  // iterate's refusal code 1
        bytes_.push_back(failures);
    }
    // A failure plan for each bit set in `failures`, in bit order: the call
    // it starts at (1-based) and its code (1 + codeIndex).
    ModuleInput& Failure(uint16_t at, uint16_t codeIndex)
    {
        U16(static_cast<uint16_t>(at - 1));
        U16(codeIndex);
        return *this;
    }
    ModuleInput& Command(uint8_t c)
    {
        bytes_.push_back(c);
        return *this;
    }
    // A render of an 8-bit layer; radius and threshold are indices into
    // the decoder's 65536 steps; ratio numerator/denominator in 1 ... 4.
    ModuleInput& Render(uint8_t shape, uint16_t width, uint16_t height, uint16_t radiusStep,
                        uint16_t thresholdStep, uint16_t mode, uint16_t quality, uint16_t numerator,
                        uint16_t denominator)
    {
        bytes_.push_back(5);
        bytes_.push_back(shape);
        U16((shape & 7) == 7 ? width - 1 : width);
        U16((shape & 7) == 7 ? height - 250 : height);
        if (shape & 32) U16(2);  // padding of 3 elements
        U16(radiusStep);
        U16(thresholdStep);
        U16(static_cast<uint16_t>(mode - 1));
        U16(static_cast<uint16_t>(quality + 1));
        bytes_.push_back(0);  // a ratio in 1 ... 4 / 1 ... 4
        U16(static_cast<uint16_t>(numerator - 1));
        U16(static_cast<uint16_t>(denominator - 1));
        for (int i = 0; i < 64; ++i) bytes_.push_back(static_cast<uint8_t>(i * 29 + 3));
        bytes_.push_back(17);  // pattern seed
        return *this;
    }
    // A render refused for its ratio: shape 0, a 4 x 4 layer, ratio 0 / 1.
    ModuleInput& RefusedRender()
    {
        const Bytes b = {5, 0, 4, 0, 4, 0, 0, 0, 0, 0x40, 0, 0, 1, 0, 6, 0, 0, 0, 0, 1, 0, 0, 0};
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    ModuleInput& RawCall(uint8_t commandIndex, uint8_t nulls)
    {
        bytes_.push_back(7);
        bytes_.push_back(commandIndex);
        bytes_.push_back(nulls);
        return *this;
    }
    const Bytes& Get() const { return bytes_; }

private:
    void U16(uint16_t v)
    {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    Bytes bytes_;
};

void ModuleSeeds(const std::string& root)
{
    SeedWriter seeds(root, "module");
    // radius 0.1 + 5.9 s / 65535 (shape bit 6 clear) and threshold
    // 0.1 + 99.9 s / 65535: steps 32767 give about 3.05, 32768 about 50.
    // A whole session on one thread: a 9 x 7 render, high quality, 1/1.
    seeds.Add(ModuleInput(0x00, 0)
                  .Command(1)
                  .Command(0)
                  .Command(3)
                  .Render(0x00, 9, 7, 32767, 16384, 1, 1, 1, 1)
                  .Command(2)
                  .Get());
    // Four threads, edge-only at half resolution, padded rows stored
    // upward, draft quality.
    seeds.Add(ModuleInput(0x03, 0)
                  .Command(1)
                  .Command(3)
                  .Render(0x30, 12, 9, 20000, 8000, 2, 0, 1, 2)
                  .Command(0)
                  .Get());
    // A tall, thin layer of three bands, overlay mode; then a 16-bit render
    // (shape bits 3 and 7) of any radius (bit 6).
    seeds.Add(ModuleInput(0x02, 0)
                  .Command(1)
                  .Render(0x07, 2, 516, 10000, 30000, 3, 1, 1, 1)
                  .Render(0xC8, 6, 5, 700, 12000, 1, 1, 1, 1)
                  .Get());
    // Failures: abort from the 30th poll on, the 5th engine allocation
    // fails; a render refused for its ratio; raw calls with null records.
    seeds.Add(ModuleInput(0x01, 0x14)
                  .Failure(30, 8)
                  .Failure(5, 9)
                  .Command(1)
                  .Render(0x00, 10, 8, 30000, 20000, 1, 1, 1, 1)
                  .RefusedRender()
                  .RawCall(0, 0x01)
                  .RawCall(6, 0x30)
                  .RawCall(4, 0x02)
                  .Get());
    // A host whose iterate runs the workers in reverse order on one thread
    // and whose addParam fails at its second call.
    seeds.Add(ModuleInput(0x30, 0x20)
                  .Failure(2, 3)
                  .Command(1)
                  .Command(3)
                  .Render(0x00, 5, 5, 40000, 40000, 1, 1, 3, 2)
                  .Get());
}

Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Image inputs: the extension index (see image_fuzzer.cpp), the choices
// byte, then the file.
void ImageSeeds(const std::string& root)
{
    SeedWriter seeds(root, "image");
    auto netpbm = [&](uint8_t extension, uint8_t choices, const std::string& header,
                      size_t dataBytes) {
        Bytes b = {extension, choices};
        b.insert(b.end(), header.begin(), header.end());
        for (size_t i = 0; i < dataBytes; ++i) b.push_back(static_cast<uint8_t>(i * 53 + 7));
        seeds.Add(b);
    };
    netpbm(0, 0, "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 24);
    netpbm(0, 1, "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 65535\nENDHDR\n", 16);
    netpbm(2, 3, "P6\n# comment\n3 2\n255\n", 18);
    netpbm(3, 0, "P5 2 3 1000\n", 12);
    // A header claiming 100000 x 100000 pixels.
    netpbm(0, 0, "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 3\nMAXVAL 255\nENDHDR\n", 8);

    // A plain gray map, which the image library reads.
    netpbm(1, 0, "P2 3 2 255\n0 1 2 3 4 255\n", 0);

    // Hand-made TIFFs of 8-bit gray, one stripped (two strips of two rows)
    // and one tiled (four 16 x 16 tiles over 20 x 20), for the header check
    // and the library's strip and tile readers.
    seeds.Add(TiffSeed(4, 4, false, 2, 4 * 2));
    seeds.Add(TiffSeed(20, 20, true, 16, 16 * 16));

    // Files of the image library's formats, written by the host itself.
    char folder[] = "/tmp/quellor-seeds-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    std::string error;
    auto layer = quellor::host::LayerImage::Create(4, 3, false, 1u << 20, &error);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                layer->Set(x, y, c, static_cast<uint16_t>((x * 60 + y * 90 + c * 33) & 0xFF));
    struct Library {
        uint8_t extension;
        const char* name;
        int channels;
        quellor::host::SampleType sample;
    };
    const Library kFiles[] = {
        {4, "seed.png", 4, quellor::host::SampleType::kUInt8},
        {4, "seed16.png", 1, quellor::host::SampleType::kUInt16},
        {5, "seed.tif", 3, quellor::host::SampleType::kUInt16},
        {6, "seed.exr", 4, quellor::host::SampleType::kHalf},
        {7, "seed.jpg", 3, quellor::host::SampleType::kUInt8},
    };
    for (const Library& f : kFiles) {
        quellor::host::ImageFileInfo like;
        like.width = 4;
        like.height = 3;
        like.channels = f.channels;
        like.hasAlpha = f.channels == 2 || f.channels == 4;
        like.sample = f.sample;
        const std::string path = std::string(folder) + "/" + f.name;
        if (!quellor::host::WriteImageFile(path, *layer, like, {}, &error)) {
            std::fprintf(stderr, "fuzz_seed_corpus: skipping %s: %s\n", f.name, error.c_str());
            continue;
        }
        Bytes b = {f.extension, 0};
        const Bytes file = FileBytes(path);
        b.insert(b.end(), file.begin(), file.end());
        seeds.Add(b);
        std::remove(path.c_str());
    }
    // A PNG with every kind of metadata the host carries, interlaced
    // samples aside.
    {
        quellor::host::PngMetadata m;
        m.hasProfile = true;
        m.profileName = "seed";
        m.profile = std::string(132, '\0');
        m.hasGamma = true;
        m.gamma = 45455;
        m.hasResolution = true;
        m.pixelsPerUnitX = m.pixelsPerUnitY = 2835;
        m.resolutionUnit = 1;
        m.exif = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
        m.hasTime = true;
        m.year = 2020;
        m.month = m.day = 1;
        m.texts = {
            {quellor::host::PngText::kPlain, "Title", "seed", false, "", ""},
            {quellor::host::PngText::kCompressed, "Comment", "zipped", false, "", ""},
            {quellor::host::PngText::kInternational, "Author", "\xc3\xa9", true, "fr", "Auteur"}};
        quellor::host::RawFormat format;
        format.width = 4;
        format.height = 3;
        format.channels = 2;
        format.alpha = 1;
        const std::string path = std::string(folder) + "/meta.png";
        auto writer = quellor::host::PngWriter::Create(path, format, &m, 0, {}, nullptr, &error);
        quellor::host::RawRows rows;
        rows.format = format;
        rows.Resize(3);
        if (writer && writer->WriteRows(rows, &error) && writer->Finish(&error)) {
            Bytes b = {4, 0};
            const Bytes file = FileBytes(path);
            b.insert(b.end(), file.begin(), file.end());
            seeds.Add(b);
        }
        std::remove(path.c_str());
    }
    rmdir(folder);
}

// Deform inputs (see deform_fuzzer.cpp): kind, rect, amount, tolerance;
// layout, source size, padding, fill; destination size, padding,
// direction; render byte.
void DeformSeeds(const std::string& root)
{
    SeedWriter seeds(root, "deform");
    // A flag over (0, 0, 16, 12), drawn plainly at a tiny magnification into
    // 20 x 16; then the inverse questions.
    seeds.Add({0x00, 0, 0, 16, 0, 12, 0, 0x00, 0xE0, 5,    0x00, 8,   0, 6,  0,
               1,    0, 9, 20, 0, 16, 0, 0,    0,    0x00, 100,  100, 0, 50, 150});
    // A vertical rise over (0, 0, 12, 12), 16-bit, into 24 x 24.
    seeds.Add({0x09, 0, 0, 12, 0,  12, 0,  0x00, 0x20, 5, 0x01, 6, 0,  6,
               0,    0, 0, 3,  24, 0,  24, 0,    0,    0, 0x01, 0, 30, 30});
    // An arc over (0, 0, 16, 8) into 32 x 24.
    seeds.Add({0x02, 0, 0, 16, 0, 8, 0,  0x00, 0x00, 0, 0x10, 8, 0,   8,
               0,    0, 0, 0,  1, 0, 32, 0,    24,   0, 0,    0, 0x01});
    // A 3 x 2 net with moved points into a destination without columns.
    seeds.Add({0x03, 0,    0,    10, 0, 10,   0,    1, 0,  1, 0, 0, 0,    0, 0,    40,
               40,   0xB0, 0xB0, 0,  0, 0x50, 0x50, 0, 0,  0, 0, 0, 0,    7, 0x00, 4,
               0,    4,    0,    0,  0, 0,    16,   0, 16, 0, 0, 0, 0x18, 5, 0});
    // Two inputs that once took seconds to minutes: a 4 x 3 net with a
    // point near the float limit into an empty destination, and a 4 x 2
    // net reaching 2.4e34 pixels down through a 24 x 4 one.
    seeds.Add({0x5B, 0xFF, 0xFA, 0x00, 0x00, 0x2F, 0x00, 0xFF, 0x3F, 0x0B, 0xDF, 0x18, 0x26,
               0xE8, 0x00, 0xFF, 0x30, 0xFE, 0x00, 0x17, 0xFF, 0x00, 0x7A, 0x96, 0xCE});
    seeds.Add({0x90, 0x90, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90, 0x70, 0x1C, 0x1C,
               0x1C, 0xD2, 0x6F, 0x6F, 0x78, 0x90, 0x90, 0x90, 0x40, 0x17, 0x11, 0x00,
               0x2D, 0x25, 0x2D, 0x2D, 0x1E, 0x93, 0x09, 0x8F, 0x53, 0xAB, 0x53, 0x53});
    // Two 2 x 4 nets spanning the float range whose inverse questions once
    // searched a tree 65 levels deep.
    seeds.Add({0xAA, 0xAA, 0x00, 0x27, 0x00, 0x20, 0x31, 0x47, 0x73, 0xAF, 0x87, 0x2A,
               0x7F, 0x00, 0x06, 0x03, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x18, 0xAD, 0xDE,
               0xFC, 0x7F, 0x9E, 0x00, 0x00, 0x25, 0x25, 0x81, 0x06, 0x00, 0x25, 0x25,
               0x81, 0x06, 0x00, 0x06, 0x08, 0x2D, 0x2D, 0x2D, 0x2D, 0x00, 0x2E});
    seeds.Add({0xAA, 0xAA, 0xAA, 0x6F, 0x00, 0x00, 0x16, 0x6F, 0xAA, 0xCA, 0xAA, 0x2F,
               0xFF, 0x68, 0xAA, 0xAA, 0x6F, 0x00, 0x00, 0x16, 0x6F, 0xAA, 0xCA, 0xAA,
               0x2F, 0xFF, 0x68, 0xD8, 0x40, 0x68, 0x68, 0x03, 0x00, 0x68, 0xFF, 0x92,
               0x13, 0x13, 0x00, 0x00, 0x00, 0x1D, 0xAA, 0x6F, 0xAA, 0xAA, 0xAA});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_corpus FOLDER\n");
        return 2;
    }
    const std::string root = argv[1];
    ElfSeeds(root);
    ModuleSeeds(root);
    ImageSeeds(root);
    DeformSeeds(root);
    return 0;
}
