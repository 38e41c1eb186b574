#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/command/command_input.h"
#include "host/command/command_line.h"
#include "host/image/image_file.h"
#include "host/command/interrupt_guard.h"
#include "host/module/module_folder.h"
#include "host/command/progress_bar.h"
#include "host/command/render_settings.h"
#include "host/quellor/quellor_commands.h"
#include "host/sequence/frame_jobs.h"
#include "host/sequence/frame_plan.h"
#include "host/sequence/frame_stream_run.h"
#include "host/sequence/sequence_options.h"
#include "host/sequence/sequence_run.h"

namespace quellor::cli {

namespace {

const char kRenderHelp[] =
    "Usage: quellor render INPUT OUTPUT [options]\n"
    "\n"
    "Blurs the image file INPUT with the module and writes OUTPUT, with the\n"
    "input's channel count and names, sample type, colour profile,\n"
    "resolution, orientation and metadata (and its compression, when the\n"
    "format is the same) where the output format holds them.  Formats by extension: .png, "
    ".tif/.tiff, .jpg/.jpeg, .exr, .pnm,\n"
    ".pgm, .ppm, .pam.  OUTPUT is written under a temporary name and renamed\n"
    "into place when complete, so a failed or interrupted render leaves an\n"
    "earlier OUTPUT as it was; INPUT and OUTPUT may be the same file.\n"
    "\n"
    "Options:\n"
    "  --radius R         smoothing radius in pixels at full resolution\n"
    "                     (default and range as the module declares: 3, 0.1 to 100)\n"
    "  --threshold T      edge threshold in 8-bit levels (25, 0.1 to 100)\n"
    "  --mode M           normal, edge-only or overlay-edge (default normal)\n"
    "  --quality Q        high (the most sweeps) or draft (default high)\n"
    "  --downsample N/D   the host's resolution ratio, e.g. 1/2 (default 1/1);\n"
    "                     the module scales radius and threshold by it\n"
    "  --depth D          auto, 8 or 16: the depth to render at and to write;\n"
    "                     auto renders 8-bit files at 8 bits and deeper ones\n"
    "                     at 16 and writes the input's depth (default auto);\n"
    "                     16 keeps floating-point files floating point\n"
    "  --clip             accept clipping floating-point values outside 0 to 1\n"
    "                     (refused otherwise: the render works on 0 to 1)\n"
    "  --drop-alpha       write an image with transparency to a format\n"
    "                     without alpha (.jpg, .pnm, .pgm, .ppm), colour only\n"
    "  --threads N        workers run at once, 1 to 64; 1 runs them in order\n"
    "                     on one thread (default 4)\n"
    "  --max-pixels N     refuse larger images (default 1073741824)\n"
    "  --quiet            no progress display\n"
    "  --module PATH      the module file (default: the libquellor.so installed\n"
    "                     with this program)\n"
    "  -h, --help         show this text\n"
    "\n"
    "  --                 end of options: INPUT and OUTPUT follow\n"
    "\n"
    "Progress covers reading, rendering and writing; on a terminal it shows\n"
    "the percentage and the time left, elsewhere a line at each tenth.\n"
    "Ctrl-C, SIGTERM or SIGHUP stop the command while it reads, renders or\n"
    "writes; nothing is written and no temporary file is left.  A second one\n"
    "ends the program at once.  A full disk fails the write (exit 1) and\n"
    "leaves an earlier OUTPUT as it was.\n"
    "Exit codes: 0 success; 1 the module failed (out of memory, stopped, or\n"
    "another code) or the output could not be written; 2 bad usage, or a\n"
    "missing, unreadable or unsupported file; 130, 143, 129 interrupted by\n"
    "SIGINT, SIGTERM, SIGHUP.\n";

// What hostAbort and hostProgress answer once the user pressed Ctrl-C: the
// shell's code for an interrupted program.
constexpr int32_t kUserAbortCode = 130;

struct RenderOptions {
    std::string input;
    std::string output;
    std::string modulePath;
    bool haveRadius = false;
    double radius = 0;
    bool haveThreshold = false;
    double threshold = 0;
    std::string mode = "normal";
    int32_t quality = 1;
    int32_t numerator = 1;
    uint32_t denominator = 1;
    host::DepthChoice depth = host::DepthChoice::kAuto;
    int32_t threads = 4;
    uint64_t maxPixels = host::kDefaultMaxPixels;
    bool quiet = false;
    host::SequenceOptions sequence;
    bool clip = false;
    bool dropAlpha = false;
};

// The module's values for every frame of the command.
struct FrameSettings {
    double radius = 0;
    double threshold = 0;
    int32_t mode = 0;
};

// Parses everything that needs no module; returns -1 to go on, else an
// exit code.
int ParseArguments(int argc, char** argv, RenderOptions* o)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        if (optionsEnded) {
            positional.push_back(argv[i]);
            continue;
        }
        if (std::string(argv[i]) == "--") {
            optionsEnded = true;
            continue;
        }
        int exitCode = -1;
        std::string why;
        if (const int taken = host::TakeSequenceOption(argc, argv, &i, &o->sequence, &why)) {
            if (taken < 0) return UsageError("render", why);
            continue;
        }
        static const std::string help = std::string(kRenderHelp) + "\n" + host::kSequenceHelp;
        if (TakeCommonOption(argc, argv, &i, help.c_str(), &o->modulePath, &exitCode)) {
            if (exitCode >= 0) return exitCode;
            continue;
        }
        const std::string arg = argv[i];
        std::string value;
        bool missing = false;
        auto option = [&](const char* name) {
            return host::TakeOption(argc, argv, &i, name, &value, &missing);
        };
        auto bad = [&](const char* name, const char* what) {
            if (missing) return UsageError("render", std::string(name) + " needs a value");
            return UsageError("render", std::string(name) + " " + value + ": " + what);
        };
        if (arg == "--quiet") {
            o->quiet = true;
        } else if (arg == "--clip") {
            o->clip = true;
        } else if (arg == "--drop-alpha") {
            o->dropAlpha = true;
        } else if (option("--radius")) {
            if (missing || !host::ParseDouble(value, &o->radius))
                return bad("--radius", "not a number");
            o->haveRadius = true;
        } else if (option("--threshold")) {
            if (missing || !host::ParseDouble(value, &o->threshold))
                return bad("--threshold", "not a number");
            o->haveThreshold = true;
        } else if (option("--mode")) {
            if (missing) return bad("--mode", "");
            o->mode = value;
        } else if (option("--quality")) {
            if (missing || (value != "high" && value != "draft"))
                return bad("--quality", "not high or draft");
            o->quality = value == "high" ? 1 : 0;
        } else if (option("--downsample")) {
            const size_t slash = value.find('/');
            if (missing || slash == std::string::npos ||
                !host::ParseInt32(value.substr(0, slash), &o->numerator) ||
                !host::ParseUInt32(value.substr(slash + 1), &o->denominator) || o->numerator <= 0 ||
                o->denominator == 0)
                return bad("--downsample", "not a ratio N/D of positive whole numbers");
        } else if (option("--depth")) {
            if (missing || (value != "auto" && value != "8" && value != "16"))
                return bad("--depth", "not auto, 8 or 16");
            o->depth = value == "auto" ? host::DepthChoice::kAuto
                       : value == "8"  ? host::DepthChoice::k8
                                       : host::DepthChoice::k16;
        } else if (option("--threads")) {
            if (missing || !host::ParseInt32(value, &o->threads) || o->threads < 1 ||
                o->threads > 64)
                return bad("--threads", "not a whole number from 1 to 64");
        } else if (option("--max-pixels")) {
            double v = 0;
            if (missing || !host::ParseDouble(value, &v) || v < 1 || v > 1e15 ||
                v != static_cast<double>(static_cast<uint64_t>(v)))
                return bad("--max-pixels", "not a whole number of pixels");
            o->maxPixels = static_cast<uint64_t>(v);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("render", "unknown option \"" + arg + "\"");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return UsageError("render", positional.size() < 2
                                        ? "render needs INPUT and OUTPUT"
                                        : "unexpected argument \"" + positional[2] + "\"");
    o->input = positional[0];
    o->output = positional[1];
    return -1;
}

int RenderFile(host::HostSession& session, const RenderOptions& o, const FrameSettings& frame,
               const std::string& inputPath, const std::string& outputPath, bool quiet);

}  // namespace

int RunRender(int argc, char** argv)
{
    RenderOptions o;
    o.modulePath = host::DefaultModulePath();
    if (const int code = ParseArguments(argc, argv, &o); code >= 0) return code;

    std::string error;
    // A video or "-" OUTPUT is checked by the stream's writer.
    const bool stream = host::IsStreamPath(o.input) || host::IsStreamPath(o.output);
    if (!host::IsStreamPath(o.output) && !host::CanWriteImageFile(o.output, false, &error)) {
        host::PrintError(kProgram, o.output, error);
        return host::kExitUsage;
    }
    std::string folder;
    if (!host::IsStreamPath(o.output) && !host::OutputFolderWritable(o.output, &folder)) {
        host::PrintError(kProgram, o.output, "cannot create files in " + folder);
        return host::kExitUsage;
    }
    const bool sequence = !stream && host::IsFrameSequence(o.input, o.sequence);
    host::FramePlan plan;
    if (sequence) {
        if (const int code = host::PlanFrames(kProgram, o.input, o.output, o.sequence, &plan);
            code >= 0)
            return code;
    }

    OpenModule module;
    if (const int code = OpenAndSetUp(o.modulePath, &module); code != 0) return code;
    host::HostSession& session = *module.session;
    if (const host::Status status = session.ParamsSetup(); !status.ok()) {
        host::PrintError(kProgram, o.modulePath, status.message);
        return host::kExitModuleError;
    }
    // Defaults and ranges are what the module declared.
    host::RenderSettings settings;
    if (o.haveRadius) settings.radius = o.radius;
    if (o.haveThreshold) settings.threshold = o.threshold;
    settings.mode = o.mode;
    host::RenderRequest values;
    switch (host::ApplyRenderSettings(session, settings, "--", &values, &error)) {
        case host::SettingsCheck::kOk:
            break;
        case host::SettingsCheck::kBadValue:
            host::PrintError(kProgram, "", error);
            return host::kExitUsage;
        case host::SettingsCheck::kModuleMismatch:
            host::PrintError(kProgram, o.modulePath, error);
            return host::kExitModuleError;
    }
    const FrameSettings frame{values.radius, values.threshold, values.mode};

    // From here on Ctrl-C, SIGTERM and SIGHUP stop the command cleanly at
    // every stage: nothing is written and the exit code tells the signal.
    host::InterruptGuard interrupt;
    if (!sequence && !stream) return RenderFile(session, o, frame, o.input, o.output, o.quiet);
    host::SequenceRunSettings run;
    run.program = kProgram;
    run.label = "Rendering";
    // Enough frames in flight that their channel workers fill every core.
    run.jobs =
        o.sequence.jobs > 0 ? o.sequence.jobs : (host::UsableCores() + o.threads - 1) / o.threads;
    run.quiet = o.quiet;
    const auto oneFrame = [&](const host::FrameTask& task) {
        return RenderFile(session, o, frame, task.input, task.output, true);
    };
    if (stream)
        return host::RunFrameStream(run, o.input, o.output, o.sequence, o.maxPixels, oneFrame);
    return host::RunFrameSequence(run, plan, oneFrame);
}

namespace {

// Renders the image file `inputPath` into `outputPath`, printing any error;
// returns the exit code.  The caller holds an InterruptGuard.
int RenderFile(host::HostSession& session, const RenderOptions& o, const FrameSettings& frame,
               const std::string& inputPath, const std::string& outputPath, bool quiet)
{
    std::string error;
    host::ProgressBar bar(stderr, "Rendering", host::ProgressBar::StyleFor(stderr, quiet),
                          {{"reading", host::FileCostPerPixel(inputPath, false)},
                           {"rendering", o.quality == 1 ? 1.0 : 0.4},
                           {"writing", host::FileCostPerPixel(outputPath, true)}});
    auto stageProgress = [&bar](int stage) {
        return [&bar, stage](int64_t done, int64_t total) {
            bar.Update(stage, done, total);
            return !host::InterruptGuard::Interrupted();
        };
    };
    host::ReadOptions readOptions;
    readOptions.depth = o.depth;
    readOptions.maxPixels = o.maxPixels;
    readOptions.progress = stageProgress(0);
    readOptions.refuseOutOfRange = !o.clip;
    readOptions.refuseSeveralImages = true;
    readOptions.associatedAlpha = true;
    host::ImageFileInfo info;
    int exitCode = host::kExitOk;
    std::unique_ptr<host::LayerImage> input =
        host::ReadCommandInput(kProgram, inputPath, readOptions, &info, &exitCode);
    if (!input)
        return host::InterruptGuard::Interrupted() ? host::InterruptGuard::ExitCode() : exitCode;
    // The render keeps alpha as it is, so an input whose alpha is full
    // loses nothing in a format without alpha.
    if (info.hasAlpha && !input->AlphaIsFull() &&
        !host::KeepsAlpha(outputPath, o.dropAlpha, &error)) {
        bar.Finish();
        host::PrintError(kProgram, outputPath, error);
        return host::kExitUsage;
    }
    info.sample = host::OutputSampleType(info.sample, o.depth);
    std::unique_ptr<host::LayerImage> output = host::LayerImage::Create(
        input->Width(), input->Height(), input->Deep(), o.maxPixels, &error);
    if (!output) {
        host::PrintError(kProgram, inputPath, error);
        return host::kExitModuleError;
    }

    session.SetThreadCount(o.threads);
    session.SetAbort([] { return host::InterruptGuard::Interrupted() ? kUserAbortCode : 0; });
    session.SetProgress([&bar](int32_t count, int32_t total) {
        bar.Update(1, count, total);
        return host::InterruptGuard::Interrupted() ? kUserAbortCode : 0;
    });

    LayerRecord in = input->Record();
    LayerRecord out = output->Record();
    host::RenderRequest request;
    request.input = &in;
    request.output = &out;
    request.radius = frame.radius;
    request.threshold = frame.threshold;
    request.mode = frame.mode;
    request.renderQuality = o.quality;
    request.downsampleNumerator = o.numerator;
    request.downsampleDenominator = o.denominator;
    const host::Status status = session.Render(request);
    // A render can end normally after a signal when no worker polled
    // again; the user still asked for it to stop.
    if (host::InterruptGuard::Interrupted()) {
        bar.Finish();
        host::PrintError(kProgram, inputPath, "interrupted; nothing written");
        return host::InterruptGuard::ExitCode();
    }
    if (!status.ok()) {
        bar.Finish();
        host::PrintError(kProgram, inputPath, status.message + "; nothing written");
        return host::kExitModuleError;
    }

    // The input is no longer needed; releasing it before the output is
    // encoded keeps the command's peak at the two layers of the render.
    in = LayerRecord{};
    input.reset();
    host::WriteOptions writeOptions;
    writeOptions.progress = stageProgress(2);
    writeOptions.associatedAlpha = true;
    std::string notCarried;
    writeOptions.notCarried = &notCarried;
    if (!host::WriteImageFile(outputPath, *output, info, writeOptions, &error)) {
        bar.Finish();
        if (host::InterruptGuard::Interrupted()) {
            host::PrintError(kProgram, outputPath, "interrupted; nothing written");
            return host::InterruptGuard::ExitCode();
        }
        host::PrintError(kProgram, outputPath, error);
        return host::kExitModuleError;
    }
    bar.Complete();
    host::PrintNotCarried(kProgram, outputPath, notCarried);
    return host::kExitOk;
}

}  // namespace

}  // namespace quellor::cli
