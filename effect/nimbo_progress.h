// Progress that reports to the compositing host.
#ifndef QUELLOR_EFFECT_NIMBO_PROGRESS_H
#define QUELLOR_EFFECT_NIMBO_PROGRESS_H

#include <atomic>
#include <cstdint>

#include "deform/progress.h"
#include "effect/host_abi.h"

namespace Deform {

// Forwards steps to the host's hostProgress and abort polls to hostAbort.
//
// `host` may be null: such an object never calls the host (the channel
// workers other than thread 0 use this form).  A host whose hostProgress or
// hostAbort is null is treated as one that reports no progress or never
// aborts, respectively.  `abortCode` is a word shared
// by the progress objects of one render, or null; the object that has a host
// writes the host's abort answer there and every object returns a non-zero
// word before asking anything else.  The word is read and written relaxed:
// a late read only delays a stop by one poll.  Neither pointer is owned.
class TNimboProgress : public TProgress {
public:
    TNimboProgress(HostContext* host, std::atomic<int32_t>* abortCode);

    // count += 1; then hostProgress(count, total) when there is a host and
    // total >= 1, else 0.  The result is not stored in the shared word.
    int32_t Step() override;
    // The shared word if it is non-zero; else hostAbort's answer (stored in
    // the shared word, also when it is 0) when there is a host; else 0.
    int32_t CheckAbort() override;

    HostContext* host;
    std::atomic<int32_t>* abortCode;
};

}  // namespace Deform

#endif  // QUELLOR_EFFECT_NIMBO_PROGRESS_H
