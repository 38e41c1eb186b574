#include "effect/params_setup.h"

#include <cstring>

#include "effect/global_setup.h"
#include "effect/string_table.h"

namespace quellor {

namespace {

// One float slider's declared range and default.
struct SliderDeclaration {
    int32_t id;
    int32_t nameEntry;
    double value;
    float defaultValue;
};

// Radius in pixels at full resolution, Threshold in 8-bit intensity levels;
// both range over 0.1 .. 100 and show one decimal.
constexpr float kSliderMin = 0.1f;  // 0x3DCCCCCD
constexpr float kSliderMax = 100.0f;
constexpr int16_t kSliderPrecision = 1;
constexpr float kSliderTolerance = 0.05f;  // 0x3D4CCCCD

// In the order of declaration.
constexpr SliderDeclaration kSliders[] = {
    {kParamRadius, kStringRadius, 3.0, 3.0f},
    {kParamThreshold, kStringThreshold, 25.0, 25.0f},
};

constexpr int16_t kModeChoiceCount = 3;

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

void DeclareSlider(HostContext* host, void* ref, ParamRecord& record, const SliderDeclaration& decl)
{
    record.type = kParamFloatSlider;
    CopyParamName(record.name, host->getString(ref, decl.nameEntry, 0, 0));
    FloatSliderValue& slider = record.u.slider;
    slider.value = decl.value;
    slider.validMin = kSliderMin;
    slider.validMax = kSliderMax;
    slider.sliderMin = kSliderMin;
    slider.sliderMax = kSliderMax;
    slider.defaultValue = decl.defaultValue;
    slider.precision = kSliderPrecision;
    slider.displayFlags = 0;
    slider.sliderFlags = 0;
    slider.sliderTolerance = kSliderTolerance;
    record.id = decl.id;
}

}  // namespace

void CopyParamName(char (&name)[kParamNameSize], const char* text)
{
    if (text == nullptr) text = "";
    constexpr size_t kMaxBytes = kParamNameSize - 1;
    size_t n = 0;
    while (n < kMaxBytes && text[n] != '\0') ++n;
    // Cut inside a character (the first dropped byte continues a sequence):
    // back up over the kept continuation bytes and drop their lead byte too.
    // A UTF-8 sequence has at most three continuation bytes, so bytes of
    // some other encoding lose at most three.
    if (text[n] != '\0' && IsUtf8Continuation(text[n])) {
        size_t back = 0;
        while (n > 0 && back < 3 && IsUtf8Continuation(text[n - 1])) {
            --n;
            ++back;
        }
        if (n > 0 && !IsUtf8Continuation(text[n - 1]) &&
            (static_cast<unsigned char>(text[n - 1]) & 0xC0u) == 0xC0u)
            --n;
    }
    std::memcpy(name, text, n);
    name[n] = '\0';
}

int32_t ParamsSetup(HostContext* host, ModuleReply* reply)
{
    void* const ref = StringsReference(host);
    // Cleared once: later declarations inherit what earlier ones left in the
    // fields they do not write, as a host of this interface expects.
    ParamRecord record;
    std::memset(&record, 0, sizeof record);

    for (const SliderDeclaration& decl : kSliders) {
        DeclareSlider(host, ref, record, decl);
        const int32_t err = host->addParam(host->effectRef, -1, &record);
        if (err != 0) return err;
    }

    record.type = kParamPopup;
    CopyParamName(record.name, host->getString(ref, kStringMode, 0, 0));
    PopupValue& popup = record.u.popup;
    popup.value = kModeNormal;
    popup.choiceCount = kModeChoiceCount;
    popup.defaultChoice = kModeNormal;
    popup.choices = host->getString(ref, kStringModeLabels, 0, 0);
    record.id = kParamMode;
    const int32_t err = host->addParam(host->effectRef, -1, &record);
    if (err != 0) return err;

    reply->paramCount = kParamCount;
    return kResultOk;
}

}  // namespace quellor
