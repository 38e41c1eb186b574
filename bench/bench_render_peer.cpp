// Our render beside what users would otherwise pick: OpenCV's bilateral
// filter (d = 7, sigmaColor 25, sigmaSpace 3) on the four channels of the
// same 1920 x 1080 RGBA frame as four single-channel calls, with OpenCV
// limited to 1 and to 4 threads, and our render (radius 3, threshold 25,
// high quality) with 1 and 4 workers, 8 and 16 bits; and the slow twin of
// the tests on one thread.  Each time is the median of several runs taken
// in turn, so that load on the machine hits all of them alike.  Prints the
// ratio of every target.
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

double Seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Timed {
    std::string name;
    std::function<void()> run;
    std::vector<double> seconds;
};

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
        {"quellor 8-bit, 1 worker", [&] { Check(quellor_bench::RenderFrame(frame8, out8, 1, 1)); }, {}},
        {"quellor 8-bit, 4 workers", [&] { Check(quellor_bench::RenderFrame(frame8, out8, 1, 4)); }, {}},
        {"quellor 16-bit, 1 worker", [&] { Check(quellor_bench::RenderFrame(frame16, out16, 1, 1)); }, {}},
        {"quellor 16-bit, 4 workers", [&] { Check(quellor_bench::RenderFrame(frame16, out16, 1, 4)); }, {}},
    };
    for (int i = 0; i < runs; ++i)
        for (Timed& t : timed) t.seconds.push_back(Seconds(t.run));
    // The slow twin takes seconds: once per depth.
    const double twin8 = Seconds([&] { RunTwin<quellor::Traits8>(frame8); });
    const double twin16 = Seconds([&] { RunTwin<quellor::Traits16>(frame16); });

    std::printf("hardware threads: %u, runs per figure: %d (median)\n",
                std::thread::hardware_concurrency(), runs);
    for (const Timed& t : timed)
        std::printf("  %-30s %9.1f ms\n", t.name.c_str(), 1000 * Median(t.seconds));
    std::printf("  %-30s %9.1f ms (one run)\n", "slow twin 8-bit, 1 thread", 1000 * twin8);
    std::printf("  %-30s %9.1f ms (one run)\n", "slow twin 16-bit, 1 thread", 1000 * twin16);

    const double cv1 = Median(timed[0].seconds);
    const double cv4 = Median(timed[1].seconds);
    const double q8x1 = Median(timed[2].seconds);
    const double q8x4 = Median(timed[3].seconds);
    const double q16x1 = Median(timed[4].seconds);
    const double q16x4 = Median(timed[5].seconds);
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("targets:\n");
    std::printf("  1  8-bit, 4 workers / bilateral, 4 threads:  %.2f (at most 1.00: %s)\n",
                q8x4 / cv4, verdict(q8x4 <= cv4));
    std::printf("     16-bit / 8-bit, 4 workers:                %.2f (at most 1.50: %s)\n",
                q16x4 / q8x4, verdict(q16x4 <= 1.5 * q8x4));
    std::printf("     (1 worker / bilateral, 1 thread:          %.2f)\n", q8x1 / cv1);
    std::printf("  2  slow twin / 1 worker, 8-bit:              %.2f (at least 8: %s)\n",
                twin8 / q8x1, verdict(twin8 >= 8 * q8x1));
    std::printf("     slow twin / 1 worker, 16-bit:             %.2f (at least 8: %s)\n",
                twin16 / q16x1, verdict(twin16 >= 8 * q16x1));
    std::printf("  3  1 worker / 4 workers, 8-bit:              %.2f (at least 3.3: %s)\n",
                q8x1 / q8x4, verdict(q8x1 >= 3.3 * q8x4));
    std::printf("     1 worker / 4 workers, 16-bit:             %.2f (at least 3.3: %s)\n",
                q16x1 / q16x4, verdict(q16x1 >= 3.3 * q16x4));
    return 0;
}

#else  // without OpenCV's headers there is nothing to compare with

int main()
{
    std::printf("bench_render_peer: built without OpenCV; no comparison\n");
    return 0;
}

#endif
