/*
 * Builds the byte strings that surround raw frame samples in a Matroska stream, without doing any
 * input or output and without keeping state between calls. The stream header goes out once, then
 * each frame header is followed directly by that frame's samples, which the caller writes itself.
 * Sizes precede contents in this format, so nested elements are assembled from the inside out as
 * strings.
 */
#include "host/sequence/matroska_frames.h"

#include <initializer_list>

namespace quellor::host {

namespace {

// Element IDs, with their length marker bits as they are written.
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kEbmlVersion = 0x4286;
constexpr uint32_t kEbmlReadVersion = 0x42F7;
constexpr uint32_t kEbmlMaxIdLength = 0x42F2;
constexpr uint32_t kEbmlMaxSizeLength = 0x42F3;
constexpr uint32_t kDocType = 0x4282;
constexpr uint32_t kDocTypeVersion = 0x4287;
constexpr uint32_t kDocTypeReadVersion = 0x4285;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimestampScale = 0x2AD7B1;
constexpr uint32_t kMuxingApp = 0x4D80;
constexpr uint32_t kWritingApp = 0x5741;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackUid = 0x73C5;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kFlagLacing = 0x9C;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kColourSpace = 0x2EB524;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kTimestamp = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;

void PutId(std::string* out, uint32_t id)
{
    // An ID already contains its length marker, so its byte count is just that of its significant
    // bytes: 0x4286 goes out as 42 86.
    int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    while (bytes-- > 0) out->push_back(static_cast<char>((id >> (8 * bytes)) & 0xFF));
}

// A size as a variable-length integer, always eight bytes long.
void PutSize(std::string* out, uint64_t size)
{
    // The leading 01 marks an eight-byte size and leaves 56 bits for the value, so 5 becomes 01 00
    // 00 00 00 00 00 05.
    out->push_back(0x01);
    for (int k = 6; k >= 0; --k) out->push_back(static_cast<char>((size >> (8 * k)) & 0xFF));
}

std::string Element(uint32_t id, const std::string& body)
{
    std::string out;
    PutId(&out, id);
    PutSize(&out, body.size());
    return out + body;
}

std::string Unsigned(uint32_t id, uint64_t value)
{
    std::string body;
    // Big-endian without leading zero bytes: 1000 gives 03 E8. The k == 0 test keeps one byte for
    // the value 0.
    for (int k = 7; k >= 0; --k)
        if (!body.empty() || (value >> (8 * k)) != 0 || k == 0)
            body.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
    return Element(id, body);
}

std::string Join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// The four-character code that names the samples' layout to the reader.
std::string ColourSpace(int channels, bool deep)
{
    // Any count other than 4 gets a three-channel code, so MatroskaCarries must have accepted the
    // format first.
    if (channels == 4) return deep ? std::string("@RBA") : std::string("RGBA");
    return deep ? std::string("0RGB") : std::string("RGB\x18", 4);
}

}  // namespace

// Depth does not matter here because ColourSpace has a code for both depths of each accepted
// channel count.
bool MatroskaCarries(int channels, bool) { return channels == 3 || channels == 4; }

std::string MatroskaStreamHeader(int64_t width, int64_t height, int channels, bool deep,
                                 int64_t frameNs)
{
    const std::string ebml =
        Element(kEbml, Join({Unsigned(kEbmlVersion, 1), Unsigned(kEbmlReadVersion, 1),
                             Unsigned(kEbmlMaxIdLength, 4), Unsigned(kEbmlMaxSizeLength, 8),
                             Element(kDocType, "matroska"), Unsigned(kDocTypeVersion, 4),
                             Unsigned(kDocTypeReadVersion, 2)}));
    std::string segment;
    // Written by hand, since Element would need the finished body to state its size. All 56 value
    // bits set is the reserved form for an unknown size.
    PutId(&segment, kSegment);
    segment += std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);  // size unknown
    // A scale of 1 makes one tick one nanosecond, so MatroskaFrameHeader can write its times
    // unconverted.
    const std::string info =
        Element(kInfo, Join({Unsigned(kTimestampScale, 1), Element(kMuxingApp, "quellor"),
                             Element(kWritingApp, "quellor")}));
    const std::string video =
        Element(kVideo, Join({Unsigned(kPixelWidth, static_cast<uint64_t>(width)),
                              Unsigned(kPixelHeight, static_cast<uint64_t>(height)),
                              Element(kColourSpace, ColourSpace(channels, deep))}));
    // The track number must match the one in each block's head. A duration of zero is not valid in
    // the format, so anything below 1 is written as 1.
    const std::string track =
        Element(kTrackEntry,
                Join({Unsigned(kTrackNumber, 1), Unsigned(kTrackUid, 1), Unsigned(kTrackType, 1),
                      Unsigned(kFlagLacing, 0), Element(kCodecId, "V_UNCOMPRESSED"),
                      Unsigned(kDefaultDuration, static_cast<uint64_t>(frameNs > 0 ? frameNs : 1)),
                      video}));
    return ebml + segment + info + Element(kTracks, track);
}

// A block's offset from its cluster is a signed 16-bit tick count, at most 32767 ns at this scale,
// so every frame needs its own cluster to carry its time.
std::string MatroskaFrameHeader(int64_t ns, uint64_t bytes)
{
    // Track 1, no offset from the cluster's time, a key frame.
    const std::string blockHead("\x81\x00\x00\x80", 4);
    std::string simpleBlock;
    PutId(&simpleBlock, kSimpleBlock);
    // The size includes samples that are not in the returned string: 6 bytes of samples give 10.
    // The caller must then write exactly that many, or the reader loses its place.
    PutSize(&simpleBlock, blockHead.size() + bytes);
    simpleBlock += blockHead;
    const std::string time = Unsigned(kTimestamp, static_cast<uint64_t>(ns < 0 ? 0 : ns));
    std::string out;
    PutId(&out, kCluster);
    // For ns 0 and 6 bytes of samples this is 10 for the time, 13 for the block's start and 6 to
    // come: 29.
    PutSize(&out, time.size() + simpleBlock.size() + bytes);
    return out + time + simpleBlock;
}

}  // namespace quellor::host
