#include "effect/engine/blur_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "effect/engine/band_geometry.h"
#include "effect/engine/engine_memory.h"
#include "effect/engine/fixed_point.h"
#include "effect/engine/lane_band.h"
#include "effect/engine/lane_kernel.h"
#include "effect/engine/relax_step.h"
#include "effect/engine/row_buffers.h"
#include "effect/nimbo_progress.h"

namespace quellor {

namespace {

// One worker per channel of a pixel.
constexpr int32_t kChannelWorkers = 4;

// An influence entry from its float accumulator: truncation toward zero to
// 64 bits, of which a 32-bit table keeps the low half.
template <class Entry>
Entry EntryFrom(float accumulator)
{
    using Unsigned = std::make_unsigned_t<Entry>;
    return static_cast<Entry>(static_cast<Unsigned>(TruncToInt64(accumulator)));
}

// -x with two's complement wrapping (defined also for the most negative x).
template <class Entry>
Entry Negated(Entry x)
{
    using Unsigned = std::make_unsigned_t<Entry>;
    return static_cast<Entry>(Unsigned{0} - static_cast<Unsigned>(x));
}

// A stage's influence table for the band driver's sweeps: 32-bit entries
// for every difference -2D ... 2D that two work values can have, the entries
// beyond +-D repeating those at +-D.  It holds the values of
// BuildInfluenceTable's table for clamped differences, so the sweeps need no
// clamp, and at 32 bits it takes half the cache of a 64-bit table.
//
// It is rebuilt for every stage of every band, so a rebuild writes only
// what can differ from the stage before: the ramps, and zeros up to where
// the previous table was non-zero.  The block starts out zeroed, so the
// first build writes the ramps alone: on 16 bits the 16 MB block then
// keeps only the pages around difference 0 that the ramps reach resident
// (a few hundred KB at ordinary thresholds), and the lookups of differences
// past the cutoff all read zero pages.
//
// On 16 bits an entry beyond the 32-bit range (possible for a few radius
// and threshold pairs) makes the stage use BuildInfluenceTable's 64-bit
// table, in the same block, instead.
template <class Traits>
class WideTable {
public:
    using Entry = typename Traits::Entry;
    static constexpr int32_t D = Traits::kMaxDiff;
    static constexpr std::size_t kEntries = 4 * static_cast<std::size_t>(D) + 1;

    // `block` holds the larger of kEntries int32 and the 64-bit table, all
    // zero.
    explicit WideTable(void* block) : block_(block) {}

    // Builds the stage's table.  Returns the wide table's entry of
    // difference 0, or null when the 64-bit table (at `fallback`, the
    // block's entry of difference 0 for it) was built instead.
    const int32_t* Build(const BlurEngine<Traits>& engine, const typename BlurEngine<Traits>::Stage& stage,
                         Entry* fallback)
    {
        int32_t* const t = static_cast<int32_t*>(block_) + 2 * static_cast<std::size_t>(D);
        const int32_t iC = engine.InfluenceLimits(stage.knee, stage.cutoff).cutoff;
        bool fits = true;
        engine.InfluenceRamps(stage.knee, stage.cutoff, stage.slope, [&](int32_t i, Entry value) {
            if (i >= iC) return;  // a rising ramp past the cutoff ends in the tail
            if constexpr (sizeof(Entry) > sizeof(int32_t)) {
                if (value > INT32_MAX || value <= INT32_MIN) fits = false;
            }
            const int32_t narrow = static_cast<int32_t>(value);
            t[i] = narrow;
            t[-i] = Negated(narrow);
        });
        if (!fits) {
            engine.BuildInfluenceTable(stage.knee, stage.cutoff, stage.slope, fallback);
            nonZeroEnd_ = 2 * D + 1;  // the wide layout is overwritten
            return nullptr;
        }
        // The tail up to D, then the repeats of +-D beyond it.
        const int32_t tailEnd = std::min(nonZeroEnd_, D + 1);
        for (int32_t i = iC; i < tailEnd; ++i) {
            t[i] = 0;
            t[-i] = 0;
        }
        t[0] = 0;
        if (iC > D || nonZeroEnd_ > D + 1) {
            const int32_t edge = t[D];
            for (int32_t i = D + 1; i <= 2 * D; ++i) {
                t[i] = edge;
                t[-i] = Negated(edge);
            }
        }
        nonZeroEnd_ = iC > D ? 2 * D + 1 : iC;
        return t;
    }

private:
    void* block_;
    int32_t nonZeroEnd_ = 0;  // every |d| from here on holds 0
};

// The working memory of one ProcessPlanes call, released on every way out.
//
// Three sets of M blocks and the influence table, allocated in the order
// work, marks, table, source: the plan of one block per band row, kept block
// for block (the number and order of the allocations are what a failing heap
// sees).  The lanes (lane_band.h) need one block per group of rows instead:
// blocks 0 ... G - 1 of each set hold the G groups of the largest band, block
// G of the source set holds the band's directories, and the others are
// empty.
template <class Traits>
struct PlaneBuffers {
    using Pixel = typename Traits::Pixel;
    using Work = typename Traits::Work;
    using Entry = typename Traits::Entry;

    explicit PlaneBuffers(int32_t rowCount_)
        : rowCount(rowCount_), groupCount(LaneGroupCount(rowCount_))
    {
    }
    PlaneBuffers(const PlaneBuffers&) = delete;
    PlaneBuffers& operator=(const PlaneBuffers&) = delete;
    ~PlaneBuffers()
    {
        FreeRowBuffers(source, rowCount);
        EngineFree(tableBlock);
        FreeRowBuffers(marks, rowCount);
        FreeRowBuffers(work, rowCount);
    }

    // False as soon as one block cannot be had.
    bool Allocate(std::size_t width)
    {
        const std::size_t cells = LaneGroupCells(width, kLaneRows);
        const auto sized = [this, cells](std::size_t cellBytes, std::size_t directory) {
            return [=](int32_t i) -> std::size_t {
                if (i < groupCount) return cells * cellBytes;
                return i == groupCount ? directory : 0;
            };
        };
        work = AllocSizedBuffers<Work>(rowCount, sized(sizeof(Work), 0));
        if (work == nullptr) return false;
        marks = AllocSizedBuffers<uint8_t>(rowCount, sized(1, 0));
        if (marks == nullptr) return false;
        tableBlock = static_cast<Entry*>(EngineAllocZeroed(TableBlockBytes()));
        if (tableBlock == nullptr) return false;
        source = AllocSizedBuffers<Pixel>(rowCount, sized(sizeof(Pixel), DirectoryBytes()));
        return source != nullptr;
    }

    Entry* Table() const { return tableBlock + Traits::kTableZero; }

    // The groups with their blocks, not yet arranged; no groups (and no
    // directory) below three rows.
    LaneBand<Traits> Band() const
    {
        LaneBand<Traits> band{nullptr, nullptr, 0, 0, 0};
        if (groupCount == 0) return band;
        void* const directory = source[groupCount];
        band.groups = static_cast<LaneGroup<Traits>*>(directory);
        for (int32_t g = 0; g < groupCount; ++g)
            new (band.groups + g) LaneGroup<Traits>{work[g], source[g], marks[g], 0, 0};
        band.rows = reinterpret_cast<LaneRow<Traits>*>(band.groups + groupCount);
        for (int32_t j = 0; j < rowCount; ++j) new (band.rows + j) LaneRow<Traits>{};
        return band;
    }

    // The table block holds either the stage table as BuildInfluenceTable
    // writes it or the wide table of WideTable, whichever the stage needs.
    static std::size_t TableBlockBytes()
    {
        return std::max(Traits::kTableEntries * sizeof(Entry),
                        WideTable<Traits>::kEntries * sizeof(int32_t));
    }

    // The groups, then the rows.
    std::size_t DirectoryBytes() const
    {
        return static_cast<std::size_t>(groupCount) * sizeof(LaneGroup<Traits>) +
               static_cast<std::size_t>(std::max(rowCount, 0)) * sizeof(LaneRow<Traits>);
    }

    int32_t rowCount;
    int32_t groupCount;
    Work** work = nullptr;
    uint8_t** marks = nullptr;
    Entry* tableBlock = nullptr;
    Pixel** source = nullptr;
};

}  // namespace

template <class Traits>
BlurEngine<Traits>::BlurEngine(const Pixel* const* inRows_, Pixel* const* outRows_, int32_t height_,
                               int32_t width_, int32_t channels_, double radius_, double threshold_,
                               int32_t iterations_, int32_t mode_, const EngineKernels& kernels_)
    : inRows(inRows_),
      outRows(outRows_),
      height(height_),
      width(width_),
      channels(channels_),
      iterations(iterations_),
      mode(mode_),
      radius(radius_),
      threshold(threshold_),
      kernels(&kernels_)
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
        put(i, EntryFrom<Entry>(rising));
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
        if (i != 0) put(i, EntryFrom<Entry>(falling));
        falling = falling - dec;
    }
}

template <class Traits>
void BlurEngine<Traits>::BuildInfluenceTable(float knee, float cutoff, float slope,
                                             Entry* table) const
{
    InfluenceRamps(knee, cutoff, slope, [table](int32_t i, Entry value) {
        table[i] = value;
        table[-i] = Negated(value);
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
                row[x] = static_cast<Work>(RelaxStep<Traits>(
                    constants, v, source[y][x],
                    influence.Pushes(v, up[x], down[x], row[x - 1], row[x + 1]), Sum{-1},
                    unsettled));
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

template <class Traits>
int32_t BlurEngine<Traits>::ProcessPlanes(Deform::TProgress& progress, const int32_t& first,
                                          const int32_t& end) const
{
    const int32_t bandCount = BandCount(height);
    const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t stride = channels > 0 ? static_cast<std::size_t>(channels) : 0;

    PlaneBuffers<Traits> buffers(RowBufferCount(radius, height));
    if (!buffers.Allocate(columns)) return kResultOutOfMemory;
    LaneBand<Traits> lanes = buffers.Band();
    Entry* table = buffers.Table();
    WideTable<Traits> wide(buffers.tableBlock);
    const SweepLimits limits = Limits();
    // One stage of the arranged band: the wide table and the sweeps without
    // clamps, or the 64-bit table when the stage's values need it.
    const auto stageSweeps = [&](const Stage& stage) {
        if (const int32_t* t = wide.Build(*this, stage, table)) {
            using Influence = WideInfluence<Traits, int32_t>;
            return LaneKernel<Traits, Influence>(lanes, limits, Influence{t}, *kernels).Run(progress);
        }
        using Influence = ClampedInfluence<Traits>;
        return LaneKernel<Traits, Influence>(lanes, limits, Influence{table}, *kernels)
            .Run(progress);
    };
    // A band of one value throughout stays as it is; its stages only poll.
    const auto flatSweeps = [&](const Stage&) { return FlatBandSweeps(lanes, limits, progress); };
    // A band of two rows has no row to sweep: each stage's first sweep
    // finds nothing to process after its poll.
    const auto pollOnly = [&](const Stage&) { return iterations > 0 ? progress.CheckAbort() : 0; };
    const auto store = [columns, stride](Pixel* out, std::size_t c, auto valueAt) {
        for (std::size_t x = 0; x < columns; ++x) {
            const int32_t v = std::clamp(FromWork(valueAt(x)), 0, Traits::kMaxValue);
            out[x * stride + c] = static_cast<Pixel>(v);
        }
    };

    // Full groups of 8-bit four-channel layers are loaded and stored eight
    // rows at a time where the processor has the vector steps.
    const bool vectorLoads =
        std::is_same_v<Traits, Traits8> && channels == 4 && kernels->loadGroup8 != nullptr;
    const auto inVectors = [vectorLoads](const LaneGroup<Traits>& group) {
        return vectorLoads && group.lanes == kLaneRows;
    };
    // Loads channel `channel` of the band's inner rows into the arranged
    // lanes; returns 0 exactly when every value loaded equals the first.
    // Rows 0 and nRows - 1 are not kept: they stand for their inner
    // neighbours throughout and are copies of them at the end.
    const auto loadBand = [&](const Band& band, std::size_t channel) {
        const Pixel first = inRows[band.readFirst + 1][channel];
        uint32_t differs = 0;
        const auto loadRow = [&](int32_t j) {
            const Pixel* in = inRows[band.readFirst + j] + channel;
            // A copy: the stores below could alias the directory for all
            // the compiler knows.
            const LaneRow<Traits> row = lanes.rows[j];
            for (std::size_t x = 0; x < columns; ++x) {
                const Pixel o = in[x * stride];
                const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(x) * row.step;
                row.source[i] = o;
                row.work[i] = static_cast<Work>(ToWork(o));
                differs |= static_cast<uint32_t>(o ^ first);
            }
        };
        for (int32_t g = 0; g < lanes.groupCount; ++g) {
            const LaneGroup<Traits>& group = lanes.groups[g];
            if (inVectors(group)) {
                const uint8_t* rows[kLaneRows];
                for (int32_t r = 0; r < kLaneRows; ++r)
                    rows[r] = reinterpret_cast<const uint8_t*>(
                        inRows[band.readFirst + group.firstRow + r]);
                differs |= kernels->loadGroup8(rows, static_cast<int32_t>(channel), width,
                                            reinterpret_cast<uint8_t*>(group.source),
                                            reinterpret_cast<int16_t*>(group.work),
                                            static_cast<uint8_t>(first));
                continue;
            }
            for (int32_t r = 0; r < group.lanes; ++r) loadRow(group.firstRow + r);
        }
        return differs;
    };
    // Stores the swept lanes as channel `channel` of the band's output rows.
    const auto storeBand = [&](const Band& band, std::size_t channel) {
        for (int32_t y = band.first; y < band.end;) {
            const int32_t j = y - band.readFirst;
            // Row j starts group (j - 1) / 8 when (j - 1) % 8 is 0.
            const int32_t g = j >= 1 && (j - 1) % kLaneRows == 0 ? (j - 1) / kLaneRows : -1;
            if (g >= 0 && g < lanes.groupCount && y + kLaneRows <= band.end &&
                inVectors(lanes.groups[g])) {
                uint8_t* rows[kLaneRows];
                for (int32_t r = 0; r < kLaneRows; ++r)
                    rows[r] = reinterpret_cast<uint8_t*>(outRows[y + r]);
                kernels->storeGroup8(reinterpret_cast<const int16_t*>(lanes.groups[g].work), width,
                                  rows, static_cast<int32_t>(channel));
                y += kLaneRows;
                continue;
            }
            const LaneRow<Traits> row = lanes.rows[j];
            const Work* const work = row.work;
            const std::ptrdiff_t step = row.step;
            store(outRows[y], channel, [work, step](std::size_t x) -> int32_t {
                return work[static_cast<std::ptrdiff_t>(x) * step];
            });
            ++y;
        }
    };

    const int32_t margin = BandMargin(radius, height);
    progress.SetTotal(bandCount);

    int32_t result = 0;
    for (int32_t k = 0; k < bandCount && result == 0; ++k) {
        const Band band = BandAt(k, height, margin);
        const int32_t nRows = band.RowCount();
        for (int32_t c = first; c < end && result == 0; ++c) {
            const std::size_t channel = static_cast<std::size_t>(c);
            if (width >= 2 && nRows >= 3) {
                lanes.Arrange(nRows, width);
                for (int32_t g = 0; g < lanes.groupCount; ++g)
                    std::memset(lanes.groups[g].marks, 0, lanes.GroupCells(g));
                const bool flat = loadBand(band, channel) == 0;
                result = flat ? StageLoop(flatSweeps) : StageLoop(stageSweeps);
                if (result != 0) break;
                storeBand(band, channel);
                continue;
            }
            // Too narrow for the column mirrors, or a single row for the row
            // mirrors: the band passes through as loaded.  Two rows end as
            // copies of the second.
            int32_t from = 0;
            if (width >= 2 && nRows == 2) {
                result = StageLoop(pollOnly);
                if (result != 0) break;
                from = 1;
            }
            for (int32_t y = band.first; y < band.end; ++y) {
                const int32_t j = std::max(y - band.readFirst, from);
                const Pixel* in = inRows[band.readFirst + j];
                store(outRows[y], channel, [in, stride, channel](std::size_t x) -> int32_t {
                    return ToWork(in[x * stride + channel]);
                });
            }
        }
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
    if (iteration < 0 || iteration >= engine.channels) return kResultOk;
    Deform::TNimboProgress progress(threadIndex == 0 ? run->host : nullptr, &run->abortCode);
    const int32_t first = iteration;
    const int32_t end = iteration + 1;
    return engine.ProcessPlanes(progress, first, end);
}

template <class Traits>
int32_t BlurEngine<Traits>::Run(HostContext* host) const
{
    RunContext context{this, host, {0}};
    const int32_t result = host->utilities->iterate(kChannelWorkers, &context, &RunChannel);
    if (result == kResultOk && (mode == kModeEdgeOnly || mode == kModeOverlayEdge))
        MarkEdges(outRows, height, EdgeThreshold());
    return result;
}

template class BlurEngine<Traits8>;
template class BlurEngine<Traits16>;

}  // namespace quellor
