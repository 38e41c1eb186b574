// quellor.Module: one effect module file, loaded on first need and driven
// through the host library's session exactly as the quellor command drives
// it (global set-up, parameter set-up, then renders).
#ifndef QUELLOR_PYTHON_SRC_EFFECT_MODULE_H
#define QUELLOR_PYTHON_SRC_EFFECT_MODULE_H

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <string>

#include "host/command/render_settings.h"
#include "host/image/layer_image.h"
#include "host/module/host_session.h"
#include "host/module/module_loader.h"
#include "python/src/unlocked_work.h"

namespace quellor::python {

// The folder of the extension's own file, with a trailing '/': where the
// package keeps its modules (the effect and the image library); "" when
// it cannot be found.
std::string ExtensionFolder();

// The effect module of the package (host::DefaultModulePath once the
// module folder is the extension's).
std::string DefaultModulePath();

class EffectModule {
public:
    explicit EffectModule(std::string path) : path_(std::move(path)) {}
    ~EffectModule();
    EffectModule(const EffectModule&) = delete;
    EffectModule& operator=(const EffectModule&) = delete;

    const std::string& Path() const { return path_; }

    // The about text, line breaks expanded.
    std::string About();
    // The declared parameters as dictionaries.
    pybind11::list Params();
    // The descriptive resources, read from the file without loading it.
    pybind11::dict Describe() const;

    // Renders `input` into `output` (same size and depth) with `settings`
    // on up to `threads` workers.  Called without the interpreter lock,
    // from UnlockedWork's work; the module's commands run one at a time.
    Failure Render(UnlockedWork& work, const host::RenderSettings& settings, int32_t threads,
                   host::LayerImage& input, host::LayerImage& output);
    // Checks `settings` against the declared parameters (loading the
    // module if needed) without rendering.  No interpreter lock needed.
    Failure Check(const host::RenderSettings& settings);

private:
    // Loads and sets the module up once; the lock must be held.
    Failure EnsureLoaded();
    // EnsureLoaded, then the settings into `request`; the lock must be held.
    Failure Apply(const host::RenderSettings& settings, host::RenderRequest* request);

    std::string path_;
    std::mutex mutex_;
    std::unique_ptr<host::ModuleLoader> loader_;
    std::unique_ptr<host::HostSession> session_;
    Failure loadFailure_;
};

}  // namespace quellor::python

#endif  // QUELLOR_PYTHON_SRC_EFFECT_MODULE_H
