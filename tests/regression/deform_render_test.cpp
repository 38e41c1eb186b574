// Deformer renders that once went wrong on hostile geometry.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "deform/deformers/deform.h"
#include "deform/raster/raster.h"

namespace {

// Pixel memory with guard elements after every row, so that a write past
// a row's end shows.
struct GuardedPixels {
    static constexpr uint16_t kGuard = 0xBEEF;
    static constexpr int32_t kPad = 3;  // elements after each row

    GuardedPixels(int32_t w, int32_t h) : width(w), height(h), memory(Stride() * h, kGuard)
    {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t i = 0; i < width * 4; ++i)
                memory[y * Stride() + i] = static_cast<uint16_t>((y * 977 + i * 131) % 32769);
    }
    int32_t Stride() const { return width * 4 + kPad; }
    bool GuardsIntact() const
    {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t i = width * 4; i < Stride(); ++i)
                if (memory[y * Stride() + i] != kGuard) return false;
        return true;
    }

    int32_t width, height;
    std::vector<uint16_t> memory;
};

// A 4 x 2 net whose inner points lie 5.8e13 above and below the patch (a
// flag at an absurd amount): its shards start about 2^45 rows above the
// destination.  The plain renderer stepped through every hidden row, one
// at a time, so the render never ended in practice (found by fuzzing).
// Now it must end, touch nothing outside the destination, and leave the
// source alone.
TEST(DeformRenderRegression, ShardsFarAboveTheDestinationFinish)
{
    Deform::TDeform deform(TRect(84, 84, 92, 92), 4, 2);
    const float far = 5.83646629e+13f;
    deform.SetPoint(1, 0, TPoint(86.6666641f, far));
    deform.SetPoint(2, 0, TPoint(89.3333359f, -far));
    deform.SetPoint(1, 1, TPoint(86.6666641f, far));
    deform.SetPoint(2, 1, TPoint(89.3333359f, -far));
    deform.SetTolerance(1.82389572e+12f);
    ASSERT_LT(deform.GetBounds().top, -1e13f);  // the case the fault needed

    for (const bool smooth : {false, true}) {
        GuardedPixels sourcePixels(13, 13);
        const std::vector<uint16_t> sourceBefore = sourcePixels.memory;
        GuardedPixels destinationPixels(20, 29);
        Deform::TRaster source(13, 13, 4, sourcePixels.Stride() * 2, sourcePixels.memory.data(),
                               true, false);
        Deform::TRaster destination(20, 29, 4, destinationPixels.Stride() * 2,
                                    destinationPixels.memory.data(), true, false);
        deform.RenderShards(source, destination, smooth, 1.0f, nullptr);
        EXPECT_TRUE(destinationPixels.GuardsIntact()) << "smooth " << smooth;
        EXPECT_EQ(sourcePixels.memory, sourceBefore) << "smooth " << smooth;
    }
}

}  // namespace
