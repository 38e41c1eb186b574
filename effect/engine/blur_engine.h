// The edge-preserving blur: one algorithm for 8-bit and 16-bit layers.
//
// Each channel is smoothed on its own by minimising a weak-membrane energy:
// a data term holding every pixel near its input value, and a neighbour term
// that is quadratic for small differences and stops growing beyond a cutoff,
// so that steps larger than the threshold (edges) survive.  The non-convex
// energy is approached by graduated non-convexity: stages of scale 1, 1/4,
// 1/16, ... down to 1/(4 r^2), each with a steeper influence function, each
// solved by in-place over-relaxed Gauss-Seidel sweeps in fixed point.
//
// The layer is processed in bands of up to 256 output rows (band_geometry.h)
// by four channel workers that the host may run on several threads; the
// workers other than the one of thread index 0 may share their bands with
// band threads that take the bands of every such channel, within the
// render's thread budget (band_board.h, thread_budget.h).  In the modes
// "Edge Only" and "Overlay Edge" the edges of the smoothed result are then
// painted white.
#ifndef QUELLOR_EFFECT_ENGINE_BLUR_ENGINE_H
#define QUELLOR_EFFECT_ENGINE_BLUR_ENGINE_H

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "deform/progress.h"
#include "effect/engine/blur_traits.h"
#include "effect/engine/engine_kernels.h"
#include "effect/engine/fixed_point.h"
#include "effect/engine/relax_step.h"
#include "effect/engine/thread_allowance.h"
#include "effect/host_abi.h"

namespace quellor {

template <class Traits>
class BandBoard;

// Values of the Mode popup.
enum BlurMode : int32_t {
    kModeNormal = 1,
    kModeEdgeOnly = 2,
    kModeOverlayEdge = 3,
};

template <class Traits>
class BlurEngine {
public:
    using Pixel = typename Traits::Pixel;
    using Work = typename Traits::Work;
    using Entry = typename Traits::Entry;
    using Sum = typename Traits::Sum;

    // The constants of one stage, all single precision.
    struct Stage {
        float sigma;   // cutoff in 8-bit levels
        float knee;    // q = kneeFactor / sigma
        float cutoff;  // b = sigma in the pixel's own levels (x128 on 16 bits)
        float slope;   // c = 1 / (4 s)
    };

    // Table indices where the influence function's rising ramp ends (iK) and
    // where it becomes zero (iC), each in 0 ... D + 1.
    struct InfluenceRange {
        int32_t knee;
        int32_t cutoff;
    };

    // What the channel workers share during Run.
    struct RunContext {
        const BlurEngine* engine;
        HostContext* host;
        std::atomic<int32_t> abortCode;  // first non-zero abort answer; relaxed
        ThreadAllowance threads;         // of the engine's thread budget
        BandBoard<Traits>* board;        // the band threads of the colour workers
    };

    // Stores the arguments and derives the constants.  Nothing is checked or
    // allocated; the tables and pixels stay the caller's and must outlive the
    // engine.  `inRows` and `outRows` hold `height` row pointers each; a row
    // holds `width` pixels of `channels` interleaved elements, alpha first.
    // `radius` and `threshold` are already scaled by the down-sampling ratio;
    // the threshold is in 8-bit levels at both depths.  The band driver
    // takes its vector kernels from `kernels` (engine_kernels.h), which must
    // outlive the engine; both tables give the same bits.  `threadBudget`
    // bounds the threads a Run keeps busy, the host's workers included
    // (see RunChannel); 1 runs every band of a channel on its worker's
    // thread.
    BlurEngine(const Pixel* const* inRows, Pixel* const* outRows, int32_t height, int32_t width,
               int32_t channels, double radius, double threshold, int32_t iterations, int32_t mode,
               const EngineKernels& kernels = EngineKernels::Detected(), int32_t threadBudget = 1);

    // Smooths every channel of the input into the output through the host's
    // `iterate` (count 4, one worker per channel), then paints the
    // edges in modes 2 and 3 if that returned 0.  Returns 0, 4 (out of
    // memory) or the host's abort or progress code.  Calls the host's
    // progress and abort only from the worker of thread index 0.
    int32_t Run(HostContext* host) const;

    // The worker handed to `iterate`: channel `iteration` of the layer, with
    // a progress object bound to the host only for thread index 0.  An
    // iteration outside 0 ... channels - 1 does nothing and returns 0.
    // The worker of thread index 0 runs ProcessPlanes on its thread, so
    // every host call comes from there in its order; the others, when the
    // thread budget leaves threads for helpers (BoardHelpersFor), run
    // ProcessChannelOnBoard.
    static int32_t RunChannel(void* context, int32_t threadIndex, int32_t iteration);

    // Channel `channel` of the whole layer with the output of ProcessPlanes
    // (first = channel, end = channel + 1), its bands posted on the
    // context's board and relaxed there by the calling thread, the other
    // colour workers' threads and helpers of the context's allowance
    // (band_board.h); the calling thread takes other channels' bands too
    // while it waits for its own.  Allocates its working memory, and its
    // share of the helpers', before it posts: when a block cannot be had,
    // it returns 4 and writes nothing.  Polls only the context's
    // abort code, as a progress object without a host does, and every band
    // thread stops at its next poll once that is set.
    int32_t ProcessChannelOnBoard(RunContext& run, int32_t channel) const;

    // Smooths channels first ... end - 1 of the whole layer, band by band,
    // into the output rows.  Allocates all its buffers before the first band:
    // when one cannot be had, it returns 4 and writes nothing.  Calls
    // SetTotal(band count) once, Step after every band and, if that returned
    // 0, CheckAbort; the first non-zero code is returned unchanged, leaving
    // the rows written so far.  Layers narrower than 2 pixels and bands of a
    // single row are copied through unchanged.  Each band of each channel
    // goes through the band driver (band_driver.h), which relaxes it in the
    // lane layout: the same values and polls as RelaxStages on row buffers.
    int32_t ProcessPlanes(Deform::TProgress& progress, const int32_t& first,
                          const int32_t& end) const;

    // All stages of one band of one channel.  `work` holds nRows >= 2 rows
    // of work values (entries are swapped during the call and restored),
    // `table` points at the influence entry of difference 0.  On success
    // rows 0 and nRows - 1 are copies of rows 1 and nRows - 2.  Returns 0 or
    // the progress object's abort code.
    int32_t RelaxStages(Pixel** source, Work** work, uint8_t** active, Entry* table, int32_t nRows,
                        Deform::TProgress& progress) const;

    // RelaxStages with `sweeps(stage)` building the stage's table and
    // running its sweeps.
    template <class StageSweeps>
    int32_t RunStages(Work** work, int32_t nRows, StageSweeps sweeps) const;

    // Calls `sweeps(stage)` for every stage in order until one returns
    // non-zero; returns that code, else 0.
    template <class StageSweeps>
    int32_t StageLoop(StageSweeps sweeps) const;

    // Fills table[-D] ... table[D] (D = Traits::kMaxDiff) for one stage with
    // knee q, cutoff b and slope c.
    void BuildInfluenceTable(float knee, float cutoff, float slope, Entry* table) const;

    // The two ramps of that table, as put(i, value) in the order they are
    // computed: the rising ramp for i = 0 ... iK - 1, then the falling ramp
    // for i = iK ... iC - 1 except 0.  T[i] is the value put for i < iC;
    // every index from iC on is 0 (a rising ramp past the cutoff included),
    // and T[-i] = -T[i].
    template <class Put>
    void InfluenceRamps(float knee, float cutoff, float slope, Put put) const;

    // Up to `iterations` sweeps over rows 1 ... nRows - 2 and columns
    // 1 ... width - 2 of the band, stopping once a sweep processes no pixel.
    // Polls CheckAbort before every sweep and after every row and returns its
    // first non-zero code.  Requires width >= 2 when nRows >= 3.
    int32_t RelaxSweeps(Pixel** source, Work** work, uint8_t** active, const Entry* table,
                        const int32_t& nRows, Deform::TProgress& progress) const;

    // Paints edges in place: a pixel whose squared difference (over all
    // channels) to its lower or right neighbour exceeds the threshold gets
    // white colour channels; in mode 2 the others get black ones.  Alpha, the
    // last row and the last column are never changed.
    void MarkEdges(Pixel* const* rows, int32_t rowCount, float edgeThreshold) const;

    // The stage of scale s.
    Stage StageAt(float scale) const;
    // iK = trunc(32 q), iC = trunc(32 b), limited to 0 ... D + 1; a NaN or
    // negative knee or cutoff counts as 0.
    static InfluenceRange InfluenceLimits(float knee, float cutoff);
    // K = trunc(relax * 2^16): the data term's coefficient.
    int32_t DataCoefficient() const;
    // channels t^2 / (r + r), rounded to single precision.
    float EdgeThreshold() const;
    // The sweeps' constants: iterations, K and the settle limits.
    SweepLimits Limits() const;

    const Pixel* const* inRows;
    Pixel* const* outRows;
    int32_t height;
    int32_t width;
    int32_t channels;
    int32_t iterations;
    int32_t mode;
    double radius;
    double threshold;
    double radiusSq;    // r^2
    double penalty;     // t^2 r / 2
    double minScale;    // 1 / (4 r^2): the smallest stage scale run
    double relax;       // over-relaxation factor kappa
    double kneeFactor;  // penalty / r^2, x128 on 16 bits
    int32_t settleMax;  // a pixel settles when settleMin <= S <= settleMax
    int32_t settleMin;
    const EngineKernels* kernels;  // the band driver's vector kernels, or none
    int32_t threadBudget;          // threads a Run may keep busy, at least 1
};

// The member templates the band driver instantiates too.

template <class Traits>
template <class Put>
void BlurEngine<Traits>::InfluenceRamps(float knee, float cutoff, float slope, Put put) const
{
    const InfluenceRange range = InfluenceLimits(knee, cutoff);
    const int32_t iK = range.knee;
    const int32_t iC = range.cutoff;

    // Rising ramp: the quadratic part of the neighbour energy, whose push
    // r^2 kappa d grows with the difference d (in 2^16 units).
    const float step1 = static_cast<float>(radiusSq * relax * kCoefScale);
    float rising = 0.0f;
    for (int32_t i = 0; i < iK; ++i) {
        put(i, InfluenceEntry<Entry>(rising));
        rising = rising + step1;
    }

    // Falling ramp: from the knee down to zero at the cutoff, with slope
    // c kappa per work unit (the 1/32 turns the per-level step2 into a
    // per-work-unit decrement).  Starting at (b - q) step2 makes the two
    // ramps meet at the knee.
    const float step2 = static_cast<float>(static_cast<double>(slope * 32) * relax * kCoefScale);
    const float dec = static_cast<float>(step2 * 0.03125);
    float falling =
        static_cast<float>((static_cast<double>(cutoff) - static_cast<double>(knee)) * step2);
    for (int32_t i = iK; i < iC; ++i) {
        if (i != 0) put(i, InfluenceEntry<Entry>(falling));
        falling = falling - dec;
    }
}

template <class Traits>
template <class StageSweeps>
int32_t BlurEngine<Traits>::StageLoop(StageSweeps sweeps) const
{
    // Scales 1, 1/4, 1/16, ... while s >= 1/(4 r^2).  The s > 0 test only
    // matters for radii so large that minScale underflows to 0.
    float scale = 1.0f;
    while (static_cast<double>(scale) >= minScale && scale > 0.0f) {
        const int32_t result = sweeps(StageAt(scale));
        scale = scale / 4;
        if (result != 0) return result;
    }
    return 0;
}

extern template class BlurEngine<Traits8>;
extern template class BlurEngine<Traits16>;

using BlurEngine8 = BlurEngine<Traits8>;
using BlurEngine16 = BlurEngine<Traits16>;

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_BLUR_ENGINE_H
