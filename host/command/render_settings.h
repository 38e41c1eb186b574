// The effect's values for one render as a user gives them, checked against
// the parameters the module declared and turned into a render request.
#ifndef QUELLOR_HOST_COMMAND_RENDER_SETTINGS_H
#define QUELLOR_HOST_COMMAND_RENDER_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>

#include "host/module/host_session.h"

namespace quellor::host {

struct RenderSettings {
    std::optional<double> radius;     // unset: the module's default
    std::optional<double> threshold;  // unset: the module's default
    std::string mode = "normal";      // a Mode label in its option spelling
    int32_t renderQuality = 1;        // 1 high, 0 draft
    int32_t downsampleNumerator = 1;
    uint32_t downsampleDenominator = 1;
};

enum class SettingsCheck {
    kOk,
    kBadValue,        // a value outside what the module declared
    kModuleMismatch,  // the module did not declare Radius, Threshold and Mode
};

// Checks `settings` against the Radius, Threshold and Mode records the
// session's last ParamsSetup declared and fills the request's values (its
// layers are left alone).  Radius and Threshold are compared in single
// precision, as a host keeps its slider ranges (0.1 is 0.1f).  On failure
// `error` holds one line naming the setting as `prefix` + "radius",
// "threshold" or "mode", e.g. "--radius 200: outside the range 0.1 to 100".
SettingsCheck ApplyRenderSettings(const HostSession& session, const RenderSettings& settings,
                                  const std::string& prefix, RenderRequest* request,
                                  std::string* error);

// The option spelling of a popup label: "Edge Only" -> "edge-only".
std::string OptionSpelling(const std::string& label);

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_RENDER_SETTINGS_H
