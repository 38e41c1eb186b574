#include "effect/nimbo_progress.h"

namespace Deform {

TNimboProgress::TNimboProgress(HostContext* host_, std::atomic<int32_t>* abortCode_)
    : host(host_), abortCode(abortCode_)
{
}

int32_t TNimboProgress::Step()
{
    count += 1;
    // A host without a progress callback has asked for no reports.
    if (host == nullptr || host->hostProgress == nullptr || total < 1) return 0;
    return host->hostProgress(host->effectRef, count, total);
}

int32_t TNimboProgress::CheckAbort()
{
    int32_t code = abortCode ? abortCode->load(std::memory_order_relaxed) : 0;
    if (code != 0) return code;
    // A host without an abort callback offers no way to stop.
    if (host == nullptr || host->hostAbort == nullptr) return 0;
    code = host->hostAbort(host->effectRef);
    if (abortCode) abortCode->store(code, std::memory_order_relaxed);
    return code;
}

}  // namespace Deform
