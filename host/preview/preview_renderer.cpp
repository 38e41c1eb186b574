/*
 * Turns preview requests into display pixels by driving one module session over one source image
 * and its reduced copies. Open builds a ready renderer or none, so the other methods rely on a
 * loaded module, three known parameters and a source image. A request should pass Validate and
 * then Render, which takes a new number, waits for the render lock, picks the layer for its scale,
 * runs the session and converts the output with ToDisplay. The request number and the stop flag
 * are atomics, changed without the lock, and that is how a waiting caller can end the render that
 * holds it.
 */
#include "host/preview/preview_renderer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/command/command_line.h"
#include "host/image/image_file.h"

namespace quellor::preview {

namespace {

// What the abort and progress polls answer once a render is to stop.
constexpr int32_t kStopCode = 1;

// Takes row8 for 8-bit layers and row16 for deep ones; the pointer for the other depth may be
// null, as it is not read.
uint8_t DisplayValue(const host::LayerImage& layer, const uint8_t* row8, const uint16_t* row16,
                     int32_t i)
{
    if (!layer.Deep()) return row8[i];
    // 0 .. 32768 to 0 .. 255, rounded.
    const uint32_t v = row16[i] > 32768 ? 32768u : row16[i];
    // Adding half the divisor rounds to nearest: 16384 gives (4177920 + 16384) / 32768 = 128. The
    // clamp above keeps the result at 255 or less, so the cast cannot wrap.
    return static_cast<uint8_t>((v * 255u + 16384u) / 32768u);
}

}  // namespace

DisplayImage ToDisplay(const host::LayerImage& layer)
{
    DisplayImage image;
    image.width = layer.Width();
    image.height = layer.Height();
    image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    uint8_t* out = image.rgba.data();
    for (int32_t y = 0; y < layer.Height(); ++y) {
        const uint8_t* row8 = layer.Deep() ? nullptr : layer.Row8(y);
        const uint16_t* row16 = layer.Deep() ? layer.Row16(y) : nullptr;
        for (int32_t x = 0; x < layer.Width(); ++x) {
            // The layer stores alpha first and the display wants it last, so pixel x = 2 starts at
            // index 8 and is written out as 9, 10, 11, 8.
            const int32_t i = 4 * x;  // alpha, red, green, blue
            *out++ = DisplayValue(layer, row8, row16, i + 1);
            *out++ = DisplayValue(layer, row8, row16, i + 2);
            *out++ = DisplayValue(layer, row8, row16, i + 3);
            *out++ = DisplayValue(layer, row8, row16, i);
        }
    }
    return image;
}

std::unique_ptr<host::LayerImage> Downscale(const host::LayerImage& layer, int32_t scale,
                                            uint64_t maxPixels, std::string* error)
{
    // Rounds up so that a partial block at the right or bottom edge still gets a pixel: width 10
    // at scale 4 gives 13 / 4 = 3. Scale must be at least 1.
    const int32_t w = (layer.Width() + scale - 1) / scale;
    const int32_t h = (layer.Height() + scale - 1) / scale;
    std::unique_ptr<host::LayerImage> small =
        host::LayerImage::Create(w, h, layer.Deep(), maxPixels, error);
    if (!small) return nullptr;
    // One running total per output column and channel. A whole band of source rows is summed here
    // before its single output row is written, so the source is read in row order.
    std::vector<uint64_t> sums(static_cast<size_t>(w) * 4);
    for (int32_t y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const int32_t y0 = y * scale;
        const int32_t y1 = std::min(layer.Height(), y0 + scale);
        for (int32_t sy = y0; sy < y1; ++sy)
            for (int32_t sx = 0; sx < layer.Width(); ++sx)
                for (int c = 0; c < 4; ++c)
                    sums[static_cast<size_t>(sx / scale) * 4 + static_cast<size_t>(c)] +=
                        layer.Get(sx, sy, c);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = x * scale;
            // Counts the source pixels really covered, since edge blocks may be cut short: at
            // width 10 and scale 4 the last column starts at 8 and covers 2 pixels across, not 4.
            const uint64_t n = static_cast<uint64_t>(std::min(layer.Width(), x0 + scale) - x0) *
                               static_cast<uint64_t>(y1 - y0);
            for (int c = 0; c < 4; ++c)
                small->Set(
                    x, y, c,
                    static_cast<uint16_t>(
                        (sums[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)] + n / 2) / n));
        }
    }
    return small;
}

std::unique_ptr<PreviewRenderer> PreviewRenderer::Open(const std::string& modulePath,
                                                       const std::string& imagePath,
                                                       uint64_t maxPixels, int32_t threads,
                                                       std::string* error, std::string* errorFile,
                                                       int* exitCode)
{
    *exitCode = 2;
    *errorFile = modulePath;
    std::unique_ptr<PreviewRenderer> r(new PreviewRenderer());
    r->imagePath_ = imagePath;
    r->maxPixels_ = maxPixels;
    r->loader_ = host::ModuleLoader::Open(modulePath, error);
    if (!r->loader_) return nullptr;
    r->session_ = std::make_unique<host::HostSession>(r->loader_->Entry());
    r->session_->SetThreadCount(threads);
    host::Status status = r->session_->GlobalSetup();
    // The parameters are set up only after the global set-up has succeeded; the first failing
    // status is the one reported.
    if (status.ok()) status = r->session_->ParamsSetup();
    if (!status.ok()) {
        *error = status.message;
        *exitCode = 1;
        return nullptr;
    }
    r->params_ = r->session_->Params();
    const host::DeclaredParam* radius = r->FindParam(1);
    const host::DeclaredParam* threshold = r->FindParam(2);
    const host::DeclaredParam* mode = r->FindParam(3);
    // Later code, here and in the server, dereferences FindParam(1), (2) and (3) without a null
    // check and reads their slider or popup values. This test is what makes that valid.
    if (radius == nullptr || threshold == nullptr || mode == nullptr ||
        radius->record.type != kParamFloatSlider || threshold->record.type != kParamFloatSlider ||
        mode->record.type != kParamPopup) {
        *error = "the module did not declare Radius, Threshold and Mode";
        *exitCode = 1;
        return nullptr;
    }
    *errorFile = imagePath;
    *exitCode = 2;
    host::ReadOptions options;
    options.maxPixels = maxPixels;
    host::ImageFileInfo info;
    r->source_ = host::ReadImageFile(imagePath, options, &info, error);
    if (!r->source_) return nullptr;
    return r;
}

// Members are destroyed in reverse order of declaration, so session_ goes before loader_, whose
// Entry() it was built on. Keep that order in the class.
PreviewRenderer::~PreviewRenderer() = default;

const host::DeclaredParam* PreviewRenderer::FindParam(int32_t id) const
{
    for (const host::DeclaredParam& p : params_)
        if (p.record.id == id) return &p;
    return nullptr;
}

bool PreviewRenderer::Validate(const PreviewRequest& request, std::string* error) const
{
    const auto check = [error](const host::DeclaredParam& p, const char* name, double value) {
        const FloatSliderValue& s = p.record.u.slider;
        // Compared in single precision, as the host keeps its ranges.
        const float f = static_cast<float>(value);
        // A limit of 0.7 held as a float is slightly below the double 0.7, so comparing doubles
        // would refuse the limit itself. NaN fails both comparisons and is refused.
        if (f >= s.validMin && f <= s.validMax) return true;
        *error = std::string(name) + " " + host::ShortestNumberText(value, false) +
                 ": outside the range " + host::ShortestNumberText(s.validMin, true) + " to " +
                 host::ShortestNumberText(s.validMax, true);
        return false;
    };
    if (!check(*FindParam(1), "radius", request.radius) ||
        !check(*FindParam(2), "threshold", request.threshold))
        return false;
    const size_t choices = FindParam(3)->ChoiceLabels().size();
    if (request.mode < 1 || static_cast<size_t>(request.mode) > choices) {
        *error = "mode " + std::to_string(request.mode) + ": not a choice from 1 to " +
                 std::to_string(choices);
        return false;
    }
    if (request.scale < 1 || request.scale > kMaxScale) {
        *error = "scale " + std::to_string(request.scale) + ": not from 1 to " +
                 std::to_string(kMaxScale);
        return false;
    }
    return true;
}

const host::LayerImage* PreviewRenderer::Proxy(int32_t scale, std::string* error)
{
    // Full size needs no copy, so the source itself is returned. The pointer stays owned by this
    // object in both cases.
    if (scale == 1) return source_.get();
    auto it = proxies_.find(scale);
    if (it != proxies_.end()) return it->second.get();
    std::unique_ptr<host::LayerImage> small = Downscale(*source_, scale, maxPixels_, error);
    if (!small) return nullptr;
    // Only a successful reduction is stored, so a failed one is tried again on the next request.
    // Adding further scales does not move the layers already handed out.
    return (proxies_[scale] = std::move(small)).get();
}

DisplayImage PreviewRenderer::Source(int32_t scale)
{
    // Waits for a render in progress but takes no request number, so fetching the source never
    // makes a render stale.
    std::lock_guard<std::mutex> lock(renderMutex_);
    std::string error;
    const host::LayerImage* layer = Proxy(scale, &error);
    return layer ? ToDisplay(*layer) : DisplayImage{};
}

int32_t PreviewRenderer::Poll(uint64_t generation)
{
    if (pollHook_) pollHook_(generation);
    // If request 5 is rendering when request 6 takes its number, the next poll for 5 finds 6 and
    // returns the stop code.
    if (stopped_.load() || generation_.load() != generation) return kStopCode;
    return 0;
}

PreviewResult PreviewRenderer::Render(const PreviewRequest& request)
{
    // Taking a number before waiting for the lock is what stops the render
    // in progress: its next poll sees that it is no longer the newest.
    const uint64_t generation = ++generation_;
    std::lock_guard<std::mutex> lock(renderMutex_);
    PreviewResult result;
    if (stopped_.load()) {
        result.outcome = RenderOutcome::kStopped;
        return result;
    }
    // With 4 rendering and 5 and 6 waiting, 4 stops at its poll; should 5 get the lock before 6,
    // it leaves here without rendering.
    if (generation_.load() != generation) {
        result.outcome = RenderOutcome::kSuperseded;
        return result;
    }
    const host::LayerImage* input = Proxy(request.scale, &result.message);
    // The outcome starts as kFailed, so these early returns report a failure with the message
    // already filled in.
    if (input == nullptr) return result;
    std::unique_ptr<host::LayerImage> output = host::LayerImage::Create(
        input->Width(), input->Height(), input->Deep(), maxPixels_, &result.message);
    if (!output) return result;

    session_->SetAbort([this, generation] { return Poll(generation); });
    session_->SetProgress([this, generation](int32_t count, int32_t total) {
        count_.store(count);
        total_.store(total);
        return Poll(generation);
    });
    // The counts are cleared before active_ is set, so a reader that sees the render as active
    // does not get the previous render's counts.
    count_.store(0);
    total_.store(0);
    active_.store(true);

    // The cast is there just to call Record(). The input is the kept source or proxy itself, not a
    // copy, and later renders use it again.
    LayerRecord in = const_cast<host::LayerImage*>(input)->Record();
    LayerRecord out = output->Record();
    host::RenderRequest r;
    r.input = &in;
    r.output = &out;
    // The radius is passed as requested, not divided by the scale; the ratio 1/scale below tells
    // the module about the reduced size.
    r.radius = request.radius;
    r.threshold = request.threshold;
    r.mode = request.mode;
    r.renderQuality = request.draft ? 0 : 1;
    r.downsampleNumerator = 1;
    r.downsampleDenominator = static_cast<uint32_t>(request.scale);
    const auto start = std::chrono::steady_clock::now();
    const host::Status status = session_->Render(r);
    const auto end = std::chrono::steady_clock::now();
    active_.store(false);
    // Both callbacks belong to this request's number, so they are removed before the lock is
    // released.
    session_->SetAbort(nullptr);
    session_->SetProgress(nullptr);

    result.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
    // Stop and staleness are tested before the status, so a render cut short by a poll is not
    // reported as a module failure.
    if (stopped_.load()) {
        result.outcome = RenderOutcome::kStopped;
    } else if (generation_.load() != generation) {
        // Even a render that finished is stale once a newer one is waiting.
        result.outcome = RenderOutcome::kSuperseded;
    } else if (!status.ok()) {
        result.outcome = RenderOutcome::kFailed;
        result.message = status.message;
    } else {
        result.outcome = RenderOutcome::kDone;
        result.image = ToDisplay(*output);
    }
    return result;
}

RenderProgress PreviewRenderer::Progress() const
{
    // Takes no lock, so it can answer while Render holds it. The three values are read one by one
    // and may come from slightly different moments.
    return RenderProgress{active_.load(), count_.load(), total_.load()};
}

// Sets a flag and returns without waiting; a running render notices at its next poll. The flag is
// not cleared again.
void PreviewRenderer::Stop() { stopped_.store(true); }

}  // namespace quellor::preview
