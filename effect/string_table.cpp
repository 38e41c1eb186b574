#include "effect/string_table.h"

namespace quellor {

namespace {

// The keys are the host's lookup keys for translations; the text after "="
// is what a host without a translation shows.  "#{cr}" is the host's
// line-break mark.
constexpr StringEntry kEntries[kStringCount + 1] = {
    {"$$$/Nimbo/Quellor/LStr/0000=Quellor, v%ld.%ld#{cr}#{cr}"
     "Copyright (C) 2024 Tarvix. All rights reserved."
     "#{cr}#{cr}Blur an image preserving the edges.",
     0, 0, 0},
    {"$$$/Nimbo/Quellor/LStr/0001=", 0, 0, 0},
    {"$$$/Nimbo/Quellor/LStr/0002=Radius", 0, 0, 0},
    {"$$$/Nimbo/Quellor/LStr/0003=Threshold", 0, 0, 0},
    {"$$$/Nimbo/Quellor/LStr/0004=Quality", 0, 0, 0},
    {"$$$/Nimbo/Quellor/LStr/0005=Low|Medium|High", 0, 0, 0},
    {"$$$/Nimbo/Quellor/LStr/0006=Mode", 0, 0, 0},
    {"$$$/Nimbo/Quellor/LStr/0007=Normal|Edge Only|Overlay Edge", 0, 0, 0},
    {"$$$/Nimbo/Quellor/LStr/0008=Quellor.#{cr}"
     "Copyright (C) 2024 Tarvix. All rights reserved.",
     0, 0, 0},
    {nullptr, -1, -1, 0},
};

}  // namespace

const StringTable kStringTable = {"FX", kStringCount + 1, kEntries, 0};

}  // namespace quellor
