// The channel count of a raster as a compile-time constant, for the span
// loops that are unrolled over the channels.
#ifndef DEFORM_SHARDS_WITH_CHANNELS_H
#define DEFORM_SHARDS_WITH_CHANNELS_H

#include <cstdint>
#include <type_traits>

namespace Deform {

// Calls f(std::integral_constant<int32_t, n>{}) for a channel count n of 1
// to 4 and returns true; returns false without calling f for any other n.
template <class F>
inline bool WithChannels(int32_t n, F&& f)
{
    switch (n) {
        case 4:
            f(std::integral_constant<int32_t, 4>{});
            return true;
        case 3:
            f(std::integral_constant<int32_t, 3>{});
            return true;
        case 2:
            f(std::integral_constant<int32_t, 2>{});
            return true;
        case 1:
            f(std::integral_constant<int32_t, 1>{});
            return true;
        default:
            return false;
    }
}

}  // namespace Deform

#endif  // DEFORM_SHARDS_WITH_CHANNELS_H
