// Image files read and written a band of rows at a time: the files and the
// layers must be exactly those of a whole-image read or write.  The images
// are wide enough that one band is a few hundred rows, so every case
// crosses band boundaries and ends with a short band.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/image/image_file.h"
#include "host/image/png_file.h"
#include "host/image/raw_pixels.h"
#include "host/image/sample_conversion.h"

namespace quellor::host {
namespace {

namespace OIIO = OIIO_NAMESPACE;
using quellor::testing::ReadWholeFile;
using quellor::testing::ScratchFolder;
using quellor::testing::WriteWholeFile;

// Bands of 174 rows for four channels (6000 samples a row), 699 for one.
constexpr int32_t kWidth = 1500;
constexpr int32_t kHeight = 800;

std::unique_ptr<LayerImage> Pattern(bool deep)
{
    std::string error;
    auto layer = LayerImage::Create(kWidth, kHeight, deep, kDefaultMaxPixels, &error);
    const uint32_t top = deep ? kLayer16Max : 255;
    uint32_t n = 99;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                n = n * 1664525u + 1013904223u;
                layer->Set(x, y, c, static_cast<uint16_t>((n >> 9) % (top + 1)));
            }
    return layer;
}

// The file's samples of a layer as the whole-image writer made them: colour
// (gray is R) first, alpha last, converted to `type`.
template <typename T>
std::vector<T> Samples(const LayerImage& layer, int channels, bool alpha, T (*fromDeep)(uint16_t),
                       T (*fromShallow)(uint8_t))
{
    std::vector<T> samples;
    samples.reserve(static_cast<size_t>(layer.Width()) * layer.Height() * channels);
    const int colours = alpha ? channels - 1 : channels;
    for (int32_t y = 0; y < layer.Height(); ++y)
        for (int32_t x = 0; x < layer.Width(); ++x) {
            auto put = [&](int c) {
                const uint16_t v = layer.Get(x, y, c);
                samples.push_back(layer.Deep() ? fromDeep(v)
                                               : fromShallow(static_cast<uint8_t>(v)));
            };
            for (int c = 0; c < colours; ++c) put(1 + c);
            if (alpha) put(0);
        }
    return samples;
}

uint8_t Same8(uint8_t v) { return v; }

// The file the image library writes for the whole layer in one call.
std::string WholeImageLibraryFile(const std::string& path, const LayerImage& layer, int channels,
                                  bool alpha, OIIO::TypeDesc requested)
{
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out);
    if (!out) return "";
    OIIO::ImageSpec spec(layer.Width(), layer.Height(), channels, requested);
    static const char* const kNames[5][4] = {
        {}, {"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
    spec.channelnames.clear();
    for (int c = 0; c < channels; ++c) spec.channelnames.emplace_back(kNames[channels][c]);
    spec.alpha_channel = alpha ? channels - 1 : -1;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    EXPECT_TRUE(out->open(path, spec)) << out->geterror();
    const auto base = static_cast<OIIO::TypeDesc::BASETYPE>(out->spec().format.basetype);
    bool ok = false;
    if (base == OIIO::TypeDesc::UINT8) {
        const auto s = Samples<uint8_t>(layer, channels, alpha, Layer16ToFile8, Same8);
        ok = out->write_image(OIIO::TypeDesc::UINT8, s.data());
    } else if (base == OIIO::TypeDesc::UINT16) {
        const auto s = Samples<uint16_t>(layer, channels, alpha, Layer16ToFile16, Layer8ToFile16);
        ok = out->write_image(OIIO::TypeDesc::UINT16, s.data());
    } else {
        const auto s = Samples<float>(layer, channels, alpha, Layer16ToFloat, Layer8ToFloat);
        ok = out->write_image(OIIO::TypeDesc::FLOAT, s.data());
    }
    EXPECT_TRUE(ok) << out->geterror();
    EXPECT_TRUE(out->close());
    return ReadWholeFile(path);
}

// The PNG file the host's PNG writer makes of the whole layer in one call.
std::string WholePngFile(const std::string& path, const LayerImage& layer, int channels, bool alpha,
                         bool wide)
{
    RawRows rows;
    rows.format.width = layer.Width();
    rows.format.height = layer.Height();
    rows.format.channels = channels;
    rows.format.alpha = alpha ? channels - 1 : -1;
    rows.format.type = wide ? SampleType::kUInt16 : SampleType::kUInt8;
    rows.Resize(layer.Height());
    if (wide)
        rows.u16 = Samples<uint16_t>(layer, channels, alpha, Layer16ToFile16, Layer8ToFile16);
    else
        rows.u8 = Samples<uint8_t>(layer, channels, alpha, Layer16ToFile8, Same8);
    std::string error;
    auto writer =
        PngWriter::Create(path, rows.format, nullptr, 0, PngCompression{}, nullptr, &error);
    EXPECT_TRUE(writer) << error;
    if (!writer) return "";
    EXPECT_TRUE(writer->WriteRows(rows, &error)) << error;
    EXPECT_TRUE(writer->Finish(&error)) << error;
    return ReadWholeFile(path);
}

// The netpbm file of the whole layer: header, then big-endian samples.
std::string WholeNetpbmFile(const LayerImage& layer, bool pam, int channels, bool alpha, bool wide)
{
    static const char* const kTuple[5] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    const std::string size =
        std::to_string(layer.Width()) + (pam ? "\nHEIGHT " : " ") + std::to_string(layer.Height());
    std::string bytes = pam ? "P7\nWIDTH " + size + "\nDEPTH " + std::to_string(channels) +
                                  "\nMAXVAL " + (wide ? "65535" : "255") + "\nTUPLTYPE " +
                                  kTuple[channels] + "\nENDHDR\n"
                            : std::string(channels == 1 ? "P5\n" : "P6\n") + size + "\n" +
                                  (wide ? "65535" : "255") + "\n";
    if (wide) {
        for (uint16_t s :
             Samples<uint16_t>(layer, channels, alpha, Layer16ToFile16, Layer8ToFile16)) {
            bytes += static_cast<char>(s >> 8);
            bytes += static_cast<char>(s & 0xFF);
        }
    } else {
        for (uint8_t s : Samples<uint8_t>(layer, channels, alpha, Layer16ToFile8, Same8))
            bytes += static_cast<char>(s);
    }
    return bytes;
}

// The bytes with every date and time "YYYY:MM:DD hh:mm:ss" (TIFF and
// OpenEXR files carry the time they were written) made zero.
std::string WithoutTimestamps(std::string bytes)
{
    const char* const shape = "dddd:dd:dd dd:dd:dd";
    const size_t n = std::strlen(shape);
    for (size_t i = 0; i + n <= bytes.size(); ++i) {
        size_t k = 0;
        while (k < n && (shape[k] == 'd' ? std::isdigit(static_cast<unsigned char>(bytes[i + k]))
                                         : bytes[i + k] == shape[k]))
            ++k;
        if (k == n)
            for (k = 0; k < n; ++k)
                if (shape[k] == 'd') bytes[i + k] = '0';
    }
    return bytes;
}

struct WriteCase {
    const char* file;
    bool deep;     // the layer's depth
    int channels;  // asked for (like.channels, with alpha for 2 and 4)
    SampleType sample;
    int written;                         // channels the format keeps
    OIIO::TypeDesc::BASETYPE requested;  // what the writer is asked for
};

TEST(BandedImageFile, WritesTheSameBytesAsAWholeImageWrite)
{
    // Single-threaded file work through the image library, which the
    // thread checker (not built into that library) slows to minutes per
    // image; the address-checked build and the plain one run it.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no threads of ours; image library IO is minutes long under the thread checker";
#endif
    using B = OIIO::TypeDesc;
    const WriteCase cases[] = {
        {"rgba8.png", false, 4, SampleType::kUInt8, 4, B::UINT8},
        {"rgba16.png", true, 4, SampleType::kUInt16, 4, B::UINT16},
        {"ga16.png", true, 2, SampleType::kUInt16, 2, B::UINT16},
        {"float-into.png", true, 4, SampleType::kFloat, 4, B::UINT16},  // PNG has no float
        {"rgb8.tif", false, 3, SampleType::kUInt8, 3, B::UINT8},
        {"rgba16.tif", true, 4, SampleType::kUInt16, 4, B::UINT16},
        {"rgbaf.tif", true, 4, SampleType::kFloat, 4, B::FLOAT},
        {"g8-from-16.tif", true, 1, SampleType::kUInt8, 1, B::UINT8},
        {"rgba.jpg", true, 4, SampleType::kUInt8, 3, B::UINT8},  // JPEG drops alpha
        {"rgbah.exr", true, 4, SampleType::kHalf, 4, B::HALF},
        {"gf.exr", false, 1, SampleType::kFloat, 1, B::FLOAT},
        {"rgba16.pam", true, 4, SampleType::kUInt16, 4, B::UINT16},
        {"ga8.pam", false, 2, SampleType::kUInt8, 2, B::UINT8},
        {"rgb16-from-8.ppm", false, 3, SampleType::kUInt16, 3, B::UINT16},
        {"rgba8.pgm", true, 4, SampleType::kUInt8, 3, B::UINT8},  // PNM drops alpha
    };
    ScratchFolder folder;
    const auto deep = Pattern(true);
    const auto shallow = Pattern(false);
    for (const WriteCase& c : cases) {
        const LayerImage& layer = c.deep ? *deep : *shallow;
        ImageFileInfo like;
        like.channels = c.channels;
        like.hasAlpha = c.channels == 2 || c.channels == 4;
        like.sample = c.sample;
        std::string error;
        const std::string path = folder.File(c.file);
        // The stored values as they are, like the whole-image write.
        WriteOptions stored;
        stored.associatedAlpha = false;
        ASSERT_TRUE(WriteImageFile(path, layer, like, stored, &error)) << c.file << ": " << error;
        const std::string banded = WithoutTimestamps(ReadWholeFile(path));
        const bool alpha = c.written == 2 || c.written == 4;
        const std::string name(c.file);
        const std::string ext = name.substr(name.rfind('.'));
        const std::string whole = WithoutTimestamps(
            ext == ".pam" || ext == ".ppm" || ext == ".pgm"
                ? WholeNetpbmFile(layer, ext == ".pam", c.written, alpha, c.requested == B::UINT16)
            : ext == ".png"
                ? WholePngFile(folder.File(std::string("whole-") + c.file), layer, c.written, alpha,
                               c.requested == B::UINT16)
                : WholeImageLibraryFile(folder.File(std::string("whole-") + c.file), layer,
                                        c.written, alpha, OIIO::TypeDesc(c.requested)));
        ASSERT_FALSE(whole.empty()) << c.file;
        EXPECT_TRUE(banded == whole)
            << c.file << ": " << banded.size() << " bytes against " << whole.size();
    }
}

// The layer value the read must give for a sample the image library read
// as `readAs`, whole-image.
uint16_t Expected(float f, uint16_t u, OIIO::TypeDesc::BASETYPE readAs, bool deep)
{
    if (readAs == OIIO::TypeDesc::FLOAT) return deep ? FloatToLayer16(f) : FloatToLayer8(f);
    if (readAs == OIIO::TypeDesc::UINT16) return deep ? File16ToLayer16(u) : File16ToLayer8(u);
    return deep ? File8ToLayer16(static_cast<uint8_t>(u)) : u;
}

struct ReadCase {
    const char* file;
    int channels;
    OIIO::TypeDesc::BASETYPE stored;
    int tileWidth, tileHeight;  // 0: scanlines
    int originX, originY;       // the data window's corner
};

TEST(BandedImageFile, ReadsTheSameLayerAsAWholeImageRead)
{
    // Single-threaded file work through the image library, which the
    // thread checker (not built into that library) slows to minutes per
    // image; the address-checked build and the plain one run it.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no threads of ours; image library IO is minutes long under the thread checker";
#endif
    using B = OIIO::TypeDesc;
    const ReadCase cases[] = {
        {"rgba16.png", 4, B::UINT16, 0, 0, 0, 0},
        {"ga8.png", 2, B::UINT8, 0, 0, 0, 0},
        {"rgb16.tif", 3, B::UINT16, 0, 0, 0, 0},
        // Tiles of 48 rows: the bands are rounded up to 192 rows, and the
        // image ends 32 rows into its last row of tiles.
        {"tiled16.tif", 4, B::UINT16, 64, 48, 0, 0},
        {"tiledf.exr", 4, B::FLOAT, 32, 48, 0, 0},
        {"origin-half.exr", 4, B::HALF, 0, 0, 7, -3},
        {"tiled-origin-g.exr", 1, B::HALF, 16, 40, -5, 11},
        {"tiled-origin-ga.exr", 2, B::HALF, 16, 40, 3, -9},
    };
    ScratchFolder folder;
    for (const ReadCase& c : cases) {
        const std::string path = folder.File(c.file);
        {
            auto out = OIIO::ImageOutput::create(path);
            ASSERT_TRUE(out) << c.file;
            OIIO::ImageSpec spec(kWidth, kHeight, c.channels, OIIO::TypeDesc(c.stored));
            spec.x = c.originX;
            spec.y = c.originY;
            spec.full_x = c.originX;
            spec.full_y = c.originY;
            spec.tile_width = c.tileWidth;
            spec.tile_height = c.tileHeight;
            if (c.channels == 2 || c.channels == 4) spec.alpha_channel = c.channels - 1;
            // Two channels are gray and alpha only when the file says so.
            if (c.channels == 2) spec.channelnames = {"Y", "A"};
            spec.attribute("oiio:UnassociatedAlpha", 1);
            std::vector<float> samples(static_cast<size_t>(kWidth) * kHeight * c.channels);
            uint32_t n = 5;
            for (float& s : samples) {
                n = n * 1664525u + 1013904223u;
                s = static_cast<float>(n >> 8) / 16777215.0f * 1.2f - 0.1f;  // some out of 0..1
            }
            ASSERT_TRUE(out->open(path, spec)) << c.file << ": " << out->geterror();
            ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, samples.data()))
                << c.file << ": " << out->geterror();
            ASSERT_TRUE(out->close());
        }
        // The whole image as the old reader took it.
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(path, &config);
        ASSERT_TRUE(in) << c.file;
        ASSERT_EQ(in->spec().tile_height, c.tileHeight) << c.file;
        const B::BASETYPE readAs = c.stored == B::UINT8    ? B::UINT8
                                   : c.stored == B::UINT16 ? B::UINT16
                                                           : B::FLOAT;
        const size_t count = static_cast<size_t>(kWidth) * kHeight * c.channels;
        std::vector<float> f(count);
        std::vector<uint16_t> u16(count);
        std::vector<uint8_t> u8(count);
        void* data = readAs == B::FLOAT    ? static_cast<void*>(f.data())
                     : readAs == B::UINT16 ? static_cast<void*>(u16.data())
                                           : static_cast<void*>(u8.data());
        ASSERT_TRUE(in->read_image(0, 0, 0, c.channels, OIIO::TypeDesc(readAs), data));
        in->close();
        if (readAs == B::UINT8)
            for (size_t i = 0; i < count; ++i) u16[i] = u8[i];

        for (DepthChoice depth : {DepthChoice::k8, DepthChoice::k16}) {
            ReadOptions options;
            options.depth = depth;
            options.associatedAlpha = false;  // the stored values, like the whole-image read
            std::string error;
            auto layer = ReadImageFile(path, options, nullptr, &error);
            ASSERT_TRUE(layer) << c.file << ": " << error;
            ASSERT_EQ(layer->Width(), kWidth);
            ASSERT_EQ(layer->Height(), kHeight);
            const bool deep = depth == DepthChoice::k16;
            const bool alpha = c.channels == 2 || c.channels == 4;
            const uint16_t full = deep ? static_cast<uint16_t>(kLayer16Max) : 255;
            // Layer channel -> file channel (-1: full alpha).
            const int fileChannel[4] = {alpha ? c.channels - 1 : -1, 0, c.channels <= 2 ? 0 : 1,
                                        c.channels <= 2 ? 0 : 2};
            std::string mismatch;
            for (int32_t y = 0; y < kHeight && mismatch.empty(); ++y)
                for (int32_t x = 0; x < kWidth && mismatch.empty(); ++x)
                    for (int k = 0; k < 4; ++k) {
                        const size_t p = (static_cast<size_t>(y) * kWidth + x) * c.channels +
                                         static_cast<size_t>(std::max(fileChannel[k], 0));
                        const uint16_t want =
                            fileChannel[k] < 0 ? full : Expected(f[p], u16[p], readAs, deep);
                        if (layer->Get(x, y, k) != want) {
                            mismatch = std::to_string(x) + "," + std::to_string(y) + " channel " +
                                       std::to_string(k) + ": " +
                                       std::to_string(layer->Get(x, y, k)) + " not " +
                                       std::to_string(want);
                            break;
                        }
                    }
            EXPECT_EQ(mismatch, "") << c.file << (deep ? " at 16 bits" : " at 8 bits");
        }
    }
}

TEST(BandedImageFile, NetpbmReadScalesEveryBandAndRefusesALateBadSample)
{
    // 16-bit samples with MAXVAL 1000, scaled to 65535 row by row.
    const uint32_t maxval = 1000;
    std::string header = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " +
                         std::to_string(kHeight) +
                         "\nDEPTH 4\nMAXVAL 1000\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::string pixels;
    std::vector<uint32_t> samples;
    for (uint32_t i = 0; i < static_cast<uint32_t>(kWidth * kHeight * 4); ++i) {
        const uint32_t s = (i * 7919u) % (maxval + 1);
        samples.push_back(s);
        pixels += static_cast<char>(s >> 8);
        pixels += static_cast<char>(s & 0xFF);
    }
    ScratchFolder folder;
    WriteWholeFile(folder.File("m.pam"), header + pixels);
    std::string error;
    ImageFileInfo info;
    auto layer = ReadImageFile(folder.File("m.pam"), ReadOptions{}, &info, &error);
    ASSERT_TRUE(layer) << error;
    EXPECT_EQ(info.sample, SampleType::kUInt16);
    size_t wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint32_t s = samples[(static_cast<size_t>(y) * kWidth + x) * 4 + c];
                const auto scaled = static_cast<uint16_t>((s * 65535 + maxval / 2) / maxval);
                // File order R, G, B, A; layer order A, R, G, B.
                if (layer->Get(x, y, (c + 1) % 4) != File16ToLayer16(scaled)) ++wrong;
            }
    EXPECT_EQ(wrong, 0u);

    // A sample above MAXVAL in the very last row, far past the first band.
    pixels[pixels.size() - 2] = static_cast<char>(0x03);
    pixels[pixels.size() - 1] = static_cast<char>(0xE9);  // 1001
    WriteWholeFile(folder.File("bad.pam"), header + pixels);
    EXPECT_FALSE(ReadImageFile(folder.File("bad.pam"), ReadOptions{}, nullptr, &error));
    EXPECT_EQ(error, "damaged file (a sample exceeds MAXVAL 1000)");
}

}  // namespace
}  // namespace quellor::host
