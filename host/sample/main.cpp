// quellor-sample: writes the test card to image files.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/command/command_line.h"
#include "host/image/image_file.h"
#include "host/sample/test_card.h"

namespace {

constexpr const char* kProgram = "quellor-sample";

const char kHelp[] =
    "Usage: quellor-sample [options] OUTPUT...\n"
    "\n"
    "Writes the project's test card (colour gradients, hard edges, a zone\n"
    "plate of fine rings, seeded noise with a square in it, a disc with thin lines, and grey\n"
    "steps fading to partial transparency) to each OUTPUT; the extension\n"
    "picks the format (.png, .tif, .exr, .jpg, .pnm, .pam, ...).\n"
    "\n"
    "Options:\n"
    "  --size WxH      size in pixels, each side at least 8 (default 640x480)\n"
    "  --seed N        seed of the noise (default 1)\n"
    "  --depth D       8, 16 or float: the sample type written (default 8);\n"
    "                  a format that cannot hold it gets the nearest it can\n"
    "  --channels N    1 gray, 2 gray + alpha, 3 RGB, 4 RGBA (default 4)\n"
    "  -h, --help      show this text\n";

}  // namespace

// Settles every option before drawing, so a bad argument ends the run before any file is written.
// Arguments are taken left to right: --help wins only over what follows it, and a repeated option
// keeps its last value. Usage mistakes give kExitUsage, while failed writes and exceptions give
// kExitModuleError.
int main(int argc, char** argv)
{
    using namespace quellor;
    try {
        int32_t width = 640;
        int32_t height = 480;
        uint32_t seed = 1;
        // Describes the files to write, not the card: the card is drawn the same whatever --depth
        // and --channels say, and WriteImageFile receives this beside it. Preset to 8-bit RGBA, so
        // a run without options needs nothing more.
        host::ImageFileInfo like;
        like.channels = 4;
        like.hasAlpha = true;
        like.sample = host::SampleType::kUInt8;
        std::vector<std::string> outputs;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // value and missing are made anew for each argument, so nothing carries over from the
            // option before.
            std::string value;
            bool missing = false;
            if (arg == "-h" || arg == "--help") {
                std::fputs(kHelp, stdout);
                return host::kExitOk;
            }
            // The index goes in by address so that an option whose value is a separate argument
            // can move the loop past it.
            if (host::TakeOption(argc, argv, &i, "--size", &value, &missing)) {
                // "640x480" has its x at 3 and splits into "640" and "480". The npos test must
                // stay ahead of the parsing, since npos + 1 wraps to 0. The smallest side is not
                // checked here but by MakeTestCard.
                const size_t x = value.find('x');
                if (missing || x == std::string::npos ||
                    !host::ParseInt32(value.substr(0, x), &width) ||
                    !host::ParseInt32(value.substr(x + 1), &height)) {
                    host::PrintError(kProgram, "", "--size needs WxH, e.g. 640x480");
                    return host::kExitUsage;
                }
            } else if (host::TakeOption(argc, argv, &i, "--seed", &value, &missing)) {
                if (missing || !host::ParseUInt32(value, &seed)) {
                    host::PrintError(kProgram, "", "--seed needs a whole number");
                    return host::kExitUsage;
                }
            } else if (host::TakeOption(argc, argv, &i, "--depth", &value, &missing)) {
                if (!missing && value == "8")
                    like.sample = host::SampleType::kUInt8;
                else if (!missing && value == "16")
                    like.sample = host::SampleType::kUInt16;
                else if (!missing && value == "float")
                    like.sample = host::SampleType::kFloat;
                else {
                    host::PrintError(kProgram, "", "--depth needs 8, 16 or float");
                    return host::kExitUsage;
                }
            } else if (host::TakeOption(argc, argv, &i, "--channels", &value, &missing)) {
                // Parsed into a local first, so like changes only once the number is known to be
                // within 1 to 4.
                int32_t n = 0;
                if (missing || !host::ParseInt32(value, &n) || n < 1 || n > 4) {
                    host::PrintError(kProgram, "", "--channels needs 1, 2, 3 or 4");
                    return host::kExitUsage;
                }
                like.channels = n;
                // Alpha follows from the count: 2 and 4 have it, 1 and 3 do not.
                like.hasAlpha = n == 2 || n == 4;
            } else if (arg.size() > 1 && arg[0] == '-') {
                host::PrintError(kProgram, "", "unknown option \"" + arg + "\" (see --help)");
                return host::kExitUsage;
            } else {
                // A lone "-" also lands here as an output name, because the unknown-option test
                // wants more than one character.
                outputs.push_back(arg);
            }
        }
        if (outputs.empty()) {
            host::PrintError(kProgram, "", "no OUTPUT given (see --help)");
            return host::kExitUsage;
        }
        std::string error;
        // A null card counts as a usage error, since the size came from the command line; for
        // example 4x480 is refused for its width.
        auto card = sample::MakeTestCard(width, height, seed, &error);
        if (!card) {
            host::PrintError(kProgram, "", error);
            return host::kExitUsage;
        }
        like.width = width;
        like.height = height;
        // One card serves all outputs. The first failed write ends the run, leaving the files
        // before it in place and those after it unwritten.
        for (const std::string& output : outputs) {
            if (!host::WriteImageFile(output, *card, like, host::WriteOptions{}, &error)) {
                host::PrintError(kProgram, output, error);
                return host::kExitModuleError;
            }
        }
        return host::kExitOk;
    } catch (const std::exception& e) {
        host::PrintError(kProgram, "", e.what());
        return host::kExitModuleError;
    }
}
