/*
 * Checks a user's radius, threshold and mode against what the module declared and copies them into
 * a render request. ApplyRenderSettings() first makes sure the three parameters have the expected
 * types, then settles the two sliders through SliderValue() and finds the mode by comparing option
 * spellings. It stops at the first bad setting, with one message.
 */
#include "host/command/render_settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/command/command_line.h"

namespace quellor::host {

namespace {

// The cast matters at the ends of the range: 0.1 as a double is slightly less than 0.1f, so
// compared in double precision it would fall below a minimum of 0.1f. NaN fails both comparisons
// and is refused.
bool InRange(double value, const FloatSliderValue& slider)
{
    const float f = static_cast<float>(value);
    return f >= slider.validMin && f <= slider.validMax;
}

// The given value, or the declared default; false with a message when the
// value is outside the declared range.
bool SliderValue(const DeclaredParam& param, const std::optional<double>& given,
                 const std::string& name, double* value, std::string* error)
{
    const FloatSliderValue& s = param.record.u.slider;
    if (!given) {
        *value = static_cast<double>(s.defaultValue);
        return true;
    }
    *value = *given;
    if (InRange(*value, s)) return true;
    // The value as given: the shortest form that reads back as it.
    *error = name + " " + ShortestNumberText(*value) + ": outside the range " +
             ShortestNumberText(s.validMin, true) + " to " + ShortestNumberText(s.validMax, true);
    return false;
}

}  // namespace

std::string OptionSpelling(const std::string& label)
{
    std::string s;
    // Characters go through unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    for (unsigned char c : label) s += c == ' ' ? '-' : static_cast<char>(std::tolower(c));
    return s;
}

SettingsCheck ApplyRenderSettings(const HostSession& session, const RenderSettings& settings,
                                  const std::string& prefix, RenderRequest* request,
                                  std::string* error)
{
    const DeclaredParam* radius = session.FindParam(1);
    const DeclaredParam* threshold = session.FindParam(2);
    const DeclaredParam* mode = session.FindParam(3);
    // The types are checked before anything reads the slider records or the popup's labels.
    if (radius == nullptr || threshold == nullptr || mode == nullptr ||
        radius->record.type != kParamFloatSlider || threshold->record.type != kParamFloatSlider ||
        mode->record.type != kParamPopup) {
        *error = "the module did not declare Radius, Threshold and Mode";
        return SettingsCheck::kModuleMismatch;
    }
    // The radius is stored before the threshold is checked, so after a failure the request may be
    // partly filled and must not be used.
    if (!SliderValue(*radius, settings.radius, prefix + "radius", &request->radius, error) ||
        !SliderValue(*threshold, settings.threshold, prefix + "threshold", &request->threshold,
                     error))
        return SettingsCheck::kBadValue;

    const std::vector<std::string> labels = mode->ChoiceLabels();
    int32_t modeValue = 0;
    std::string known;
    // Choices count from 1, which leaves 0 to mean "no match": with labels "Normal" and "Edge
    // Only", "edge-only" gives 2. The loop goes on after a match, so if two labels share a
    // spelling the later one wins.
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string spelling = OptionSpelling(labels[i]);
        known += (i == 0 ? "" : ", ") + spelling;
        if (spelling == settings.mode) modeValue = static_cast<int32_t>(i + 1);
    }
    if (modeValue == 0) {
        *error = prefix + "mode " + settings.mode + ": not one of " + known;
        return SettingsCheck::kBadValue;
    }
    request->mode = modeValue;
    request->renderQuality = settings.renderQuality;
    request->downsampleNumerator = settings.downsampleNumerator;
    request->downsampleDenominator = settings.downsampleDenominator;
    return SettingsCheck::kOk;
}

}  // namespace quellor::host
