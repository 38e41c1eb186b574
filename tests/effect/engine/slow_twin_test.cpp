// The fast engine against its slow twin (reference_blur.h), bit for bit:
// seeded random layers and parameters, and a test card like the project's
// sample, at both depths, in all three modes, with one worker at a time and
// with four threads; the sweeps of both depths both with the processor's
// kernel table (vector steps where it has them) and with the scalar one.  A failure prints the
// seed that reproduces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

#include "effect/engine/blur_engine.h"
#include "effect/engine/engine_kernels.h"
#include "engine_test_support.h"
#include "reference_blur.h"

namespace {

using quellor::BlurEngine;
using quellor::Traits16;
using quellor::Traits8;
using quellor_test::Dispatch;
using quellor_test::Layer;
using quellor_test::RecordingHost;

struct Settings {
    double radius;
    double threshold;
    int32_t iterations;
    int32_t mode;
};

// Where the engine's output first differs from the twin's, or "" if nowhere.
template <class Pixel>
std::string FirstDifference(const Layer<Pixel>& a, const Layer<Pixel>& b)
{
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            for (int32_t c = 0; c < quellor_test::kChannels; ++c)
                if (a.At(x, y, c) != b.At(x, y, c))
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                           std::to_string(c) + ": " + std::to_string(a.At(x, y, c)) + " vs " +
                           std::to_string(b.At(x, y, c));
    return "";
}

// Runs the engine and the twin on `input`; returns the first difference.
template <class Traits>
std::string Compare(const Layer<typename Traits::Pixel>& input, const Settings& s,
                    Dispatch dispatch,
                    const quellor::EngineKernels& kernels = quellor::EngineKernels::Detected())
{
    Layer<typename Traits::Pixel> output(input.width, input.height, 0);
    const BlurEngine<Traits> engine(input.InRows(), output.OutRows(), input.height, input.width, 4,
                                    s.radius, s.threshold, s.iterations, s.mode, kernels);
    RecordingHost host(dispatch);
    const int32_t result = engine.Run(host.Context());
    if (result != 0) return "result " + std::to_string(result);
    const auto expected = quellor_test::ReferenceBlur<Traits>(engine).Render(input);
    return FirstDifference(output, expected);
}

// A card like the sample: gradients, hard-edged blocks, a one-pixel
// checker (fine texture), noise, and a partly transparent region.
template <class Pixel>
Layer<Pixel> SampleCard(int32_t width, int32_t height, int32_t maxValue, uint32_t seed)
{
    Layer<Pixel> layer(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> noise(-maxValue / 25, maxValue / 25);
    const auto clamp = [maxValue](int64_t v) {
        return static_cast<Pixel>(std::clamp<int64_t>(v, 0, maxValue));
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool transparent = x > width / 2 && y > height / 2;
            layer.At(x, y, 0) = clamp(transparent ? maxValue / 3 + noise(random) : maxValue);
            for (int32_t c = 1; c < 4; ++c) {
                int64_t v;
                if (y < height / 4)
                    v = int64_t{maxValue} * x / std::max(width - 1, 1);  // gradient
                else if (y < height / 2)
                    v = ((x / 8 + y / 8 + c) % 3 == 0) ? maxValue : maxValue / 6;  // blocks
                else if (x < width / 3)
                    v = ((x + y) % 2 == 0) ? maxValue / 2 + maxValue / 10
                                           : maxValue / 2;  // checker
                else
                    v = maxValue / (c + 1) + 3 * noise(random);  // noise
                layer.At(x, y, c) = clamp(v);
            }
        }
    return layer;
}

template <class T>
class SlowTwin : public ::testing::Test {
};
using Depths = ::testing::Types<Traits8, Traits16>;
TYPED_TEST_SUITE(SlowTwin, Depths);

// Seeded random layers, sizes and parameters: narrow and wide layers, one
// and several bands, all modes, high and draft quality.  Widths from 18 on
// sweep pairs of full groups together.
template <class Traits>
void CheckRandomLayers(uint32_t seeds,
                       const quellor::EngineKernels& kernels = quellor::EngineKernels::Detected())
{
    using Pixel = typename Traits::Pixel;
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&random](int32_t lo, int32_t hi) {
            return std::uniform_int_distribution<int32_t>(lo, hi)(random);
        };
        const int32_t width = pick(2, 40);
        const int32_t height = seed % 4 == 0 ? pick(250, 300) : pick(2, 40);
        const Settings s{pick(1, 60) / 10.0, pick(1, 1000) / 10.0, seed % 3 == 0 ? 5 : 40,
                         pick(1, 3)};
        Layer<Pixel> input(width, height);
        // Smooth areas with steps and noise of a random strength.
        const int32_t spread = pick(0, Traits::kMaxValue / 4);
        std::uniform_int_distribution<int32_t> jitter(-spread, spread);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int32_t c = 0; c < 4; ++c) {
                    const int32_t base = ((x * 7 + y * 3 + c * 5) / 11 % 2) * Traits::kMaxValue;
                    input.At(x, y, c) = static_cast<Pixel>(
                        std::clamp(base / 2 + jitter(random), 0, Traits::kMaxValue));
                }
        const std::string difference =
            Compare<Traits>(input, s, Dispatch::kOneThreadIndexed, kernels);
        EXPECT_EQ(difference, "") << "seed " << seed << ": " << width << "x" << height << " radius "
                                  << s.radius << " threshold " << s.threshold << " iterations "
                                  << s.iterations << " mode " << s.mode;
    }
}

TYPED_TEST(SlowTwin, RandomLayers)
{
    // The 16-bit twin builds 16 MiB tables; fewer seeds keep it quick.
    CheckRandomLayers<TypeParam>(sizeof(typename TypeParam::Pixel) == 1 ? 24 : 12);
}

// The scalar steps, which processors without the vector ones take.
TYPED_TEST(SlowTwin, RandomLayersScalarSteps)
{
    CheckRandomLayers<TypeParam>(sizeof(typename TypeParam::Pixel) == 1 ? 24 : 12,
                                 quellor::EngineKernels::Scalar());
}

// The sample-like card over two bands, every mode; the defaults also on
// four threads.
TYPED_TEST(SlowTwin, SampleCard)
{
    using Pixel = typename TypeParam::Pixel;
    const uint32_t seed = 11;
    const auto input = SampleCard<Pixel>(61, 270, TypeParam::kMaxValue, seed);
    const struct {
        Settings settings;
        bool threads;
        const char* why;
    } cases[] = {
        {{3, 25, 40, 1}, true, "defaults"},
        {{6.5, 12, 5, 1}, false, "wide margin, draft"},
        // On 16 bits the first stage's table leaves the 32-bit range here.
        {{1, 100, 5, 1}, false, "largest threshold, small radius"},
    };
    for (const auto& c : cases)
        for (int32_t mode : {1, 2, 3})
            for (Dispatch dispatch : {Dispatch::kOneThreadIndexed, Dispatch::kThreads}) {
                if (dispatch == Dispatch::kThreads && !c.threads) continue;
                Settings s = c.settings;
                s.mode = mode;
                EXPECT_EQ(Compare<TypeParam>(input, s, dispatch), "")
                    << "seed " << seed << ", " << c.why << ", mode " << mode
                    << (dispatch == Dispatch::kThreads ? " on threads" : "");
            }
}

// Channels and bands of one value throughout, which the engine leaves
// unswept: a flat alpha, a flat colour channel, and channels flat over one
// of the two bands only (a letterbox), next to noisy ones.  Threshold 1000
// on 16 bits wraps the settle limit, so that no pixel ever settles and every
// sweep of a flat band processes all of it.
TYPED_TEST(SlowTwin, FlatChannelsAndBands)
{
    using Pixel = typename TypeParam::Pixel;
    const int32_t width = 41;
    const int32_t height = 280;  // two bands: rows 0 ... 258 and 252 ... 279
    const int32_t maxValue = TypeParam::kMaxValue;
    Layer<Pixel> input(width, height);
    std::mt19937 random(17);
    std::uniform_int_distribution<int32_t> noise(0, maxValue);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            input.At(x, y, 0) = static_cast<Pixel>(maxValue);
            input.At(x, y, 1) = static_cast<Pixel>(maxValue / 3);
            input.At(x, y, 2) = static_cast<Pixel>(y < 262 ? maxValue / 5 : noise(random));
            input.At(x, y, 3) = static_cast<Pixel>(y >= 250 ? 0 : noise(random));
        }
    const Settings cases[] = {{3, 25, 40, 1}, {3, 25, 5, 1}, {2, 1000, 5, 1}};
    for (const Settings& c : cases)
        for (int32_t mode : {1, 3}) {
            Settings s = c;
            s.mode = mode;
            EXPECT_EQ(Compare<TypeParam>(input, s, Dispatch::kOneThreadIndexed), "")
                << "radius " << s.radius << " threshold " << s.threshold << " iterations "
                << s.iterations << " mode " << mode;
        }
}

}  // namespace
