// Image files as layers: reading, converting and writing.
//
// Formats by file extension: PNG, TIFF, JPEG, OpenEXR, PNM (.pnm, .pgm,
// .ppm) and the rest that OpenImageIO reads; PNG (through libspng,
// png_file.h) and PAM (.pam) the host reads and writes itself, and PNM it
// writes itself.  A file of 1 to 4 channels becomes a
// four-channel alpha-first layer: gray gives R = G = B, a missing alpha
// is full, and the channel order becomes alpha, R, G, B.  Two channels are
// gray and alpha when the file declares the alpha (PNG, PAM and TIFF files
// of gray and alpha do), else two colour channels R and G (B zero): an
// OpenEXR or TIFF file of R and G is written back as R and G, a format
// without such a layout (PNG, JPEG, netpbm) gets RGB with B zero.  Sample values
// convert as sample_conversion.h states.
//
// The image library is reached through a module (host/imageio) that is
// loaded at the first file other than PNG, PAM or PNM, from the folder of
// the running program or else from where the build put it; a program that
// only touches those files never maps the image library (a PNG's metadata
// crosses to another format through the module, which that format loads
// anyway).  When the module cannot be loaded, reading and writing such a
// file fails with a message naming the files tried; PNG, PAM and PNM still
// work.
//
// Memory: the layer is the only whole-image buffer.  Reading passes the
// file's samples through one band of rows (BandRows in raw_pixels.h, a
// whole number of tile rows for a tiled file) on their way into the layer;
// writing converts and hands the encoder one band at a time.  The decoders
// keep what their format needs besides (a whole interlaced PNG, one strip
// or tile row of a TIFF file).
#ifndef QUELLOR_HOST_IMAGE_IMAGE_FILE_H
#define QUELLOR_HOST_IMAGE_IMAGE_FILE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/image/layer_image.h"
#include "host/image/output_compression.h"
#include "host/image/raw_pixels.h"

namespace quellor::host {

// What a file carries besides its pixels (colour profile, resolution,
// orientation, camera and descriptive metadata, its format's settings such
// as the compression, its channel names); opaque, kept for the output.
struct FileMetadata;

// What a file held, so that the output can hold the same.
struct ImageFileInfo {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;  // 1 gray, 2 gray + alpha (or R, G without alpha), 3 RGB, 4 RGBA
    bool hasAlpha = false;
    SampleType sample = SampleType::kUInt8;
    std::string formatName;                        // e.g. "png", "openexr", "pam"
    int orientation = 1;                           // the orientation tag, 1 (as stored) to 8
    int images = 1;                                // 2 when the file holds more than one
    std::shared_ptr<const FileMetadata> metadata;  // null for netpbm files
};

// The layer depth to read a file into: kAuto gives 8 bits for 8-bit files
// and 16 bits for every deeper or floating-point file.
enum class DepthChoice { kAuto, k8, k16 };

// Told after each band of rows read or written how many of the image's
// rows are done; answering false stops the read or write (an interrupt),
// which then fails with the message "interrupted".
using RowProgress = std::function<bool(int64_t rowsDone, int64_t rows)>;

struct ReadOptions {
    DepthChoice depth = DepthChoice::kAuto;
    uint64_t maxPixels = kDefaultMaxPixels;
    RowProgress progress;
    // Layers hold 0 to 1.  With this, a floating-point file with values
    // outside that range (high dynamic range, negative, not a number) is
    // refused rather than clipped.
    bool refuseOutOfRange = false;
    // With this, a file of several images (pages, frames, parts) is refused
    // rather than read for its first image.
    bool refuseSeveralImages = false;
    // OpenEXR's colour, stored multiplied by alpha, is divided by it (where
    // alpha is not 0), so that the layer holds colour as the other formats
    // store it; WriteOptions::associatedAlpha multiplies it back.  Off only
    // to see the stored values as they are.
    bool associatedAlpha = true;
};

// Reads the first image of `path`.  The size is checked (CheckLayerSize)
// before any pixel memory is allocated.  Null with a message for a missing,
// unreadable, damaged or unsupported file, more than 4 channels, a deep or
// volume image, or an oversized one, and as the options ask.  A file that starts like OpenEXR,
// whatever its extension, first has its headers checked (CheckExrHeaders)
// so that a damaged one is refused before the image library allocates.
std::unique_ptr<LayerImage> ReadImageFile(const std::string& path, const ReadOptions& options,
                                          ImageFileInfo* info, std::string* error);

struct WriteOptions {
    // Refuse (rather than drop the alpha) when the format has no alpha.
    bool requireAlpha = false;
    RowProgress progress;
    // 1 to 8 replaces the orientation tag of `like`'s metadata; 0 keeps it.
    int orientation = 0;
    // Colour multiplied by alpha for a format that stores it so (OpenEXR),
    // as such a file must hold it.  Off only to store values as they are.
    bool associatedAlpha = true;
    // When not null, set to what of `like.metadata` the output does not
    // hold (in words: "colour profile, orientation"), or "": the netpbm
    // formats hold pixels only, the other files are read back
    // (MetadataNotKept).
    std::string* notCarried = nullptr;
    // The compression asked for, which the format must take
    // (CompressionFits); when none is asked, a file of the input's format
    // keeps the input's and others get the format's default (PNG: Deflate
    // level 1 with the run-length strategy and the Sub filter, as OpenCV's
    // imwrite writes by default).
    OutputCompression compression;
    // False for a file that is read back and removed within the run (a
    // frame on its way to a video or a stream): it is complete when
    // renamed into place, without waiting for it to reach the disk.
    bool durable = true;
};

// What reading or writing a file of `path`'s format costs per pixel,
// relative to a high-quality render of the same pixel (1), as measured on
// 12-megapixel files: the weights of a command's progress stages.
double FileCostPerPixel(const std::string& path, bool write);

// The sample type of an output whose input had `input` and was read with
// `depth`: 8 writes 8 bits, 16 writes 16 bits (floating point stays
// floating point, which holds 16-bit values exactly), auto keeps the
// input's.
SampleType OutputSampleType(SampleType input, DepthChoice depth);

// Whether an output of `path` keeps an image's alpha: true when the format
// holds alpha or `dropAlpha` allows losing it; else false with a message
// naming the option (--drop-alpha) that allows it.
bool KeepsAlpha(const std::string& path, bool dropAlpha, std::string* error);

// Warns on stderr, when `notCarried` (WriteOptions::notCarried) is not
// empty, that OUTPUT `shown` of `program` could not hold it.  `written` is
// the file written, whose format the words follow: OUTPUT itself, or a
// frame on its way to a stream (standard output, or with `video` the video
// `shown`, which keeps the frames' pixels only).
void PrintNotCarried(const char* program, const std::string& shown, const std::string& notCarried,
                     const std::string& written, bool video);

// What of `metadata` (an input's, ImageFileInfo::metadata) the image file
// just written at `writtenPath` does not hold, in words ("colour profile,
// EXIF data"), or "": the file's metadata is read back through the image
// library and each descriptive item of the input must be in it.  With
// `orientationReplaced` (WriteOptions::orientation) the orientation is not
// looked for.  "" too when `metadata` is null or the file cannot be read
// back.  For every writer of a format that may drop metadata silently, on
// its finished temporary file before it is renamed into place.
std::string MetadataNotKept(const std::shared_ptr<const FileMetadata>& metadata,
                            const std::string& writtenPath, bool orientationReplaced);

// True when the extension of `path` names a format the host can write and,
// with `needAlpha`, one that holds an alpha channel.
bool CanWriteImageFile(const std::string& path, bool needAlpha, std::string* error);

// Writes `layer` to `path` with the channel count and sample type of
// `like`, as far as the format holds them: a format without alpha drops it
// (or, with requireAlpha, is refused); a format without floating point gets
// 16 bits, and one without 16 bits gets 8.  Gray output takes the layer's R
// channel.  `like.metadata` is carried into the file as far as its format
// holds it (the format's own settings, such as its compression, only into
// a file of the same format).  The file is written under a temporary name in the same folder
// and renamed over `path` only when complete; on any failure `path` is left
// as it was and no temporary file remains.
bool WriteImageFile(const std::string& path, const LayerImage& layer, const ImageFileInfo& like,
                    const WriteOptions& options, std::string* error);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_IMAGE_IMAGE_FILE_H
