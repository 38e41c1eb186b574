/*
 * Runs all the bands of one colour channel on the calling thread and a varying number of helper
 * threads. Allocate must succeed before Run, since member 0 serves the caller and the members
 * after it serve the helpers. The threads draw band indices from one atomic counter until it runs
 * out or the shared result turns non-zero, and the caller joins every helper before it returns
 * that result.
 */
#include "effect/engine/band_crew.h"

#include <algorithm>
#include <new>

#include "effect/engine/band_geometry.h"
#include "effect/engine/engine_memory.h"

namespace quellor {

namespace {

// The channel workers besides the one of thread index 0, which runs its
// bands in order on the host's thread.
constexpr int32_t kOtherWorkers = 3;

}  // namespace

// With a budget of 8 and 10 bands, the 7 spare threads give start 7 / 3 = 2 and most 9 / 3 = 3.
// Raising bands to at least 1 keeps the clamp bounds in order, and a budget of 1 still gives a
// worker its own thread.
CrewShare CrewShareFor(int32_t budget, int32_t bandCount)
{
    const int32_t spare = std::max(budget - 1, 0);
    const int32_t bands = std::max(bandCount, 1);
    const int32_t start = std::clamp(spare / kOtherWorkers, 1, bands);
    const int32_t most = std::clamp((spare + kOtherWorkers - 1) / kOtherWorkers, start, bands);
    return CrewShare{start, most};
}

template <class Traits>
BandCrew<Traits>::Member::Member(const BlurEngine<Traits>& engine, std::atomic<int32_t>* abortCode,
                                 BandCrew* crew_)
    : progress(nullptr, abortCode), driver(engine, progress), crew(crew_)
{
}

template <class Traits>
BandCrew<Traits>::BandCrew(const BlurEngine<Traits>& engine, int32_t channel,
                           std::atomic<int32_t>* abortCode, ThreadAllowance& allowance)
    : engine_(engine),
      channel_(channel),
      abortCode_(abortCode),
      allowance_(allowance),
      bandCount_(BandCount(engine.height)),
      margin_(BandMargin(engine.radius, engine.height))
{
}

template <class Traits>
BandCrew<Traits>::~BandCrew()
{
    // Run has joined every helper before it returned.
    for (int32_t i = memberCount_; i > 0; --i) members_[i - 1].~Member();
    EngineFree(members_);
}

template <class Traits>
bool BandCrew<Traits>::Allocate(int32_t members)
{
    const int32_t n = std::max(members, 1);
    members_ = static_cast<Member*>(EngineAlloc(static_cast<std::size_t>(n) * sizeof(Member)));
    if (members_ == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) {
        new (members_ + i) Member(engine_, abortCode_, this);
        // Counted before its driver allocates, so the destructor also destroys a member whose
        // allocation failed.
        memberCount_ = i + 1;
        if (!members_[i].driver.Allocate()) return false;
    }
    for (int32_t i = 0; i < n; ++i) members_[i].progress.SetTotal(bandCount_);
    return true;
}

template <class Traits>
int32_t BandCrew<Traits>::Run(int32_t startHelpers)
{
    const int32_t taken = allowance_.Take(std::min(startHelpers, memberCount_ - 1));
    for (int32_t i = 0; i < taken; ++i) {
        if (!StartHelper(helpers_ + 1)) {
            // If the second of 3 granted threads cannot start, i is 1 and 2 go back; the helper
            // already running gives back its own.
            allowance_.Leave(taken - i);
            break;
        }
    }
    TakeBands(members_[0], true);
    for (int32_t i = 1; i <= helpers_; ++i) pthread_join(members_[i].thread, nullptr);
    return result_.load(std::memory_order_relaxed);
}

template <class Traits>
bool BandCrew<Traits>::StartHelper(int32_t index)
{
    if (pthread_create(&members_[index].thread, nullptr, &HelperMain, members_ + index) != 0)
        return false;
    // Set only after success, so members 1 to helpers_ are exactly the threads Run must join. Only
    // the crew's calling thread changes it.
    helpers_ = index;
    return true;
}

template <class Traits>
void* BandCrew<Traits>::HelperMain(void* member)
{
    Member& m = *static_cast<Member*>(member);
    m.crew->TakeBands(m, false);
    // The thread is free for other crews as soon as it has no band left.
    m.crew->allowance_.Leave();
    return nullptr;
}

template <class Traits>
void BandCrew<Traits>::TopUp()
{
    if (helpers_ + 1 >= memberCount_) return;
    // Worth a thread only while two bands wait: the next is the lead's.
    if (bandCount_ - nextBand_.load(std::memory_order_relaxed) < 2) return;
    if (allowance_.Take(1) == 0) return;
    if (!StartHelper(helpers_ + 1)) allowance_.Leave();
}

template <class Traits>
void BandCrew<Traits>::TakeBands(Member& member, bool lead)
{
    for (;;) {
        if (result_.load(std::memory_order_relaxed) != 0) return;
        if (lead) TopUp();
        // A thread that finds no band left has still advanced the counter, so it can pass
        // bandCount_ and the difference in TopUp can go negative.
        const int32_t k = nextBand_.fetch_add(1, std::memory_order_relaxed);
        if (k >= bandCount_) return;
        // The polls of a band as the worker in order makes them: the
        // band's own, then Step and CheckAbort.
        int32_t result = member.driver.Run(BandOwnRows(k, engine_.height, margin_), channel_);
        if (result == 0) result = member.progress.Step();
        if (result == 0) result = member.progress.CheckAbort();
        if (result != 0) {
            int32_t none = 0;
            // The exchange succeeds only while the word is 0, so the first non-zero code is the
            // one Run returns.
            result_.compare_exchange_strong(none, result, std::memory_order_relaxed);
            return;
        }
    }
}

template class BandCrew<Traits8>;
template class BandCrew<Traits16>;

}  // namespace quellor
