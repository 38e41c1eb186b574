// The slow twin of the engine: a plain transcription of the smoothing and
// the edge painting, written from the algorithm's description rather than
// from the engine's code: whole-number grids instead of row-pointer tables,
// explicit mirror indices instead of aliased rows, one pixel at a time in
// the plain sweep order, 64-bit arithmetic throughout.  Only the influence
// table and the stage constants come from the engine (they have their own
// tests against the worked values).  The fast engine must match it bit for
// bit.
#ifndef QUELLOR_TESTS_EFFECT_ENGINE_REFERENCE_BLUR_H
#define QUELLOR_TESTS_EFFECT_ENGINE_REFERENCE_BLUR_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "effect/engine/blur_engine.h"
#include "engine_test_support.h"

namespace quellor_test {

template <class Traits>
class ReferenceBlur {
public:
    using Engine = quellor::BlurEngine<Traits>;
    using Pixel = typename Traits::Pixel;
    using Grid = std::vector<std::vector<int64_t>>;

    explicit ReferenceBlur(const Engine& engine) : e_(engine) {}

    // The smoothed layer (no edge painting).
    Layer<Pixel> Smooth(const Layer<Pixel>& input)
    {
        Layer<Pixel> out = input;
        const int32_t h = input.height;
        const int32_t w = input.width;
        const int32_t margin = static_cast<int32_t>(std::ceil(static_cast<float>(e_.radius)));
        for (int32_t c = 0; c < kChannels; ++c) {
            for (int32_t a = 0; a < h; a += 255) {
                const int32_t end = std::min(a + 256, h);
                const int32_t lo = std::max(a - margin, 0);
                const int32_t hi = std::min(end + margin, h);
                const int32_t n = hi - lo;
                Grid source(n, std::vector<int64_t>(w));
                Grid work(n, std::vector<int64_t>(w));
                for (int32_t j = 0; j < n; ++j)
                    for (int32_t x = 0; x < w; ++x) {
                        source[j][x] = input.At(x, lo + j, c);
                        work[j][x] = 32 * source[j][x];
                    }
                if (w >= 2 && n >= 2) Stages(source, work);
                for (int32_t y = a; y < end; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const int64_t v = (work[y - lo][x] + 16) >> 5;
                        out.At(x, y, c) =
                            static_cast<Pixel>(std::clamp<int64_t>(v, 0, Traits::kMaxValue));
                    }
            }
        }
        return out;
    }

    // The whole render: smoothing, then in modes 2 and 3 the edges of the
    // smoothed image, each pixel tested against an untouched copy.
    Layer<Pixel> Render(const Layer<Pixel>& input)
    {
        const Layer<Pixel> smooth = Smooth(input);
        if (e_.mode != 2 && e_.mode != 3) return smooth;
        Layer<Pixel> out = smooth;
        const double t0 = std::trunc(static_cast<double>(e_.EdgeThreshold()) + 0.5);
        const int64_t limit = static_cast<int64_t>(t0) * (sizeof(Pixel) == 2 ? 16384 : 1);
        for (int32_t y = 0; y + 1 < input.height; ++y)
            for (int32_t x = 0; x + 1 < input.width; ++x) {
                int64_t down = 0;
                int64_t right = 0;
                for (int32_t c = 0; c < kChannels; ++c) {
                    const int64_t p = smooth.At(x, y, c);
                    down += (p - smooth.At(x, y + 1, c)) * (p - smooth.At(x, y + 1, c));
                    right += (p - smooth.At(x + 1, y, c)) * (p - smooth.At(x + 1, y, c));
                }
                const bool edge = down > limit || right > limit;
                if (!edge && e_.mode != 2) continue;
                for (int32_t c = 1; c < kChannels; ++c)
                    out.At(x, y, c) = edge ? static_cast<Pixel>(Traits::kWhite) : 0;
            }
        return out;
    }

private:
    const std::vector<int64_t>& TableFor(float scale)
    {
        auto found = tables_.find(scale);
        if (found != tables_.end()) return found->second;
        std::vector<typename Traits::Entry> raw(Traits::kTableEntries);
        const typename Engine::Stage stage = e_.StageAt(scale);
        e_.BuildInfluenceTable(stage.knee, stage.cutoff, stage.slope,
                               raw.data() + Traits::kTableZero);
        std::vector<int64_t> table(2 * Traits::kMaxDiff + 1);
        for (int32_t d = -Traits::kMaxDiff; d <= Traits::kMaxDiff; ++d)
            table[d + Traits::kMaxDiff] = raw[Traits::kTableZero + d];
        return tables_.emplace(scale, std::move(table)).first->second;
    }

    void Stages(const Grid& source, Grid& work)
    {
        const int32_t n = static_cast<int32_t>(work.size());
        for (float s = 1.0f; static_cast<double>(s) >= e_.minScale; s = s / 4)
            Sweeps(source, work, TableFor(s));
        work[0] = work[1];
        work[n - 1] = work[n - 2];
    }

    void Sweeps(const Grid& source, Grid& work, const std::vector<int64_t>& table)
    {
        const int64_t D = Traits::kMaxDiff;
        const int32_t n = static_cast<int32_t>(work.size());
        const int32_t w = static_cast<int32_t>(work[0].size());
        const int64_t k = static_cast<int64_t>(e_.relax * 65536);
        std::vector<std::vector<bool>> active(n, std::vector<bool>(w, true));
        // The band's outer rows are stand-ins for their inner neighbours.
        const auto row = [n](int32_t y) { return y == 0 ? 1 : y == n - 1 ? n - 2 : y; };
        const auto push = [&](int64_t d) { return table[std::clamp(d, -D, D) + D]; };
        for (int32_t sweep = 0; sweep < e_.iterations; ++sweep) {
            bool processed = false;
            for (int32_t y = 1; y <= n - 2; ++y) {
                for (int32_t x = 1; x <= w - 2; ++x) {
                    if (!active[y][x]) continue;
                    processed = true;
                    const int64_t v = work[y][x];
                    const int64_t s = k * (v - 32 * source[y][x]) + push(v - work[row(y - 1)][x]) +
                                      push(v - work[row(y + 1)][x]) + push(v - work[y][x - 1]) +
                                      push(v - work[y][x + 1]);
                    const int64_t step = static_cast<int64_t>(std::floor((s + 32768) / 65536.0));
                    work[y][x] = std::clamp(v - step, -D, D);
                    if (e_.settleMin <= s && s <= e_.settleMax) {
                        active[y][x] = false;
                    } else {
                        active[y - 1][x] = active[y + 1][x] = true;
                        active[y][x - 1] = active[y][x + 1] = true;
                    }
                }
                work[y][0] = work[y][1];
                work[y][w - 1] = work[y][w - 2];
            }
            if (!processed) break;
        }
    }

    const Engine& e_;
    std::map<float, std::vector<int64_t>> tables_;
};

}  // namespace quellor_test

#endif  // QUELLOR_TESTS_EFFECT_ENGINE_REFERENCE_BLUR_H
