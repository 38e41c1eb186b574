#include "effect/engine/band_board.h"

#include <algorithm>
#include <new>

#include "effect/engine/band_geometry.h"
#include "effect/engine/engine_memory.h"

namespace quellor {

namespace {

// The channel workers besides the one of thread index 0, which runs its
// bands in order on the host's thread.
constexpr int32_t kColourWorkers = 3;

}  // namespace

int32_t BoardHelpersFor(int32_t budget, int32_t bandCount)
{
    const int32_t spare = std::max(budget - 1, 0);
    const int32_t bands = std::max(bandCount, 1);
    const int32_t each = std::clamp((spare + kColourWorkers - 1) / kColourWorkers, 1, bands);
    return kColourWorkers * (each - 1);
}

template <class Traits>
BandBoard<Traits>::Helper::Helper(const BlurEngine<Traits>& engine, std::atomic<int32_t>* abortCode,
                                  BandBoard* board_)
    : progress(nullptr, abortCode), driver(engine, progress, board_->SharedTables()), board(board_)
{
}

template <class Traits>
BandBoard<Traits>::BandBoard(const BlurEngine<Traits>& engine, std::atomic<int32_t>* abortCode,
                             ThreadAllowance& allowance, int32_t helpers, BandPool& pool)
    : engine_(engine),
      abortCode_(abortCode),
      allowance_(allowance),
      pool_(pool),
      shareSize_(std::max(helpers, 0) / kShares),
      bandCount_(BandCount(engine.height)),
      margin_(BandMargin(engine.radius, engine.height)),
      tables_(engine)
{
}

template <class Traits>
BandBoard<Traits>::~BandBoard()
{
    // No worker is left to post bands, so every helper has stopped taking
    // them or is about to, and none starts another: each ends after at
    // most one more lock, which is free while the pool is waited for.
    pool_.Wait(tasks_);
    for (Helper* share : shares_) FreeShare(share, share != nullptr ? shareSize_ : 0);
}

template <class Traits>
void BandBoard<Traits>::FreeShare(Helper* share, int32_t built)
{
    for (int32_t i = built; i > 0; --i) share[i - 1].~Helper();
    EngineFree(share);
}

template <class Traits>
bool BandBoard<Traits>::AllocateTables()
{
    if (!tables_.Shared()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return tablesState_ != TablesState::kAllocating; });
    if (tablesState_ == TablesState::kThere) return true;
    tablesState_ = TablesState::kAllocating;
    lock.unlock();
    const bool there = tables_.Allocate();
    lock.lock();
    tablesState_ = there ? TablesState::kThere : TablesState::kMissing;
    changed_.notify_all();
    return there;
}

template <class Traits>
bool BandBoard<Traits>::AllocateHelpers()
{
    int32_t index = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (shareSize_ == 0 || claimed_ >= kShares) return true;
        index = claimed_;
        claimed_ += 1;
    }
    // Outside the lock: the other workers allocate theirs meanwhile, and
    // the threads already at work go on.
    Helper* share =
        static_cast<Helper*>(EngineAlloc(static_cast<std::size_t>(shareSize_) * sizeof(Helper)));
    if (share == nullptr) return false;
    int32_t built = 0;
    bool complete = true;
    while (built < shareSize_ && complete) {
        Helper* helper = new (share + built) Helper(engine_, abortCode_, this);
        built += 1;
        complete = helper->driver.Allocate();
    }
    if (!complete) {
        FreeShare(share, built);
        return false;
    }
    for (int32_t i = 0; i < shareSize_; ++i) share[i].progress.SetTotal(bandCount_);
    const std::lock_guard<std::mutex> lock(mutex_);
    shares_[index] = share;
    return true;
}

template <class Traits>
int32_t BandBoard<Traits>::Relax(int32_t channel, BandDriver<Traits>& driver,
                                 Deform::TProgress& progress)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Channel& own = channels_[channel];
    own = Channel{};
    own.posted = true;
    changed_.notify_all();
    for (;;) {
        Pick pick{};
        if (TakeLocked(channel, pick)) {
            StartHelpersLocked();
            lock.unlock();
            const int32_t result = RunBand(pick, driver, progress);
            lock.lock();
            FinishLocked(pick, result);
            continue;
        }
        // Nothing to take: the channel is done once its last bands, run
        // by whichever threads, are.
        if (own.running == 0 && (own.next >= bandCount_ || StoppedLocked())) break;
        changed_.wait(lock);
    }
    own.posted = false;
    if (own.result != 0) return own.result;
    return own.next < bandCount_ ? StopCodeLocked() : 0;
}

template <class Traits>
bool BandBoard<Traits>::StoppedLocked() const
{
    return stop_ != 0 || abortCode_->load(std::memory_order_relaxed) != 0;
}

template <class Traits>
int32_t BandBoard<Traits>::StopCodeLocked() const
{
    return stop_ != 0 ? stop_ : abortCode_->load(std::memory_order_relaxed);
}

template <class Traits>
bool BandBoard<Traits>::TakeLocked(int32_t own, Pick& pick)
{
    if (StoppedLocked()) return false;
    // The channel with the most bands left, its own on a tie: the bands of
    // all channels go in the order of their index, the short last ones at
    // the end.
    int32_t best = -1;
    for (int32_t c = 0; c < kChannels; ++c) {
        const Channel& candidate = channels_[c];
        if (!candidate.posted || candidate.next >= bandCount_) continue;
        if (best < 0 || candidate.next < channels_[best].next ||
            (candidate.next == channels_[best].next && c == own))
            best = c;
    }
    if (best < 0) return false;
    pick = Pick{best, channels_[best].next};
    channels_[best].next += 1;
    channels_[best].running += 1;
    return true;
}

template <class Traits>
void BandBoard<Traits>::FinishLocked(const Pick& pick, int32_t result)
{
    Channel& channel = channels_[pick.channel];
    channel.running -= 1;
    if (result != 0) {
        if (channel.result == 0) channel.result = result;
        if (stop_ == 0) stop_ = result;
    }
    changed_.notify_all();
}

template <class Traits>
void BandBoard<Traits>::StartHelpersLocked()
{
    if (StoppedLocked()) return;
    int32_t waiting = -coming_;
    for (const Channel& channel : channels_)
        if (channel.posted) waiting += std::max(bandCount_ - channel.next, 0);
    for (Helper* share : shares_)
        for (int32_t i = 0; share != nullptr && i < shareSize_; ++i) {
            if (waiting <= 0) return;
            Helper& helper = share[i];
            if (helper.started && !helper.ended) continue;
            if (allowance_.Take(1) == 0) return;
            // An ended helper has taken its last lock and touches nothing of
            // its own again: it may be handed out once more while its thread
            // returns.
            helper.started = false;
            helper.ended = false;
            if (!pool_.Run(&HelperMain, &helper, tasks_)) {
                // Its bands stay on the board for the others.
                allowance_.Leave();
                return;
            }
            helper.started = true;
            coming_ += 1;
            waiting -= 1;
        }
}

template <class Traits>
void BandBoard<Traits>::HelperMain(void* helper)
{
    Helper& h = *static_cast<Helper*>(helper);
    h.board->TakeBands(h);
}

template <class Traits>
void BandBoard<Traits>::TakeBands(Helper& helper)
{
    std::unique_lock<std::mutex> lock(mutex_);
    coming_ -= 1;
    for (;;) {
        Pick pick{};
        if (!TakeLocked(-1, pick)) break;
        StartHelpersLocked();
        lock.unlock();
        const int32_t result = RunBand(pick, helper.driver, helper.progress);
        lock.lock();
        FinishLocked(pick, result);
    }
    helper.ended = true;
    lock.unlock();
    // The thread is free for the render as soon as it has no band left.
    allowance_.Leave();
}

template <class Traits>
int32_t BandBoard<Traits>::RunBand(const Pick& pick, BandDriver<Traits>& driver,
                                   Deform::TProgress& progress)
{
    // The polls of a band as the worker in order makes them: the band's
    // own, then Step and CheckAbort.
    int32_t result = driver.Run(BandOwnRows(pick.band, engine_.height, margin_), pick.channel);
    if (result == 0) result = progress.Step();
    if (result == 0) result = progress.CheckAbort();
    return result;
}

template class BandBoard<Traits8>;
template class BandBoard<Traits16>;

}  // namespace quellor
