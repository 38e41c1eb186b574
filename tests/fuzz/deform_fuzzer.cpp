// The Deform pipeline: a deformer decoded from bytes, rendered into a
// raster plainly and smoothly, and asked the inverse questions.
//
// The deformer is a flag, rise or arc preset at some amount, or a control
// net of 2 ... 4 x 2 ... 4 points placed anywhere (NaN and infinities
// included), with any tolerance (0 included).  The source raster has 1 to 4
// channels at 8 or 16 bits, with or without the grid and transparent
// outside; the destination is caller memory with padding after each row and
// rows possibly running upward, of the source's depth and channel count or,
// now and then, of another (the renderer must then leave what it cannot
// write).  A progress object may stop the render after some steps.
//
// Checked on every input: nothing outside the destination's pixels is
// written (padding intact; the address sanitizer sees the rest), the source
// is never written, and every call returns (the fuzzer's time-out catches
// endless loops, its memory limit runaway allocation).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"
#include "deform/progress.h"
#include "deform/raster/raster.h"
#include "deform/shards/subdiv_deform.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quellor::fuzz::FuzzInput;

// Stops after `limit` steps (0: never).
class StoppingProgress : public Deform::TProgress {
public:
    explicit StoppingProgress(int32_t limit_) : limit(limit_) {}
    int32_t Step() override
    {
        ++count;
        return limit != 0 && count >= limit ? 1 : 0;
    }
    int32_t CheckAbort() override { return 0; }
    int32_t limit;
};

// A coordinate: mostly a modest value in steps of 1/8, sometimes any float.
float Coordinate(FuzzInput& in, bool raw)
{
    if (raw) return in.RawFloat();
    return static_cast<int16_t>(in.U16()) / 8.0f;
}

std::unique_ptr<Deform::TDeform> MakeDeformer(FuzzInput& in)
{
    const uint8_t kind = in.Byte();
    const bool raw = (kind & 0x80) != 0;
    TRect rect;
    rect.left = raw ? in.RawFloat() : static_cast<int8_t>(in.Byte());
    rect.top = raw ? in.RawFloat() : static_cast<int8_t>(in.Byte());
    rect.right = rect.left + (raw ? in.RawFloat() : in.Range(0, 64));
    rect.bottom = rect.top + (raw ? in.RawFloat() : in.Range(0, 64));
    const bool vertical = (kind & 8) != 0;
    const double amount = (kind & 0x40) != 0 ? in.RawFloat() : in.Between(-1.0, 1.0);

    std::unique_ptr<Deform::TDeform> deform;
    switch (kind & 3) {
        case 0: {
            auto flag = std::make_unique<Deform::TFlagDeform>(rect);
            flag->SetVertical(vertical);
            deform = std::move(flag);
            break;
        }
        case 1: {
            auto rise = std::make_unique<Deform::TRiseDeform>(rect);
            rise->SetVertical(vertical);
            deform = std::move(rise);
            break;
        }
        case 2: {
            auto arc = std::make_unique<Deform::TArcDeform>(rect);
            arc->SetVertical(vertical);
            deform = std::move(arc);
            break;
        }
        default: {
            const int columns = in.Range(2, 4);
            const int rows = in.Range(2, 4);
            deform = std::make_unique<Deform::TDeform>(rect, columns, rows);
            // Each point moved from its even place, or put anywhere.
            const uint16_t anywhere = in.U16();
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c) {
                    const bool wild = (anywhere >> (r * 4 + c)) & 1;
                    TPoint p = deform->GetPoint(c, r);
                    if (wild) {
                        p = TPoint(Coordinate(in, true), Coordinate(in, true));
                    } else {
                        p.x += static_cast<int8_t>(in.Byte()) / 4.0f;
                        p.y += static_cast<int8_t>(in.Byte()) / 4.0f;
                    }
                    deform->SetPoint(c, r, p);
                }
            break;
        }
    }
    if ((kind & 3) != 3) deform->SetAmount(amount, 0);

    switch (in.Byte() % 8) {
        case 0:
            deform->SetTolerance(0.0f);
            break;
        case 1:
            deform->SetTolerance(1e-6f);
            break;
        case 2:
            deform->SetTolerance(1.0f);
            break;
        case 3:
            deform->SetTolerance(8.0f);
            break;
        case 4:
            deform->SetTolerance(in.RawFloat());
            break;
        default:
            break;  // as constructed: 0.125
    }
    return deform;
}

// Pixel memory of a raster with padding bytes after each row.
struct RasterMemory {
    int32_t width = 0, height = 0, channels = 4;
    bool deep = false, upward = false;
    size_t stride = 0;
    std::vector<uint8_t> bytes;

    static constexpr uint8_t kPattern = 0x5A;

    // `padding` counts elements, so 16-bit rows stay aligned.
    void Make(int32_t w, int32_t h, int32_t c, bool d, size_t padding, bool up)
    {
        width = w;
        height = h;
        channels = c;
        deep = d;
        upward = up;
        const size_t element = deep ? 2 : 1;
        stride = (static_cast<size_t>(width) * static_cast<size_t>(channels) + padding) * element;
        bytes.assign(stride * static_cast<size_t>(height) + 1, kPattern);
    }

    uint8_t* FirstRow()
    {
        return bytes.data() + (upward && height > 0 ? stride * static_cast<size_t>(height - 1) : 0);
    }
    int32_t RowBytes() const
    {
        return upward ? -static_cast<int32_t>(stride) : static_cast<int32_t>(stride);
    }

    bool PaddingIntact() const
    {
        const size_t pixelBytes = static_cast<size_t>(width) * channels * (deep ? 2 : 1);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const bool pixel =
                stride != 0 && i / stride < static_cast<size_t>(height) && i % stride < pixelBytes;
            if (!pixel && bytes[i] != kPattern) return false;
        }
        return true;
    }

    void Fill(FuzzInput& in)
    {
        const uint8_t seed = in.Byte();
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 131 + seed);
        // 16-bit channels stay within 0 ... 32768.
        if (deep)
            for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= 0x7F;
    }
};

TPoint QueryPoint(FuzzInput& in, const TRect& near)
{
    if (in.Bool()) return TPoint(in.RawFloat(), in.RawFloat());
    const float fx = in.Byte() / 200.0f - 0.125f;
    const float fy = in.Byte() / 200.0f - 0.125f;
    return TPoint(near.left + fx * (near.right - near.left),
                  near.top + fy * (near.bottom - near.top));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    std::unique_ptr<Deform::TDeform> deform = MakeDeformer(in);

    const uint8_t layout = in.Byte();
    const bool deep = (layout & 1) != 0;
    // The renderer's requirements: the same channel count and depth, or an
    // 8-bit source into a 16-bit destination.  Broken now and then.
    const bool mismatched = (layout & 0xE0) == 0xE0;
    const int32_t channels = (layout & 2) != 0 ? in.Range(1, 4) : 4;

    RasterMemory sourceMemory;
    sourceMemory.Make(in.Range(1, 16), in.Range(1, 16), channels, deep, in.Range(0, 3),
                      (layout & 4) != 0);
    sourceMemory.Fill(in);
    const std::vector<uint8_t> sourceBefore = sourceMemory.bytes;
    Deform::TRaster source(sourceMemory.width, sourceMemory.height, channels,
                           sourceMemory.RowBytes(), sourceMemory.FirstRow(), deep,
                           (layout & 8) != 0);
    if ((layout & 16) != 0) {
        const uint16_t white[3] = {32768, 32768, 32768};
        const uint8_t white8[3] = {255, 255, 255};
        source.SetGrid(true, in.Range(0, 4), deep ? static_cast<const void*>(white) : white8);
    }

    RasterMemory destinationMemory;
    const int32_t destinationChannels = mismatched ? in.Range(1, 4) : channels;
    const bool destinationDeep = mismatched ? in.Bool() : deep;
    destinationMemory.Make(in.Range(0, 40), in.Range(0, 40), destinationChannels, destinationDeep,
                           in.Range(0, 5), in.Bool());
    Deform::TRaster destination(destinationMemory.width, destinationMemory.height,
                                destinationChannels, destinationMemory.RowBytes(),
                                destinationMemory.FirstRow(), destinationDeep, false);

    const uint8_t render = in.Byte();
    const bool smooth = (render & 1) != 0;
    float amount = 1.0f;
    if ((render & 6) == 2) amount = static_cast<float>(in.Between(0.0, 4.0));
    // Any magnification, NaN and infinity included; a negative one would
    // make the scaled tolerance negative, which no piece ever meets.
    if ((render & 6) == 4) amount = std::fabs(in.RawFloat());
    // A tolerance far below the patch's size cuts every piece to the depth
    // cap (2^16 pieces), which is bounded but takes seconds under the
    // sanitizers; the unit tests cover that bound.  Here the tolerance is
    // kept within 1/64 of the control net's extent, so the fuzzer spends its
    // time on many shapes instead of a few very fine ones.
    const TRect net = deform->GetControlBounds();
    const float extent = std::max(net.right - net.left, net.bottom - net.top);
    // A net with an infinite or NaN point has no extent: there every piece
    // would be cut to the cap, so most such inputs take an infinite
    // tolerance (one piece) and the rest keep theirs.
    if (std::isfinite(extent)) {
        if (!(deform->GetTolerance() >= extent / 64)) deform->SetTolerance(extent / 64);
    } else if (in.Byte() % 4 != 0) {
        deform->SetTolerance(std::numeric_limits<float>::infinity());
    }
    StoppingProgress progress((render & 8) != 0 ? in.Range(1, 64) : 0);
    const bool trace = std::getenv("QUELLOR_FUZZ_TRACE") != nullptr;
    if (trace) {
        const TRect r = deform->GetRect();
        std::fprintf(stderr,
                     "deformer %dx%d rect (%.9g, %.9g, %.9g, %.9g) tolerance %.9g; source %dx%d "
                     "x%d deep=%d; "
                     "destination %dx%d x%d deep=%d; smooth=%d amount=%.9g\n",
                     deform->GetColumns(), deform->GetRows(), r.left, r.top, r.right, r.bottom,
                     deform->GetTolerance(), sourceMemory.width, sourceMemory.height, channels,
                     deep, destinationMemory.width, destinationMemory.height, destinationChannels,
                     destinationDeep, smooth, amount);
        for (int row = 0; row < deform->GetRows(); ++row)
            for (int column = 0; column < deform->GetColumns(); ++column)
                std::fprintf(stderr, "  point[%d][%d] = (%.9g, %.9g)\n", row, column,
                             deform->GetPoint(column, row).x, deform->GetPoint(column, row).y);
    }
    const auto started = std::chrono::steady_clock::now();
    deform->RenderShards(source, destination, smooth, amount,
                         (render & 16) != 0 ? &progress : nullptr);
    if (trace)
        std::fprintf(
            stderr, "rendered in %.3f s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    FUZZ_CHECK(destinationMemory.PaddingIntact());
    FUZZ_CHECK(sourceMemory.bytes == sourceBefore);

    // The inverse questions, of the patch and of its subdivision.
    const TRect bounds = deform->GetBounds();
    std::unique_ptr<Deform::TSubdivDeform> subdiv(deform->NewSubdivDeform());
    for (int i = 0; i < 3 && !in.Empty(); ++i) {
        const TPoint p = QueryPoint(in, bounds);
        float u = 0, v = 0;
        (void)deform->FindParameters(p, u, v);
        (void)subdiv->FindParameters(p, u, v);
        float distance = 0;
        (void)subdiv->InverseTransform(p, distance);
    }
    if (trace)
        std::fprintf(
            stderr, "queries done after %.3f s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}
