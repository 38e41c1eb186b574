#include "host/sample/test_card.h"

#include <cmath>

#include "host/image/sample_conversion.h"

namespace quellor::sample {

namespace {

// A 32-bit linear congruential generator (Numerical Recipes constants):
// plenty for visual noise, and identical on every machine.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    // Uniform in [0, 1).
    double Next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 16777216.0;
    }

private:
    uint32_t state_;
};

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

struct Colour {
    double r, g, b, a;
};

}  // namespace

std::unique_ptr<host::LayerImage> MakeTestCard(int32_t width, int32_t height, uint32_t seed,
                                               std::string* error)
{
    if (width < 8 || height < 8) {
        if (error != nullptr) *error = "the test card needs at least 8 x 8 pixels";
        return nullptr;
    }
    auto layer = host::LayerImage::Create(width, height, true, host::kDefaultMaxPixels, error);
    if (!layer) return nullptr;
    Noise noise(seed);
    const int32_t band = height / 4;
    const int32_t half = width / 2;
    const double pi = 3.14159265358979323846;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t row = y < band ? 0 : y < 2 * band ? 1 : y < 3 * band ? 2 : 3;
        const double v = static_cast<double>(y - row * band) / (band > 1 ? band - 1 : 1);
        for (int32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / (width - 1);
            Colour c{0, 0, 0, 1};
            if (row == 0) {
                // Smooth ramps in every channel: nothing here is an edge.
                c = {u, 1 - u, v, 1};
            } else if (row == 1 && x < half) {
                // Hard edges every 16 pixels, black on white.
                const bool light = ((x / 16) + ((y - band) / 16)) % 2 == 0;
                c = light ? Colour{0.95, 0.95, 0.95, 1} : Colour{0.05, 0.05, 0.05, 1};
            } else if (row == 1) {
                // Zone plate: rings whose spacing shrinks outward, down to
                // about two pixels at the corners.
                const double dx = x - (half + (width - half) / 2.0);
                const double dy = y - (band + band / 2.0);
                const double k = pi / (2.0 * (width - half) / 2.0);
                const double g = 0.5 + 0.5 * std::cos(k * (dx * dx + dy * dy) / 2.0);
                c = {g, g, g, 1};
            } else if (row == 2 && x < half) {
                // Noise of +-0.05 (about 13 8-bit levels, below the default
                // threshold) about mid grey, one draw per channel; a darker
                // square in it keeps an edge for the blur to respect.
                const bool square = x > half / 4 && x < half / 2 && y > 2 * band + band / 4 &&
                                    y < 2 * band + 3 * band / 4;
                const double base = square ? 0.25 : 0.5;
                c = {Clamp01(base + 0.1 * (noise.Next() - 0.5)),
                     Clamp01(base + 0.1 * (noise.Next() - 0.5)),
                     Clamp01(base + 0.1 * (noise.Next() - 0.5)), 1};
            } else if (row == 2) {
                // A red disc on a blue-to-green gradient, crossed by
                // one-pixel white lines.
                const double cx = half + (width - half) / 2.0;
                const double cy = 2 * band + band / 2.0;
                const double radius = band * 0.35;
                const double dx = x + 0.5 - cx;
                const double dy = y + 0.5 - cy;
                if (dx * dx + dy * dy <= radius * radius)
                    c = {0.9, 0.1, 0.1, 1};
                else
                    c = {0.1, u, 1 - u, 1};
                if ((x - half) % 24 == 12 || (y - 2 * band) % 24 == 12) c = {1, 1, 1, 1};
            } else {
                // Eight grey steps; the right half fades to a quarter alpha.
                const double step = std::floor(u * 8) / 7;
                const double g = step > 1 ? 1 : step;
                const double alpha = x < half ? 1 : 1 - 0.75 * (x - half) / (width - 1 - half);
                c = {g, g, g, alpha};
            }
            layer->Set(x, y, 0, host::FloatToLayer16(static_cast<float>(c.a)));
            layer->Set(x, y, 1, host::FloatToLayer16(static_cast<float>(c.r)));
            layer->Set(x, y, 2, host::FloatToLayer16(static_cast<float>(c.g)));
            layer->Set(x, y, 3, host::FloatToLayer16(static_cast<float>(c.b)));
        }
    }
    return layer;
}

}  // namespace quellor::sample
