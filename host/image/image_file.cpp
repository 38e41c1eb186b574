#include "host/image/image_file.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>

#include "host/image/atomic_output_file.h"
#include "host/image/image_format.h"
#include "host/image/image_header_check.h"
#include "host/image/layer_conversion.h"
#include "host/image/netpbm_file.h"
#include "host/image/png_file.h"
#include "host/image/png_header_check.h"
#include "host/image/raw_pixels.h"
#include "host/image/sample_conversion.h"
#include "host/imageio/image_library_module.h"
#include "host/module/module_folder.h"
#include "host/module/shared_library.h"

namespace quellor::host {

// A file read through the image library has the library's form of its
// metadata; a PNG file, read by the host, its chunks.
struct FileMetadata {
    const QuellorImageioTable* library = nullptr;
    QuellorImageioMetadata* data = nullptr;
    std::unique_ptr<PngMetadata> png;
    ~FileMetadata()
    {
        if (library != nullptr) library->free_metadata(data);
    }
    std::string Describe() const
    {
        if (png) return png->Describe();
        char words[256];
        library->describe_metadata(data, words, sizeof words);
        return words;
    }
};

namespace {

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

bool IsPam(const std::string& path) { return LowerExtension(path) == ".pam"; }

bool IsPng(const std::string& path) { return LowerExtension(path) == ".png"; }

// Gray and colour maps: the host reads the binary ones and writes them
// itself (netpbm_file.h); the image library reads the rest.
bool IsPnm(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    return ext == ".pnm" || ext == ".pgm" || ext == ".ppm";
}

// The image library module (host/imageio), loaded on first need so that
// programs which only touch PNG and netpbm files never map the image
// library.  It
// stays loaded for the rest of the process: the image library may still
// run code at exit.
//
// Loading runs the start-up code of the image library's dependencies, some
// of which start threads; when the address space runs out there (a memory
// limit), that code can only end the process through std::terminate.  For
// the length of the load such an end is reported as what it is, with the
// exit code of a failed command.  No output has been started by then.
[[noreturn]] void OutOfMemoryWhileLoading()
{
    std::fprintf(stderr, "%s ERROR: out of memory (while loading the image library)\n",
                 program_invocation_short_name);
    std::_Exit(1);
}

// The address space the load is given room for: the image library, its
// dependencies and the stacks of the threads their start-up code starts
// (one pool of them per processor).  Under a tighter address-space limit
// one of those dependencies can fail half-way through its start-up and then
// wait forever in its own clean-up, so the load is not begun without it.
constexpr size_t kLoadAddressSpace = size_t{2} << 30;

bool RoomToLoad()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    void* probe = mmap(nullptr, kLoadAddressSpace, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, kLoadAddressSpace);
    return true;
}

const QuellorImageioTable* LoadModule(const std::string& path, std::string* why)
{
    if (!RoomToLoad()) OutOfMemoryWhileLoading();
    const std::terminate_handler previous = std::set_terminate(OutOfMemoryWhileLoading);
    std::unique_ptr<SharedLibrary> library = SharedLibrary::Open(path, why);
    std::set_terminate(previous);
    if (!library) return nullptr;
    const auto entry = library->FindFunction<QuellorImageioEntry>(QUELLOR_IMAGEIO_ENTRY);
    if (entry == nullptr) {
        *why = "no " QUELLOR_IMAGEIO_ENTRY;
        return nullptr;
    }
    const QuellorImageioTable* table = entry();
    if (table == nullptr || table->version != QUELLOR_IMAGEIO_VERSION ||
        table->structSize < sizeof(QuellorImageioTable)) {
        *why = "module version " + std::to_string(table != nullptr ? table->version : 0) +
               ", this program needs version " + std::to_string(QUELLOR_IMAGEIO_VERSION);
        return nullptr;
    }
    library->KeepLoaded();
    return table;
}

// The module's table, loading it at the first call of the process; null
// with a message naming the file tried when it cannot be loaded.
const QuellorImageioTable* ImageLibrary(std::string* error)
{
    static std::once_flag once;
    static const QuellorImageioTable* table = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        const std::string path = ImageLibraryModulePath();
        if (path.empty()) {
            failure = "cannot load the image library module: the folder of this program is unknown";
            return;
        }
        std::string why;
        table = LoadModule(path, &why);
        if (table == nullptr) failure = "cannot load the image library module " + path + ": " + why;
    });
    if (table == nullptr) Fail(error, failure);
    return table;
}

SampleType FromModule(int32_t type)
{
    switch (type) {
        case kQuellorImageioUInt16:
            return SampleType::kUInt16;
        case kQuellorImageioHalf:
            return SampleType::kHalf;
        case kQuellorImageioFloat:
            return SampleType::kFloat;
        default:
            return SampleType::kUInt8;
    }
}

int32_t ToModule(SampleType type)
{
    switch (type) {
        case SampleType::kUInt8:
            break;
        case SampleType::kUInt16:
            return kQuellorImageioUInt16;
        case SampleType::kHalf:
            return kQuellorImageioHalf;
        case SampleType::kFloat:
            return kQuellorImageioFloat;
    }
    return kQuellorImageioUInt8;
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
    // What the file carries besides its pixels, or null.
    virtual std::shared_ptr<const FileMetadata> Metadata() const { return nullptr; }
    virtual int Orientation() const { return 1; }
    virtual int Images() const { return 1; }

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

class PngSource : public RowSource {
public:
    PngSource(std::unique_ptr<PngReader> reader, int images)
        : reader_(std::move(reader)), images_(images)
    {
        format_ = reader_->Format();
    }
    bool Read(int32_t, int32_t count, RawRows* rows, std::string* error) override
    {
        return reader_->ReadRows(count, rows, error);
    }
    void Finish() override
    {
        reader_->Finish();
        if (reader_->Metadata().Empty()) return;
        auto metadata = std::make_shared<FileMetadata>();
        metadata->png = std::make_unique<PngMetadata>(reader_->Metadata());
        metadata_ = std::move(metadata);
    }
    std::shared_ptr<const FileMetadata> Metadata() const override { return metadata_; }
    int Orientation() const override { return ExifOrientation(reader_->Metadata().exif); }
    // An animated PNG's other frames are not read: the still image is.
    int Images() const override { return images_; }

private:
    std::unique_ptr<PngReader> reader_;
    int images_ = 1;
    std::shared_ptr<const FileMetadata> metadata_;
};

class LibrarySource : public RowSource {
public:
    // Opens `path` with the image library and checks what it holds; null
    // with a message for a file the host does not read.
    static std::unique_ptr<LibrarySource> Open(const std::string& path, ImageFormat content,
                                               uint64_t maxPixels, bool associatedAlpha,
                                               std::string* formatName, std::string* error);

    ~LibrarySource() override { library_->close_reader(reader_); }

    int32_t Band() const override { return BandRows(format_, tileHeight_ > 1 ? tileHeight_ : 1); }

    bool Read(int32_t y, int32_t count, RawRows* rows, std::string* error) override
    {
        rows->format = format_;
        try {
            rows->Resize(count);
        } catch (const std::bad_alloc&) {
            return Fail(error, "out of memory");
        }
        if (!library_->read_rows(reader_, y, count, rows->Data()))
            return Fail(error, "is damaged or cut short: its pixels cannot be decoded");
        return true;
    }

    void Finish() override
    {
        library_->close_reader(reader_);
        reader_ = nullptr;
    }
    std::shared_ptr<const FileMetadata> Metadata() const override { return metadata_; }
    int Orientation() const override { return orientation_; }
    int Images() const override { return images_; }

private:
    LibrarySource(const QuellorImageioTable* library, QuellorImageioReader* reader)
        : library_(library), reader_(reader)
    {
    }

    const QuellorImageioTable* library_;
    QuellorImageioReader* reader_;
    int tileHeight_ = 0;
    int orientation_ = 1;
    int images_ = 1;
    std::shared_ptr<const FileMetadata> metadata_;
};

std::unique_ptr<LibrarySource> LibrarySource::Open(const std::string& path, ImageFormat content,
                                                   uint64_t maxPixels, bool associatedAlpha,
                                                   std::string* formatName, std::string* error)
{
    // The headers are walked in our own code first: the library would
    // allocate what a header declares before finding that the file is
    // shorter.
    if (!CheckImageHeaders(path, content, maxPixels, error)) return nullptr;
    const QuellorImageioTable* library = ImageLibrary(error);
    if (library == nullptr) return nullptr;
    // The reader is the one of the format the file's content shows, never
    // one the library would pick by the name.
    QuellorImageioHeader header{};
    std::strncpy(header.formatName, LibraryFormatName(content), sizeof header.formatName - 1);
    QuellorImageioReader* reader = library->open_reader(path.c_str(), &header);
    if (reader == nullptr) {
        // The library's reasons name its internals; the user needs to know
        // whether the file can be opened at all, then whether it is an image.
        if (access(path.c_str(), R_OK) != 0)
            Fail(error, "cannot be opened: " + ErrnoText(errno));
        else
            Fail(error, "is not an image file in a format the commands read, or is damaged");
        return nullptr;
    }
    std::unique_ptr<LibrarySource> source(new LibrarySource(library, reader));
    *formatName = header.formatName;
    auto fail = [error](const std::string& message) {
        Fail(error, message);
        return nullptr;
    };
    if (header.deep) return fail("deep images are not supported");
    if (header.depth > 1) return fail("volume images are not supported");
    if (header.channels < 1 || header.channels > 4)
        return fail("has " + std::to_string(header.channels) +
                    " channels; the commands take 1 to 4 (gray, gray and alpha, RGB, RGBA)");
    source->images_ = header.images;
    if (!CheckLayerSize(header.width, header.height, maxPixels, error)) return nullptr;
    // Rows and columns are addressed from the data window's corner; a
    // window reaching past the int range would overflow those coordinates.
    if (int64_t{header.originX} + header.width > std::numeric_limits<int>::max() ||
        int64_t{header.originY} + header.height > std::numeric_limits<int>::max())
        return fail("damaged file (data window out of range)");

    RawFormat& format = source->format_;
    format.width = header.width;
    format.height = header.height;
    format.channels = header.channels;
    format.alpha = -1;
    const bool declaredAlpha = header.alphaChannel >= 0 && header.alphaChannel < format.channels;
    // Two channels are gray and alpha only when the file says so (a PNG
    // always does); without that they are two colour channels, R and G.
    if (declaredAlpha && (format.channels == 2 || format.channels == 4))
        format.alpha = header.alphaChannel;
    else if (format.channels == 4)
        format.alpha = 3;
    // Only a channel the file calls alpha was multiplied in, and it is
    // divided out only where that channel is the layer's alpha (a file of
    // three channels, one of them called alpha, has no alpha here).
    format.associated = header.associatedAlpha != 0 && associatedAlpha && declaredAlpha &&
                        format.alpha == header.alphaChannel;
    source->orientation_ = header.orientation;
    if (QuellorImageioMetadata* data = library->copy_metadata(reader)) {
        auto metadata = std::make_shared<FileMetadata>();
        metadata->library = library;
        metadata->data = data;
        source->metadata_ = std::move(metadata);
    }
    // 8-bit files, floating point (read as float), and 16 bits for the
    // other integer types.
    format.type = FromModule(header.sampleType);
    source->tileHeight_ = header.tileHeight;
    return source;
}

// Floating-point rows on their way into a layer: associated colour is
// divided by its alpha (where that is not 0); false, with the first value
// found, when a sample lies outside 0 to 1 or is not a number.
bool PrepareFloatRows(RawRows* rows, float* outside)
{
    const RawFormat& f = rows->format;
    const size_t step = static_cast<size_t>(f.channels);
    float* sample = rows->f32.data();
    bool inRange = true;
    for (size_t p = 0, n = f.RowSamples() / step * static_cast<size_t>(rows->rows); p < n;
         ++p, sample += step) {
        if (f.associated) {
            const float a = sample[f.alpha];
            if (a > 0.0f)
                for (int c = 0; c < f.channels; ++c)
                    if (c != f.alpha) sample[c] /= a;
        }
        for (int c = 0; c < f.channels; ++c)
            if (!(sample[c] >= 0.0f && sample[c] <= 1.0f) && inRange) {
                *outside = sample[c];
                inRange = false;
            }
    }
    return inRange;
}

// Float rows for a format that stores colour multiplied by alpha.
void AssociateFloatRows(RawRows* rows)
{
    const RawFormat& f = rows->format;
    const size_t step = static_cast<size_t>(f.channels);
    float* sample = rows->f32.data();
    for (size_t p = 0, n = f.RowSamples() / step * static_cast<size_t>(rows->rows); p < n;
         ++p, sample += step)
        for (int c = 0; c < f.channels; ++c)
            if (c != f.alpha) sample[c] *= sample[f.alpha];
}

// Converts the layer to file samples of `format` a band at a time and hands
// each band to `write(y, rows)`; stops at the first false, or when
// `progress` answers false.
template <typename Write>
bool WriteBands(const LayerImage& layer, const RawFormat& format, const RowProgress& progress,
                std::string* error, Write write)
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
        if (format.associated && format.alpha >= 0 &&
            (format.type == SampleType::kHalf || format.type == SampleType::kFloat))
            AssociateFloatRows(&rows);
        if (!write(y, rows)) return false;
        if (progress && !progress(y + rows.rows, format.height)) return Fail(error, "interrupted");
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

struct WriterCloser {
    const QuellorImageioTable* library;
    void operator()(QuellorImageioWriter* writer) const { library->close_writer(writer); }
};

struct MetadataFreer {
    const QuellorImageioTable* library;
    void operator()(QuellorImageioMetadata* data) const { library->free_metadata(data); }
};

// The image library's form of a PNG file's metadata, as its PNG reader
// would have given it; null when the library cannot read it.
QuellorImageioMetadata* LibraryFormOfPng(const QuellorImageioTable* library, const PngMetadata& png)
{
    const std::string holder = PngHoldingMetadata(png);
    if (holder.empty()) return nullptr;
    return library->png_metadata(holder.data(), static_cast<int64_t>(holder.size()));
}

// What the image library's PNG writer would put into a PNG of `like`'s
// metadata, as PNG chunks; false when the library cannot say.
bool PngFormOfLibraryMetadata(const FileMetadata& like, int orientation, PngMetadata* png,
                              std::string* error)
{
    std::string bytes;
    auto sink = [](void* context, const void* data, int64_t size) {
        static_cast<std::string*>(context)->assign(static_cast<const char*>(data),
                                                   static_cast<size_t>(size));
    };
    if (!like.library->metadata_as_png(like.data, orientation, sink, &bytes))
        return Fail(error, like.library->error_text());
    auto reader = PngReader::OpenMemory(bytes.data(), bytes.size(), error);
    if (!reader) return false;
    RawRows row;
    if (!reader->ReadRows(1, &row, error)) return false;
    reader->Finish();
    *png = reader->Metadata();
    return true;
}

// PNG holds 1 to 4 channels of 8 or 16 bits; floating point gets 16.
bool WritePng(const std::string& tempPath, const LayerImage& layer, const ImageFileInfo& like,
              const WriteOptions& options, std::string* error)
{
    int channels = like.channels < 1 || like.channels > 4 ? 4 : like.channels;
    const bool alpha = like.hasAlpha && (channels == 2 || channels == 4);
    // Two channels in a PNG are gray and alpha: two colour channels (R, G)
    // are written as RGB, B zero.
    if (channels == 2 && !alpha) channels = 3;
    const SampleType type =
        like.sample == SampleType::kUInt8 ? SampleType::kUInt8 : SampleType::kUInt16;
    const RawFormat format = OutputFormat(layer, channels, alpha, type);
    PngMetadata converted;
    const PngMetadata* metadata = nullptr;
    if (like.metadata && like.metadata->png) {
        metadata = like.metadata->png.get();
    } else if (like.metadata) {
        if (!PngFormOfLibraryMetadata(*like.metadata, options.orientation, &converted, error))
            return false;
        metadata = &converted;
    }
    PngCompression compression;
    if (options.compression.method == "none") {
        compression = {0, false, PngCompression::kNoFilter};
    } else if (options.compression.method == "zip") {
        // zip alone: zlib's own default level.
        compression = {options.compression.level > 0 ? options.compression.level : 6, false,
                       PngCompression::kAllFilters};
    }
    std::string lost;
    auto writer = PngWriter::Create(tempPath, format, metadata, options.orientation, compression,
                                    &lost, error);
    if (!writer) return false;
    if (options.notCarried != nullptr) *options.notCarried = lost;
    return WriteBands(
               layer, format, options.progress, error,
               [&](int32_t, const RawRows& rows) { return writer->WriteRows(rows, error); }) &&
           writer->Finish(error);
}

bool WriteWithImageLibrary(const std::string& tempPath, const LayerImage& layer,
                           const ImageFileInfo& like, const WriteOptions& options,
                           std::string* error)
{
    const QuellorImageioTable* library = ImageLibrary(error);
    if (library == nullptr) return false;
    const int channels = like.channels < 1 || like.channels > 4 ? 4 : like.channels;
    const bool alpha = like.hasAlpha && (channels == 2 || channels == 4);
    // The module drops an alpha the format cannot hold (or refuses, with
    // requireAlpha), narrows floating point for formats without it, and
    // reports the sample type the writer settled on; the rows are
    // converted to that type here, so that the stated integer conversions,
    // not the library's, decide the values.
    const std::string compression = options.compression.Text();
    QuellorImageioWriteLayout layout{channels, alpha ? 1 : 0, ToModule(like.sample), 0,
                                     compression.c_str()};
    std::unique_ptr<QuellorImageioMetadata, MetadataFreer> fromPng(nullptr, MetadataFreer{library});
    if (like.metadata && like.metadata->png)
        fromPng.reset(LibraryFormOfPng(library, *like.metadata->png));
    const QuellorImageioMetadata* carried = fromPng         ? fromPng.get()
                                            : like.metadata ? like.metadata->data
                                                            : nullptr;
    std::unique_ptr<QuellorImageioWriter, WriterCloser> out(
        library->open_writer(tempPath.c_str(), layer.Width(), layer.Height(),
                             options.requireAlpha ? 1 : 0, &layout, carried, options.orientation),
        WriterCloser{library});
    if (!out) return Fail(error, library->error_text());
    RawFormat format =
        OutputFormat(layer, layout.channels, layout.alpha != 0, FromModule(layout.sampleType));
    format.associated = layout.associatedAlpha != 0 && options.associatedAlpha;
    // The rows go to the writer in order, a band at a time.
    const bool written =
        WriteBands(layer, format, options.progress, error, [&](int32_t y, const RawRows& rows) {
            if (library->write_rows(out.get(), y, rows.rows, rows.Data())) return true;
            return Fail(error, library->error_text());
        });
    if (!written) return false;
    if (!library->finish_writer(out.get())) return Fail(error, library->error_text());
    return true;
}

// PAM keeps every channel count; PNM has no alpha (dropped, or refused
// with requireAlpha).  Both hold 8 or 16 bits; floating point gets 16.
bool WriteNetpbmFamily(const std::string& tempPath, bool pam, const LayerImage& layer,
                       const ImageFileInfo& like, const WriteOptions& options, std::string* error)
{
    int channels = like.channels < 1 || like.channels > 4 ? 4 : like.channels;
    bool alpha = like.hasAlpha && (channels == 2 || channels == 4);
    // Two colour channels (R, G) have no netpbm tuple type: RGB, B zero.
    if (channels == 2 && !alpha) channels = 3;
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
               layer, format, options.progress, error,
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
           "race:libOpenImageIO.so\n"
           "race:libOpenEXR-3_1.so\n"
           "race:libIlmThread-3_1.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The address checker's __tls_get_addr hook guesses the extent of the
// thread-local blocks of libraries loaded with dlopen (the image library
// module and what it maps) from their addresses; when the heap places one
// 16 bytes past a page boundary it takes the allocator's header for a
// descriptor, and the leak check at exit scans a nonsense range and dies
// ("Tracer caught signal 11"), failing a run that did nothing wrong.
// Without the hook the blocks are found through each thread's TLS table
// like any other heap block.  Options given in ASAN_OPTIONS still win.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

std::unique_ptr<LayerImage> ReadImageFile(const std::string& path, const ReadOptions& options,
                                          ImageFileInfo* info, std::string* error)
{
    try {
        ImageFormat format = ImageFormat::kUnknown;
        if (!SniffImageFile(path, &format, error)) return nullptr;
        std::string formatName;
        std::unique_ptr<RowSource> source;
        if (format == ImageFormat::kPng) {
            formatName = "png";
            int images = 1;
            if (!CheckPngHeader(path, options.maxPixels, error, &images)) return nullptr;
            auto reader = PngReader::Open(path, error);
            if (!reader) return nullptr;
            source = std::make_unique<PngSource>(std::move(reader), images);
        } else if (format == ImageFormat::kPam ||
                   (format == ImageFormat::kNetpbm && IsHostNetpbmFile(path))) {
            formatName = format == ImageFormat::kPam ? "pam" : "pnm";
            auto reader = NetpbmReader::Open(path, options.maxPixels, error);
            if (!reader) return nullptr;
            source = std::make_unique<NetpbmSource>(std::move(reader));
        } else {
            source = LibrarySource::Open(path, format, options.maxPixels, options.associatedAlpha,
                                         &formatName, error);
            if (!source) return nullptr;
        }
        const RawFormat& raw = source->Format();
        if (options.refuseSeveralImages && source->Images() > 1) {
            Fail(error,
                 "holds more than one image (pages, frames or parts); the commands read "
                 "files of one image");
            return nullptr;
        }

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
        const bool floating = raw.type == SampleType::kHalf || raw.type == SampleType::kFloat;
        for (int32_t y = 0; y < raw.height; y += band) {
            if (!source->Read(y, std::min(band, raw.height - y), &rows, error)) return nullptr;
            float outside = 0;
            if (floating && !PrepareFloatRows(&rows, &outside) && options.refuseOutOfRange) {
                char value[32];
                std::snprintf(value, sizeof value, "%g", static_cast<double>(outside));
                Fail(error, std::string("holds values outside 0 to 1 (such as ") + value +
                                "), which the commands cannot carry; --clip accepts clipping "
                                "them to 0 to 1");
                return nullptr;
            }
            FileRowsToLayer(rows, colour, layer.get(), y);
            if (options.progress && !options.progress(y + rows.rows, raw.height)) {
                Fail(error, "interrupted");
                return nullptr;
            }
        }
        source->Finish();
        if (info != nullptr) {
            info->width = raw.width;
            info->height = raw.height;
            info->channels = raw.channels;
            info->hasAlpha = raw.alpha >= 0;
            info->sample = raw.type;
            info->formatName = formatName;
            info->orientation = source->Orientation();
            info->images = source->Images();
            info->metadata = source->Metadata();
        }
        return layer;
    } catch (const std::exception& e) {
        Fail(error, e.what());
        return nullptr;
    }
}

double FileCostPerPixel(const std::string& path, bool write)
{
    // Seconds per megapixel of 8-bit RGB on the development machine,
    // divided by a high-quality render's 0.05: netpbm files are copies,
    // compressed formats pay for their codec (a PNG write at the default
    // compression costs a little less than the render, its read less than
    // half).
    struct Cost {
        const char* extension;
        double read;
        double write;
    };
    static const Cost kCosts[] = {
        {".pam", 0.2, 0.2}, {".pnm", 0.2, 0.2},  {".pgm", 0.2, 0.2}, {".ppm", 0.2, 0.2},
        {".png", 0.4, 0.8}, {".exr", 4.0, 1.8},  {".tif", 0.9, 1.3}, {".tiff", 0.9, 1.3},
        {".jpg", 0.9, 0.5}, {".jpeg", 0.9, 0.5},
    };
    const std::string ext = LowerExtension(path);
    for (const Cost& c : kCosts)
        if (ext == c.extension) return write ? c.write : c.read;
    return write ? 2.0 : 1.5;
}

SampleType OutputSampleType(SampleType input, DepthChoice depth)
{
    switch (depth) {
        case DepthChoice::kAuto:
            break;
        case DepthChoice::k8:
            return SampleType::kUInt8;
        case DepthChoice::k16:
            return input == SampleType::kUInt8 ? SampleType::kUInt16 : input;
    }
    return input;
}

void PrintNotCarried(const char* program, const std::string& shown, const std::string& notCarried,
                     const std::string& written, bool video)
{
    if (notCarried.empty()) return;
    const bool several = notCarried.find(',') != std::string::npos ||
                         notCarried.find("chunks ") != std::string::npos;
    const char* const verb = several ? "are" : "is";
    if (video)
        std::fprintf(stderr,
                     "%s WARNING: \"%s\" : a video keeps its frames' pixels only; the input's %s "
                     "%s not in it\n",
                     program, shown.c_str(), notCarried.c_str(), verb);
    else if (IsPam(written) || IsPnm(written))
        std::fprintf(stderr,
                     "%s WARNING: \"%s\" : its format holds pixels only; the input's %s %s not "
                     "in it\n",
                     program, shown.c_str(), notCarried.c_str(), verb);
    else
        std::fprintf(stderr,
                     "%s WARNING: \"%s\" : it holds less than the input carried; the "
                     "input's %s %s not in it\n",
                     program, shown.c_str(), notCarried.c_str(), verb);
}

std::string MetadataNotKept(const std::shared_ptr<const FileMetadata>& metadata,
                            const std::string& writtenPath, bool orientationReplaced)
{
    if (!metadata) return "";
    std::string error;
    const QuellorImageioTable* library = ImageLibrary(&error);
    if (library == nullptr) return "";
    // A PNG input's chunks, in the form the library's reader gives them.
    std::unique_ptr<QuellorImageioMetadata, MetadataFreer> fromPng(nullptr, MetadataFreer{library});
    if (metadata->png) fromPng.reset(LibraryFormOfPng(library, *metadata->png));
    const QuellorImageioMetadata* like = metadata->png ? fromPng.get() : metadata->data;
    if (like == nullptr) return "";
    char words[256];
    if (!library->missing_metadata(like, writtenPath.c_str(), orientationReplaced ? 1 : 0, words,
                                   sizeof words))
        return "";
    return words;
}

bool KeepsAlpha(const std::string& path, bool dropAlpha, std::string* error)
{
    std::string why;
    if (dropAlpha || CanWriteImageFile(path, true, &why)) return true;
    return Fail(error, why + "; --drop-alpha writes the image without it");
}

bool CanWriteImageFile(const std::string& path, bool needAlpha, std::string* error)
{
    if (!CheckOutputName(path, error)) return false;
    if (IsPam(path) || IsPng(path)) return true;
    if (IsPnm(path))
        return !needAlpha || Fail(error, "the pnm format cannot hold an alpha channel");
    try {
        const QuellorImageioTable* library = ImageLibrary(error);
        if (library == nullptr) return false;
        const int writable = library->can_write(path.c_str(), needAlpha ? 1 : 0);
        if (writable < 0)
            return Fail(error,
                        "no image format for the extension \"" + LowerExtension(path) + "\"");
        if (writable == 0) return Fail(error, library->error_text());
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
        if (!CompressionFits(path, options.compression, error)) return false;
        auto file = AtomicOutputFile::Create(path, error);
        if (!file) return false;
        if (options.notCarried != nullptr) {
            options.notCarried->clear();
            // Netpbm files hold pixels only.
            if ((IsPam(path) || IsPnm(path)) && like.metadata)
                *options.notCarried = like.metadata->Describe();
        }
        // After each band the disk starts on what the file holds, while
        // the next band is converted and written.
        WriteOptions writing = options;
        writing.progress = [&](int64_t done, int64_t rows) {
            if (options.durable) file->StartWriteback();
            return !options.progress || options.progress(done, rows);
        };
        const bool written =
            IsPam(path) || IsPnm(path)
                ? WriteNetpbmFamily(file->TempPath(), IsPam(path), layer, like, writing, error)
            : IsPng(path) ? WritePng(file->TempPath(), layer, like, writing, error)
                          : WriteWithImageLibrary(file->TempPath(), layer, like, writing, error);
        if (!written) return false;  // the destructor removes the temporary file
        // What the library's writer left out without a word (a profile or
        // EXIF data its format cannot hold) shows in the file it wrote.  The
        // netpbm and PNG writers say themselves what they could not hold.
        if (options.notCarried != nullptr && !IsPam(path) && !IsPnm(path) && !IsPng(path))
            *options.notCarried =
                MetadataNotKept(like.metadata, file->TempPath(), options.orientation > 0);
        // A PNG input's chunks that no output carries, whatever OUTPUT is.
        if (options.notCarried != nullptr && like.metadata && like.metadata->png &&
            !like.metadata->png->otherChunks.empty()) {
            const std::string& chunks = like.metadata->png->otherChunks;
            std::string& words = *options.notCarried;
            words +=
                (words.empty() ? "" : ", ") +
                std::string(chunks.find(' ') == std::string::npos ? "PNG chunk " : "PNG chunks ") +
                chunks;
        }
        // A last chance to stop: after the rename the new file is in place.
        if (options.progress && !options.progress(layer.Height(), layer.Height()))
            return Fail(error, "interrupted");
        return file->Commit(error, options.durable);
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

}  // namespace quellor::host
