// One frame on every core: the render with four workers and band threads
// on all of the machine's threads, beside OpenCV's bilateral filter (d = 7,
// sigmaColor 25, sigmaSpace 3, the four channels of the frame as four
// single-channel calls) at the same thread count, the same render on one
// thread, and the four-worker render without band threads; 1920 x 1080 at 8
// and 16 bits and 3840 x 2160 at 16 bits, high quality, default settings.
// Every figure is timed several times, all of them in turn, so that load on
// the machine hits them alike; prints the fastest and the median of each
// and the targets' ratios from both.  Before the renders it times the same
// register-only arithmetic on one thread alone and on every thread at once:
// a shared virtual machine's vCPUs may lose throughput when all of them
// run, and a render on every thread waits for its slowest band.
//
//   bench_render_cores_peer [RUNS]
#if __has_include(<opencv2/core.hpp>)
#define QUELLOR_HAVE_OPENCV 1
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/render_bench_frame.h"
#include "effect/engine/band_board.h"
#include "effect/engine/band_geometry.h"
#include "effect/engine/thread_budget.h"

#ifdef QUELLOR_HAVE_OPENCV

namespace {

using quellor_bench::kHeight;
using quellor_bench::kWidth;

constexpr int32_t kWidth4K = 3840;
constexpr int32_t kHeight4K = 2160;

using quellor_bench::Fastest;
using quellor_bench::Median;
using quellor_bench::Seconds;
using quellor_bench::Timed;

volatile uint32_t arithmeticSink;

// Arithmetic that stays in registers (eight independent chains of integer
// multiplies and adds, which the compiler may vectorise): its time shows
// how fast a thread runs when memory is not involved.
double ArithmeticSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    uint32_t lanes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 20000000; ++i)
        for (uint32_t& lane : lanes) lane = lane * 1664525u + 1013904223u;
    uint32_t sum = 0;
    for (uint32_t lane : lanes) sum += lane;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    arithmeticSink = sum;
    return seconds;
}

// The arithmetic on `threads` threads at once, each thread's own time.
std::vector<double> ArithmeticTogether(int32_t threads)
{
    std::vector<double> seconds(threads);
    std::vector<std::thread> running;
    for (int32_t t = 0; t < threads; ++t)
        running.emplace_back([&seconds, t] { seconds[t] = ArithmeticSeconds(); });
    for (std::thread& t : running) t.join();
    return seconds;
}

void Check(int32_t result)
{
    if (result != 0) {
        std::fprintf(stderr, "bench_render_cores_peer: render failed with %d\n", result);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int32_t threads = quellor::MachineThreads();
    double alone = 1e9;
    for (int i = 0; i < 3; ++i) alone = std::min(alone, ArithmeticSeconds());
    const std::vector<double> together = ArithmeticTogether(threads);
    const auto [fastestTogether, slowestTogether] =
        std::minmax_element(together.begin(), together.end());

    std::vector<uint8_t> frame8 = quellor_bench::Frame<uint8_t>(255);
    std::vector<uint16_t> frame16 = quellor_bench::Frame<uint16_t>(32768);
    std::vector<uint16_t> frame4K = quellor_bench::FrameOf<uint16_t>(32768, kWidth4K, kHeight4K);
    std::vector<uint8_t> out8(frame8.size());
    std::vector<uint16_t> out16(frame16.size());
    std::vector<uint16_t> out4K(frame4K.size());

    cv::Mat interleaved(kHeight, kWidth, CV_8UC4, frame8.data());
    std::vector<cv::Mat> planes;
    cv::split(interleaved, planes);
    std::vector<cv::Mat> filtered(4);
    const auto bilateral = [&] {
        cv::setNumThreads(threads);
        for (int c = 0; c < 4; ++c) cv::bilateralFilter(planes[c], filtered[c], 7, 25, 3);
    };
    const auto render = [](auto& in, auto& out, int32_t workers, int32_t budget, int32_t w,
                           int32_t h) {
        return [&in, &out, workers, budget, w, h] {
            Check(quellor_bench::RenderFrame(in, out, 1, workers, budget, w, h));
        };
    };
    const std::string all = std::to_string(threads) + " threads";
    std::vector<Timed> timed = {
        {"opencv bilateral, " + all, bilateral, {}},
        {"8-bit, 1 thread", render(frame8, out8, 1, 1, kWidth, kHeight), {}},
        {"8-bit, 4 workers", render(frame8, out8, 4, 4, kWidth, kHeight), {}},
        {"8-bit, " + all, render(frame8, out8, 4, threads, kWidth, kHeight), {}},
        {"16-bit, 1 thread", render(frame16, out16, 1, 1, kWidth, kHeight), {}},
        {"16-bit, 4 workers", render(frame16, out16, 4, 4, kWidth, kHeight), {}},
        {"16-bit, " + all, render(frame16, out16, 4, threads, kWidth, kHeight), {}},
        {"4K 16-bit, 4 workers", render(frame4K, out4K, 4, 4, kWidth4K, kHeight4K), {}},
        {"4K 16-bit, " + all, render(frame4K, out4K, 4, threads, kWidth4K, kHeight4K), {}},
    };
    enum { kCv, kQ8x1, kQ8x4, kQ8xT, kQ16x1, kQ16x4, kQ16xT, kQ4Kx4, kQ4KxT };
    std::vector<double> workers8(4, 1e9), workers16(4, 1e9);
    const auto keepFastest = [](std::vector<double>& fastest) {
        const std::vector<double>& last = quellor_bench::BenchHost::WorkerSeconds();
        for (std::size_t i = 0; i < fastest.size() && i < last.size(); ++i)
            fastest[i] = std::min(fastest[i], last[i]);
    };
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < timed.size(); ++k) {
            timed[k].seconds.push_back(Seconds(timed[k].run));
            if (k == kQ8x1) keepFastest(workers8);
            if (k == kQ16x1) keepFastest(workers16);
        }

    const int32_t bands = quellor::BandCount(kHeight);
    std::printf(
        "threads: %d (helper band threads: up to %d, bands of three channels: %d), runs per "
        "figure: %d, taken in turn\n",
        threads, quellor::BoardHelpersFor(threads, bands), 3 * bands, runs);
    std::printf(
        "arithmetic in registers: %.0f ms on one thread alone; on %d at once %.0f to %.0f ms "
        "(slowest / alone %.2f)\n",
        1000 * alone, threads, 1000 * *fastestTogether, 1000 * *slowestTogether,
        *slowestTogether / alone);
    std::printf("  %-30s %9s %9s\n", "", "fastest", "median");
    for (const Timed& t : timed)
        std::printf("  %-30s %7.1f ms %7.1f ms\n", t.name.c_str(), 1000 * Fastest(t.seconds),
                    1000 * Median(t.seconds));

    const auto ratio = [&timed](int a, int b, auto statistic) {
        return statistic(timed[a].seconds) / statistic(timed[b].seconds);
    };
    const auto report = [&](const char* what, int a, int b, bool atMost, double limit) {
        const double fastest = ratio(a, b, Fastest);
        const double median = ratio(a, b, Median);
        const bool met = atMost ? fastest <= limit : fastest >= limit;
        std::printf("  %-44s %5.2f (median %5.2f; %s %.2f: %s)\n", what, fastest, median,
                    atMost ? "at most" : "at least", limit, met ? "met" : "NOT met");
    };
    std::printf("targets:\n");
    report("1  8-bit, all threads / bilateral:", kQ8xT, kCv, true, 2.0);
    report("   (moonshot)", kQ8xT, kCv, true, 1.0);
    report("2  16-bit / 8-bit, all threads:", kQ16xT, kQ8xT, true, 1.6);
    report("3  1 thread / all threads, 8-bit:", kQ8x1, kQ8xT, false, 0.6 * threads);
    report("   1 thread / all threads, 16-bit:", kQ16x1, kQ16xT, false, 0.6 * threads);
    std::printf("  %-44s %5.2f (median %5.2f)\n",
                "4  4K 16-bit, 4 workers / all threads:", ratio(kQ4Kx4, kQ4KxT, Fastest),
                ratio(kQ4Kx4, kQ4KxT, Median));
    std::printf("  %-44s %5.2f (median %5.2f)\n", "   (4 workers / all threads, 8-bit:)",
                ratio(kQ8x4, kQ8xT, Fastest), ratio(kQ8x4, kQ8xT, Median));
    const auto channels = [](const char* depth, const std::vector<double>& w) {
        std::printf("  one-thread channel times, %s: %.1f / %.1f / %.1f / %.1f ms (alpha first)\n",
                    depth, 1000 * w[0], 1000 * w[1], 1000 * w[2], 1000 * w[3]);
    };
    channels("8-bit", workers8);
    channels("16-bit", workers16);
    return 0;
}

#else  // without OpenCV's headers there is nothing to compare with

int main()
{
    std::printf("bench_render_cores_peer: built without OpenCV; no comparison\n");
    return 0;
}

#endif
