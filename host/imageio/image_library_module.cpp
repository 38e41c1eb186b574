// The image library module: every call into the image library, behind the
// table of image_library_module.h.
#include "host/imageio/image_library_module.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/tiffutils.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OIIO = OIIO_NAMESPACE;

struct QuellorImageioMetadata {
    OIIO::ParamValueList attributes;
    std::vector<std::string> channelNames;
    std::string formatName;
};

struct QuellorImageioReader {
    std::unique_ptr<OIIO::ImageInput> in;
    OIIO::TypeDesc readAs;
    bool tiled = false;
    int channels = 0;
    int width = 0;
    int originX = 0;
    int originY = 0;
    int originZ = 0;
};

namespace {

// The file an encoder writes through, remembering the first write that
// failed.  Several encoders do not look at what their writes return and
// would report a file cut short by a full disk as written; the JPEG library
// ends the whole process on a failed write.  So a failure is noted and the
// writes after it are dropped as if they had succeeded: the encoder runs to
// its end, and the note makes the write fail there.
class CheckedFile : public OIIO::Filesystem::IOFile {
public:
    explicit CheckedFile(FILE* file) : IOFile(file, OIIO::Filesystem::IOProxy::Write) {}

    // Not "file": encoders given a plain file proxy take its FILE* and
    // write to it themselves, past these checks.
    const char* proxytype() const override { return "checked-file"; }

    size_t write(const void* buf, size_t size) override
    {
        if (failure_ != 0) return size;
        errno = 0;
        return Check(IOFile::write(buf, size), size);
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override
    {
        if (failure_ != 0) return size;
        errno = 0;
        return Check(IOFile::pwrite(buf, size, offset), size);
    }

    // Flushes what the stream still holds; then the errno of the first
    // failed write, or 0.
    int Flush()
    {
        if (failure_ == 0) {
            errno = 0;
            if (std::fflush(handle()) != 0 || std::ferror(handle()) != 0) Note();
        }
        return failure_;
    }

private:
    size_t Check(size_t written, size_t size)
    {
        if (written == size) return written;
        Note();
        return size;
    }
    void Note()
    {
        int error = errno;
        if (error == 0) {
            // The stream lost the reason; a full file system is the usual one.
            struct statvfs space;
            error = fstatvfs(fileno(handle()), &space) == 0 && space.f_bavail == 0 ? ENOSPC : EIO;
        }
        failure_ = error;
    }

    int failure_ = 0;
};

}  // namespace

struct QuellorImageioWriter {
    std::unique_ptr<OIIO::ImageOutput> out;
    OIIO::TypeDesc given;
    FILE* file = nullptr;  // under `proxy`, when the format writes through one
    std::unique_ptr<CheckedFile> proxy;

    ~QuellorImageioWriter()
    {
        out.reset();
        proxy.reset();
        if (file != nullptr) std::fclose(file);
    }
};

namespace {

// The calling thread's last failure.
thread_local std::string lastError;

int Fail(const std::string& message)
{
    lastError = message;
    return 0;
}

// A failed write in our words: "cannot write the output: no space left on
// device".
int FailWrite(int error)
{
    std::string text = std::strerror(error);
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return Fail("cannot write the output: " + text);
}

// The first failed write under `writer`'s proxy, or 0.
int WriteFailure(QuellorImageioWriter* writer)
{
    return writer->proxy ? writer->proxy->Flush() : 0;
}

// The library's messages can run over several lines; keep the first.
std::string FirstLine(std::string text)
{
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) text.resize(newline);
    return text.empty() ? std::string("unknown image library error") : text;
}

// The library would otherwise start pools of worker threads of its own for
// decoding and encoding.  Files are read and written once per command, so
// one thread costs little and keeps the library's work from competing with
// the effect's workers.
void UseOneLibraryThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OIIO::attribute("threads", 1);
        OIIO::attribute("exr_threads", -1);
    });
}

// Formats that keep floating-point samples.  The others get 16 bits (or
// what they can hold below that).
bool HoldsFloat(const std::string& formatName)
{
    return formatName == "openexr" || formatName == "tiff";
}

// Formats that hold two channels other than gray and alpha (R and G).
bool HoldsTwoColourChannels(const std::string& formatName)
{
    return formatName == "openexr" || formatName == "tiff";
}

// Formats that store colour multiplied by alpha.
bool StoresAssociatedAlpha(const std::string& formatName) { return formatName == "openexr"; }

// Whether the attribute `name` of a file of format `from` may be carried
// into a file of format `to`: descriptive metadata always (profile,
// resolution, orientation, camera and document data), the library's own
// notes never, a format's own settings (its compression, its prefixed
// attributes) only into the same format.
bool Carried(const std::string& name, const std::string& from, const std::string& to)
{
    auto starts = [&name](const char* prefix) { return OIIO::Strutil::istarts_with(name, prefix); };
    // The library's own notes, and what it decodes from a colour profile
    // for show (the profile itself is carried).
    if (starts("oiio:") || starts("thumbnail") || starts("ICCProfile:")) return false;
    if (from == to) return true;
    // OpenEXR has no place for a colour profile: its writer would only
    // print a debugging note about it.
    if (to == "openexr" && OIIO::Strutil::iequals(name, "ICCProfile")) return false;
    if (OIIO::Strutil::iequals(name, "compression") ||
        OIIO::Strutil::iequals(name, "CompressionQuality") ||
        OIIO::Strutil::iequals(name, "planarconfig"))
        return false;
    static const char* const kFormatPrefixes[] = {
        "tiff:",   "png:",   "jpeg:", "openexr:",   "exr:",      "pnm:",  "bmp:",
        "dpx:",    "targa:", "webp:", "heif:",      "jpeg2000:", "fits:", "sgi:",
        "ico:",    "gif:",   "psd:",  "ffmpeg:",    "raw:",      "iff:",  "rla:",
        "cineon:", "hdr:",   "rgbe:", "softimage:", "zfile:"};
    for (const char* prefix : kFormatPrefixes)
        if (starts(prefix)) return false;
    return true;
}

// What of `like` (or null) a file of `formatName` gets, as open_writer
// describes it.
void CarryInto(OIIO::ImageSpec* spec, const QuellorImageioMetadata* like, const char* formatName,
               int32_t orientation)
{
    if (like != nullptr) {
        for (const OIIO::ParamValue& attribute : like->attributes) {
            const std::string name = attribute.name().string();
            if (!Carried(name, like->formatName, formatName)) continue;
            if (orientation > 0 && OIIO::Strutil::iequals(name, "Orientation")) continue;
            spec->extra_attribs.add_or_replace(attribute);
        }
        if (static_cast<int>(like->channelNames.size()) == spec->nchannels)
            spec->channelnames = like->channelNames;
    }
    if (orientation > 0) spec->attribute("Orientation", orientation);
}

// Sets the compression `asked` ("zip:3", "jpeg:90", "rle") on `spec` as the
// writer of `formatName` reads it: the method, with its level or quality.
void AskCompression(OIIO::ImageSpec* spec, const std::string& asked, const char* formatName)
{
    const size_t colon = asked.find(':');
    std::string method = asked.substr(0, colon);
    const int level = colon == std::string::npos ? 0 : std::stoi(asked.substr(colon + 1));
    // TIFF calls its run-length method packbits; OpenEXR has an rle of its own.
    if (method == "rle" && std::string(formatName) == "tiff") method = "packbits";
    spec->attribute("compression", level > 0 ? method + ":" + std::to_string(level) : method);
    if (level > 0 && method == "jpeg") spec->attribute("CompressionQuality", level);
}

OIIO::TypeDesc TypeOf(int32_t type)
{
    switch (type) {
        case kQuellorImageioUInt16:
            return OIIO::TypeDesc::UINT16;
        case kQuellorImageioHalf:
            return OIIO::TypeDesc::HALF;
        case kQuellorImageioFloat:
            return OIIO::TypeDesc::FLOAT;
        default:
            return OIIO::TypeDesc::UINT8;
    }
}

// Runs `body`, turning an exception into a failure with its message.
template <typename Result, typename Body>
Result Guarded(Result failed, Body body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("unknown image library error");
    }
    return failed;
}

const char* ErrorText() { return lastError.c_str(); }

QuellorImageioReader* OpenReader(const char* path, QuellorImageioHeader* header)
{
    return Guarded<QuellorImageioReader*>(nullptr, [&]() -> QuellorImageioReader* {
        UseOneLibraryThread();
        // Keep the file's colour values as stored: without this hint the
        // reader multiplies unassociated alpha (PNG, TIFF) into the colour.
        // The library picks its reader by content when the extension does
        // not fit.
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        // A format named by the caller is the only reader tried.
        const std::string format(header->formatName,
                                 strnlen(header->formatName, sizeof header->formatName));
        std::unique_ptr<OIIO::ImageInput> in;
        if (format.empty()) {
            in = OIIO::ImageInput::open(path, &config);
        } else {
            in = OIIO::ImageInput::create(format, false, &config);
            OIIO::ImageSpec opened;
            if (in && !in->open(path, opened, config)) {
                Fail(FirstLine(in->geterror()));
                return nullptr;
            }
        }
        if (!in) {
            Fail(FirstLine(OIIO::geterror()));
            return nullptr;
        }
        const OIIO::ImageSpec& spec = in->spec();
        *header = QuellorImageioHeader{};
        header->width = spec.width;
        header->height = spec.height;
        header->channels = spec.nchannels;
        header->alphaChannel = spec.alpha_channel;
        header->deep = spec.deep ? 1 : 0;
        header->depth = spec.depth;
        header->originX = spec.x;
        header->originY = spec.y;
        header->originZ = spec.z;
        header->tileHeight = spec.tile_height;
        header->tiled = spec.tile_width > 0 ? 1 : 0;
        std::strncpy(header->formatName, in->format_name(), sizeof header->formatName - 1);
        header->orientation = spec.get_int_attribute("Orientation", 1);
        if (header->orientation < 1 || header->orientation > 8) header->orientation = 1;
        header->associatedAlpha = StoresAssociatedAlpha(in->format_name()) ? 1 : 0;

        std::unique_ptr<QuellorImageioReader> reader(new QuellorImageioReader);
        const auto base = static_cast<OIIO::TypeDesc::BASETYPE>(spec.format.basetype);
        if (base == OIIO::TypeDesc::UINT8) {
            header->sampleType = kQuellorImageioUInt8;
            reader->readAs = OIIO::TypeDesc::UINT8;
        } else if (base == OIIO::TypeDesc::HALF || base == OIIO::TypeDesc::FLOAT ||
                   base == OIIO::TypeDesc::DOUBLE) {
            header->sampleType =
                base == OIIO::TypeDesc::HALF ? kQuellorImageioHalf : kQuellorImageioFloat;
            reader->readAs = OIIO::TypeDesc::FLOAT;
        } else {
            // 16-bit files, and the other integer types scaled to 16 bits.
            header->sampleType = kQuellorImageioUInt16;
            reader->readAs = OIIO::TypeDesc::UINT16;
        }
        reader->tiled = spec.tile_width > 0;
        reader->channels = spec.nchannels;
        reader->width = spec.width;
        reader->originX = spec.x;
        reader->originY = spec.y;
        reader->originZ = spec.z;
        // A second image (a page, a frame, a part) makes the file more than
        // one image; the first is read.
        header->images = 1;
        if (in->seek_subimage(1, 0)) {
            header->images = 2;
            if (!in->seek_subimage(0, 0)) {
                Fail(FirstLine(in->geterror()));
                return nullptr;
            }
        }
        reader->in = std::move(in);
        return reader.release();
    });
}

int ReadRows(QuellorImageioReader* reader, int32_t y, int32_t count, void* samples)
{
    return Guarded(0, [&] {
        const int ybegin = reader->originY + y;
        const int yend = ybegin + count;
        OIIO::ImageInput& in = *reader->in;
        // Tiled files are read a row of tiles at a time; bands are whole
        // multiples of the tile height, so only the last one ends inside a
        // tile row (at the image's edge, which the library allows).
        const bool ok = reader->tiled
                            ? in.read_tiles(0, 0, reader->originX, reader->originX + reader->width,
                                            ybegin, yend, reader->originZ, reader->originZ + 1, 0,
                                            reader->channels, reader->readAs, samples)
                            : in.read_scanlines(0, 0, ybegin, yend, reader->originZ, 0,
                                                reader->channels, reader->readAs, samples);
        if (!ok) return Fail(FirstLine(in.geterror()));
        return 1;
    });
}

void CloseReader(QuellorImageioReader* reader)
{
    if (reader == nullptr) return;
    Guarded(0, [&] {
        reader->in->close();
        return 1;
    });
    delete reader;
}

QuellorImageioMetadata* CopyMetadata(QuellorImageioReader* reader)
{
    return Guarded<QuellorImageioMetadata*>(nullptr, [&] {
        const OIIO::ImageSpec& spec = reader->in->spec();
        std::unique_ptr<QuellorImageioMetadata> metadata(new QuellorImageioMetadata);
        metadata->attributes = spec.extra_attribs;
        metadata->channelNames = spec.channelnames;
        metadata->formatName = reader->in->format_name();
        return metadata.release();
    });
}

void FreeMetadata(QuellorImageioMetadata* metadata) { delete metadata; }

// The kinds of descriptive metadata, in the order describe_metadata names
// them.
enum MetadataKind { kProfile, kResolution, kOrientation, kExif, kOther, kKinds, kNoKind = kKinds };

const char* const kKindWords[kKinds] = {"colour profile", "resolution", "orientation", "EXIF data",
                                        "other metadata"};

// The kind of the attribute of a file of format `formatName`, or kNoKind
// for what the format itself decides, the library's notes and values that
// say nothing (orientation 1, square pixels, OpenEXR's default screen
// window).
MetadataKind KindOf(const OIIO::ParamValue& attribute, const std::string& formatName)
{
    const std::string name = attribute.name().string();
    auto is = [&name](const char* what) { return OIIO::Strutil::iequals(name, what); };
    auto starts = [&name](const char* prefix) { return OIIO::Strutil::istarts_with(name, prefix); };
    if (!Carried(name, formatName, "") || starts("ICCProfile:")) return kNoKind;
    if (is("ICCProfile")) return kProfile;
    if (is("XResolution") || is("YResolution") || is("ResolutionUnit")) return kResolution;
    if (is("Orientation")) return attribute.get_int() != 1 ? kOrientation : kNoKind;
    if (starts("Exif:") || starts("GPS:")) return kExif;
    if (is("PixelAspectRatio") && attribute.get_float() == 1.0f) return kNoKind;
    if (is("screenWindowWidth") && attribute.get_float() == 1.0f) return kNoKind;
    if (is("screenWindowCenter") && attribute.get_string() == "0, 0") return kNoKind;
    return kOther;
}

// The words of the kinds marked in `kinds` into `text` of `size` bytes.
void KindsText(const bool kinds[kKinds], char* text, int32_t size)
{
    std::string words;
    for (int k = 0; k < kKinds; ++k)
        if (kinds[k]) words += (words.empty() ? "" : ", ") + std::string(kKindWords[k]);
    std::strncpy(text, words.c_str(), static_cast<size_t>(size) - 1);
    text[size - 1] = '\0';
}

void DescribeMetadata(const QuellorImageioMetadata* metadata, char* text, int32_t size)
{
    if (size <= 0) return;
    text[0] = '\0';
    Guarded(0, [&] {
        bool kinds[kKinds] = {};
        for (const OIIO::ParamValue& attribute : metadata->attributes) {
            const MetadataKind kind = KindOf(attribute, metadata->formatName);
            if (kind != kNoKind) kinds[kind] = true;
        }
        KindsText(kinds, text, size);
        return 1;
    });
}

int MissingMetadata(const QuellorImageioMetadata* like, const char* path, int orientationReplaced,
                    char* text, int32_t size)
{
    if (size <= 0) return Fail("no room for the text");
    text[0] = '\0';
    return Guarded(0, [&] {
        UseOneLibraryThread();
        std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
        if (!in) return Fail(FirstLine(OIIO::geterror()));
        const OIIO::ImageSpec& written = in->spec();
        bool kinds[kKinds] = {};
        for (const OIIO::ParamValue& attribute : like->attributes) {
            const MetadataKind kind = KindOf(attribute, like->formatName);
            if (kind == kNoKind || (kind == kOrientation && orientationReplaced)) continue;
            if (written.find_attribute(attribute.name(), OIIO::TypeUnknown, false) == nullptr)
                kinds[kind] = true;
        }
        in->close();
        KindsText(kinds, text, size);
        return 1;
    });
}

int CanWrite(const char* path, int needAlpha)
{
    return Guarded(0, [&] {
        auto out = OIIO::ImageOutput::create(path);
        if (!out) return -1;
        if (needAlpha && !out->supports("alpha"))
            return Fail(std::string("the ") + out->format_name() +
                        " format cannot hold an alpha channel");
        return 1;
    });
}

QuellorImageioWriter* OpenWriter(const char* path, int32_t width, int32_t height, int requireAlpha,
                                 QuellorImageioWriteLayout* layout,
                                 const QuellorImageioMetadata* like, int32_t orientation)
{
    return Guarded<QuellorImageioWriter*>(nullptr, [&]() -> QuellorImageioWriter* {
        UseOneLibraryThread();
        auto out = OIIO::ImageOutput::create(path);
        if (!out) {
            Fail(FirstLine(OIIO::geterror()));
            return nullptr;
        }
        int channels = layout->channels;
        bool alpha = layout->alpha != 0;
        if (alpha && !out->supports("alpha")) {
            if (requireAlpha) {
                Fail(std::string("the ") + out->format_name() +
                     " format cannot hold an alpha channel");
                return nullptr;
            }
            alpha = false;
            --channels;
        }
        // Two colour channels where the format would take them for gray
        // and alpha (or cannot hold two): RGB, the caller's B zero.
        if (channels == 2 && !alpha && !HoldsTwoColourChannels(out->format_name())) channels = 3;
        int32_t wanted = layout->sampleType;
        if ((wanted == kQuellorImageioHalf || wanted == kQuellorImageioFloat) &&
            !HoldsFloat(out->format_name()))
            wanted = kQuellorImageioUInt16;

        OIIO::ImageSpec spec(width, height, channels, TypeOf(wanted));
        static const char* const kNames[5][4] = {
            {}, {"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
        spec.channelnames.clear();
        for (int c = 0; c < channels; ++c) spec.channelnames.emplace_back(kNames[channels][c]);
        if (channels == 2 && !alpha) spec.channelnames = {"R", "G"};
        spec.alpha_channel = alpha ? channels - 1 : -1;
        CarryInto(&spec, like, out->format_name(), orientation);
        if (layout->compression != nullptr && layout->compression[0] != '\0')
            AskCompression(&spec, layout->compression, out->format_name());
        // The colour values are stored as they are, not divided by alpha.
        spec.attribute("oiio:UnassociatedAlpha", 1);
        std::unique_ptr<QuellorImageioWriter> writer(new QuellorImageioWriter);
        if (out->supports("ioproxy")) {
            writer->file = std::fopen(path, "w+b");
            if (writer->file == nullptr) {
                FailWrite(errno);
                return nullptr;
            }
            writer->proxy = std::make_unique<CheckedFile>(writer->file);
            out->set_ioproxy(writer->proxy.get());
        }
        if (!out->open(path, spec)) {
            Fail(FirstLine(out->geterror()));
            out.reset();  // before the proxy it may still use
            if (const int error = WriteFailure(writer.get())) FailWrite(error);
            return nullptr;
        }

        // The writer may have narrowed the sample type to what the format
        // holds; the caller converts to that type, so that its integer
        // conversions, not the library's, decide the values.
        const auto base = static_cast<OIIO::TypeDesc::BASETYPE>(out->spec().format.basetype);
        int32_t actual = kQuellorImageioFloat;
        if (base == OIIO::TypeDesc::UINT8)
            actual = kQuellorImageioUInt8;
        else if (base == OIIO::TypeDesc::UINT16)
            actual = kQuellorImageioUInt16;
        writer->given = actual == kQuellorImageioUInt8    ? OIIO::TypeDesc::UINT8
                        : actual == kQuellorImageioUInt16 ? OIIO::TypeDesc::UINT16
                                                          : OIIO::TypeDesc::FLOAT;
        writer->out = std::move(out);
        layout->channels = channels;
        layout->alpha = alpha ? 1 : 0;
        layout->sampleType = actual;
        layout->associatedAlpha =
            alpha && StoresAssociatedAlpha(writer->out->format_name()) ? 1 : 0;
        return writer.release();
    });
}

int WriteRows(QuellorImageioWriter* writer, int32_t y, int32_t count, const void* samples)
{
    return Guarded(0, [&] {
        // The writers encode scanlines as they come, so bands in order make
        // the same file as one call with the whole image.
        const bool ok = writer->out->write_scanlines(y, y + count, 0, writer->given, samples);
        if (const int error = WriteFailure(writer)) return FailWrite(error);
        if (ok) return 1;
        return Fail(FirstLine(writer->out->geterror()));
    });
}

int FinishWriter(QuellorImageioWriter* writer)
{
    return Guarded(0, [&] {
        const bool ok = writer->out->close();
        if (const int error = WriteFailure(writer)) return FailWrite(error);
        if (!ok) return Fail(FirstLine(writer->out->geterror()));
        if (writer->file != nullptr) {
            FILE* file = writer->file;
            writer->file = nullptr;
            writer->proxy.reset();
            if (std::fclose(file) != 0) return FailWrite(errno);
        }
        return 1;
    });
}

void CloseWriter(QuellorImageioWriter* writer)
{
    if (writer == nullptr) return;
    Guarded(0, [&] {
        writer->out.reset();
        return 1;
    });
    delete writer;
}

QuellorImageioMetadata* PngMetadata(const void* png, int64_t size)
{
    return Guarded<QuellorImageioMetadata*>(nullptr, [&]() -> QuellorImageioMetadata* {
        UseOneLibraryThread();
        OIIO::Filesystem::IOMemReader memory(png, static_cast<size_t>(size));
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        void* proxy = &memory;
        config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
        auto in = OIIO::ImageInput::create("png", false, &config);
        OIIO::ImageSpec opened;
        if (!in || !in->open("metadata.png", opened, config)) {
            Fail(FirstLine(in ? in->geterror() : OIIO::geterror()));
            return nullptr;
        }
        std::unique_ptr<QuellorImageioMetadata> metadata(new QuellorImageioMetadata);
        metadata->attributes = in->spec().extra_attribs;
        metadata->channelNames = in->spec().channelnames;
        metadata->formatName = in->format_name();
        in->close();
        return metadata.release();
    });
}

// The PNG chunk checksum (CRC-32 of ISO 3309) of `size` bytes.
uint32_t ChunkCrc(const unsigned char* bytes, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The library's PNG writer keeps no EXIF data (a camera's tags, the
// orientation tag), which a PNG holds in an eXIf chunk: when `spec` has
// any, that chunk is added to the PNG `png` before its end.
void AddExifChunk(const OIIO::ImageSpec& spec, std::vector<unsigned char>* png)
{
    bool any = false;
    for (const OIIO::ParamValue& attribute : spec.extra_attribs) {
        const std::string name = attribute.name().string();
        any = any || OIIO::Strutil::istarts_with(name, "Exif:") ||
              OIIO::Strutil::istarts_with(name, "GPS:") ||
              OIIO::Strutil::iequals(name, "Orientation");
    }
    constexpr size_t kEnd = 12;  // the IEND chunk, last in the file
    if (!any || png->size() < 8 + kEnd) return;
    std::vector<char> blob;
    OIIO::encode_exif(spec, blob);
    // The chunk holds the TIFF structure alone, without JPEG's marker.
    size_t start = blob.size() >= 6 && std::memcmp(blob.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
    if (blob.size() < start + 8) return;
    const size_t length = blob.size() - start;
    std::vector<unsigned char> chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(static_cast<unsigned char>(length >> shift));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), blob.begin() + static_cast<std::ptrdiff_t>(start), blob.end());
    const uint32_t crc = ChunkCrc(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(static_cast<unsigned char>(crc >> shift));
    png->insert(png->end() - kEnd, chunk.begin(), chunk.end());
}

int MetadataAsPng(const QuellorImageioMetadata* like, int32_t orientation,
                  void (*sink)(void* context, const void* bytes, int64_t size), void* context)
{
    return Guarded(0, [&] {
        UseOneLibraryThread();
        auto out = OIIO::ImageOutput::create("png");
        if (!out) return Fail(FirstLine(OIIO::geterror()));
        // The PNG library takes a colour profile only for pixels of its
        // colour space: gray for a gray profile, else RGB.
        bool gray = false;
        if (like != nullptr)
            if (const OIIO::ParamValue* p = like->attributes.find_pv("ICCProfile"))
                gray = p->type().size() >= 20 &&
                       std::memcmp(static_cast<const char*>(p->data()) + 16, "GRAY", 4) == 0;
        const int channels = gray ? 1 : 3;
        OIIO::ImageSpec spec(1, 1, channels, OIIO::TypeDesc::UINT8);
        CarryInto(&spec, like, out->format_name(), orientation);
        spec.nchannels = channels;
        spec.channelnames =
            gray ? std::vector<std::string>{"Y"} : std::vector<std::string>{"R", "G", "B"};
        std::vector<unsigned char> bytes;
        OIIO::Filesystem::IOVecOutput memory(bytes);
        out->set_ioproxy(&memory);
        const unsigned char pixel[3] = {0, 0, 0};
        if (!out->open("metadata.png", spec) || !out->write_image(OIIO::TypeDesc::UINT8, pixel) ||
            !out->close())
            return Fail(FirstLine(out->geterror()));
        AddExifChunk(spec, &bytes);
        sink(context, bytes.data(), static_cast<int64_t>(bytes.size()));
        return 1;
    });
}

const QuellorImageioTable kTable = {
    QUELLOR_IMAGEIO_VERSION,
    sizeof(QuellorImageioTable),
    ErrorText,
    OpenReader,
    ReadRows,
    CloseReader,
    CopyMetadata,
    FreeMetadata,
    DescribeMetadata,
    MissingMetadata,
    CanWrite,
    OpenWriter,
    WriteRows,
    FinishWriter,
    CloseWriter,
    PngMetadata,
    MetadataAsPng,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QuellorImageioTable*
QuellorImageLibraryModule(void)
{
    return &kTable;
}
