/*
 * Keeps two unchecked progress numbers; count may pass total without stopping anything.
 */
#include "deform/progress.h"

namespace Deform {

TProgress::~TProgress() = default;

void TProgress::SetTotal(int32_t n) { total = n; }

void TProgress::SetCount(int32_t n) { count = n; }

int32_t TProgress::Step()
{
    // Continues from SetCount's value: after SetCount(5) this gives 6.
    count += 1;
    return 0;
}

int32_t TProgress::CheckAbort() { return 0; }

}  // namespace Deform
