// The image path of the commands: a file read into a layer, and the layer
// written back.
//
// The first byte picks the file's extension (and with it the reader: the
// host's own netpbm code or the image library), the second the layer depth
// and the output format; the rest is the file.  The layer limit is small
// (65536 pixels), so a header that claims more must be refused before any
// pixel memory is spent, and every run stays fast.
//
// Checked on every input: a failure has a one-line message; a layer that
// was read matches the size the reader reported, within the limit; written
// back as PAM or PNG at the file's sample type and read again, an 8- or 16-bit
// layer comes back value for value; a failed write leaves no file behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/image/image_file.h"
#include "host/image/layer_image.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quellor::fuzz::FuzzInput;
using namespace quellor::host;

constexpr uint64_t kMaxPixels = 1u << 16;

const char* const kInputExtensions[] = {".pam", ".pnm", ".ppm", ".pgm", ".png",
                                        ".tif", ".exr", ".jpg", ".bmp", ".tga"};
const char* const kOutputExtensions[] = {".pam", ".pnm", ".png", ".tif", ".exr"};

// A private folder for the run's files, removed at exit.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/quellor-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        Clear();
        rmdir(path_.c_str());
    }

    std::string File(const std::string& name) const { return path_ + "/" + name; }

    // Removes every file in the folder; returns how many there were.
    int Clear() const
    {
        int count = 0;
        DIR* dir = opendir(path_.c_str());
        if (dir == nullptr) return 0;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::remove(File(name).c_str());
            ++count;
        }
        closedir(dir);
        return count;
    }

private:
    std::string path_;
};

void CheckMessage(const std::string& error)
{
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.find('\n') == std::string::npos);
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

bool SameLayer(const LayerImage& a, const LayerImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Deep() != b.Deep()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            for (int c = 0; c < 4; ++c)
                if (a.Get(x, y, c) != b.Get(x, y, c)) return false;
    return true;
}

}  // namespace

// Loads the image library module (and with it the image library and its
// libraries) before the first input.  In a fresh process, and every worker
// of a -fork run is one, that takes seconds under the sanitizers and many
// more on a busy machine; charged to whichever input first needs it, it
// made that input look like a hang.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = std::getenv("TMPDIR");
    std::string error;
    FUZZ_CHECK(CanWriteImageFile(std::string(base != nullptr ? base : "/tmp") + "/probe.tif", false,
                                 &error));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFolder folder;
    FuzzInput in(data, size);
    const uint8_t format = in.Byte();
    const uint8_t choices = in.Byte();
    const std::string inputPath =
        folder.File(std::string("in") + kInputExtensions[format % std::size(kInputExtensions)]);
    FUZZ_CHECK(WriteAll(inputPath, in.Here(), in.Remaining()));

    ReadOptions options;
    options.maxPixels = kMaxPixels;
    options.depth = static_cast<DepthChoice>(choices % 3);
    ImageFileInfo info;
    std::string error;
    std::unique_ptr<LayerImage> layer = ReadImageFile(inputPath, options, &info, &error);
    if (!layer) {
        CheckMessage(error);
        folder.Clear();
        return 0;
    }
    FUZZ_CHECK(layer->Width() == info.width && layer->Height() == info.height);
    FUZZ_CHECK(static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) <=
               kMaxPixels);
    FUZZ_CHECK(info.channels >= 1 && info.channels <= 4);
    for (int32_t y = 0; y < layer->Height(); ++y)
        for (int32_t x = 0; x < layer->Width(); ++x)
            for (int c = 0; c < 4; ++c)
                FUZZ_CHECK(layer->Get(x, y, c) <= (layer->Deep() ? 32768 : 255));

    const std::string outputPath = folder.File(
        std::string("out") + kOutputExtensions[(choices / 3) % std::size(kOutputExtensions)]);
    WriteOptions writeOptions;
    writeOptions.requireAlpha = (choices & 0x80) != 0;
    error.clear();
    if (!WriteImageFile(outputPath, *layer, info, writeOptions, &error)) {
        CheckMessage(error);
        std::remove(inputPath.c_str());
        // Nothing of the failed write may remain.
        FUZZ_CHECK(folder.Clear() == 0);
        return 0;
    }

    // A PAM or PNG of the file's own integer sample type holds the layer
    // exactly.
    const bool integer = info.sample == SampleType::kUInt8 || info.sample == SampleType::kUInt16;
    const bool ownDepth = layer->Deep() == (info.sample != SampleType::kUInt8);
    const std::string outExtension = outputPath.substr(outputPath.size() - 4);
    if ((outExtension == ".pam" || outExtension == ".png") && integer && ownDepth) {
        ImageFileInfo again;
        ReadOptions sameDepth;
        sameDepth.maxPixels = kMaxPixels;
        std::unique_ptr<LayerImage> back = ReadImageFile(outputPath, sameDepth, &again, &error);
        FUZZ_CHECK(back != nullptr);
        // Two colour channels (R, G without alpha) come back as RGB, B zero.
        const int channels = info.channels == 2 && !info.hasAlpha ? 3 : info.channels;
        FUZZ_CHECK(again.channels == channels && again.hasAlpha == info.hasAlpha);
        // A gray file's layer has R = G = B, which the gray output keeps.
        FUZZ_CHECK(SameLayer(*layer, *back));
    }
    folder.Clear();
    return 0;
}
