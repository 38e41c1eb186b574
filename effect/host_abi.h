/*
 * The binary interface between a compositing host and the Quellor module.
 *
 * Plain C: every record below is laid out with natural alignment, with
 * exactly these fields in this order, so that any host (our own `quellor`
 * command, a test harness, a third-party host) can drive the module through
 * `main`.  Integers are little-endian.  A handle is a pointer to a pointer to
 * a block of memory owned by the host.
 */
#ifndef QUELLOR_EFFECT_HOST_ABI_H
#define QUELLOR_EFFECT_HOST_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of `main`: every code the module itself returns.  Every
 * other non-zero value is a code that a host callback returned (typically
 * the user's abort) and is passed back unchanged. */
enum {
    kResultOk = 0,
    kResultOutOfMemory = 4,
    /* An exception other than running out of memory reached the entry
     * point; nothing of the module is meant to throw one. */
    kResultInternalError = -1,
    /* The command's records are unusable (a null record the command needs,
     * a layer without pixels, a down-sampling ratio no host can mean);
     * nothing was read further or written. */
    kResultBadRecords = -2
};

/* The name of one of the codes above, for messages; null for any other
 * code (one that a host callback returned). */
static inline const char* ResultCodeName(int32_t code)
{
    switch (code) {
        case kResultOk:
            return "success";
        case kResultOutOfMemory:
            return "out of memory";
        case kResultInternalError:
            return "internal error";
        case kResultBadRecords:
            return "unusable records";
        default:
            return 0;
    }
}

/* Commands of `main`. */
enum {
    kCommandAbout = 0,
    kCommandGlobalSetup = 1,
    kCommandGlobalTeardown = 3,
    kCommandParamsSetup = 4,
    kCommandFrameSetup = 10,
    kCommandRender = 11
};

/* Reply flags. */
enum {
    kReplyShowMessage = 0x100u,      /* show `message` to the user */
    kReplyRenders16Bit = 0x02000000u /* the module renders 16-bit layers */
};

/* Layer flags. */
enum { kLayer16Bit = 0x1u };

/* The environment variable in which a host states how many threads one
 * render may keep busy in all, the workers its `iterate` runs included: a
 * whole number from 1 up, set before the module's first render (the module
 * reads it once per process).  Without it, or with another value, a render
 * may use every processor the process may run on, and never more. */
#define QUELLOR_THREADS_VARIABLE "QUELLOR_THREADS"

/* Parameter kinds. */
enum { kParamPopup = 7, kParamFloatSlider = 10 };

/* Size of every text buffer the host formats or copies into. */
enum { kHostTextBufferSize = 256 };

/* Size of a parameter name with its terminator. */
enum { kParamNameSize = 32 };

typedef void** Handle;

/* A worker that `iterate` runs: processes iteration `iteration`; only the
 * call with threadIndex 0 may call the host's progress and abort. */
typedef int32_t (*WorkerProc)(void* context, int32_t threadIndex, int32_t iteration);

typedef struct HostUtilities {
    /* New block of `size` bytes; null on failure. */
    Handle (*newHandle)(uint32_t size);
    /* Frees block and handle; null is ignored. */
    void (*disposeHandle)(Handle handle);
    /* printf-like into a buffer of 256 bytes; %d and %ld each take an
     * int32_t; returns the length written. */
    int32_t (*formatText)(char* buffer, const char* format, ...);
    /* strcpy-like into a buffer of 256 bytes; returns buffer. */
    char* (*copyText)(char* buffer, const char* text);
    /* Calls worker(context, threadIndex, i) for every i in 0 .. count-1,
     * possibly on several threads; returns after all calls have finished:
     * 0 when all returned 0, else one non-zero result. */
    int32_t (*iterate)(int32_t count, void* context, WorkerProc worker);
} HostUtilities;

typedef struct LayerRecord {
    uint32_t flags;   /* bit 0: 16 bits per channel, else 8 */
    void* pixels;     /* first byte of row 0 */
    int32_t rowBytes; /* signed: rows may run upward in memory */
    int32_t width;
    int32_t height;
} LayerRecord;

typedef struct FloatSliderValue {
    double value;
    double reserved1;
    char reserved2[32];
    float validMin;
    float validMax;
    float sliderMin;
    float sliderMax;
    float defaultValue;
    int16_t precision;
    int16_t displayFlags;
    int32_t sliderFlags;
    float sliderTolerance;
} FloatSliderValue;

typedef struct PopupValue {
    int32_t value; /* 1-based */
    int16_t choiceCount;
    int16_t defaultChoice;
    const char* choices; /* labels separated by "|" */
} PopupValue;

typedef struct ParamRecord {
    int32_t id;
    int32_t type;              /* kParamPopup or kParamFloatSlider */
    char name[kParamNameSize]; /* with terminator */
    union {
        FloatSliderValue slider;
        PopupValue popup;
        LayerRecord layer;
    } u;
} ParamRecord;

typedef struct DownsampleRatio {
    int32_t numerator;
    uint32_t denominator; /* unsigned: 0x80000000 and up are large, not negative */
} DownsampleRatio;

typedef struct HostContext {
    int32_t (*addParam)(void* effectRef, int32_t index, ParamRecord* param);
    int32_t (*hostAbort)(void* effectRef);
    int32_t (*hostProgress)(void* effectRef, int32_t count, int32_t total);
    /* On entry the reference word holds the module's StringTable; the host
     * may replace it with a reference of its own. */
    int32_t (*openStrings)(void** referenceWord, int32_t kind);
    const char* (*getString)(void* reference, int32_t index, int32_t reserved1, int32_t reserved2);
    int32_t (*closeStrings)(void** referenceWord);
    HostUtilities* utilities;
    void* effectRef;
    int32_t renderQuality; /* 1 = high */
    DownsampleRatio downsample;
    Handle globalData;
} HostContext;

typedef struct ModuleReply {
    uint32_t version;
    Handle globalData;
    int32_t paramCount;
    uint32_t replyFlags;
    char message[kHostTextBufferSize];
} ModuleReply;

typedef struct StringEntry {
    const char* text; /* "key=default text"; null in the end entry */
    int32_t a, b, c;  /* 0, 0, 0; the end entry has -1, -1, 0 */
} StringEntry;

typedef struct StringTable {
    const char* domain;
    int32_t entryCount;
    const StringEntry* entries;
    int32_t zero;
} StringTable;

/* The module's only export. */
typedef int32_t (*ModuleMainProc)(uint32_t command, HostContext* host, ModuleReply* reply,
                                  ParamRecord** params, LayerRecord* output);

#ifdef __cplusplus
}
#endif

#endif /* QUELLOR_EFFECT_HOST_ABI_H */
