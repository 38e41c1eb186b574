// The binary interface between the host library and the image library
// module (libquellor-imageio.so).
//
// The module holds every call into the image library, so that a program
// which only reads and writes PNG and netpbm files never maps that library
// and its dependencies.  The host loads the module on first need and asks its one
// exported function for a table of plain function pointers.
//
// Conventions of every entry of the table:
//  - Paths are NUL-terminated file names.
//  - A function returning int returns 1 on success and 0 on failure; then
//    error_text() gives the message (one line) until the next call of the
//    module on the same thread.
//  - No C++ exception leaves the module: one thrown inside (out of memory,
//    for example) becomes a failure whose message is its what().
//  - Handles are used by one thread at a time.
#ifndef QUELLOR_HOST_IMAGEIO_IMAGE_LIBRARY_MODULE_H
#define QUELLOR_HOST_IMAGEIO_IMAGE_LIBRARY_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever the table or a structure below changes.
#define QUELLOR_IMAGEIO_VERSION 4

// The exported function's name, for dlsym.
#define QUELLOR_IMAGEIO_ENTRY "QuellorImageLibraryModule"

// Sample types, as the host's SampleType enumerates them.
enum {
    kQuellorImageioUInt8 = 0,
    kQuellorImageioUInt16 = 1,
    kQuellorImageioHalf = 2,
    kQuellorImageioFloat = 3
};

// What an opened file holds, as its header states it.  The host judges
// whether it reads such a file; the module only reports.
typedef struct QuellorImageioHeader {
    int32_t width;
    int32_t height;
    int32_t channels;
    int32_t alphaChannel;  // the file's alpha channel index, or -1
    int32_t deep;          // 1 for a deep image
    int32_t depth;         // slices of a volume image (1 for a flat one)
    int32_t originX;       // the data window's corner
    int32_t originY;
    int32_t originZ;
    int32_t tiled;       // 1 for a tiled file
    int32_t tileHeight;  // rows per tile (0 or 1 for a scanline file)
    // The file's samples and the type read_rows delivers them as: 8-bit
    // files as kUInt8, floating point (kHalf or kFloat here) as float, every
    // other integer type as kUInt16.
    int32_t sampleType;
    char formatName[64];  // e.g. "png", "openexr"
    int32_t images;       // 1, or 2 when the file holds more (pages, frames, parts)
    int32_t orientation;  // the file's orientation tag, 1 (as stored) to 8
    // 1 when the file stores colour multiplied by alpha (OpenEXR does);
    // read_rows delivers it as stored.
    int32_t associatedAlpha;
} QuellorImageioHeader;

// What a file carries besides its pixels (colour profile, resolution,
// orientation, camera and descriptive metadata, the format's own settings
// such as its compression, the channel names), for its output to carry.
typedef struct QuellorImageioMetadata QuellorImageioMetadata;

// What the writer made of the requested layout.
typedef struct QuellorImageioWriteLayout {
    // in: 1 to 4; out: less one when alpha was dropped, 3 for two colour
    // channels (no alpha) that the format cannot hold as two.
    int32_t channels;
    int32_t alpha;       // in: 1 to write the last channel as alpha; out: kept
    int32_t sampleType;  // in: the wanted type; out: the type write_rows takes
    // out: 1 when the format stores colour multiplied by alpha, so that
    // write_rows must be given it so.
    int32_t associatedAlpha;
    // in: the compression asked for ("zip:3", "lzw", "jpeg:90"), which the
    // format takes; null or "" for like's (same format) or the default.
    const char* compression;
} QuellorImageioWriteLayout;

typedef struct QuellorImageioReader QuellorImageioReader;
typedef struct QuellorImageioWriter QuellorImageioWriter;

typedef struct QuellorImageioTable {
    uint32_t version;     // QUELLOR_IMAGEIO_VERSION of the module
    uint32_t structSize;  // sizeof(QuellorImageioTable) of the module

    // The message of the calling thread's last failure.
    const char* (*error_text)(void);

    // Opens `path` and fills `header`; null on failure.  On entry a
    // non-empty header->formatName (e.g. "png") names the only reader to
    // use; empty lets the library choose by the name and content.
    QuellorImageioReader* (*open_reader)(const char* path, QuellorImageioHeader* header);
    // Rows y .. y + count - 1 (counted from the data window's top) into
    // `samples`: count whole rows of header.channels interleaved samples of
    // header.sampleType (float for kHalf).  Bands of a tiled file start on
    // a tile row; only the last may end inside one.
    int (*read_rows)(QuellorImageioReader* reader, int32_t y, int32_t count, void* samples);
    // Closes the file and frees the reader (null is allowed).
    void (*close_reader)(QuellorImageioReader* reader);
    // A copy of what the open file carries besides its pixels; null on
    // failure.  Freed with free_metadata (null is allowed).
    QuellorImageioMetadata* (*copy_metadata)(QuellorImageioReader* reader);
    void (*free_metadata)(QuellorImageioMetadata* metadata);
    // What `metadata` holds besides the channel names, in words for a
    // message ("colour profile, resolution, orientation, EXIF data, other
    // metadata"), into `text` of `size` bytes; "" when nothing.
    void (*describe_metadata)(const QuellorImageioMetadata* metadata, char* text, int32_t size);
    // What of `like` the image file `path` (just written, in any format the
    // library reads) does not hold, in describe_metadata's words, into
    // `text`; "" when it holds all.  The file's metadata is read back and
    // each descriptive attribute of `like` must be there by name; with
    // `orientationReplaced` the orientation was set on purpose and is not
    // looked for.
    int (*missing_metadata)(const QuellorImageioMetadata* like, const char* path,
                            int orientationReplaced, char* text, int32_t size);

    // 1 when the extension of `path` names a format the library writes and,
    // with `needAlpha`, one that holds alpha; -1 when no writer fits the
    // extension; 0 with a message otherwise.
    int (*can_write)(const char* path, int needAlpha);
    // Creates `path` for a width x height image of `layout` (updated as
    // described above; with `requireAlpha` a format without alpha is a
    // failure rather than dropping it); null on failure.  `like` (or null)
    // is carried into the file as far as its format holds it: everything
    // descriptive always, the format's own settings (compression and the
    // like) only into a file of the same format, the channel names when
    // the channel count is the same.  `orientation` 1 to 8 replaces the
    // orientation tag; 0 keeps like's.
    QuellorImageioWriter* (*open_writer)(const char* path, int32_t width, int32_t height,
                                         int requireAlpha, QuellorImageioWriteLayout* layout,
                                         const QuellorImageioMetadata* like, int32_t orientation);
    // Rows y .. y + count - 1, in order, of the layout's channels and
    // sample type (float for kHalf).
    int (*write_rows)(QuellorImageioWriter* writer, int32_t y, int32_t count, const void* samples);
    // Completes the file.
    int (*finish_writer)(QuellorImageioWriter* writer);
    // Frees the writer (null is allowed); an unfinished file is abandoned.
    void (*close_writer)(QuellorImageioWriter* writer);

    // PNG files are read and written by the host itself.  Their metadata
    // crosses to and from the library's form as a small PNG in memory that
    // holds it (and one pixel).
    // What the PNG of `size` bytes at `png` carries, as copy_metadata gives
    // it for a PNG file; null on failure.
    QuellorImageioMetadata* (*png_metadata)(const void* png, int64_t size);
    // Writes, through the library's PNG writer, a 1 x 1 PNG that holds what
    // open_writer would carry of `like` into a PNG file (with
    // `orientation` as there), and hands its bytes to `sink`.
    int (*metadata_as_png)(const QuellorImageioMetadata* like, int32_t orientation,
                           void (*sink)(void* context, const void* bytes, int64_t size),
                           void* context);
} QuellorImageioTable;

// The one exported function: the module's table, valid while it is loaded.
typedef const QuellorImageioTable* (*QuellorImageioEntry)(void);

#ifdef __cplusplus
}
#endif

#endif  // QUELLOR_HOST_IMAGEIO_IMAGE_LIBRARY_MODULE_H
