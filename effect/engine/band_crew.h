// The band threads of one channel worker: the worker's thread and threads
// it starts take the channel's bands in turn from a shared counter, each
// relaxing its band with a band driver (band_driver.h) of its own and
// storing only the rows no later band writes (BandOwnRows), so the channel
// ends byte for byte as the worker that runs its bands in order leaves it.
// That holds because every band is loaded from the input alone: no band
// reads what another writes.
//
// Every member's working memory is allocated by Allocate, before any band
// runs.  Threads are taken from the render's ThreadAllowance and given
// back as each finishes; a thread that cannot be started is given back
// and its share of bands goes to the others.  The members poll the render's
// shared abort code and stop at their next poll once it is set.
#ifndef QUELLOR_EFFECT_ENGINE_BAND_CREW_H
#define QUELLOR_EFFECT_ENGINE_BAND_CREW_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "effect/engine/band_driver.h"
#include "effect/engine/blur_engine.h"
#include "effect/engine/thread_allowance.h"
#include "effect/nimbo_progress.h"

namespace quellor {

// Threads a crew may have for a render of `budget` threads in all, whose
// other channel workers may run at once: the first of them some workers'
// threads (`start`, at least 1), the rest (`most`) as the allowance frees
// threads.  Neither passes `bandCount` (a band is one thread's work).
struct CrewShare {
    int32_t start;
    int32_t most;
};
CrewShare CrewShareFor(int32_t budget, int32_t bandCount);

template <class Traits>
class BandCrew {
public:
    // Channel `channel` of `engine`'s layer, with the render's abort word
    // and allowance.  Nothing is allocated yet.
    BandCrew(const BlurEngine<Traits>& engine, int32_t channel, std::atomic<int32_t>* abortCode,
             ThreadAllowance& allowance);
    ~BandCrew();
    BandCrew(const BandCrew&) = delete;
    BandCrew& operator=(const BandCrew&) = delete;

    // The working memory of `members` band threads (at least 1); false
    // when a block cannot be had.  What was had is freed with the crew.
    bool Allocate(int32_t members);

    // Every band of the channel on the calling thread and up to members - 1
    // threads more, started with `startHelpers` of them and more as the
    // allowance frees threads.  Returns once every thread has stopped: 0,
    // or the first non-zero poll of any member.
    int32_t Run(int32_t startHelpers);

private:
    struct Member {
        Member(const BlurEngine<Traits>& engine, std::atomic<int32_t>* abortCode, BandCrew* crew);

        Deform::TNimboProgress progress;  // no host: only the shared abort word
        BandDriver<Traits> driver;
        BandCrew* crew;
        pthread_t thread{};
    };

    static void* HelperMain(void* member);
    // Takes bands until none is left or the crew stops.  The worker's
    // own member (`lead`) also starts more helpers as threads free up.
    void TakeBands(Member& member, bool lead);
    // Starts member `index` on a thread of its own; false when none can be
    // had.
    bool StartHelper(int32_t index);
    // A helper more while bands wait that no thread has begun.
    void TopUp();

    const BlurEngine<Traits>& engine_;
    const int32_t channel_;
    std::atomic<int32_t>* const abortCode_;
    ThreadAllowance& allowance_;
    const int32_t bandCount_;
    const int32_t margin_;
    Member* members_ = nullptr;  // engine heap, `memberCount_` constructed
    int32_t memberCount_ = 0;
    int32_t helpers_ = 0;  // members 1 ... helpers_ run on threads of their own
    std::atomic<int32_t> nextBand_{0};
    std::atomic<int32_t> result_{0};
};

extern template class BandCrew<Traits8>;
extern template class BandCrew<Traits16>;

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_BAND_CREW_H
