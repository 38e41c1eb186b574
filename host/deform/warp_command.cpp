#include "host/deform/warp_command.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "deform/progress.h"
#include "host/command/command_input.h"
#include "host/command/command_line.h"
#include "host/image/image_file.h"
#include "host/command/interrupt_guard.h"
#include "host/image/layer_warp.h"
#include "host/command/progress_bar.h"
#include "host/sequence/frame_jobs.h"
#include "host/sequence/frame_plan.h"
#include "host/sequence/frame_stream_run.h"
#include "host/sequence/sequence_options.h"
#include "host/sequence/sequence_run.h"

namespace quellor::cli {

namespace {

const char kWarpHelp[] =
    "Usage: deform warp INPUT OUTPUT --shape flag|rise|arc --amount A [options]\n"
    "\n"
    "Warps the image file INPUT (.png, .tif/.tiff, .jpg/.jpeg, .exr, .pnm,\n"
    ".pgm, .ppm, .pam) through a preset deformer laid over the whole image,\n"
    "as it is seen: a file tagged with an orientation is turned upright\n"
    "first.  OUTPUT gets alpha (the area outside the warped image is\n"
    "transparent), so it needs a format with alpha (.png, .tif, .exr, .pam)\n"
    "unless --drop-alpha is given.  8-bit files warp at 8 bits, deeper ones\n"
    "at 16; OUTPUT keeps the input's sample type, colour profile, resolution\n"
    "and metadata.  OUTPUT is written under a temporary name and renamed into\n"
    "place when complete.\n"
    "\n"
    "Options:\n"
    "  --shape S        flag (an S-shaped wave), rise (the top and bottom\n"
    "                   edges both climb from right to left) or arc (the\n"
    "                   image bends around a circle)\n"
    "  --amount A       the shape's strength, -1 to 1\n"
    "  --vertical       let the shape act down the sides instead\n"
    "  --smooth         bilinear, alpha-weighted sampling with soft borders\n"
    "                   (default: nearest pixel)\n"
    "  --grid N         draw a white grid of period 2^(N+1) pixels over the\n"
    "                   source, N from 0 to 30\n"
    "  --depth D        auto, 8 or 16: the depth to warp at and to write\n"
    "                   (default auto: the input's)\n"
    "  --clip           accept clipping floating-point values outside 0 to 1\n"
    "                   (refused otherwise)\n"
    "  --drop-alpha     allow an OUTPUT format without alpha\n"
    "  --max-pixels N   refuse larger images, input or output (default\n"
    "                   1073741824)\n"
    "  --quiet          no progress display\n"
    "  -h, --help       show this text\n"
    "\n"
    "  --               end of options: INPUT and OUTPUT follow\n"
    "\n"
    "Progress covers reading, warping and writing; on a terminal it shows\n"
    "the percentage and the time left, elsewhere a line at each tenth.\n"
    "Ctrl-C, SIGTERM or SIGHUP stop the command while it reads, warps or\n"
    "writes; nothing is written and no temporary file is left.  A second one\n"
    "ends the program at once.  A full disk fails the write (exit 1) and\n"
    "leaves an earlier OUTPUT as it was.\n"
    "Exit codes: 0 success; 1 the warp or the output failed; 2 bad usage, or\n"
    "a missing, unreadable or unsupported file; 130, 143, 129 interrupted by\n"
    "SIGINT, SIGTERM, SIGHUP.\n";

// What the progress answers once the user pressed Ctrl-C.
constexpr int32_t kUserAbortCode = 130;

struct WarpOptions {
    std::string input;
    std::string output;
    bool haveShape = false;
    host::WarpShape shape = host::WarpShape::kFlag;
    bool haveAmount = false;
    double amount = 0;
    bool vertical = false;
    bool smooth = false;
    bool grid = false;
    int32_t gridLevel = 0;
    host::DepthChoice depth = host::DepthChoice::kAuto;
    uint64_t maxPixels = host::kDefaultMaxPixels;
    bool quiet = false;
    host::SequenceOptions sequence;
    bool clip = false;
    bool dropAlpha = false;
};

int Usage(const std::string& reason)
{
    host::PrintError(kDeformProgram, "", reason + " (see \"deform warp --help\")");
    return host::kExitUsage;
}

int ParseArguments(int argc, char** argv, WarpOptions* o)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool missing = false;
        auto option = [&](const char* name) {
            return host::TakeOption(argc, argv, &i, name, &value, &missing);
        };
        auto bad = [&](const char* name, const char* what) {
            if (missing) return Usage(std::string(name) + " needs a value");
            return Usage(std::string(name) + " " + value + ": " + what);
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kWarpHelp, stdout);
            std::fputs("\n", stdout);
            std::fputs(host::kSequenceHelp, stdout);
            return host::kExitOk;
        }
        std::string why;
        if (const int taken = host::TakeSequenceOption(argc, argv, &i, &o->sequence, &why)) {
            if (taken < 0) return Usage(why);
            continue;
        }
        if (arg == "--vertical") {
            o->vertical = true;
        } else if (arg == "--smooth") {
            o->smooth = true;
        } else if (arg == "--quiet") {
            o->quiet = true;
        } else if (arg == "--clip") {
            o->clip = true;
        } else if (arg == "--drop-alpha") {
            o->dropAlpha = true;
        } else if (option("--shape")) {
            if (missing || (value != "flag" && value != "rise" && value != "arc"))
                return bad("--shape", "not flag, rise or arc");
            o->shape = value == "flag"   ? host::WarpShape::kFlag
                       : value == "rise" ? host::WarpShape::kRise
                                         : host::WarpShape::kArc;
            o->haveShape = true;
        } else if (option("--amount")) {
            if (missing || !host::ParseDouble(value, &o->amount))
                return bad("--amount", "not a number");
            if (o->amount < -1 || o->amount > 1)
                return bad("--amount", "outside the range -1 to 1");
            o->haveAmount = true;
        } else if (option("--grid")) {
            if (missing || !host::ParseInt32(value, &o->gridLevel) || o->gridLevel < 0 ||
                o->gridLevel > 30)
                return bad("--grid", "not a whole number from 0 to 30");
            o->grid = true;
        } else if (option("--depth")) {
            if (missing || (value != "auto" && value != "8" && value != "16"))
                return bad("--depth", "not auto, 8 or 16");
            o->depth = value == "auto" ? host::DepthChoice::kAuto
                       : value == "8"  ? host::DepthChoice::k8
                                       : host::DepthChoice::k16;
        } else if (option("--max-pixels")) {
            double v = 0;
            if (missing || !host::ParseDouble(value, &v) || v < 1 || v > 1e15 ||
                v != static_cast<double>(static_cast<uint64_t>(v)))
                return bad("--max-pixels", "not a whole number of pixels");
            o->maxPixels = static_cast<uint64_t>(v);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option \"" + arg + "\"");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return Usage(positional.size() < 2 ? "warp needs INPUT and OUTPUT"
                                           : "unexpected argument \"" + positional[2] + "\"");
    if (!o->haveShape) return Usage("--shape is required");
    if (!o->haveAmount) return Usage("--amount is required");
    o->input = positional[0];
    o->output = positional[1];
    return -1;
}

// Progress of the shard renderer: the bar, and a stop once Ctrl-C came.
class WarpProgress : public Deform::TProgress {
public:
    explicit WarpProgress(host::ProgressBar* bar) : bar_(bar) {}

    int32_t Step() override
    {
        Deform::TProgress::Step();
        bar_->Update(1, count, total);
        return CheckAbort();
    }
    int32_t CheckAbort() override
    {
        return host::InterruptGuard::Interrupted() ? kUserAbortCode : 0;
    }

private:
    host::ProgressBar* bar_;
};

int WarpFile(const WarpOptions& o, const std::string& inputPath, const std::string& outputPath,
             bool quiet);

}  // namespace

int RunWarp(int argc, char** argv)
{
    WarpOptions o;
    if (const int code = ParseArguments(argc, argv, &o); code >= 0) return code;

    std::string error;
    // A video or "-" OUTPUT is checked by the stream's writer.
    const bool stream = host::IsStreamPath(o.input) || host::IsStreamPath(o.output);
    if (!host::IsStreamPath(o.output) && (!host::CanWriteImageFile(o.output, false, &error) ||
                                          !host::KeepsAlpha(o.output, o.dropAlpha, &error))) {
        host::PrintError(kDeformProgram, o.output, error);
        return host::kExitUsage;
    }
    std::string folder;
    if (!host::IsStreamPath(o.output) && !host::OutputFolderWritable(o.output, &folder)) {
        host::PrintError(kDeformProgram, o.output, "cannot create files in " + folder);
        return host::kExitUsage;
    }
    const bool sequence = !stream && host::IsFrameSequence(o.input, o.sequence);
    host::FramePlan plan;
    if (sequence) {
        if (const int code = host::PlanFrames(kDeformProgram, o.input, o.output, o.sequence, &plan);
            code >= 0)
            return code;
    }

    // From here on Ctrl-C, SIGTERM and SIGHUP stop the command cleanly at
    // every stage: nothing is written and the exit code tells the signal.
    host::InterruptGuard interrupt;
    if (!sequence && !stream) return WarpFile(o, o.input, o.output, o.quiet);
    host::SequenceRunSettings run;
    run.program = kDeformProgram;
    run.label = "Warping";
    // A warp runs on one thread: a frame for every core.
    run.jobs = o.sequence.jobs > 0 ? o.sequence.jobs : host::UsableCores();
    run.quiet = o.quiet;
    const auto oneFrame = [&](const host::FrameTask& task) {
        return WarpFile(o, task.input, task.output, true);
    };
    if (stream)
        return host::RunFrameStream(run, o.input, o.output, o.sequence, o.maxPixels, oneFrame);
    return host::RunFrameSequence(run, plan, oneFrame);
}

namespace {

// Warps the image file `inputPath` into `outputPath`, printing any error;
// returns the exit code.  The caller holds an InterruptGuard.
int WarpFile(const WarpOptions& o, const std::string& inputPath, const std::string& outputPath,
             bool quiet)
{
    std::string error;
    host::ProgressBar bar(stderr, "Warping", host::ProgressBar::StyleFor(stderr, quiet),
                          {{"reading", host::FileCostPerPixel(inputPath, false)},
                           {"warping", 0.7},
                           {"writing", host::FileCostPerPixel(outputPath, true)}});
    auto stageProgress = [&bar](int stage) {
        return [&bar, stage](int64_t done, int64_t total) {
            bar.Update(stage, done, total);
            return !host::InterruptGuard::Interrupted();
        };
    };
    host::ReadOptions readOptions;
    readOptions.progress = stageProgress(0);
    readOptions.refuseOutOfRange = !o.clip;
    readOptions.refuseSeveralImages = true;
    readOptions.associatedAlpha = true;
    readOptions.depth = o.depth;
    readOptions.maxPixels = o.maxPixels;
    host::ImageFileInfo info;
    int exitCode = host::kExitOk;
    std::unique_ptr<host::LayerImage> input =
        host::ReadCommandInput(kDeformProgram, inputPath, readOptions, &info, &exitCode);
    if (!input)
        return host::InterruptGuard::Interrupted() ? host::InterruptGuard::ExitCode() : exitCode;
    // The shape is laid over the image as it is seen: a file with an
    // orientation tag is turned upright first and written untagged.
    if (info.orientation != 1) {
        input = input->Reoriented(info.orientation, &error);
        if (!input) {
            host::PrintError(kDeformProgram, inputPath, error);
            return host::kExitModuleError;
        }
    }

    try {
        host::WarpSettings settings;
        settings.shape = o.shape;
        settings.amount = o.amount;
        settings.vertical = o.vertical;
        settings.smooth = o.smooth;
        settings.grid = o.grid;
        settings.gridLevel = o.gridLevel;
        std::unique_ptr<host::LayerImage> output;
        {
            // Paint, with progress and the interrupt.
            WarpProgress progress(&bar);
            host::WarpFailure failure = host::WarpFailure::kNone;
            output = host::WarpLayer(*input, settings, o.maxPixels, &progress, &failure, &error);
            if (host::InterruptGuard::Interrupted()) {
                bar.Finish();
                host::PrintError(kDeformProgram, inputPath, "interrupted; nothing written");
                return host::InterruptGuard::ExitCode();
            }
            if (!output) {
                bar.Finish();
                const bool aboutOutput = failure == host::WarpFailure::kOutputSize;
                std::string reason = error;
                if (failure == host::WarpFailure::kOutOfMemory) reason += "; nothing written";
                if (failure == host::WarpFailure::kTooLarge) reason += "; use a smaller --amount";
                host::PrintError(kDeformProgram, aboutOutput ? outputPath : inputPath, reason);
                return host::kExitModuleError;
            }
        }
        // The source is no longer needed; releasing it before the output is
        // encoded keeps the command's peak at the two layers of the warp.
        input.reset();

        // 5. Write with alpha: gray stays gray (with alpha), colour RGBA.
        host::ImageFileInfo like = info;
        like.channels = info.channels == 1 || (info.channels == 2 && info.hasAlpha) ? 2 : 4;
        like.hasAlpha = true;
        like.sample = host::OutputSampleType(info.sample, o.depth);
        host::WriteOptions writeOptions;
        writeOptions.requireAlpha = !o.dropAlpha;
        writeOptions.orientation = 1;
        writeOptions.progress = stageProgress(2);
        writeOptions.associatedAlpha = true;
        std::string notCarried;
        writeOptions.notCarried = &notCarried;
        if (!host::WriteImageFile(outputPath, *output, like, writeOptions, &error)) {
            bar.Finish();
            if (host::InterruptGuard::Interrupted()) {
                host::PrintError(kDeformProgram, outputPath, "interrupted; nothing written");
                return host::InterruptGuard::ExitCode();
            }
            host::PrintError(kDeformProgram, outputPath, error);
            return host::kExitModuleError;
        }
        bar.Complete();
        host::PrintNotCarried(kDeformProgram, outputPath, notCarried);
        return host::kExitOk;
    } catch (const std::bad_alloc&) {
        host::PrintError(kDeformProgram, inputPath, "out of memory; nothing written");
        return host::kExitModuleError;
    } catch (const std::exception& e) {
        host::PrintError(kDeformProgram, inputPath, std::string(e.what()) + "; nothing written");
        return host::kExitModuleError;
    }
}

}  // namespace

}  // namespace quellor::cli
