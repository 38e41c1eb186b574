// Our render beside what users would otherwise pick: OpenCV's bilateral
// filter (d = 7, sigmaColor 25, sigmaSpace 3) on the four channels of the
// same 1920 x 1080 RGBA frame as four single-channel calls, with OpenCV
// limited to 1 and to 4 threads, and our render (radius 3, threshold 25,
// high quality) with 1 and 4 workers, 8 and 16 bits; and the slow twin of
// the tests on one thread.  Every figure is timed several times, all of
// them taken in turn, so that load on the machine hits them alike; prints
// the fastest and the median of each and every target's ratio from both.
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
#include "effect/engine/blur_engine.h"
#include "tests/effect/engine/reference_blur.h"

#ifdef QUELLOR_HAVE_OPENCV

namespace {

using quellor_bench::kHeight;
using quellor_bench::kWidth;

using quellor_bench::Fastest;
using quellor_bench::Median;
using quellor_bench::Seconds;
using quellor_bench::Timed;

void Check(int32_t result)
{
    if (result != 0) {
        std::fprintf(stderr, "bench_render_peer: render failed with %d\n", result);
        std::exit(1);
    }
}

template <class Traits>
void RunTwin(const std::vector<typename Traits::Pixel>& frame)
{
    using Pixel = typename Traits::Pixel;
    quellor_test::Layer<Pixel> input(kWidth, kHeight);
    std::copy(frame.begin(), frame.end(), input.pixels.begin());
    const quellor::BlurEngine<Traits> engine(input.InRows(), nullptr, kHeight, kWidth, 4, 3.0, 25.0,
                                             40, quellor::kModeNormal);
    const auto output = quellor_test::ReferenceBlur<Traits>(engine).Smooth(input);
    if (output.pixels.empty()) std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<uint8_t> frame8 = quellor_bench::Frame<uint8_t>(255);
    std::vector<uint16_t> frame16 = quellor_bench::Frame<uint16_t>(32768);
    std::vector<uint8_t> out8(frame8.size());
    std::vector<uint16_t> out16(frame16.size());

    // The frame's channels as single-channel images for OpenCV.
    cv::Mat interleaved(kHeight, kWidth, CV_8UC4, frame8.data());
    std::vector<cv::Mat> planes;
    cv::split(interleaved, planes);
    std::vector<cv::Mat> filtered(4);
    const auto bilateral = [&](int threads) {
        return [&, threads] {
            cv::setNumThreads(threads);
            for (int c = 0; c < 4; ++c) cv::bilateralFilter(planes[c], filtered[c], 7, 25, 3);
        };
    };

    std::vector<Timed> timed = {
        {"opencv bilateral, 1 thread", bilateral(1), {}},
        {"opencv bilateral, 4 threads", bilateral(4), {}},
        {"quellor 8-bit, 1 worker",
         [&] { Check(quellor_bench::RenderFrame(frame8, out8, 1, 1, 1)); },
         {}},
        {"quellor 8-bit, 4 workers",
         [&] { Check(quellor_bench::RenderFrame(frame8, out8, 1, 4, 4)); },
         {}},
        {"quellor 16-bit, 1 worker",
         [&] { Check(quellor_bench::RenderFrame(frame16, out16, 1, 1, 1)); },
         {}},
        {"quellor 16-bit, 4 workers",
         [&] { Check(quellor_bench::RenderFrame(frame16, out16, 1, 4, 4)); },
         {}},
        {"slow twin 8-bit, 1 thread", [&] { RunTwin<quellor::Traits8>(frame8); }, {}},
        {"slow twin 16-bit, 1 thread", [&] { RunTwin<quellor::Traits16>(frame16); }, {}},
    };
    // The fastest time of each worker in the one-worker renders: four
    // workers together cannot take less than the slowest of them, so the
    // sum over the slowest bounds what 4 workers can gain over 1.
    std::vector<double> workers8(4, 1e9), workers16(4, 1e9);
    const auto keepFastest = [](std::vector<double>& fastest) {
        const std::vector<double>& last = quellor_bench::BenchHost::WorkerSeconds();
        for (std::size_t i = 0; i < fastest.size() && i < last.size(); ++i)
            fastest[i] = std::min(fastest[i], last[i]);
    };
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < timed.size(); ++k) {
            timed[k].seconds.push_back(Seconds(timed[k].run));
            if (k == 2) keepFastest(workers8);
            if (k == 4) keepFastest(workers16);
        }

    std::printf("hardware threads: %u, runs per figure: %d, taken in turn\n",
                std::thread::hardware_concurrency(), runs);
    std::printf("  %-30s %9s %9s\n", "", "fastest", "median");
    for (const Timed& t : timed)
        std::printf("  %-30s %6.1f ms %6.1f ms\n", t.name.c_str(), 1000 * Fastest(t.seconds),
                    1000 * Median(t.seconds));

    // Each ratio from the fastest runs (the least disturbed by other load
    // on the machine) and, in parentheses, from the medians.
    enum { kCv1, kCv4, kQ8x1, kQ8x4, kQ16x1, kQ16x4, kTwin8, kTwin16 };
    const auto ratio = [&timed](int a, int b, auto statistic) {
        return statistic(timed[a].seconds) / statistic(timed[b].seconds);
    };
    const auto report = [&](const char* what, int a, int b, bool atMost, double limit) {
        const double fastest = ratio(a, b, Fastest);
        const double median = ratio(a, b, Median);
        const bool met = atMost ? fastest <= limit : fastest >= limit;
        std::printf("  %-47s %5.2f (median %5.2f; %s %.2f: %s)\n", what, fastest, median,
                    atMost ? "at most" : "at least", limit, met ? "met" : "NOT met");
    };
    std::printf("targets:\n");
    report("1  8-bit, 4 workers / bilateral, 4 threads:", kQ8x4, kCv4, true, 1.0);
    report("   16-bit / 8-bit, 4 workers:", kQ16x4, kQ8x4, true, 1.5);
    std::printf("  %-47s %5.2f\n", "   (1 worker / bilateral, 1 thread:)",
                ratio(kQ8x1, kCv1, Fastest));
    report("2  slow twin / 1 worker, 8-bit:", kTwin8, kQ8x1, false, 8.0);
    report("   slow twin / 1 worker, 16-bit:", kTwin16, kQ16x1, false, 8.0);
    report("3  1 worker / 4 workers, 8-bit:", kQ8x1, kQ8x4, false, 3.3);
    report("   1 worker / 4 workers, 16-bit:", kQ16x1, kQ16x4, false, 3.3);
    const auto bound = [](const char* depth, const std::vector<double>& w) {
        const double sum = w[0] + w[1] + w[2] + w[3];
        const double slowest = *std::max_element(w.begin(), w.end());
        std::printf(
            "     bound on this frame, %s: workers %.1f / %.1f / %.1f / %.1f ms, sum / "
            "slowest %.2f\n",
            depth, 1000 * w[0], 1000 * w[1], 1000 * w[2], 1000 * w[3], sum / slowest);
    };
    bound("8-bit", workers8);
    bound("16-bit", workers16);
    return 0;
}

#else  // without OpenCV's headers there is nothing to compare with

int main()
{
    std::printf("bench_render_peer: built without OpenCV; no comparison\n");
    return 0;
}

#endif
