// A band of one channel stored for the wavefront sweeps (lane_kernel.h).
//
// The band's inner rows 1 ... nRows - 2 are cut into groups of up to
// kLaneRows = 8 consecutive rows, the last group taking what is left.  A
// group of L rows is stored skewed: the cell of its row r (0 ... L - 1) and
// column x is element (x + r) L + r of the group's block.  The wavefront
// sweep works on row r at column t - r in its step t, so the L cells of one
// step are the L consecutive elements t L ... t L + L - 1, and every
// neighbour a step reads lies at a fixed distance from them:
//
//     own (r, t - r)        t L + r
//     left (r, t - r - 1)   (t - 1) L + r      written in step t - 1
//     right (r, t - r + 1)  (t + 1) L + r
//     up (r - 1, t - r)     (t - 1) L + r - 1  written in step t - 1
//     down (r + 1, t - r)   (t + 1) L + r + 1
//
// One pointer and constant offsets then reach everything except the row
// above lane 0 and the row below lane L - 1, which belong to the
// neighbouring groups.
//
// Each group has three blocks with the same cell numbering: work values,
// source values and the unsettled marks (lane_kernel.h).  The band's outer rows 0 and
// nRows - 1 are not stored: during the stages they stand for rows 1 and
// nRows - 2 (the rows mirror their inner neighbours), and at the end they
// are copies of them, so the row directory points them at those rows.
#ifndef QUELLOR_EFFECT_ENGINE_LANE_BAND_H
#define QUELLOR_EFFECT_ENGINE_LANE_BAND_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quellor {

// Rows of a full group: one byte of a 64-bit word per row.
constexpr int32_t kLaneRows = 8;

// One row of a lane band: column x is element x * step of each pointer.
template <class Traits>
struct LaneRow {
    typename Traits::Work* work;
    typename Traits::Pixel* source;
    uint8_t* unsettled;
    std::ptrdiff_t step;  // the lanes of the row's group
};

// One group of rows: its lanes and its blocks.
template <class Traits>
struct LaneGroup {
    typename Traits::Work* work;
    typename Traits::Pixel* source;
    uint8_t* marks;
    int32_t lanes;     // L, 1 ... kLaneRows
    int32_t firstRow;  // band row of lane 0
};

// Cells of a group of `lanes` rows over `width` columns: the skewed
// columns 0 ... width + lanes - 2, plus room for the whole-word reads of the
// marks past the last step (eight bytes from any cell).
inline std::size_t LaneGroupCells(std::size_t width, int32_t lanes)
{
    const std::size_t l = static_cast<std::size_t>(lanes);
    return (width + l) * l + kLaneRows;
}

// Groups of a band of `nRows` rows: ceil((nRows - 2) / 8), 0 below 3 rows.
inline int32_t LaneGroupCount(int32_t nRows)
{
    return nRows < 3 ? 0 : (nRows - 2 + kLaneRows - 1) / kLaneRows;
}

// The groups of one band and the directory of its rows.  The blocks are
// the caller's: `groups` holds LaneGroupCount(n) groups of the largest band
// n with blocks of LaneGroupCells(width, kLaneRows) cells, which hold every
// group of every smaller band too.
template <class Traits>
struct LaneBand {
    LaneRow<Traits>* rows;  // nRows entries
    LaneGroup<Traits>* groups;
    int32_t nRows;
    int32_t width;
    int32_t groupCount;

    // Lays out a band of `nRows` >= 3 rows: the groups' lanes and rows and
    // the row directory.
    void Arrange(int32_t nRows_, int32_t width_)
    {
        nRows = nRows_;
        width = width_;
        groupCount = LaneGroupCount(nRows);
        for (int32_t g = 0; g < groupCount; ++g) {
            LaneGroup<Traits>& group = groups[g];
            group.firstRow = 1 + g * kLaneRows;
            group.lanes = std::min(kLaneRows, nRows - 1 - group.firstRow);
            const std::ptrdiff_t step = group.lanes;
            for (int32_t r = 0; r < group.lanes; ++r) {
                // Column 0 of row r: element r L + r.
                const std::ptrdiff_t cell = r * (step + 1);
                rows[group.firstRow + r] = LaneRow<Traits>{group.work + cell, group.source + cell,
                                                           group.marks + cell, step};
            }
        }
        rows[0] = rows[1];
        rows[nRows - 1] = rows[nRows - 2];
    }

    // Cells of group g as arranged.
    std::size_t GroupCells(int32_t g) const
    {
        return LaneGroupCells(static_cast<std::size_t>(width), groups[g].lanes);
    }
};

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_LANE_BAND_H
