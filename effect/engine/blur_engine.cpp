#include "effect/engine/blur_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "effect/engine/band_board.h"
#include "effect/engine/band_driver.h"
#include "effect/engine/band_geometry.h"
#include "effect/engine/fixed_point.h"
#include "effect/engine/relax_step.h"
#include "effect/nimbo_progress.h"

namespace quellor {

namespace {

// One worker per channel of a pixel.
constexpr int32_t kChannelWorkers = 4;

}  // namespace

template <class Traits>
BlurEngine<Traits>::BlurEngine(const Pixel* const* inRows_, Pixel* const* outRows_, int32_t height_,
                               int32_t width_, int32_t channels_, double radius_, double threshold_,
                               int32_t iterations_, int32_t mode_, const EngineKernels& kernels_,
                               int32_t threadBudget_)
    : inRows(inRows_),
      outRows(outRows_),
      height(height_),
      width(width_),
      channels(channels_),
      iterations(iterations_),
      mode(mode_),
      radius(radius_),
      threshold(threshold_),
      kernels(&kernels_),
      threadBudget(std::max(threadBudget_, 1))
{
    const double r = radius;
    const double t = threshold;
    radiusSq = r * r;
    penalty = ((t * r) * t) / 2;
    minScale = 1 / (radiusSq * 4);

    // The over-relaxation factor: an optimal SOR step for a grid whose
    // coupling grows with r, divided by the diagonal 1 + 4 r^2 of the
    // linearised system.
    const double a = std::sqrt(std::sqrt(r + r) + 2);
    const double b = 2 / (a / (r / std::sqrt(2.0) + 1) + 1);
    relax = b / (radiusSq * 4 + 1);

    kneeFactor = (penalty / radiusSq) * Traits::kKneeScale;

    // Settle limit: t/100 of 2^21, rounded half up, computed as
    // (50 - trunc(-2^21 t)) / 100 on 32 bits.
    const int32_t f = Low32(TruncToInt64(t * -2097152.0));
    const int32_t n = Low32(int64_t{50} - f) / 100;
    settleMax = Low32(int64_t{n} * Traits::kSettleScale);
    settleMin = Low32(-int64_t{settleMax});
}

template <class Traits>
int32_t BlurEngine<Traits>::DataCoefficient() const
{
    return Low32(TruncToInt64(relax * kCoefScale));
}

template <class Traits>
float BlurEngine<Traits>::EdgeThreshold() const
{
    return static_cast<float>(channels * threshold * threshold / (radius + radius));
}

template <class Traits>
typename BlurEngine<Traits>::Stage BlurEngine<Traits>::StageAt(float scale) const
{
    // sigma^2 = (1/r^2 + 4s) t^2 r / 2 = t^2/(2r) + 2 s t^2 r: the cutoff
    // shrinks towards sqrt(t^2/(2r)) as the stages go on.
    const float s4 = scale * 4;
    Stage stage;
    stage.sigma = static_cast<float>(std::sqrt((1 / radiusSq + s4) * penalty));
    stage.knee = static_cast<float>(kneeFactor / stage.sigma);
    stage.slope = static_cast<float>(1 / static_cast<double>(s4));
    stage.cutoff = stage.sigma * Traits::kCutoffScale;
    return stage;
}

template <class Traits>
typename BlurEngine<Traits>::InfluenceRange BlurEngine<Traits>::InfluenceLimits(float knee,
                                                                                float cutoff)
{
    // A NaN knee (0/0 when the threshold is 0) or a negative one has no ramp.
    const auto limit = [](float x) {
        const int64_t i = TruncToInt64(32 * static_cast<double>(x));
        return static_cast<int32_t>(std::clamp<int64_t>(i, 0, Traits::kTableCap));
    };
    return InfluenceRange{limit(knee), limit(cutoff)};
}

template <class Traits>
void BlurEngine<Traits>::BuildInfluenceTable(float knee, float cutoff, float slope,
                                             Entry* table) const
{
    InfluenceRamps(knee, cutoff, slope, [table](int32_t i, Entry value) {
        table[i] = value;
        table[-i] = WrappingNegate(value);
    });
    // Beyond the cutoff a neighbour exerts no push: the edge is kept.
    const int32_t iC = InfluenceLimits(knee, cutoff).cutoff;
    for (int32_t i = iC; i <= Traits::kMaxDiff; ++i) {
        table[i] = 0;
        table[-i] = 0;
    }
    table[0] = 0;
}

template <class Traits>
int32_t BlurEngine<Traits>::RelaxSweeps(Pixel** source, Work** work, uint8_t** active,
                                        const Entry* table, const int32_t& nRows,
                                        Deform::TProgress& progress) const
{
    // The plain sweep, one pixel at a time in row order, each taking
    // RelaxStep: the statement the band driver's lane sweeps keep.
    const int32_t n = nRows;
    const int32_t w = width;
    const ClampedInfluence<Traits> influence{table};
    const RelaxConstants<Traits> constants = RelaxConstants<Traits>::Of(Limits());
    const std::size_t rowBytes = w > 0 ? static_cast<std::size_t>(w) : 0;
    for (int32_t j = 0; j < n; ++j) std::memset(active[j], 1, rowBytes);
    for (int32_t sweep = 0; sweep < iterations; ++sweep) {
        if (const int32_t code = progress.CheckAbort()) return code;
        bool processed = false;
        for (int32_t y = 1; y <= n - 2; ++y) {
            const Work* const up = work[y - 1];
            Work* const row = work[y];
            const Work* const down = work[y + 1];
            for (int32_t x = 1; x <= w - 2; ++x) {
                if (active[y][x] == 0) continue;
                processed = true;
                const int32_t v = row[x];
                uint32_t unsettled;
                row[x] = static_cast<Work>(
                    RelaxStep<Traits>(constants, v, source[y][x],
                                      influence.Pushes(v, up[x], down[x], row[x - 1], row[x + 1]),
                                      Sum{-1}, unsettled));
                if (unsettled == 0) {
                    active[y][x] = 0;
                } else {
                    active[y - 1][x] = 1;
                    active[y + 1][x] = 1;
                    active[y][x + 1] = 1;
                    active[y][x - 1] = 1;
                }
            }
            row[0] = row[1];
            row[w - 1] = row[w - 2];
            if (const int32_t code = progress.CheckAbort()) return code;
        }
        if (!processed) return 0;
    }
    return 0;
}

template <class Traits>
SweepLimits BlurEngine<Traits>::Limits() const
{
    return SweepLimits{iterations, DataCoefficient(), settleMin, settleMax};
}

template <class Traits>
int32_t BlurEngine<Traits>::RelaxStages(Pixel** source, Work** work, uint8_t** active, Entry* table,
                                        int32_t nRows, Deform::TProgress& progress) const
{
    return RunStages(work, nRows, [&](const Stage& stage) {
        BuildInfluenceTable(stage.knee, stage.cutoff, stage.slope, table);
        return RelaxSweeps(source, work, active, table, nRows, progress);
    });
}

template <class Traits>
template <class StageSweeps>
int32_t BlurEngine<Traits>::RunStages(Work** work, int32_t nRows, StageSweeps sweeps) const
{
    // The band's top and bottom rows mirror their inner neighbours while the
    // stages run.
    Work* const top = work[0];
    Work* const bottom = work[nRows - 1];
    work[0] = work[1];
    work[nRows - 1] = work[nRows - 2];

    const int32_t result = StageLoop(sweeps);

    work[0] = top;
    work[nRows - 1] = bottom;
    if (result != 0) return result;
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(width, 0)) * sizeof(Work);
    std::memcpy(work[0], work[1], rowBytes);
    std::memcpy(work[nRows - 1], work[nRows - 2], rowBytes);
    return 0;
}

template <class Traits>
int32_t BlurEngine<Traits>::ProcessPlanes(Deform::TProgress& progress, const int32_t& first,
                                          const int32_t& end) const
{
    BandDriver<Traits> driver(*this, progress);
    if (!driver.Allocate()) return kResultOutOfMemory;
    const int32_t bandCount = BandCount(height);
    const int32_t margin = BandMargin(radius, height);
    progress.SetTotal(bandCount);
    int32_t result = 0;
    for (int32_t k = 0; k < bandCount && result == 0; ++k) {
        const Band band = BandAt(k, height, margin);
        for (int32_t c = first; c < end && result == 0; ++c) result = driver.Run(band, c);
        if (result == 0) {
            result = progress.Step();
            if (result == 0) result = progress.CheckAbort();
        }
    }
    return result;
}

template <class Traits>
void BlurEngine<Traits>::MarkEdges(Pixel* const* rows, int32_t rowCount, float edgeThreshold) const
{
    using EdgeSum = typename Traits::EdgeSum;

    // T0 = trunc(threshold + 0.5); limited to +-2^40 before scaling, which
    // changes no comparison (a sum never reaches 2^34) but keeps the shift
    // defined.
    constexpr int64_t kLimit = int64_t{1} << 40;
    const int64_t t0 = std::clamp<int64_t>(TruncToInt64(static_cast<double>(edgeThreshold) + 0.5),
                                           -kLimit, kLimit);
    const int64_t limit = t0 * (int64_t{1} << Traits::kEdgeShift);
    const std::size_t stride = channels > 0 ? static_cast<std::size_t>(channels) : 0;

    // In place: a pixel is tested before it is painted, and the neighbours
    // it reads (right, below) are painted only later in the scan, so every
    // test sees smoothed values only.
    for (int32_t y = 0; y < rowCount - 1; ++y) {
        Pixel* row = rows[y];
        const Pixel* below = rows[y + 1];
        for (int32_t x = 0; x < width - 1; ++x) {
            Pixel* p = row + static_cast<std::size_t>(x) * stride;
            const Pixel* under = below + static_cast<std::size_t>(x) * stride;
            const Pixel* right = p + stride;
            EdgeSum down = 0;
            EdgeSum across = 0;
            for (std::size_t c = 0; c < stride; ++c) {
                const EdgeSum dv = static_cast<EdgeSum>(p[c]) - static_cast<EdgeSum>(under[c]);
                const EdgeSum dh = static_cast<EdgeSum>(p[c]) - static_cast<EdgeSum>(right[c]);
                down += dv * dv;
                across += dh * dh;
            }
            if (down > limit || across > limit) {
                for (std::size_t c = 1; c < stride; ++c) p[c] = static_cast<Pixel>(Traits::kWhite);
            } else if (mode == kModeEdgeOnly) {
                for (std::size_t c = 1; c < stride; ++c) p[c] = 0;
            }
        }
    }
}

template <class Traits>
int32_t BlurEngine<Traits>::RunChannel(void* context, int32_t threadIndex, int32_t iteration)
{
    RunContext* run = static_cast<RunContext*>(context);
    const BlurEngine& engine = *run->engine;
    const ThreadAllowance::Busy busy(run->threads);
    if (iteration < 0 || iteration >= engine.channels) return kResultOk;
    if (threadIndex != 0 && BoardHelpersFor(engine.threadBudget, BandCount(engine.height)) > 0)
        return engine.ProcessChannelOnBoard(*run, iteration);
    Deform::TNimboProgress progress(threadIndex == 0 ? run->host : nullptr, &run->abortCode);
    const int32_t first = iteration;
    const int32_t end = iteration + 1;
    return engine.ProcessPlanes(progress, first, end);
}

template <class Traits>
int32_t BlurEngine<Traits>::ProcessChannelOnBoard(RunContext& run, int32_t channel) const
{
    Deform::TNimboProgress progress(nullptr, &run.abortCode);
    BandDriver<Traits> driver(*this, progress, run.board->SharedTables());
    // Its own memory first, then the stage tables if no worker has them
    // yet, then its share of the helpers': a worker that finds none posts
    // nothing.
    if (!driver.Allocate() || !run.board->AllocateTables() || !run.board->AllocateHelpers())
        return kResultOutOfMemory;
    progress.SetTotal(BandCount(height));
    return run.board->Relax(channel, driver, progress);
}

template <class Traits>
int32_t BlurEngine<Traits>::Run(HostContext* host) const
{
    int32_t result = kResultOk;
    {
        RunContext context{
            this, host, {0}, ThreadAllowance(threadBudget, kChannelWorkers), nullptr};
        BandBoard<Traits> board(*this, &context.abortCode, context.threads,
                                BoardHelpersFor(threadBudget, BandCount(height)));
        context.board = &board;
        result = host->utilities->iterate(kChannelWorkers, &context, &RunChannel);
        // The board joins its helper threads here, before the edges are
        // painted from the rows they wrote.
    }
    if (result == kResultOk && (mode == kModeEdgeOnly || mode == kModeOverlayEdge))
        MarkEdges(outRows, height, EdgeThreshold());
    return result;
}

template class BlurEngine<Traits8>;
template class BlurEngine<Traits16>;

}  // namespace quellor
