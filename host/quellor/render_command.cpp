#include <cstdlib>
#include <memory>
#include <string>

#include "effect/host_abi.h"
#include "host/command/command_arguments.h"
#include "host/command/command_line.h"
#include "host/command/command_module.h"
#include "host/command/file_command.h"
#include "host/command/interrupt_guard.h"
#include "host/command/render_settings.h"
#include "host/module/module_folder.h"
#include "host/quellor/quellor_commands.h"
#include "host/sequence/frame_jobs.h"
#include "host/sequence/frame_plan.h"
#include "host/sequence/frame_stream_run.h"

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
    "                     without alpha (.jpg, .pnm, .pgm, .ppm), colour only,\n"
    "                     or into a video encoding without alpha unwarned\n"
    "  --threads N        threads one frame's render keeps busy, 1 to 64; 1\n"
    "                     renders on one thread (default: every core; with\n"
    "                     several frames in flight, 4 each or the cores\n"
    "                     shared among --jobs)\n"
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

struct RenderOptions : host::FileCommandOptions {
    std::string modulePath;
    bool haveRadius = false;
    double radius = 0;
    bool haveThreshold = false;
    double threshold = 0;
    std::string mode = "normal";
    int32_t quality = 1;
    int32_t numerator = 1;
    uint32_t denominator = 1;
    int32_t threads = 0;  // 0: not given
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
    host::CommandArguments args(kProgram, "render", host::FileCommandHelp(kRenderHelp), argc, argv);
    while (args.Next()) {
        if (host::TakeFileCommandOption(args, o) || host::TakeModuleOption(args, &o->modulePath) ||
            host::TakeThreadsOption(args, &o->threads))
            continue;
        const std::string& value = args.Value();
        if (args.Option("--radius")) {
            if (args.Missing() || !host::ParseDouble(value, &o->radius))
                args.Bad("--radius", "not a number");
            o->haveRadius = true;
        } else if (args.Option("--threshold")) {
            if (args.Missing() || !host::ParseDouble(value, &o->threshold))
                args.Bad("--threshold", "not a number");
            o->haveThreshold = true;
        } else if (args.Option("--mode")) {
            if (args.Missing()) args.Bad("--mode", "");
            o->mode = value;
        } else if (args.Option("--quality")) {
            if (args.Missing() || (value != "high" && value != "draft"))
                args.Bad("--quality", "not high or draft");
            o->quality = value == "high" ? 1 : 0;
        } else if (args.Option("--downsample")) {
            const size_t slash = value.find('/');
            if (args.Missing() || slash == std::string::npos ||
                !host::ParseInt32(value.substr(0, slash), &o->numerator) ||
                !host::ParseUInt32(value.substr(slash + 1), &o->denominator) || o->numerator <= 0 ||
                o->denominator == 0)
                args.Bad("--downsample", "not a ratio N/D of positive whole numbers");
        } else {
            args.Unexpected();
        }
    }
    if (args.ExitCode() >= 0) return args.ExitCode();
    return host::TakeInputOutput(args, o);
}

int RenderFile(host::HostSession& session, const RenderOptions& o, const FrameSettings& frame,
               const std::string& inputPath, const std::string& outputPath, bool quiet);

// The threads of one frame's render where --threads did not say: every
// core for a single image; with several frames in flight the cores shared
// among --jobs, or without it 4 (one frame's channel workers), the frames
// in flight then filling the cores.  The module learns it from the
// environment, before it is loaded.
void ChooseThreads(RenderOptions* o, bool severalFrames)
{
    const int cores = host::UsableCores();
    if (o->threads == 0) {
        if (!severalFrames) {
            o->threads = cores;
        } else {
            o->threads =
                o->sequence.jobs > 0 ? (cores + o->sequence.jobs - 1) / o->sequence.jobs : 4;
        }
    }
    setenv(QUELLOR_THREADS_VARIABLE, std::to_string(o->threads).c_str(), 1);
}

}  // namespace

int RunRender(int argc, char** argv)
{
    RenderOptions o;
    o.modulePath = host::DefaultModulePath();
    if (const int code = ParseArguments(argc, argv, &o); code >= 0) return code;
    // Before anything may start threads (the image library's checks of
    // OUTPUT below): the environment is set while this is the only one.
    ChooseThreads(&o, host::IsStreamPath(o.input) || host::IsStreamPath(o.output) ||
                          host::IsFrameSequence(o.input, o.sequence));
    host::FileCommandPlan plan;
    if (const int code = host::PlanFileCommand(kProgram, o, false, &plan); code >= 0) return code;

    host::CommandModule module;
    if (const int code = host::OpenCommandModule(kProgram, o.modulePath, true, &module); code != 0)
        return code;
    host::HostSession& session = *module.session;
    // Defaults and ranges are what the module declared.
    host::RenderSettings settings;
    if (o.haveRadius) settings.radius = o.radius;
    if (o.haveThreshold) settings.threshold = o.threshold;
    settings.mode = o.mode;
    host::RenderRequest values;
    std::string error;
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

    // One frame in flight per core: a frame keeps its channel workers busy
    // only part of the time (reading and writing it take one thread), so
    // cores / --threads frames leave cores idle.
    const int jobs = host::UsableCores();
    return host::RunFileCommand(
        kProgram, "Rendering", o, plan, jobs,
        [&](const std::string& input, const std::string& output, bool quiet) {
            return RenderFile(session, o, frame, input, output, quiet);
        });
}

namespace {

// The most threads at which the module runs no band threads: its four
// channel workers alone.
constexpr int32_t kWorkersWithoutBandThreads = 4;

// Renders the image file `inputPath` into `outputPath`, printing any error;
// returns the exit code.  The caller holds an InterruptGuard.
int RenderFile(host::HostSession& session, const RenderOptions& o, const FrameSettings& frame,
               const std::string& inputPath, const std::string& outputPath, bool quiet)
{
    std::string error;
    host::FileStages stages(kProgram, "Rendering", "rendering", o.quality == 1 ? 1.0 : 0.4,
                            inputPath, outputPath, quiet);
    host::ImageFileInfo info;
    int exitCode = host::kExitOk;
    std::unique_ptr<host::LayerImage> input = stages.Read(o, &info, &exitCode);
    if (!input) return exitCode;
    // The render keeps alpha as it is, so an input whose alpha is full
    // loses nothing in a format without alpha.
    if (info.hasAlpha && !input->AlphaIsFull() &&
        !host::KeepsAlpha(outputPath, o.dropAlpha, &error))
        return stages.Fail(outputPath, error, host::kExitUsage);
    info.sample = host::OutputSampleType(info.sample, o.depth);
    std::unique_ptr<host::LayerImage> output = host::LayerImage::Create(
        input->Width(), input->Height(), input->Deep(), o.maxPixels, &error);
    if (!output) return stages.Fail(inputPath, error, host::kExitModuleError);

    session.SetThreadCount(o.threads);
    // The module's worker on the calling thread is the one that reports
    // progress and asks about an abort, and it runs its channel's bands in
    // order; the others share theirs with band threads, which the module
    // adds only with a budget of more than four.  Up to four every worker
    // runs its bands in order, so the calling thread takes the last channel
    // (a colour channel) rather than the first (alpha, usually flat and done
    // at once): progress and Ctrl-C then follow the render to its end, not
    // to the end of the alpha.  With band threads it keeps the alpha, whose
    // bands hold the render up least when run in order.
    session.SetCallerTakes(o.threads <= kWorkersWithoutBandThreads ? host::CallerTakes::kLast
                                                                   : host::CallerTakes::kFirst);
    session.SetAbort([] { return host::InterruptGuard::Interrupted() ? host::kUserAbortCode : 0; });
    host::ProgressBar& bar = stages.Bar();
    session.SetProgress([&bar](int32_t count, int32_t total) {
        bar.Update(1, count, total);
        return host::InterruptGuard::Interrupted() ? host::kUserAbortCode : 0;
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
    if (const int code = stages.CheckInterrupted(); code >= 0) return code;
    if (!status.ok())
        return stages.Fail(inputPath, status.message + "; nothing written", host::kExitModuleError);

    // The input is no longer needed; releasing it before the output is
    // encoded keeps the command's peak at the two layers of the render.
    in = LayerRecord{};
    input.reset();
    host::WriteOptions writeOptions;
    writeOptions.compression = o.compression;
    return stages.Write(*output, info, writeOptions);
}

}  // namespace

}  // namespace quellor::cli
