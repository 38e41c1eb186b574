// Test doubles for the blur engine: layers, a recording host with three ways
// of running workers, and an allocator that counts blocks and fails on
// request.
#ifndef QUELLOR_TESTS_EFFECT_ENGINE_ENGINE_TEST_SUPPORT_H
#define QUELLOR_TESTS_EFFECT_ENGINE_ENGINE_TEST_SUPPORT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "deform/progress.h"
#include "effect/engine/engine_memory.h"
#include "effect/host_abi.h"

namespace quellor_test {

constexpr int32_t kChannels = 4;

// A 4-channel layer in one vector, with its row-pointer table.
template <class Pixel>
struct Layer {
    Layer(int32_t width_, int32_t height_, Pixel fill = 0)
        : width(width_),
          height(height_),
          pixels(static_cast<std::size_t>(width_) * height_ * kChannels + 1, fill)
    {
        for (int32_t y = 0; y < height; ++y)
            rows.push_back(pixels.data() + static_cast<std::size_t>(y) * width * kChannels);
    }

    Pixel& At(int32_t x, int32_t y, int32_t c)
    {
        return pixels[(static_cast<std::size_t>(y) * width + x) * kChannels + c];
    }
    Pixel At(int32_t x, int32_t y, int32_t c) const
    {
        return pixels[(static_cast<std::size_t>(y) * width + x) * kChannels + c];
    }
    const Pixel* const* InRows() const { return rows.empty() ? nullptr : rows.data(); }
    Pixel* const* OutRows() { return rows.empty() ? nullptr : rows.data(); }

    int32_t width;
    int32_t height;
    std::vector<Pixel> pixels;
    std::vector<Pixel*> rows;
};

// Samples of channel `c` of `layer` that differ from `value`.
template <class Pixel>
int32_t SamplesOtherThan(const Layer<Pixel>& layer, int32_t c, Pixel value)
{
    int32_t count = 0;
    for (int32_t y = 0; y < layer.height; ++y)
        for (int32_t x = 0; x < layer.width; ++x) count += layer.At(x, y, c) != value ? 1 : 0;
    return count;
}

// Seeded noise plus a vertical and a horizontal step: there is something to
// smooth and something to keep.  Values stay within 0 ... maxValue.
template <class Pixel>
Layer<Pixel> TestCard(int32_t width, int32_t height, int32_t maxValue, uint32_t seed = 7)
{
    Layer<Pixel> layer(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> noise(-maxValue / 16, maxValue / 16);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < kChannels; ++c) {
                int32_t base = (x < width / 2) ? maxValue / 4 : (3 * maxValue) / 4;
                if (y >= height / 2 && c == 2) base = maxValue - base;
                const int32_t v = base + noise(random) + c;
                layer.At(x, y, c) = static_cast<Pixel>(v < 0 ? 0 : v > maxValue ? maxValue : v);
            }
    return layer;
}

// How the recording host's iterate runs the workers.
enum class Dispatch {
    kOneThreadIndexZero,  // in order, on the caller's thread, all with index 0
    kOneThreadIndexed,    // in order, on the caller's thread, index i for worker i
    kThreads,             // one std::thread per worker, index i for worker i
};

// A host that records every callback.  Only the worker of thread index 0 may
// call hostProgress and hostAbort; calls from elsewhere are counted as
// violations.
class RecordingHost {
public:
    // The latest constructed host is the one `iterate` reports to.
    explicit RecordingHost(Dispatch dispatch = Dispatch::kOneThreadIndexed);
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    HostContext* Context() { return &context_; }

    // hostAbort answers `code` from its `call`-th call on (1-based); 0 = never.
    void AbortAt(int32_t call, int32_t code)
    {
        abortCall_ = call;
        abortCode_ = code;
    }
    // hostProgress answers `code` at its `call`-th call (1-based) and after.
    void FailProgressAt(int32_t call, int32_t code)
    {
        progressCall_ = call;
        progressCode_ = code;
    }

    // Runs on the calling thread at hostAbort's `call`-th call (1-based),
    // before it answers.
    std::function<void(int32_t call)> onAbortCall;

    std::vector<std::pair<int32_t, int32_t>> progressCalls;  // (count, total)
    // Every hostAbort (-1) and hostProgress (its count) in the order made.
    std::vector<int32_t> callLog;
    int32_t abortCalls = 0;
    int32_t iterateCalls = 0;
    int32_t iterateCount = -1;  // the count of the last iterate call
    std::atomic<int32_t> violations{0};
    std::vector<int32_t> workerResults;  // of the last iterate, by iteration

private:
    static int32_t Abort(void* effectRef);
    static int32_t Progress(void* effectRef, int32_t count, int32_t total);
    static int32_t Iterate(int32_t count, void* context, WorkerProc worker);

    Dispatch dispatch_;
    int32_t abortCall_ = 0;
    int32_t abortCode_ = 0;
    int32_t progressCall_ = 0;
    int32_t progressCode_ = 0;
    std::mutex mutex_;
    HostUtilities utilities_{};
    HostContext context_{};
};

// The thread index the recording host gave the worker running on the
// calling thread, or -1 outside a worker.
int32_t CurrentThreadIndex();

// The engine heap, counted: every block is tracked, and allocation number
// `failAt` (1-based; 0 = none) fails.  Installed for the guard's lifetime.
class CountingHeap {
public:
    explicit CountingHeap(int64_t failAt = 0);
    ~CountingHeap();
    CountingHeap(const CountingHeap&) = delete;
    CountingHeap& operator=(const CountingHeap&) = delete;

    static int64_t Allocations();  // attempts, failed ones included
    static int64_t Live();         // blocks not yet released
    static int64_t LargestBlock();

private:
    quellor::EngineAllocator previous_;
};

// A progress object that records its calls and stops on request.
class ScriptedProgress : public Deform::TProgress {
public:
    int32_t Step() override;
    int32_t CheckAbort() override;
    void SetTotal(int32_t n) override;

    int32_t abortAtCheck = 0;  // CheckAbort call (1-based) that returns abortCode
    int32_t abortCode = 0;
    int32_t checks = 0;
    int32_t steps = 0;
    std::vector<int32_t> totals;
};

}  // namespace quellor_test

#endif  // QUELLOR_TESTS_EFFECT_ENGINE_ENGINE_TEST_SUPPORT_H
