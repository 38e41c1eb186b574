// The preview's renders: one image, one loaded module, the latest request
// wins.
//
// A compositing host renders a proxy through the module's down-sampling
// ratio while the user drags a slider and the full frame when the slider
// stops.  PreviewRenderer does the same for the preview server: Render
// box-filters the source to 1/scale of its size (kept for the next request
// at that scale), renders it with the ratio 1/scale and returns the result
// as 8-bit RGBA for display.  Renders run one at a time (the module's
// commands are issued from one thread at a time); a request that arrives
// while another renders makes the older one stop at the module's next
// progress or abort poll, so the newest never waits behind a stale one.
#ifndef QUELLOR_HOST_PREVIEW_PREVIEW_RENDERER_H
#define QUELLOR_HOST_PREVIEW_PREVIEW_RENDERER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/image/layer_image.h"
#include "host/module/host_session.h"
#include "host/module/module_loader.h"

namespace quellor::preview {

// Pixels for the page: width * height * 4 bytes, R, G, B, A.
struct DisplayImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The values of one render, as the page sends them.
struct PreviewRequest {
    double radius = 0;
    double threshold = 0;
    int32_t mode = 1;    // 1-based popup value
    bool draft = false;  // render quality: high unless draft
    int32_t scale = 1;   // proxy at 1/scale of the full size (1 .. kMaxScale)
};

constexpr int32_t kMaxScale = 16;

enum class RenderOutcome {
    kDone,        // `image` holds the result
    kSuperseded,  // a newer request arrived; nothing was produced
    kStopped,     // Stop() was called
    kFailed,      // the module failed; `message` says how
};

struct PreviewResult {
    RenderOutcome outcome = RenderOutcome::kFailed;
    DisplayImage image;
    double milliseconds = 0;  // the module's render, without conversions
    std::string message;
};

// How far the current render is, for the page's progress indication.
struct RenderProgress {
    bool active = false;
    int32_t count = 0;
    int32_t total = 0;
};

class PreviewRenderer {
public:
    // Loads the module, sets it up, declares its parameters and reads the
    // image.  Null on any failure, with a message, the file it concerns in
    // *errorFile and in *exitCode the commands' code for it: 2 when the
    // module or the image cannot be loaded, 1 when the module's set-up
    // fails.
    static std::unique_ptr<PreviewRenderer> Open(const std::string& modulePath,
                                                 const std::string& imagePath, uint64_t maxPixels,
                                                 int32_t threads, std::string* error,
                                                 std::string* errorFile, int* exitCode);
    ~PreviewRenderer();

    const std::string& ImagePath() const { return imagePath_; }
    const std::string& ModulePath() const { return loader_->Path(); }
    int32_t Width() const { return source_->Width(); }
    int32_t Height() const { return source_->Height(); }
    bool Deep() const { return source_->Deep(); }
    // The parameters the module declared (Radius, Threshold, Mode).
    const std::vector<host::DeclaredParam>& Params() const { return params_; }
    const host::DeclaredParam* FindParam(int32_t id) const;

    // Checks a request against the declared parameters; false with a
    // message naming the value and its range otherwise.
    bool Validate(const PreviewRequest& request, std::string* error) const;

    // The unrendered image at 1/scale of its size.
    DisplayImage Source(int32_t scale);

    // Renders a validated request (see the file comment).  Thread-safe.
    PreviewResult Render(const PreviewRequest& request);

    RenderProgress Progress() const;

    // Stops the render in progress and every later one (for shutting
    // down).
    void Stop();
    bool Stopped() const { return stopped_.load(); }

    // The number of the newest request (1 for the first).
    uint64_t LatestRequest() const { return generation_.load(); }

    // Called at every progress or abort poll of a render, with its request
    // number, before the stale check; lets tests hold a render until a
    // newer request has been made, and count its polls.
    void SetPollHookForTesting(std::function<void(uint64_t request)> hook)
    {
        pollHook_ = std::move(hook);
    }

private:
    PreviewRenderer() = default;
    // The source at 1/scale, made on first use; under renderMutex_.
    const host::LayerImage* Proxy(int32_t scale, std::string* error);
    int32_t Poll(uint64_t generation);

    std::string imagePath_;
    uint64_t maxPixels_ = 0;
    std::unique_ptr<host::ModuleLoader> loader_;
    std::unique_ptr<host::HostSession> session_;
    std::vector<host::DeclaredParam> params_;
    std::unique_ptr<host::LayerImage> source_;
    std::map<int32_t, std::unique_ptr<host::LayerImage>> proxies_;

    std::mutex renderMutex_;  // one render (and one proxy build) at a time
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> active_{false};
    std::atomic<int32_t> count_{0};
    std::atomic<int32_t> total_{0};
    std::function<void(uint64_t)> pollHook_;
};

// Converts a layer (alpha first, 8 or 16 bits) to display pixels.
DisplayImage ToDisplay(const host::LayerImage& layer);

// The layer box-filtered to ceil(width / scale) x ceil(height / scale):
// each pixel the rounded mean of the source pixels it covers.
std::unique_ptr<host::LayerImage> Downscale(const host::LayerImage& layer, int32_t scale,
                                            uint64_t maxPixels, std::string* error);

}  // namespace quellor::preview

#endif  // QUELLOR_HOST_PREVIEW_PREVIEW_RENDERER_H
