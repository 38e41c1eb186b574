// `quellor render` end to end: real files of each format and depth, checked
// against the same render made through the host library.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command_runner.h"
#include "host/image/image_file.h"
#include "host/module/host_session.h"
#include "host/module/module_loader.h"

namespace quellor::testing {
namespace {

using host::DepthChoice;
using host::ImageFileInfo;
using host::LayerImage;
using host::SampleType;

const std::string kQuellor = QUELLOR_CLI_PATH;

// A small card with something to smooth: mild noise in two flat regions
// split by a hard edge, an alpha ramp, and colour differences per channel.
std::unique_ptr<LayerImage> Card(bool deep)
{
    std::string error;
    auto layer = LayerImage::Create(37, 29, deep, host::kDefaultMaxPixels, &error);
    const double top = deep ? 32768.0 : 255.0;
    uint32_t n = 12345;
    for (int32_t y = 0; y < layer->Height(); ++y)
        for (int32_t x = 0; x < layer->Width(); ++x) {
            const double base = x < 18 ? 0.3 : 0.7;
            layer->Set(x, y, 0, static_cast<uint16_t>(top * (0.5 + 0.5 * y / 28.0)));
            for (int c = 1; c < 4; ++c) {
                n = n * 1664525u + 1013904223u;
                const double noise = ((n >> 8) % 1000) / 1000.0 - 0.5;
                layer->Set(x, y, c, static_cast<uint16_t>(top * (base + 0.04 * noise + 0.05 * c)));
            }
        }
    return layer;
}

struct Settings {
    double radius = 3;
    double threshold = 25;
    int32_t mode = 1;
    int32_t quality = 1;
    int32_t numerator = 1;
    uint32_t denominator = 1;
};

// The render of `input` made through the host library, as the reference.
std::unique_ptr<LayerImage> ReferenceRender(LayerImage& input, const Settings& s)
{
    std::string error;
    auto loader = host::ModuleLoader::Open(QUELLOR_PATH, &error);
    EXPECT_TRUE(loader) << error;
    host::HostSession session(loader->Entry());
    EXPECT_TRUE(session.GlobalSetup().ok());
    EXPECT_TRUE(session.ParamsSetup().ok());
    auto output = LayerImage::Create(input.Width(), input.Height(), input.Deep(),
                                     host::kDefaultMaxPixels, &error);
    LayerRecord in = input.Record();
    LayerRecord out = output->Record();
    host::RenderRequest request;
    request.input = &in;
    request.output = &out;
    request.radius = s.radius;
    request.threshold = s.threshold;
    request.mode = s.mode;
    request.renderQuality = s.quality;
    request.downsampleNumerator = s.numerator;
    request.downsampleDenominator = s.denominator;
    const host::Status status = session.Render(request);
    EXPECT_TRUE(status.ok()) << status.message;
    return output;
}

// Read and written as the command does (OpenEXR's associated colour
// divided out, multiplied back).
std::unique_ptr<LayerImage> Read(const std::string& path, DepthChoice depth, ImageFileInfo* info)
{
    host::ReadOptions options;
    options.depth = depth;
    options.associatedAlpha = true;
    std::string error;
    auto layer = host::ReadImageFile(path, options, info, &error);
    EXPECT_TRUE(layer) << path << ": " << error;
    return layer;
}

host::WriteOptions CommandWrite()
{
    host::WriteOptions options;
    options.associatedAlpha = true;
    return options;
}

// Decoded pixels of two files are the same, value for value.
void ExpectSamePixels(const std::string& a, const std::string& b)
{
    ImageFileInfo ia, ib;
    auto la = Read(a, DepthChoice::kAuto, &ia);
    auto lb = Read(b, DepthChoice::kAuto, &ib);
    ASSERT_TRUE(la && lb);
    EXPECT_EQ(ia.channels, ib.channels);
    EXPECT_EQ(ia.sample, ib.sample);
    ASSERT_EQ(la->Width(), lb->Width());
    ASSERT_EQ(la->Height(), lb->Height());
    for (int32_t y = 0; y < la->Height(); ++y)
        for (int32_t x = 0; x < la->Width(); ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(la->Get(x, y, c), lb->Get(x, y, c))
                    << a << " vs " << b << " at " << x << "," << y << " channel " << c;
}

struct FormatCase {
    const char* name;
    const char* file;
    int channels;
    SampleType sample;
    const char* depthOption;  // null: auto
    bool renderDeep;          // the layer depth the render must use
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class QuellorRenderFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(QuellorRenderFormatTest, MatchesTheLibraryRenderAndKeepsTheFileKind)
{
    const FormatCase& c = GetParam();
    ScratchFolder folder;
    const std::string input = folder.File(std::string("in-") + c.file);
    const std::string output = folder.File(std::string("out-") + c.file);
    const std::string expected = folder.File(std::string("expected-") + c.file);
    ImageFileInfo like;
    like.channels = c.channels;
    like.hasAlpha = c.channels == 2 || c.channels == 4;
    like.sample = c.sample;
    std::string error;
    ASSERT_TRUE(host::WriteImageFile(input, *Card(c.sample != SampleType::kUInt8), like,
                                     CommandWrite(), &error))
        << error;

    std::vector<std::string> args = {"render", input, output, "--quiet"};
    if (c.depthOption != nullptr) args.insert(args.end(), {"--depth", c.depthOption});
    const CommandResult r = RunCommand(kQuellor, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    // The reference: the input as the command reads it, rendered through
    // the library and written the same way.
    ImageFileInfo info;
    const DepthChoice depth = c.depthOption == nullptr            ? DepthChoice::kAuto
                              : std::string(c.depthOption) == "8" ? DepthChoice::k8
                                                                  : DepthChoice::k16;
    auto layer = Read(input, depth, &info);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->Deep(), c.renderDeep);
    // --depth decides the file's sample depth too.
    info.sample = host::OutputSampleType(info.sample, depth);
    auto rendered = ReferenceRender(*layer, Settings{});
    ASSERT_TRUE(host::WriteImageFile(expected, *rendered, info, CommandWrite(), &error)) << error;
    ExpectSamePixels(output, expected);

    // The output holds what the input held.
    ImageFileInfo outInfo;
    ASSERT_TRUE(Read(output, DepthChoice::kAuto, &outInfo));
    EXPECT_EQ(outInfo.channels, info.channels);
    EXPECT_EQ(outInfo.sample, info.sample);
    EXPECT_EQ(outInfo.formatName, info.formatName);
}

INSTANTIATE_TEST_SUITE_P(
    Files, QuellorRenderFormatTest,
    ::testing::Values(FormatCase{"Png8Rgba", "a.png", 4, SampleType::kUInt8, nullptr, false},
                      FormatCase{"Png16Rgba", "a.png", 4, SampleType::kUInt16, nullptr, true},
                      FormatCase{"Png16GrayAlpha", "a.png", 2, SampleType::kUInt16, nullptr, true},
                      FormatCase{"Tiff8Rgb", "a.tif", 3, SampleType::kUInt8, nullptr, false},
                      FormatCase{"Tiff16Gray", "a.tiff", 1, SampleType::kUInt16, nullptr, true},
                      FormatCase{"ExrFloatRgba", "a.exr", 4, SampleType::kFloat, nullptr, true},
                      FormatCase{"ExrHalfRgb", "a.exr", 3, SampleType::kHalf, nullptr, true},
                      FormatCase{"Jpeg8", "a.jpg", 3, SampleType::kUInt8, nullptr, false},
                      FormatCase{"Pnm16", "a.ppm", 3, SampleType::kUInt16, nullptr, true},
                      FormatCase{"Pam8GrayAlpha", "a.pam", 2, SampleType::kUInt8, nullptr, false},
                      // Forced depths: an 8-bit file at 16 bits and a 16-bit file at 8.
                      FormatCase{"Png8At16", "a.png", 4, SampleType::kUInt8, "16", true},
                      FormatCase{"Png16At8", "a.png", 4, SampleType::kUInt16, "8", false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// One 16-bit input rendered with various options; each must equal the
// library's render with the same settings.
class QuellorRenderOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        like_.channels = 4;
        like_.hasAlpha = true;
        like_.sample = SampleType::kUInt16;
        std::string error;
        ASSERT_TRUE(host::WriteImageFile(input_, *Card(true), like_, host::WriteOptions{}, &error));
    }

    void ExpectRender(const std::vector<std::string>& options, const Settings& settings)
    {
        const std::string output = folder_.File("out.png");
        std::vector<std::string> args = {"render", input_, output};
        args.insert(args.end(), options.begin(), options.end());
        const CommandResult r = RunCommand(kQuellor, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ImageFileInfo info;
        auto layer = Read(input_, DepthChoice::kAuto, &info);
        auto rendered = ReferenceRender(*layer, settings);
        const std::string expected = folder_.File("expected.png");
        std::string error;
        ASSERT_TRUE(host::WriteImageFile(expected, *rendered, info, CommandWrite(), &error));
        ExpectSamePixels(output, expected);
    }

    ScratchFolder folder_;
    std::string input_ = folder_.File("in.png");
    ImageFileInfo like_;
};

TEST_F(QuellorRenderOptionsTest, ModesQualityDownsampleAndParameters)
{
    Settings edges;
    edges.mode = 2;
    ExpectRender({"--mode", "edge-only"}, edges);
    Settings overlay;
    overlay.mode = 3;
    overlay.quality = 0;
    ExpectRender({"--mode=overlay-edge", "--quality", "draft"}, overlay);
    // Radius and threshold are given at full resolution; the module scales.
    Settings half;
    half.numerator = 1;
    half.denominator = 2;
    half.radius = 6;
    half.threshold = 40;
    ExpectRender({"--downsample", "1/2", "--radius", "6", "--threshold", "40"}, half);
    // The ends of the declared range are accepted (0.1 as the float 0.1f).
    Settings ends;
    ends.radius = 0.1;
    ends.threshold = 100;
    ExpectRender({"--radius", "0.1", "--threshold", "100"}, ends);
}

TEST_F(QuellorRenderOptionsTest, OneThreadAndFourThreadsGiveTheSameFile)
{
    const std::string one = folder_.File("one.png");
    const std::string four = folder_.File("four.png");
    ASSERT_EQ(RunCommand(kQuellor, {"render", input_, one, "--threads", "1"}).exitCode, 0);
    ASSERT_EQ(RunCommand(kQuellor, {"render", input_, four, "--threads", "4"}).exitCode, 0);
    EXPECT_EQ(ReadWholeFile(one), ReadWholeFile(four));
}

TEST_F(QuellorRenderOptionsTest, InputMayBeTheOutput)
{
    const std::string copy = folder_.File("copy.png");
    const std::string separate = folder_.File("separate.png");
    WriteWholeFile(copy, ReadWholeFile(input_));
    ASSERT_EQ(RunCommand(kQuellor, {"render", input_, separate}).exitCode, 0);
    ASSERT_EQ(RunCommand(kQuellor, {"render", copy, copy}).exitCode, 0);
    ExpectSamePixels(copy, separate);
    // No temporary file is left.
    EXPECT_EQ(folder_.List(), (std::vector<std::string>{"copy.png", "in.png", "separate.png"}));
}

struct BadCase {
    const char* name;
    std::vector<std::string> options;
    const char* errorPart;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class QuellorRenderRefusalTest : public QuellorRenderOptionsTest,
                                 public ::testing::WithParamInterface<BadCase> {};

TEST_P(QuellorRenderRefusalTest, RefusesWithExit2AndLeavesTheOutput)
{
    const BadCase& c = GetParam();
    const std::string output = folder_.File("out.png");
    WriteWholeFile(output, "earlier output");
    WriteWholeFile(folder_.File("text.png"), "not an image at all");
    std::vector<std::string> args = {"render"};
    for (const std::string& o : c.options)
        args.push_back(o == "IN"     ? input_
                       : o == "OUT"  ? output
                       : o == "TEXT" ? folder_.File("text.png")
                                     : o);
    const CommandResult r = RunCommand(kQuellor, args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.rfind("quellor ERROR: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(output), "earlier output");
    EXPECT_EQ(folder_.List(), (std::vector<std::string>{"in.png", "out.png", "text.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, QuellorRenderRefusalTest,
    ::testing::Values(
        BadCase{"RadiusBelow", {"IN", "OUT", "--radius", "0.05"}, "outside the range 0.1 to 100"},
        BadCase{"RadiusAbove", {"IN", "OUT", "--radius", "100.5"}, "outside the range 0.1 to 100"},
        BadCase{"RadiusText", {"IN", "OUT", "--radius", "three"}, "not a number"},
        BadCase{"RadiusNan", {"IN", "OUT", "--radius", "nan"}, "not a number"},
        BadCase{"RadiusMissing", {"IN", "OUT", "--radius"}, "needs a value"},
        BadCase{"ThresholdZero", {"IN", "OUT", "--threshold", "0"}, "outside the range 0.1 to 100"},
        BadCase{"Mode", {"IN", "OUT", "--mode", "sharp"}, "normal, edge-only, overlay-edge"},
        BadCase{"Quality", {"IN", "OUT", "--quality", "medium"}, "high or draft"},
        BadCase{"DownsampleZero", {"IN", "OUT", "--downsample", "1/0"}, "ratio"},
        BadCase{"DownsampleNegative", {"IN", "OUT", "--downsample", "-1/2"}, "ratio"},
        BadCase{"DownsampleForm", {"IN", "OUT", "--downsample", "0.5"}, "ratio"},
        BadCase{"ThreadsZero", {"IN", "OUT", "--threads", "0"}, "1 to 64"},
        BadCase{"Depth", {"IN", "OUT", "--depth", "12"}, "auto, 8 or 16"},
        BadCase{"MaxPixels", {"IN", "OUT", "--max-pixels", "100"}, "too large"},
        BadCase{"UnknownOption", {"IN", "OUT", "--sharpen"}, "unknown option"},
        BadCase{"OneFile", {"IN"}, "INPUT and OUTPUT"},
        BadCase{"ThreeFiles", {"IN", "OUT", "OUT"}, "unexpected argument"},
        BadCase{"MissingInput", {"/nonexistent/in.png", "OUT"}, "No such file"},
        BadCase{"NotAnImage", {"TEXT", "OUT"}, "text.png"},
        BadCase{"OutputFormat", {"IN", "out.unknownformat"}, "no image format"},
        BadCase{"OutputFolder", {"IN", "/nonexistent/folder/out.png"}, "cannot create files"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// One render of `input` at radius 3, threshold 25 into a fresh layer of
// its size and depth.
host::Status RenderOnce(host::HostSession& session, LayerImage& input)
{
    std::string error;
    auto output = LayerImage::Create(input.Width(), input.Height(), input.Deep(),
                                     host::kDefaultMaxPixels, &error);
    if (!output) return host::Status{kResultOutOfMemory, error};
    LayerRecord in = input.Record();
    LayerRecord out = output->Record();
    host::RenderRequest request;
    request.input = &in;
    request.output = &out;
    request.radius = 3;
    request.threshold = 25;
    return session.Render(request);
}

// Progress and abort reach the caller's functions; an abort stops the
// render with the host's code and leaves the output as it was.
TEST(HostSessionRender, ForwardsProgressAndAbort)
{
    std::string error;
    auto loader = host::ModuleLoader::Open(QUELLOR_PATH, &error);
    ASSERT_TRUE(loader) << error;
    auto input = Card(true);
    for (int32_t threads : {1, 4}) {
        host::HostSession session(loader->Entry());
        ASSERT_TRUE(session.GlobalSetup().ok());
        ASSERT_TRUE(session.ParamsSetup().ok());
        session.SetThreadCount(threads);
        std::vector<std::pair<int32_t, int32_t>> steps;
        int aborts = 0;
        const std::thread::id caller = std::this_thread::get_id();
        bool offThread = false;
        session.SetProgress([&](int32_t count, int32_t total) {
            offThread |= std::this_thread::get_id() != caller;
            steps.emplace_back(count, total);
            return 0;
        });
        session.SetAbort([&] {
            offThread |= std::this_thread::get_id() != caller;
            ++aborts;
            return aborts >= 3 ? 77 : 0;
        });
        const host::Status status = RenderOnce(session, *input);
        EXPECT_EQ(status.code, 77) << threads << " threads";
        EXPECT_EQ(aborts, 3);
        EXPECT_FALSE(offThread) << "host calls must come from the calling thread";
        for (const auto& [count, total] : steps) {
            EXPECT_GE(count, 1);
            EXPECT_LE(count, total);
        }
    }
}

// A 24 x 700 layer of noisy colour under a flat alpha: tall enough for
// several bands, so that each worker reports progress more than once.
std::unique_ptr<LayerImage> NoisyLayer()
{
    std::string error;
    auto input = LayerImage::Create(24, 700, false, host::kDefaultMaxPixels, &error);
    if (!input) return input;
    uint32_t n = 777;
    for (int32_t y = 0; y < input->Height(); ++y)
        for (int32_t x = 0; x < input->Width(); ++x)
            for (int c = 0; c < 4; ++c) {
                n = n * 1664525u + 1013904223u;
                input->Set(x, y, c, static_cast<uint16_t>(c == 0 ? 255 : (n >> 24)));
            }
    return input;
}

// Each of the module's workers reports its own progress from the start;
// when the calling thread runs several of them in turn (fewer threads than
// workers), what reaches the caller still only goes forward, to the end.
TEST(HostSessionRender, ProgressNeverGoesBackWithFewerThreadsThanWorkers)
{
    std::string error;
    auto loader = host::ModuleLoader::Open(QUELLOR_PATH, &error);
    ASSERT_TRUE(loader) << error;
    auto input = NoisyLayer();
    ASSERT_TRUE(input);
    for (int32_t threads : {1, 2, 3, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        host::HostSession session(loader->Entry());
        ASSERT_TRUE(session.GlobalSetup().ok());
        ASSERT_TRUE(session.ParamsSetup().ok());
        session.SetThreadCount(threads);
        std::vector<double> shares;
        session.SetProgress([&](int32_t count, int32_t total) {
            shares.push_back(static_cast<double>(count) / total);
            return 0;
        });
        ASSERT_TRUE(RenderOnce(session, *input).ok());
        ASSERT_FALSE(shares.empty());
        for (size_t i = 1; i < shares.size(); ++i)
            ASSERT_GE(shares[i], shares[i - 1]) << "step " << i;
        EXPECT_GT(shares.back(), 0.9);
    }
}

// The module asks about an abort only from its worker on the calling
// thread.  When that worker does the flat alpha, which settles at once,
// the calling thread stops asking long before the colour channels are
// done; taking the last channel instead, it asks for as long as a colour
// channel runs.
TEST(HostSessionRender, CallerTakingTheLastChannelIsAskedThroughAColourChannel)
{
    std::string error;
    auto loader = host::ModuleLoader::Open(QUELLOR_PATH, &error);
    ASSERT_TRUE(loader) << error;
    auto input = NoisyLayer();
    ASSERT_TRUE(input);
    const auto polls = [&](int32_t threads, host::CallerTakes callerTakes) {
        host::HostSession session(loader->Entry());
        EXPECT_TRUE(session.GlobalSetup().ok());
        EXPECT_TRUE(session.ParamsSetup().ok());
        session.SetThreadCount(threads);
        session.SetCallerTakes(callerTakes);
        int count = 0;
        session.SetAbort([&count] {
            ++count;
            return 0;
        });
        EXPECT_TRUE(RenderOnce(session, *input).ok());
        return count;
    };
    const int all = polls(1, host::CallerTakes::kFirst);  // every channel on the caller
    const int alpha = polls(4, host::CallerTakes::kFirst);
    const int colour = polls(4, host::CallerTakes::kLast);
    EXPECT_LT(alpha, all / 10) << "the alpha should settle at once";
    EXPECT_GT(colour, all / 5) << "a colour channel should be asked about throughout";
    // With one thread the order does not matter: everything is the caller's.
    EXPECT_EQ(polls(1, host::CallerTakes::kLast), all);
}

}  // namespace
}  // namespace quellor::testing
