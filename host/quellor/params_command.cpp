/*
 * Lists the parameters a module declares. RunParams starts the module, prints the host's own input
 * layer as a fixed entry, then passes each declared parameter to PrintParam, which picks the rows
 * to show by the parameter's type.
 */
#include <cstdio>

#include "host/command/command_line.h"
#include "host/command/command_module.h"
#include "host/quellor/quellor_commands.h"

namespace quellor::cli {

namespace {

const char kParamsHelp[] =
    "Usage: quellor params [--module PATH]\n"
    "\n"
    "Sets the module up, asks it to declare its parameters and lists each:\n"
    "id, name, kind, valid and slider range, default, precision and, for a\n"
    "popup, its choices.  The host puts the input layer first, as\n"
    "parameter 0, ahead of the declared ones.\n"
    "\n"
    "  --module PATH   the module file (default: the libquellor.so installed\n"
    "                  with this program)\n"
    "  -h, --help      show this text\n";

// Returns null for a type it does not know; PrintParam then shows the bare number, so a module
// with a newer kind of parameter can still be listed.
const char* KindName(int32_t type)
{
    switch (type) {
        case kParamFloatSlider:
            return "float slider";
        case kParamPopup:
            return "popup";
        default:
            return nullptr;
    }
}

void PrintParam(const host::DeclaredParam& p)
{
    std::printf("%s\n", p.name.c_str());
    std::printf("  id:         %d\n", p.record.id);
    const char* kind = KindName(p.record.type);
    if (kind != nullptr)
        std::printf("  kind:       %s\n", kind);
    else
        std::printf("  kind:       %d (unknown)\n", p.record.type);
    // The type decides which value of the record may be read, slider or popup. Other types get no
    // rows beyond name, id and kind.
    if (p.record.type == kParamFloatSlider) {
        const FloatSliderValue& s = p.record.u.slider;
        std::printf("  range:      %g to %g\n", static_cast<double>(s.validMin),
                    static_cast<double>(s.validMax));
        std::printf("  slider:     %g to %g\n", static_cast<double>(s.sliderMin),
                    static_cast<double>(s.sliderMax));
        std::printf("  default:    %g\n", static_cast<double>(s.defaultValue));
        std::printf("  precision:  %d\n", s.precision);
    } else if (p.record.type == kParamPopup) {
        const PopupValue& popup = p.record.u.popup;
        const std::vector<std::string> labels = p.ChoiceLabels();
        std::printf("  choices:   ");
        // Choices are numbered from 1, as the default is, with a comma after each but the last:
        // labels A and B give "1 A, 2 B".
        for (size_t i = 0; i < labels.size(); ++i)
            std::printf(" %zu %s%s", i + 1, labels[i].c_str(), i + 1 < labels.size() ? "," : "");
        std::printf("\n");
        const int d = popup.defaultChoice;
        // Testing d >= 1 before the cast keeps zero and negative defaults from becoming a huge
        // index. With three labels, 3 shows the third label, while 0 or 4 prints as a bare number.
        if (d >= 1 && static_cast<size_t>(d) <= labels.size())
            std::printf("  default:    %d (%s)\n", d, labels[static_cast<size_t>(d) - 1].c_str());
        else
            std::printf("  default:    %d\n", d);
    }
}

}  // namespace

int RunParams(int argc, char** argv)
{
    host::CommandModule module;
    if (const int code =
            host::StartModuleCommand(kProgram, "params", kParamsHelp, true, argc, argv, &module);
        code >= 0)
        return code;
    std::printf(
        "Input layer\n  id:         none (parameter 0, added by the host)\n"
        "  kind:       layer\n");
    for (const host::DeclaredParam& p : module.session->Params()) PrintParam(p);
    // This count is taken from the module's reply, not from the rows printed above.
    std::printf("Parameter count: %d\n", module.session->Reply().paramCount);
    return host::kExitOk;
}

}  // namespace quellor::cli
