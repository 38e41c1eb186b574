// Progress and abort for long computations.
//
// A TProgress counts steps and never asks anybody to stop; subclasses report
// to a user interface and may stop the computation.  An abort is never an
// exception: Step and CheckAbort return an int32 code, non-zero meaning
// stop, which every caller returns at once and unchanged.
#ifndef DEFORM_PROGRESS_H
#define DEFORM_PROGRESS_H

#include <cstdint>

namespace Deform {

class TProgress {
public:
    TProgress() = default;
    TProgress(const TProgress&) = default;
    TProgress& operator=(const TProgress&) = default;

    // Virtual slots, in this order: destructor, SetTotal, SetCount, Step,
    // CheckAbort.
    virtual ~TProgress();
    virtual void SetTotal(int32_t n);
    virtual void SetCount(int32_t n);
    // Counts one step; non-zero means stop.  The base never stops.
    virtual int32_t Step();
    // Non-zero means stop.  The base never stops.
    virtual int32_t CheckAbort();

    int32_t count = 0;  // steps done so far
    int32_t total = 0;  // steps expected
};

}  // namespace Deform

#endif  // DEFORM_PROGRESS_H
