// The module's table of localised texts.
#ifndef QUELLOR_EFFECT_STRING_TABLE_H
#define QUELLOR_EFFECT_STRING_TABLE_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor {

// Entry indices of kStringTable.  The module itself asks only for the about
// text, the three parameter names and the mode labels.
enum StringIndex : int32_t {
    kStringAbout = 0,          // format of the about text: two int32, major and minor
    kStringReserved = 1,       // empty
    kStringRadius = 2,         // "Radius"
    kStringThreshold = 3,      // "Threshold"
    kStringQuality = 4,        // "Quality" (no such parameter is declared)
    kStringQualityLevels = 5,  // "Low|Medium|High"
    kStringMode = 6,           // "Mode"
    kStringModeLabels = 7,     // "Normal|Edge Only|Overlay Edge"
    kStringRights = 8,         // name and rights-reserved notice
    kStringCount = 9
};

// What the module asks `openStrings` for: the localised texts of an effect,
// in the host's `StringTable` form.
constexpr int32_t kOpenStringsKind = 4233;

// The static table handed to the host by global set-up: domain "FX", ten
// entries (the nine texts of StringIndex, each "key=default text" with
// 0, 0, 0, and the end entry: null, -1, -1, 0), then a zero word.  Never
// changed.
extern const StringTable kStringTable;

}  // namespace quellor

#endif  // QUELLOR_EFFECT_STRING_TABLE_H
