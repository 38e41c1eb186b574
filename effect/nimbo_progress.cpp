#include "effect/nimbo_progress.h"

namespace Deform {

TNimboProgress::TNimboProgress(HostContext* host_, std::atomic<int32_t>* abortCode_)
    : host(host_), abortCode(abortCode_)
{
}

int32_t TNimboProgress::Step()
{
    count += 1;
    if (host == nullptr || total < 1)
        return 0;
    return host->hostProgress(host->effectRef, count, total);
}

int32_t TNimboProgress::CheckAbort()
{
    int32_t code = abortCode ? abortCode->load(std::memory_order_relaxed) : 0;
    if (code != 0)
        return code;
    if (host == nullptr)
        return 0;
    code = host->hostAbort(host->effectRef);
    if (abortCode)
        abortCode->store(code, std::memory_order_relaxed);
    return code;
}

}  // namespace Deform
