// The band threads of one render, which take the bands of every colour
// channel being relaxed.  A channel worker whose thread index is not 0
// posts its channel's bands on the render's board and takes bands with a
// band driver (band_driver.h) of its own, as do helpers that the board
// hands to the process's kept threads (band_pool.h) within the render's
// thread allowance; each thread takes, band by band, from the posted
// channel with the most bands no thread has begun (its own on a tie), so
// the short last bands of the channels go last, and each band stores only
// the rows no later band writes (BandOwnRows).  The
// channels end byte for byte as the workers that run their bands in order
// leave them: every band is loaded from the input alone, so no band reads
// what another writes, and a band's result does not depend on the thread
// or the driver that ran it.
//
// A worker returns once every band of its channel is done, whichever
// thread ran it, with the channel's first non-zero poll; the board, owned
// by the render, outlives every worker, so a thread that finishes another
// channel's band only ever touches the board.  Every band thread polls the
// render's shared abort word, and once one band stops on a non-zero code
// no thread begins another band.  Each of the first three workers
// allocates a third of the helpers' working memory, with its own, before
// it posts; a helper that cannot be started is given back, and its bands
// go to the others.
#ifndef QUELLOR_EFFECT_ENGINE_BAND_BOARD_H
#define QUELLOR_EFFECT_ENGINE_BAND_BOARD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "effect/engine/band_driver.h"
#include "effect/engine/band_pool.h"
#include "effect/engine/blur_engine.h"
#include "effect/engine/stage_tables.h"
#include "effect/engine/thread_allowance.h"
#include "effect/nimbo_progress.h"

namespace quellor {

// Helper threads (and their band drivers) a render of `budget` threads in
// all may have besides the host's four workers: the spare budget (all but
// the worker of thread index 0) shared by the three colour channels, one
// thread for each band beyond a worker's own, and never more band drivers
// in all than a third of the spare budget, rounded up, for each colour
// worker (at most its bands).  A multiple of three: each colour worker
// allocates a third.
int32_t BoardHelpersFor(int32_t budget, int32_t bandCount);

template <class Traits>
class BandBoard {
public:
    // The board of a render of `engine`'s layer with the render's abort
    // word and allowance, and up to `helpers` helper threads from `pool`.
    // Nothing is allocated yet.
    BandBoard(const BlurEngine<Traits>& engine, std::atomic<int32_t>* abortCode,
              ThreadAllowance& allowance, int32_t helpers, BandPool& pool = BandPool::Process());
    // Waits for every helper's task (all have stopped taking bands once
    // every worker has returned) and frees their memory.
    ~BandBoard();
    BandBoard(const BandBoard&) = delete;
    BandBoard& operator=(const BandBoard&) = delete;

    // The stage tables the board's drivers read, or null when the render
    // has too many stages to share them (each driver then has its own).
    StageTables<Traits>* SharedTables() { return tables_.Shared() ? &tables_ : nullptr; }

    // The blocks of the shared stage tables, allocated by the first worker
    // that calls while the others that call meanwhile wait for it.  True
    // when they are there (or none are shared); false when a block cannot
    // be had, and what was had is freed again, so that the next worker to
    // call tries anew.
    bool AllocateTables();

    // The working memory of the calling worker's share of the helpers: a
    // third of them, none once three workers have had theirs.  True when
    // it is there; false when a block cannot be had, and what was had is
    // freed again (the share's helpers are then left out).  Helpers of
    // every share take every channel's bands.
    bool AllocateHelpers();

    // Posts channel `channel`'s bands and takes bands, its own and other
    // channels', with `driver` (whose progress object polls only the abort
    // word) until every band of the channel is done or the render stops,
    // starting helpers while bands wait that no thread is coming for.
    // Returns the channel's first non-zero poll, or the code that stopped
    // the render when bands of the channel were never begun, else 0.
    int32_t Relax(int32_t channel, BandDriver<Traits>& driver, Deform::TProgress& progress);

private:
    // The bands of one channel.  Guarded by mutex_.
    struct Channel {
        bool posted = false;
        int32_t next = 0;     // bands 0 ... next - 1 have been taken
        int32_t running = 0;  // taken and not yet finished
        int32_t result = 0;   // first non-zero poll of the channel's bands
    };

    struct Pick {
        int32_t channel;
        int32_t band;
    };

    struct Helper {
        Helper(const BlurEngine<Traits>& engine, std::atomic<int32_t>* abortCode, BandBoard* board);

        Deform::TNimboProgress progress;  // no host: only the shared abort word
        BandDriver<Traits> driver;
        BandBoard* board;
        bool started = false;  // handed to a pool thread; guarded by mutex_
        bool ended = false;    // it takes no more bands; guarded by mutex_
    };

    static void HelperMain(void* helper);
    void TakeBands(Helper& helper);

    // The next band for a thread of worker `own` (or -1), taken; false
    // when the render has stopped or no posted channel has a band left.
    bool TakeLocked(int32_t own, Pick& pick);
    // A band's result: the channel's and the board's first non-zero code.
    void FinishLocked(const Pick& pick, int32_t result);
    // Helpers more, while bands wait that no thread is coming for.
    void StartHelpersLocked();
    // The band on `driver`, with the polls that follow a band of the
    // worker in order: Step, then CheckAbort.
    int32_t RunBand(const Pick& pick, BandDriver<Traits>& driver, Deform::TProgress& progress);
    bool StoppedLocked() const;
    // Destroys the first `built` helpers of `share` and frees it.
    static void FreeShare(Helper* share, int32_t built);
    int32_t StopCodeLocked() const;

    static constexpr int32_t kChannels = 4;
    static constexpr int32_t kShares = 3;  // the colour workers

    const BlurEngine<Traits>& engine_;
    std::atomic<int32_t>* const abortCode_;
    ThreadAllowance& allowance_;
    BandPool& pool_;
    BandPool::Tasks tasks_;    // the helpers handed to pool_
    const int32_t shareSize_;  // helpers a worker allocates
    const int32_t bandCount_;
    const int32_t margin_;

    StageTables<Traits> tables_;
    enum class TablesState { kMissing, kAllocating, kThere };

    std::mutex mutex_;
    std::condition_variable changed_;  // a band finished, a channel was posted, tables came
    TablesState tablesState_ = TablesState::kMissing;
    Channel channels_[kChannels];
    int32_t stop_ = 0;    // first non-zero result of any band
    int32_t coming_ = 0;  // helpers started that have not taken a band yet
    // The helpers, a share of shareSize_ from each of the first workers
    // whose allocation succeeded; engine heap, all constructed.
    Helper* shares_[kShares] = {};
    int32_t claimed_ = 0;  // shares the workers have begun to allocate
};

extern template class BandBoard<Traits8>;
extern template class BandBoard<Traits16>;

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ENGINE_BAND_BOARD_H
