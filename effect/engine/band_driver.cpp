/*
 * Relaxes one band of rows of one colour channel in working memory of its own and writes the
 * finished rows to the output layer. Allocate must succeed before Run, which clears the marks,
 * loads the input, sweeps it through the engine's stages and stores the rows the band owns.
 * Loading also tells whether the band holds one constant value, in which case the sweeps do
 * without influence tables. Bands too small to sweep are copied instead.
 */
#include "effect/engine/band_driver.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "effect/engine/engine_kernels.h"
#include "effect/engine/fixed_point.h"
#include "effect/engine/lane_kernel.h"
#include "effect/engine/relax_step.h"

namespace quellor {

// A negative width or channel count becomes 0 here, as converting it would give a huge size.
// vectorGroups_ looks only at the load entry of the kernel table, yet Store relies on it too, so a
// table must supply load and store together.
template <class Traits>
BandDriver<Traits>::BandDriver(const BlurEngine<Traits>& engine, Deform::TProgress& progress,
                               StageTables<Traits>* shared)
    : engine_(engine),
      progress_(progress),
      limits_(engine.Limits()),
      columns_(engine.width > 0 ? static_cast<std::size_t>(engine.width) : 0),
      stride_(engine.channels > 0 ? static_cast<std::size_t>(engine.channels) : 0),
      // Full groups of four-channel layers are loaded and stored eight
      // rows at a time where the kernel table has the vector code.
      vectorGroups_(engine.channels == 4 &&
                    (std::is_same_v<Traits, Traits8> ? engine.kernels->loadGroup8 != nullptr
                                                     : engine.kernels->loadGroup16 != nullptr)),
      buffers_(RowBufferCount(engine.radius, engine.height)),
      wide_(nullptr),
      shared_(shared)
{
}

template <class Traits>
bool BandDriver<Traits>::Allocate()
{
    // Memory for tables of its own is requested only when there are no shared ones. The views
    // below refer to the blocks of buffers_, so they are taken after it has them.
    if (!buffers_.Allocate(columns_, shared_ == nullptr)) return false;
    lanes_ = buffers_.Band();
    table_ = buffers_.Table();
    wide_ = WideTable<Traits>(buffers_.tableBlock);
    return true;
}

template <class Traits>
int32_t BandDriver<Traits>::Run(const Band& band, int32_t c)
{
    const std::size_t channel = static_cast<std::size_t>(c);
    const int32_t nRows = band.RowCount();
    if (engine_.width < 2 || nRows < 3) return PassThrough(band, channel);
    lanes_.Arrange(nRows, engine_.width);
    // A driver serves many bands, and marks left by the previous one must not reach this one.
    for (int32_t g = 0; g < lanes_.groupCount; ++g)
        std::memset(lanes_.groups[g].marks, 0, lanes_.GroupCells(g));
    const bool flat = Load(band, channel);
    // A non-zero poll returns before Store, so a stopped band writes none of its output rows.
    if (const int32_t result = Sweep(flat)) return result;
    Store(band, channel);
    return 0;
}

template <class Traits>
bool BandDriver<Traits>::InVectors(const LaneGroup<Traits>& group) const
{
    return vectorGroups_ && group.lanes == kLaneRows;
}

template <class Traits>
bool BandDriver<Traits>::Load(const Band& band, std::size_t channel)
{
    // Locals: the stores below could alias the members for all the
    // compiler knows.
    const Pixel* const* const inRows = engine_.inRows;
    const std::size_t columns = columns_;
    const std::size_t stride = stride_;
    const LaneBand<Traits> lanes = lanes_;
    // Groups begin at band row 1, so this is the first sample loaded and the value all the others
    // are compared with.
    const Pixel first = inRows[band.readFirst + 1][channel];
    uint32_t differs = 0;
    for (int32_t g = 0; g < lanes.groupCount; ++g) {
        const LaneGroup<Traits>& group = lanes.groups[g];
        if (InVectors(group)) {
            const Pixel* rows[kLaneRows];
            for (int32_t r = 0; r < kLaneRows; ++r)
                rows[r] = inRows[band.readFirst + group.firstRow + r];
            if constexpr (std::is_same_v<Traits, Traits8>) {
                differs |=
                    engine_.kernels->loadGroup8(rows, static_cast<int32_t>(channel), engine_.width,
                                                group.source, group.work, first);
            } else {
                differs |=
                    engine_.kernels->loadGroup16(rows, static_cast<int32_t>(channel), engine_.width,
                                                 group.source, group.work, first);
            }
            continue;
        }
        for (int32_t r = 0; r < group.lanes; ++r) {
            const int32_t j = group.firstRow + r;
            const Pixel* in = inRows[band.readFirst + j] + channel;
            const LaneRow<Traits> row = lanes.rows[j];
            for (std::size_t x = 0; x < columns; ++x) {
                const Pixel o = in[x * stride];
                const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(x) * row.step;
                row.source[i] = o;
                row.work[i] = static_cast<Work>(ToWork(o));
                // XOR gives 0 only for equal values, and OR keeps every bit once set: samples 5,
                // 5, 4 against 5 leave 1, so the band is not flat.
                differs |= static_cast<uint32_t>(o ^ first);
            }
        }
    }
    return differs == 0;
}

template <class Traits>
int32_t BandDriver<Traits>::Sweep(bool flat)
{
    // A flat band uses no influence table, yet it still goes through the stage loop with the
    // progress object, so a non-zero result can come from here as well.
    if (flat) {
        return engine_.StageLoop(
            [this](const Stage&) { return FlatBandSweeps(lanes_, limits_, progress_); });
    }
    // Shared tables are looked up by the stage's position, so index must advance once for each
    // stage, in the order StageLoop runs them.
    int32_t index = 0;
    return engine_.StageLoop([this, &index](const Stage& stage) {
        const int32_t result = SweepStage(index, stage);
        index += 1;
        return result;
    });
}

template <class Traits>
int32_t BandDriver<Traits>::SweepStage(int32_t index, const Stage& stage)
{
    const EngineKernels& kernels = *engine_.kernels;
    const int32_t* wide = nullptr;
    const Entry* fallback = table_;
    if (shared_ != nullptr) {
        const typename StageTables<Traits>::Table table = shared_->At(index, stage);
        wide = table.wide;
        fallback = table.fallback;
    } else {
        // The driver's own tables are built anew for each stage in the same memory, so they hold
        // for the current stage only.
        wide = wide_.Build(engine_, stage, table_);
    }
    // A null wide pointer selects the clamped lookup in fallback. Both paths run the same lane
    // kernel and differ only in how it reads influences.
    if (wide != nullptr) {
        using Influence = WideInfluence<Traits, int32_t>;
        return LaneKernel<Traits, Influence>(lanes_, limits_, Influence{wide}, kernels)
            .Run(progress_);
    }
    using Influence = ClampedInfluence<Traits>;
    return LaneKernel<Traits, Influence>(lanes_, limits_, Influence{fallback}, kernels)
        .Run(progress_);
}

template <class Traits>
template <class ValueAt>
void BandDriver<Traits>::StoreRow(Pixel* out, std::size_t channel, ValueAt valueAt) const
{
    const std::size_t columns = columns_;
    const std::size_t stride = stride_;
    for (std::size_t x = 0; x < columns; ++x) {
        // The clamp comes before the narrowing cast, so a result of -3 is stored as 0 and does not
        // wrap.
        const int32_t v = std::clamp(FromWork(valueAt(x)), 0, Traits::kMaxValue);
        out[x * stride + channel] = static_cast<Pixel>(v);
    }
}

template <class Traits>
void BandDriver<Traits>::Store(const Band& band, std::size_t channel)
{
    Pixel* const* const outRows = engine_.outRows;
    const LaneBand<Traits> lanes = lanes_;
    for (int32_t y = band.first; y < band.end;) {
        const int32_t j = y - band.readFirst;
        // Row j starts group (j - 1) / 8 when (j - 1) % 8 is 0.
        const int32_t g = j >= 1 && (j - 1) % kLaneRows == 0 ? (j - 1) / kLaneRows : -1;
        // With readFirst 20 and first 27, rows 27 and 28 are band rows 7 and 8 and go singly; row
        // 29 is band row 9, which starts group 1, so rows 29 to 36 can go at once. A group
        // reaching past band.end goes row by row, because the rows beyond are not this band's to
        // write.
        if (g >= 0 && g < lanes.groupCount && y + kLaneRows <= band.end &&
            InVectors(lanes.groups[g])) {
            Pixel* rows[kLaneRows];
            for (int32_t r = 0; r < kLaneRows; ++r) rows[r] = outRows[y + r];
            if constexpr (std::is_same_v<Traits, Traits8>) {
                engine_.kernels->storeGroup8(lanes.groups[g].work, engine_.width, rows,
                                             static_cast<int32_t>(channel));
            } else {
                engine_.kernels->storeGroup16(lanes.groups[g].work, engine_.width, rows,
                                              static_cast<int32_t>(channel));
            }
            y += kLaneRows;
            continue;
        }
        const LaneRow<Traits> row = lanes.rows[j];
        const Work* const work = row.work;
        const std::ptrdiff_t step = row.step;
        StoreRow(outRows[y], channel, [work, step](std::size_t x) -> int32_t {
            return work[static_cast<std::ptrdiff_t>(x) * step];
        });
        ++y;
    }
}

template <class Traits>
int32_t BandDriver<Traits>::PassThrough(const Band& band, std::size_t channel)
{
    // Too narrow for the column mirrors, or a single row for the row
    // mirrors: the band passes through as loaded.  A band of two rows has
    // no row to sweep: each stage's first sweep finds nothing to process
    // after its poll, and the two rows end as copies of the second.
    int32_t from = 0;
    if (engine_.width >= 2 && band.RowCount() == 2) {
        const int32_t iterations = engine_.iterations;
        const int32_t result = engine_.StageLoop([this, iterations](const Stage&) {
            return iterations > 0 ? progress_.CheckAbort() : 0;
        });
        if (result != 0) return result;
        from = 1;
    }
    const std::size_t stride = stride_;
    for (int32_t y = band.first; y < band.end; ++y) {
        // In a two-row band from is 1, so both output rows read band row 1; otherwise each row
        // reads its own input row.
        const int32_t j = std::max(y - band.readFirst, from);
        const Pixel* in = engine_.inRows[band.readFirst + j];
        StoreRow(engine_.outRows[y], channel, [in, stride, channel](std::size_t x) -> int32_t {
            return ToWork(in[x * stride + channel]);
        });
    }
    return 0;
}

template class BandDriver<Traits8>;
template class BandDriver<Traits16>;

}  // namespace quellor
