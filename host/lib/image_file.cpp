#include "host/lib/image_file.h"

#include <OpenImageIO/imageio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>

#include "host/lib/atomic_output_file.h"
#include "host/lib/exr_header_check.h"
#include "host/lib/netpbm_file.h"
#include "host/lib/raw_pixels.h"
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

// Where the rows of a file come from: the host's netpbm reader or the image
// library.  Format() is known once the source is open, before any pixel
// memory is spent; Read() delivers the rows in order, a band at a time.
class RowSource {
public:
    virtual ~RowSource() = default;
    const RawFormat& Format() const { return format_; }
    // Rows per call of Read (the last band may be shorter).
    virtual int32_t Band() const { return BandRows(format_); }
    // Rows y .. y + count - 1 into `rows`.
    virtual bool Read(int32_t y, int32_t count, RawRows* rows, std::string* error) = 0;
    // Called once every row was read.
    virtual void Finish() {}

protected:
    RawFormat format_;
};

class NetpbmSource : public RowSource {
public:
    explicit NetpbmSource(std::unique_ptr<NetpbmReader> reader) : reader_(std::move(reader))
    {
        format_ = reader_->Format();
    }
    bool Read(int32_t, int32_t count, RawRows* rows, std::string* error) override
    {
        return reader_->ReadRows(count, rows, error);
    }

private:
    std::unique_ptr<NetpbmReader> reader_;
};

class LibrarySource : public RowSource {
public:
    // Opens `path` with the image library and checks what it holds; null
    // with a message for a file the host does not read.
    static std::unique_ptr<LibrarySource> Open(const std::string& path, uint64_t maxPixels,
                                               std::string* formatName, std::string* error);

    int32_t Band() const override { return BandRows(format_, tileHeight_ > 1 ? tileHeight_ : 1); }

    bool Read(int32_t y, int32_t count, RawRows* rows, std::string* error) override
    {
        rows->format = format_;
        try {
            rows->Resize(count);
        } catch (const std::bad_alloc&) {
            return Fail(error, "out of memory");
        }
        const int ybegin = originY_ + y;
        const int yend = ybegin + count;
        // Tiled files are read a row of tiles at a time; bands are whole
        // multiples of the tile height, so only the last one ends inside a
        // tile row (at the image's edge, which the library allows).
        const bool ok = tiled_ ? in_->read_tiles(0, 0, originX_, originX_ + format_.width, ybegin,
                                                 yend, originZ_, originZ_ + 1, 0, format_.channels,
                                                 readAs_, rows->Data())
                               : in_->read_scanlines(0, 0, ybegin, yend, originZ_, 0,
                                                     format_.channels, readAs_, rows->Data());
        if (!ok) return Fail(error, FirstLine(in_->geterror()));
        return true;
    }

    void Finish() override { in_->close(); }

private:
    std::unique_ptr<OIIO::ImageInput> in_;
    OIIO::TypeDesc readAs_;
    bool tiled_ = false;
    int tileHeight_ = 0;
    int originX_ = 0;
    int originY_ = 0;
    int originZ_ = 0;
};

std::unique_ptr<LibrarySource> LibrarySource::Open(const std::string& path, uint64_t maxPixels,
                                                   std::string* formatName, std::string* error)
{
    // Keep the file's colour values as stored: without this hint the reader
    // multiplies unassociated alpha (PNG, TIFF) into the colour.
    UseOneLibraryThread();
    // The library picks its reader by content when the extension does not
    // fit, so an OpenEXR file is recognised by its first bytes whatever its
    // name.  Its headers are walked first: the library would allocate an
    // attribute's declared size before finding that the file is shorter.
    if (HasExrMagic(path) && !CheckExrHeaders(path, error)) return nullptr;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        Fail(error, FirstLine(OIIO::geterror()));
        return nullptr;
    }
    const OIIO::ImageSpec& spec = in->spec();
    *formatName = in->format_name();
    auto fail = [error](const std::string& message) {
        Fail(error, message);
        return nullptr;
    };
    if (spec.deep) return fail("deep images are not supported");
    if (spec.depth > 1) return fail("volume images are not supported");
    if (spec.nchannels < 1 || spec.nchannels > 4)
        return fail("unsupported channel count " + std::to_string(spec.nchannels) +
                    " (1 to 4 channels are supported)");
    if (!CheckLayerSize(spec.width, spec.height, maxPixels, error)) return nullptr;
    // Rows and columns are addressed from the data window's corner; a
    // window reaching past the int range would overflow those coordinates.
    if (int64_t{spec.x} + spec.width > std::numeric_limits<int>::max() ||
        int64_t{spec.y} + spec.height > std::numeric_limits<int>::max())
        return fail("damaged file (data window out of range)");

    std::unique_ptr<LibrarySource> source(new LibrarySource);
    RawFormat& format = source->format_;
    format.width = spec.width;
    format.height = spec.height;
    format.channels = spec.nchannels;
    format.alpha = -1;
    if (format.channels == 2 || format.channels == 4)
        format.alpha = spec.alpha_channel >= 0 && spec.alpha_channel < format.channels
                           ? spec.alpha_channel
                           : format.channels - 1;
    const OIIO::TypeDesc::BASETYPE base =
        static_cast<OIIO::TypeDesc::BASETYPE>(spec.format.basetype);
    if (base == OIIO::TypeDesc::UINT8) {
        format.type = SampleType::kUInt8;
        source->readAs_ = OIIO::TypeDesc::UINT8;
    } else if (base == OIIO::TypeDesc::HALF || base == OIIO::TypeDesc::FLOAT ||
               base == OIIO::TypeDesc::DOUBLE) {
        format.type = base == OIIO::TypeDesc::HALF ? SampleType::kHalf : SampleType::kFloat;
        source->readAs_ = OIIO::TypeDesc::FLOAT;
    } else {
        // 16-bit files, and the other integer types scaled to 16 bits.
        format.type = SampleType::kUInt16;
        source->readAs_ = OIIO::TypeDesc::UINT16;
    }
    source->tiled_ = spec.tile_width > 0;
    source->tileHeight_ = spec.tile_height;
    source->originX_ = spec.x;
    source->originY_ = spec.y;
    source->originZ_ = spec.z;
    source->in_ = std::move(in);
    return source;
}

// Indices of the colour channels (R, G, B) of a file pixel.
void ColourChannels(const RawFormat& format, int colour[3])
{
    if (format.channels <= 2) {
        const int gray = format.alpha == 0 ? 1 : 0;
        colour[0] = colour[1] = colour[2] = gray;
        return;
    }
    int n = 0;
    for (int c = 0; c < format.channels && n < 3; ++c)
        if (c != format.alpha) colour[n++] = c;
}

template <typename Value>
Value* LayerRow(LayerImage* layer, int32_t y);
template <>
uint8_t* LayerRow<uint8_t>(LayerImage* layer, int32_t y)
{
    return layer->Row8(y);
}
template <>
uint16_t* LayerRow<uint16_t>(LayerImage* layer, int32_t y)
{
    return layer->Row16(y);
}
template <typename Value>
const Value* LayerRow(const LayerImage& layer, int32_t y);
template <>
const uint8_t* LayerRow<uint8_t>(const LayerImage& layer, int32_t y)
{
    return layer.Row8(y);
}
template <>
const uint16_t* LayerRow<uint16_t>(const LayerImage& layer, int32_t y)
{
    return layer.Row16(y);
}

// File samples -> layer rows y0 .. y0 + rows.rows - 1: alpha first (full
// when the file has none), then R, G, B, each through `convert`.
template <typename Value, typename Sample, typename Convert>
void FileRowsToLayer(const Sample* samples, const RawRows& rows, const int colour[3],
                     Convert convert, LayerImage* layer, int32_t y0)
{
    const RawFormat& f = rows.format;
    const Value full = static_cast<Value>(sizeof(Value) == 2 ? kLayer16Max : 255u);
    const size_t step = static_cast<size_t>(f.channels);
    for (int32_t r = 0; r < rows.rows; ++r) {
        const Sample* in = samples + f.RowSamples() * static_cast<size_t>(r);
        Value* out = LayerRow<Value>(layer, y0 + r);
        for (int32_t x = 0; x < f.width; ++x, in += step, out += 4) {
            out[0] = f.alpha >= 0 ? static_cast<Value>(convert(in[f.alpha])) : full;
            out[1] = static_cast<Value>(convert(in[colour[0]]));
            out[2] = static_cast<Value>(convert(in[colour[1]]));
            out[3] = static_cast<Value>(convert(in[colour[2]]));
        }
    }
}

void FileRowsToLayer(const RawRows& rows, const int colour[3], LayerImage* layer, int32_t y0)
{
    if (layer->Deep()) {
        switch (rows.format.type) {
            case SampleType::kUInt8:
                return FileRowsToLayer<uint16_t>(rows.u8.data(), rows, colour, File8ToLayer16,
                                                 layer, y0);
            case SampleType::kUInt16:
                return FileRowsToLayer<uint16_t>(rows.u16.data(), rows, colour, File16ToLayer16,
                                                 layer, y0);
            case SampleType::kHalf:
            case SampleType::kFloat:
                return FileRowsToLayer<uint16_t>(rows.f32.data(), rows, colour, FloatToLayer16,
                                                 layer, y0);
        }
    } else {
        switch (rows.format.type) {
            case SampleType::kUInt8:
                return FileRowsToLayer<uint8_t>(
                    rows.u8.data(), rows, colour, [](uint8_t s) { return s; }, layer, y0);
            case SampleType::kUInt16:
                return FileRowsToLayer<uint8_t>(rows.u16.data(), rows, colour, File16ToLayer8,
                                                layer, y0);
            case SampleType::kHalf:
            case SampleType::kFloat:
                return FileRowsToLayer<uint8_t>(rows.f32.data(), rows, colour, FloatToLayer8, layer,
                                                y0);
        }
    }
}

// Layer rows y0 .. y0 + rows->rows - 1 -> file samples of rows->format:
// colour first (gray takes R), alpha last, each through `convert`.
template <typename Value, typename Sample, typename Convert>
void LayerToFileRows(const LayerImage& layer, int32_t y0, Convert convert, Sample* samples,
                     const RawRows& rows)
{
    const RawFormat& f = rows.format;
    const bool alpha = f.alpha >= 0;
    const int colours = alpha ? f.channels - 1 : f.channels;
    for (int32_t r = 0; r < rows.rows; ++r) {
        const Value* in = LayerRow<Value>(layer, y0 + r);
        Sample* out = samples + f.RowSamples() * static_cast<size_t>(r);
        for (int32_t x = 0; x < f.width; ++x, in += 4) {
            for (int c = 0; c < colours; ++c) *out++ = convert(in[1 + c]);
            if (alpha) *out++ = convert(in[0]);
        }
    }
}

void LayerToFileRows(const LayerImage& layer, int32_t y0, RawRows* rows)
{
    if (layer.Deep()) {
        switch (rows->format.type) {
            case SampleType::kUInt8:
                return LayerToFileRows<uint16_t>(layer, y0, Layer16ToFile8, rows->u8.data(), *rows);
            case SampleType::kUInt16:
                return LayerToFileRows<uint16_t>(layer, y0, Layer16ToFile16, rows->u16.data(),
                                                 *rows);
            case SampleType::kHalf:
            case SampleType::kFloat:
                return LayerToFileRows<uint16_t>(layer, y0, Layer16ToFloat, rows->f32.data(),
                                                 *rows);
        }
    } else {
        switch (rows->format.type) {
            case SampleType::kUInt8:
                return LayerToFileRows<uint8_t>(
                    layer, y0, [](uint8_t v) { return v; }, rows->u8.data(), *rows);
            case SampleType::kUInt16:
                return LayerToFileRows<uint8_t>(layer, y0, Layer8ToFile16, rows->u16.data(), *rows);
            case SampleType::kHalf:
            case SampleType::kFloat:
                return LayerToFileRows<uint8_t>(layer, y0, Layer8ToFloat, rows->f32.data(), *rows);
        }
    }
}

// Converts the layer to file samples of `format` a band at a time and hands
// each band to `write(y, rows)`; stops at the first false.
template <typename Write>
bool WriteBands(const LayerImage& layer, const RawFormat& format, std::string* error, Write write)
{
    RawRows rows;
    rows.format = format;
    const int32_t band = BandRows(format);
    for (int32_t y = 0; y < format.height; y += band) {
        try {
            rows.Resize(std::min(band, format.height - y));
        } catch (const std::bad_alloc&) {
            return Fail(error, "out of memory");
        }
        LayerToFileRows(layer, y, &rows);
        if (!write(y, rows)) return false;
    }
    return true;
}

// The samples of the output file: colour first, alpha last.
RawFormat OutputFormat(const LayerImage& layer, int channels, bool alpha, SampleType type)
{
    RawFormat format;
    format.width = layer.Width();
    format.height = layer.Height();
    format.channels = channels;
    format.alpha = alpha ? channels - 1 : -1;
    format.type = type;
    return format;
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
    const OIIO::TypeDesc given = actual == SampleType::kUInt8    ? OIIO::TypeDesc::UINT8
                                 : actual == SampleType::kUInt16 ? OIIO::TypeDesc::UINT16
                                                                 : OIIO::TypeDesc::FLOAT;
    // The rows go to the writer in order, a band at a time; the writers
    // encode scanlines as they come, so the file is the same as from one
    // call with the whole image.
    const bool written =
        WriteBands(layer, OutputFormat(layer, channels, alpha, actual), error,
                   [&](int32_t y, const RawRows& rows) {
                       if (out->write_scanlines(y, y + rows.rows, 0, given, rows.Data()))
                           return true;
                       return Fail(error, FirstLine(out->geterror()));
                   });
    if (!written) return false;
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
    const RawFormat format = OutputFormat(layer, channels, alpha, type);
    auto writer = NetpbmWriter::Create(tempPath, pam, format, error);
    if (!writer) return false;
    return WriteBands(
               layer, format, error,
               [&](int32_t, const RawRows& rows) { return writer->WriteRows(rows, error); }) &&
           writer->Close(error);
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
        std::string formatName;
        std::unique_ptr<RowSource> source;
        if (IsPam(path) || (IsPnm(path) && IsHostNetpbmFile(path))) {
            formatName = IsPam(path) ? "pam" : "pnm";
            auto reader = NetpbmReader::Open(path, options.maxPixels, error);
            if (!reader) return nullptr;
            source = std::make_unique<NetpbmSource>(std::move(reader));
        } else {
            source = LibrarySource::Open(path, options.maxPixels, &formatName, error);
            if (!source) return nullptr;
        }
        const RawFormat& raw = source->Format();

        // The layer is the only whole-image buffer: the file's samples pass
        // through one band of rows on their way into it.
        const bool deep = options.depth == DepthChoice::k16 ||
                          (options.depth == DepthChoice::kAuto && raw.type != SampleType::kUInt8);
        auto layer = LayerImage::Create(raw.width, raw.height, deep, options.maxPixels, error);
        if (!layer) return nullptr;
        int colour[3];
        ColourChannels(raw, colour);
        RawRows rows;
        const int32_t band = source->Band();
        for (int32_t y = 0; y < raw.height; y += band) {
            if (!source->Read(y, std::min(band, raw.height - y), &rows, error)) return nullptr;
            FileRowsToLayer(rows, colour, layer.get(), y);
        }
        source->Finish();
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
