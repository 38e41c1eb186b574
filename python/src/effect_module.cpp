/*
 * Loads one effect module for Python, answers questions about it and renders with it. About,
 * Params, Check and Render reach the session through EnsureLoaded with mutex_ held, so whichever
 * comes first does the loading, and a failed load is remembered for the others. About and Params
 * give up the interpreter lock for that part and take it back to build Python objects or raise.
 * Describe stands apart: it reads the file's resources and uses neither session nor mutex.
 */
#include "python/src/effect_module.h"

#include <dlfcn.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "effect/module_resources.h"
#include "host/module/module_description.h"
#include "host/module/module_folder.h"
#include "host/module/text_formatter.h"

namespace py = pybind11;

namespace quellor::python {

namespace {

// What the session's abort and progress answer once the work should stop:
// the shell's code for an interrupted program, as the command answers.
constexpr int32_t kStopCode = 130;

// A single-precision value as the number it was written as (0.1f -> 0.1).
double Shortest(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    // Tries more digits until the text reads back as the same float: 16.5f fails with one and two
    // digits and stops at "16.5". Nine digits are enough for any finite float, so the loop need
    // not go further.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return std::strtod(text, nullptr);
}

}  // namespace

std::string ExtensionFolder()
{
    Dl_info info{};
    // dladdr names the shared object that holds the given address, so a function of this extension
    // leads to its own file: "/a/b/x.so" gives "/a/b/".
    if (dladdr(reinterpret_cast<void*>(&ExtensionFolder), &info) == 0 || info.dli_fname == nullptr)
        return "";
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? "" : self.substr(0, slash + 1);
}

std::string DefaultModulePath() { return host::DefaultModulePath(); }

EffectModule::~EffectModule()
{
    // The session tears the module down before the loader unloads it.
    session_.reset();
    loader_.reset();
}

Failure EffectModule::EnsureLoaded()
{
    // Either a ready session or an earlier failure ends the call. After a success loadFailure_ is
    // still empty, so the same return serves both; a failed load is not tried again.
    if (session_ || loadFailure_) return loadFailure_;
    std::string error;
    loader_ = host::ModuleLoader::Open(path_, &error);
    if (!loader_) {
        loadFailure_ = Failure{FailureKind::kModule, "\"" + path_ + "\": " + error};
        return loadFailure_;
    }
    // The session stays local until both set-ups succeed, so a non-null session_ means a module
    // ready for use. On failure it is destroyed here, while loader_ still holds the module.
    auto session = std::make_unique<host::HostSession>(loader_->Entry());
    host::Status status = session->GlobalSetup();
    if (status.ok()) status = session->ParamsSetup();
    if (!status.ok()) {
        loadFailure_ = Failure{FailureKind::kRuntime, "\"" + path_ + "\": " + status.message};
        return loadFailure_;
    }
    session_ = std::move(session);
    return Failure::None();
}

std::string EffectModule::About()
{
    std::string text;
    Failure failure;
    {
        // Waiting for mutex_ can last a whole render, so the interpreter lock is released first
        // and other Python threads keep running. At the end of the block the mutex goes before the
        // interpreter lock is retaken, so this thread does not wait for one while holding the
        // other.
        py::gil_scoped_release unlock;
        std::lock_guard<std::mutex> lock(mutex_);
        failure = EnsureLoaded();
        if (!failure) {
            const host::Status status = session_->About(&text);
            if (!status.ok()) failure = Failure{FailureKind::kRuntime, status.message};
        }
    }
    if (failure) RaiseFailure(failure);
    return host::ExpandLineBreaks(text);
}

py::list EffectModule::Params()
{
    std::vector<host::DeclaredParam> params;
    Failure failure;
    {
        py::gil_scoped_release unlock;
        std::lock_guard<std::mutex> lock(mutex_);
        failure = EnsureLoaded();
        // Taken into a local vector under the mutex, because the Python list is built after the
        // mutex is released.
        if (!failure) params = session_->Params();
    }
    if (failure) RaiseFailure(failure);
    py::list list;
    for (const host::DeclaredParam& p : params) {
        py::dict d;
        d["id"] = p.record.id;
        d["name"] = p.name;
        if (p.record.type == kParamFloatSlider) {
            const FloatSliderValue& s = p.record.u.slider;
            d["kind"] = "float slider";
            d["range"] = py::make_tuple(Shortest(s.validMin), Shortest(s.validMax));
            d["slider"] = py::make_tuple(Shortest(s.sliderMin), Shortest(s.sliderMax));
            d["default"] = Shortest(s.defaultValue);
            d["precision"] = s.precision;
        } else if (p.record.type == kParamPopup) {
            const std::vector<std::string> labels = p.ChoiceLabels();
            py::list choices;
            for (const std::string& label : labels) choices.append(host::OptionSpelling(label));
            d["kind"] = "popup";
            d["labels"] = py::cast(labels);
            d["choices"] = choices;
            // The default counts from 1: with three labels, 2 gives choices[1], while 0 or 4 lies
            // outside the list and gives None.
            const int choice = p.record.u.popup.defaultChoice;
            d["default"] = choice >= 1 && static_cast<size_t>(choice) <= labels.size()
                               ? py::object(choices[static_cast<size_t>(choice) - 1])
                               : py::object(py::none());
        } else {
            d["kind"] = p.record.type;
        }
        list.append(d);
    }
    return list;
}

py::dict EffectModule::Describe() const
{
    host::ModuleDescription description;
    std::string error;
    bool read = false;
    {
        py::gil_scoped_release unlock;
        read = host::ReadModuleDescription(path_, &description, &error);
    }
    if (!read) throw py::value_error("\"" + path_ + "\": " + error);
    const host::PropertyList* main = description.ForLanguage(kLanguageEnglishUS);
    // Without a US English list the first one supplies the main fields; front() needs at least one
    // list to be there.
    if (main == nullptr) main = &description.propertyLists.front();
    py::dict d;
    d["name"] = main->name;
    d["category"] = main->category;
    d["match_name"] = main->matchName;
    d["kind"] = main->kind;
    d["entry_point"] = main->entryPoint;
    d["version"] = host::VersionWordText(main->effectVersion);
    d["version_word"] = main->effectVersion;
    d["host_interface"] = py::make_tuple(main->hostVersionMajor, main->hostVersionMinor);
    d["list_version"] = main->listVersion;
    d["global_options"] = main->globalOptions;
    // True as soon as one bit is shared with QUELLOR_GLOBAL_OPTIONS, even if others of it are
    // missing.
    d["renders_16_bit"] = (main->globalOptions & QUELLOR_GLOBAL_OPTIONS) != 0;
    d["info_flags"] = static_cast<uint16_t>(main->infoFlags);
    d["effect_flags"] = static_cast<uint32_t>(main->effectFlags);
    py::list languages;
    for (const host::PropertyList& list : description.propertyLists) {
        py::dict l;
        l["language"] = list.language;
        l["language_name"] = host::LanguageName(list.language);
        l["name"] = list.name;
        l["category"] = list.category;
        languages.append(l);
    }
    d["languages"] = languages;
    if (description.hasVersion) {
        const host::VersionResource& v = description.version;
        py::dict texts;
        for (const std::string& text : v.texts) {
            // Only the first '=' splits, so "a=b=c" becomes key "a" with value "b=c". A text
            // without one becomes a key with an empty value, and a repeated key keeps its last
            // value.
            const size_t equals = text.find('=');
            if (equals == std::string::npos)
                texts[py::str(text)] = "";
            else
                texts[py::str(text.substr(0, equals))] = text.substr(equals + 1);
        }
        py::dict r;
        r["file_version"] =
            py::make_tuple(v.fileVersion[0], v.fileVersion[1], v.fileVersion[2], v.fileVersion[3]);
        r["language"] = v.language;
        r["code_page"] = v.codePage;
        r["texts"] = texts;
        d["version_resource"] = r;
    } else {
        d["version_resource"] = py::none();
    }
    return d;
}

Failure EffectModule::Apply(const host::RenderSettings& settings, host::RenderRequest* request)
{
    if (Failure failure = EnsureLoaded()) return failure;
    std::string error;
    switch (host::ApplyRenderSettings(*session_, settings, "", request, &error)) {
        case host::SettingsCheck::kOk:
            return Failure::None();
        case host::SettingsCheck::kBadValue:
            return Failure{FailureKind::kValue, error};
        case host::SettingsCheck::kModuleMismatch:
            break;
    }
    return Failure{FailureKind::kRuntime, "\"" + path_ + "\": " + error};
}

Failure EffectModule::Check(const host::RenderSettings& settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A scratch request, filled by Apply and then discarded; only the verdict matters. Check and
    // Render share Apply instead of calling each other, since mutex_ cannot be locked twice by one
    // thread.
    host::RenderRequest request;
    return Apply(settings, &request);
}

Failure EffectModule::Render(UnlockedWork& work, const host::RenderSettings& settings,
                             int32_t threads, host::LayerImage& input, host::LayerImage& output)
{
    std::lock_guard<std::mutex> lock(mutex_);
    host::RenderRequest request;
    if (Failure failure = Apply(settings, &request)) return failure;
    // Waiting for the mutex and loading the module may have taken long, so a stop is honoured
    // before the render starts.
    if (work.ShouldStop()) return Failure{FailureKind::kInterrupt, "interrupted"};

    host::HostSession& session = *session_;
    session.SetThreadCount(threads);
    // Both callbacks hold a reference to work, which belongs to this call, while the session lives
    // on. They must therefore be cleared once Render returns.
    session.SetAbort([&work] { return work.ShouldStop() ? kStopCode : 0; });
    session.SetProgress([&work](int32_t count, int32_t total) {
        return work.Progress(count, total) ? kStopCode : 0;
    });
    LayerRecord in = input.Record();
    LayerRecord out = output.Record();
    request.input = &in;
    request.output = &out;
    const host::Status status = session.Render(request);
    session.SetAbort(nullptr);
    session.SetProgress(nullptr);
    // Asked before the status, so a stopped render is reported as an interrupt and not as whatever
    // status the module returned on the way out.
    if (work.ShouldStop()) return Failure{FailureKind::kInterrupt, "interrupted"};
    if (status.ok()) return Failure::None();
    if (status.code == kResultOutOfMemory) return Failure{FailureKind::kMemory, status.message};
    return Failure{FailureKind::kRuntime, status.message};
}

}  // namespace quellor::python
