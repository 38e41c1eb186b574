// The preset deformers the warp benchmarks time, amount 0.5.
#ifndef BENCH_BENCH_WARP_PRESET_H
#define BENCH_BENCH_WARP_PRESET_H

#include <memory>

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/rise_deform.h"

namespace warp_bench {

// Turns a shape and a rectangle into a ready deformer, set to one shared amount so that different
// benchmarks time the same warp.
constexpr double Amount = 0.5;

enum class Shape { Flag, Rise, Arc };
// Indexed by int(shape), so the order must follow the enumerators: Shape::Rise is 1 and gives
// "rise".
inline const char* const ShapeNames[] = {"flag", "rise", "arc"};

inline std::unique_ptr<Deform::TDeform> MakePreset(Shape shape, const TRect& rect)
{
    std::unique_ptr<Deform::TDeform> d;
    switch (shape) {
        case Shape::Flag:
            d = std::make_unique<Deform::TFlagDeform>(rect);
            break;
        case Shape::Rise:
            d = std::make_unique<Deform::TRiseDeform>(rect);
            break;
        case Shape::Arc:
            d = std::make_unique<Deform::TArcDeform>(rect);
            break;
    }
    // The switch has no default, so d is non-null here only for the three enumerators.
    d->SetAmount(Amount, 0);
    return d;
}

}  // namespace warp_bench

#endif  // BENCH_BENCH_WARP_PRESET_H
