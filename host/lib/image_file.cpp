#include "host/lib/image_file.h"

#include <OpenImageIO/imageio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "host/lib/atomic_output_file.h"
#include "host/lib/exr_header_check.h"
#include "host/lib/netpbm_file.h"
#include "host/lib/sample_conversion.h"

namespace quellor::host {

namespace {

namespace OIIO = OIIO_NAMESPACE;

// The image library would otherwise start pools of worker threads of its
// own for decoding and encoding.  Files here are read and written once per
// command, so one thread costs little and keeps the library's work from
// competing with the module's workers.
void UseOneLibraryThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OIIO::attribute("threads", 1);
        OIIO::attribute("exr_threads", -1);
    });
}

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool IsPam(const std::string& path) { return LowerExtension(path) == ".pam"; }

// Gray and colour maps: the host reads the binary ones and writes them
// itself (netpbm_file.h); the image library reads the rest.
bool IsPnm(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    return ext == ".pnm" || ext == ".pgm" || ext == ".ppm";
}

// OpenImageIO's messages can run over several lines; keep the first.
std::string FirstLine(std::string text)
{
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) text.resize(newline);
    return text.empty() ? std::string("unknown image library error") : text;
}

// Formats that keep floating-point samples.  The others get 16 bits (or
// what they can hold below that).
bool HoldsFloat(const std::string& formatName)
{
    return formatName == "openexr" || formatName == "tiff";
}

bool ReadWithImageLibrary(const std::string& path, uint64_t maxPixels, RawPixels* raw,
                          std::string* formatName, std::string* error)
{
    // Keep the file's colour values as stored: without this hint the reader
    // multiplies unassociated alpha (PNG, TIFF) into the colour.
    UseOneLibraryThread();
    // The library picks its reader by content when the extension does not
    // fit, so an OpenEXR file is recognised by its first bytes whatever its
    // name.  Its headers are walked first: the library would allocate an
    // attribute's declared size before finding that the file is shorter.
    if (HasExrMagic(path) && !CheckExrHeaders(path, error)) return false;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) return Fail(error, FirstLine(OIIO::geterror()));
    const OIIO::ImageSpec& spec = in->spec();
    *formatName = in->format_name();
    if (spec.deep) return Fail(error, "deep images are not supported");
    if (spec.depth > 1) return Fail(error, "volume images are not supported");
    if (spec.nchannels < 1 || spec.nchannels > 4)
        return Fail(error, "unsupported channel count " + std::to_string(spec.nchannels) +
                               " (1 to 4 channels are supported)");
    if (!CheckLayerSize(spec.width, spec.height, maxPixels, error)) return false;

    raw->width = spec.width;
    raw->height = spec.height;
    raw->channels = spec.nchannels;
    raw->alpha = -1;
    if (raw->channels == 2 || raw->channels == 4)
        raw->alpha = spec.alpha_channel >= 0 && spec.alpha_channel < raw->channels
                         ? spec.alpha_channel
                         : raw->channels - 1;

    const OIIO::TypeDesc::BASETYPE base =
        static_cast<OIIO::TypeDesc::BASETYPE>(spec.format.basetype);
    OIIO::TypeDesc readAs;
    void* data = nullptr;
    try {
        if (base == OIIO::TypeDesc::UINT8) {
            raw->type = SampleType::kUInt8;
            raw->u8.resize(raw->SampleCount());
            readAs = OIIO::TypeDesc::UINT8;
            data = raw->u8.data();
        } else if (base == OIIO::TypeDesc::HALF || base == OIIO::TypeDesc::FLOAT ||
                   base == OIIO::TypeDesc::DOUBLE) {
            raw->type = base == OIIO::TypeDesc::HALF ? SampleType::kHalf : SampleType::kFloat;
            raw->f32.resize(raw->SampleCount());
            readAs = OIIO::TypeDesc::FLOAT;
            data = raw->f32.data();
        } else {
            // 16-bit files, and the other integer types scaled to 16 bits.
            raw->type = SampleType::kUInt16;
            raw->u16.resize(raw->SampleCount());
            readAs = OIIO::TypeDesc::UINT16;
            data = raw->u16.data();
        }
    } catch (const std::bad_alloc&) {
        return Fail(error, "out of memory");
    }
    if (!in->read_image(0, 0, 0, raw->channels, readAs, data))
        return Fail(error, FirstLine(in->geterror()));
    in->close();
    return true;
}

// Indices of the colour channels (R, G, B) of a file pixel.
void ColourChannels(const RawPixels& raw, int colour[3])
{
    if (raw.channels <= 2) {
        const int gray = raw.alpha == 0 ? 1 : 0;
        colour[0] = colour[1] = colour[2] = gray;
        return;
    }
    int n = 0;
    for (int c = 0; c < raw.channels && n < 3; ++c)
        if (c != raw.alpha) colour[n++] = c;
}

uint16_t ToLayer(const RawPixels& raw, size_t i, bool deep)
{
    switch (raw.type) {
        case SampleType::kUInt8:
            return deep ? File8ToLayer16(raw.u8[i]) : raw.u8[i];
        case SampleType::kUInt16:
            return deep ? File16ToLayer16(raw.u16[i]) : File16ToLayer8(raw.u16[i]);
        case SampleType::kHalf:
        case SampleType::kFloat:
            return deep ? FloatToLayer16(raw.f32[i]) : FloatToLayer8(raw.f32[i]);
    }
    return 0;
}

void FromLayer(uint16_t v, bool deep, RawPixels* raw, size_t i)
{
    switch (raw->type) {
        case SampleType::kUInt8:
            raw->u8[i] = deep ? Layer16ToFile8(v) : static_cast<uint8_t>(v);
            break;
        case SampleType::kUInt16:
            raw->u16[i] = deep ? Layer16ToFile16(v) : Layer8ToFile16(static_cast<uint8_t>(v));
            break;
        case SampleType::kHalf:
        case SampleType::kFloat:
            raw->f32[i] = deep ? Layer16ToFloat(v) : Layer8ToFloat(static_cast<uint8_t>(v));
            break;
    }
}

// Samples of the output file from the layer: colour first, alpha last.
bool BuildRaw(const LayerImage& layer, int channels, bool alpha, SampleType type, RawPixels* raw,
              std::string* error)
{
    raw->width = layer.Width();
    raw->height = layer.Height();
    raw->channels = channels;
    raw->alpha = alpha ? channels - 1 : -1;
    raw->type = type;
    try {
        if (type == SampleType::kUInt8)
            raw->u8.resize(raw->SampleCount());
        else if (type == SampleType::kUInt16)
            raw->u16.resize(raw->SampleCount());
        else
            raw->f32.resize(raw->SampleCount());
    } catch (const std::bad_alloc&) {
        return Fail(error, "out of memory");
    }
    const int colours = alpha ? channels - 1 : channels;
    const bool deep = layer.Deep();
    size_t i = 0;
    for (int32_t y = 0; y < layer.Height(); ++y)
        for (int32_t x = 0; x < layer.Width(); ++x) {
            for (int c = 0; c < colours; ++c) FromLayer(layer.Get(x, y, 1 + c), deep, raw, i++);
            if (alpha) FromLayer(layer.Get(x, y, 0), deep, raw, i++);
        }
    return true;
}

OIIO::TypeDesc TypeOf(SampleType type)
{
    switch (type) {
        case SampleType::kUInt8:
            return OIIO::TypeDesc::UINT8;
        case SampleType::kUInt16:
            return OIIO::TypeDesc::UINT16;
        case SampleType::kHalf:
            return OIIO::TypeDesc::HALF;
        case SampleType::kFloat:
            return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::UINT8;
}

bool WriteWithImageLibrary(const std::string& tempPath, const LayerImage& layer,
                           const ImageFileInfo& like, const WriteOptions& options,
                           std::string* error)
{
    UseOneLibraryThread();
    auto out = OIIO::ImageOutput::create(tempPath);
    if (!out) return Fail(error, FirstLine(OIIO::geterror()));
    int channels = like.channels < 1 || like.channels > 4 ? 4 : like.channels;
    bool alpha = like.hasAlpha && (channels == 2 || channels == 4);
    if (alpha && !out->supports("alpha")) {
        if (options.requireAlpha)
            return Fail(error, std::string("the ") + out->format_name() +
                                   " format cannot hold an alpha channel");
        alpha = false;
        --channels;
    }
    SampleType wanted = like.sample;
    if ((wanted == SampleType::kHalf || wanted == SampleType::kFloat) &&
        !HoldsFloat(out->format_name()))
        wanted = SampleType::kUInt16;

    OIIO::ImageSpec spec(layer.Width(), layer.Height(), channels, TypeOf(wanted));
    static const char* const kNames[5][4] = {
        {}, {"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
    spec.channelnames.clear();
    for (int c = 0; c < channels; ++c) spec.channelnames.emplace_back(kNames[channels][c]);
    spec.alpha_channel = alpha ? channels - 1 : -1;
    // The colour values are stored as they are, not divided by alpha.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->open(tempPath, spec)) return Fail(error, FirstLine(out->geterror()));

    // The writer may have narrowed the sample type to what the format
    // holds; convert to that type here so that the stated integer
    // conversions, not the library's, decide the values.
    const OIIO::TypeDesc::BASETYPE base =
        static_cast<OIIO::TypeDesc::BASETYPE>(out->spec().format.basetype);
    SampleType actual = SampleType::kFloat;
    if (base == OIIO::TypeDesc::UINT8)
        actual = SampleType::kUInt8;
    else if (base == OIIO::TypeDesc::UINT16)
        actual = SampleType::kUInt16;
    RawPixels raw;
    if (!BuildRaw(layer, channels, alpha, actual, &raw, error)) return false;
    const void* data = actual == SampleType::kUInt8    ? static_cast<const void*>(raw.u8.data())
                       : actual == SampleType::kUInt16 ? static_cast<const void*>(raw.u16.data())
                                                       : static_cast<const void*>(raw.f32.data());
    const OIIO::TypeDesc given = actual == SampleType::kUInt8    ? OIIO::TypeDesc::UINT8
                                 : actual == SampleType::kUInt16 ? OIIO::TypeDesc::UINT16
                                                                 : OIIO::TypeDesc::FLOAT;
    if (!out->write_image(given, data)) return Fail(error, FirstLine(out->geterror()));
    if (!out->close()) return Fail(error, FirstLine(out->geterror()));
    return true;
}

// PAM keeps every channel count; PNM has no alpha (dropped, or refused
// with requireAlpha).  Both hold 8 or 16 bits; floating point gets 16.
bool WriteNetpbmFamily(const std::string& tempPath, bool pam, const LayerImage& layer,
                       const ImageFileInfo& like, const WriteOptions& options, std::string* error)
{
    int channels = like.channels < 1 || like.channels > 4 ? 4 : like.channels;
    bool alpha = like.hasAlpha && (channels == 2 || channels == 4);
    if (!pam && alpha) {
        if (options.requireAlpha) return Fail(error, "the pnm format cannot hold an alpha channel");
        alpha = false;
        --channels;
    }
    const SampleType type =
        like.sample == SampleType::kUInt8 ? SampleType::kUInt8 : SampleType::kUInt16;
    RawPixels raw;
    if (!BuildRaw(layer, channels, alpha, type, &raw, error)) return false;
    return pam ? WritePamFile(tempPath, raw, error) : WritePnmFile(tempPath, raw, error);
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The image library is not built with the thread checker, which therefore
// cannot see the locks of its internal thread pool and reports the pool's
// hand-over of work as races.  Those reports are about the library, not
// about this program; this hook (read by the checker at start-up) keeps
// them out.  Races in our own code are still reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:libOpenImageIO_Util.so\n"
           "race:libOpenImageIO.so\n";
}
#endif

std::unique_ptr<LayerImage> ReadImageFile(const std::string& path, const ReadOptions& options,
                                          ImageFileInfo* info, std::string* error)
{
    try {
        struct stat status;
        if (stat(path.c_str(), &status) != 0) {
            Fail(error, std::strerror(errno));
            return nullptr;
        }
        if (S_ISDIR(status.st_mode)) {
            Fail(error, "is a folder, not an image file");
            return nullptr;
        }
        RawPixels raw;
        std::string formatName;
        if (IsPam(path) || (IsPnm(path) && IsHostNetpbmFile(path))) {
            formatName = IsPam(path) ? "pam" : "pnm";
            if (!ReadNetpbmFile(path, options.maxPixels, &raw, error)) return nullptr;
        } else if (!ReadWithImageLibrary(path, options.maxPixels, &raw, &formatName, error)) {
            return nullptr;
        }

        const bool deep = options.depth == DepthChoice::k16 ||
                          (options.depth == DepthChoice::kAuto && raw.type != SampleType::kUInt8);
        auto layer = LayerImage::Create(raw.width, raw.height, deep, options.maxPixels, error);
        if (!layer) return nullptr;
        int colour[3];
        ColourChannels(raw, colour);
        const uint16_t full = deep ? static_cast<uint16_t>(kLayer16Max) : 255;
        size_t base = 0;
        for (int32_t y = 0; y < raw.height; ++y)
            for (int32_t x = 0; x < raw.width; ++x) {
                layer->Set(x, y, 0, raw.alpha >= 0 ? ToLayer(raw, base + raw.alpha, deep) : full);
                for (int c = 0; c < 3; ++c)
                    layer->Set(x, y, 1 + c, ToLayer(raw, base + colour[c], deep));
                base += static_cast<size_t>(raw.channels);
            }
        if (info != nullptr) {
            info->width = raw.width;
            info->height = raw.height;
            info->channels = raw.channels;
            info->hasAlpha = raw.alpha >= 0;
            info->sample = raw.type;
            info->formatName = formatName;
        }
        return layer;
    } catch (const std::exception& e) {
        Fail(error, e.what());
        return nullptr;
    }
}

bool CanWriteImageFile(const std::string& path, bool needAlpha, std::string* error)
{
    if (IsPam(path)) return true;
    if (IsPnm(path))
        return !needAlpha || Fail(error, "the pnm format cannot hold an alpha channel");
    try {
        auto out = OIIO::ImageOutput::create(path);
        if (!out)
            return Fail(error,
                        "no image format for the extension \"" + LowerExtension(path) + "\"");
        if (needAlpha && !out->supports("alpha"))
            return Fail(error, std::string("the ") + out->format_name() +
                                   " format cannot hold an alpha channel");
        return true;
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

bool WriteImageFile(const std::string& path, const LayerImage& layer, const ImageFileInfo& like,
                    const WriteOptions& options, std::string* error)
{
    try {
        if (!CanWriteImageFile(path, false, error)) return false;
        auto file = AtomicOutputFile::Create(path, error);
        if (!file) return false;
        const bool written =
            IsPam(path) || IsPnm(path)
                ? WriteNetpbmFamily(file->TempPath(), IsPam(path), layer, like, options, error)
                : WriteWithImageLibrary(file->TempPath(), layer, like, options, error);
        if (!written) return false;  // the destructor removes the temporary file
        return file->Commit(error);
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

}  // namespace quellor::host
