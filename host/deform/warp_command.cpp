/*
 * Runs the warp command from its arguments to the written files. RunWarp() parses the options, has
 * the plan checked before any work, divides the cores between frames and painting threads, and
 * passes WarpFile() to RunFileCommand() as the work for one file. WarpFile() reads the image,
 * turns it upright, warps it and writes it with alpha. WarpProgress links the painter to the
 * progress bar and to the flag InterruptGuard sets, so a signal can stop the warp midway.
 */
#include "host/deform/warp_command.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "deform/progress.h"
#include "host/command/command_arguments.h"
#include "host/command/command_line.h"
#include "host/command/file_command.h"
#include "host/command/interrupt_guard.h"
#include "host/image/layer_warp.h"
#include "host/sequence/frame_jobs.h"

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
    "unless --drop-alpha is given; a video encoding without alpha gets a\n"
    "warning instead.  8-bit files warp at 8 bits, deeper ones\n"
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
    "  --threads N      threads the warp paints on, 1 to 64 (default: every\n"
    "                   core for one image, the cores shared among --jobs\n"
    "                   for frames); the result is the same on any number\n"
    "                   of threads\n"
    "  --depth D        auto, 8 or 16: the depth to warp at and to write\n"
    "                   (default auto: the input's)\n"
    "  --clip           accept clipping floating-point values outside 0 to 1\n"
    "                   (refused otherwise)\n"
    "  --drop-alpha     allow an OUTPUT format without alpha (a video\n"
    "                   encoding without alpha then gives no warning)\n"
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

// The shared options are the base class, so one object serves both the common helpers and the
// warp. The have... flags tell an option that was given from its default: an amount of 0 is a
// valid request, and a missing --amount is an error.
struct WarpOptions : host::FileCommandOptions {
    bool haveShape = false;
    host::WarpShape shape = host::WarpShape::kFlag;
    bool haveAmount = false;
    double amount = 0;
    bool vertical = false;
    bool smooth = false;
    bool grid = false;
    int32_t gridLevel = 0;
    int32_t threads = 0;  // --threads; 0: RunWarp chooses
};

// Returns -1 to go on, else the exit code to end with, the convention TakeInputOutput() and
// PlanFileCommand() follow too.
int ParseArguments(int argc, char** argv, WarpOptions* o)
{
    host::CommandArguments args(kDeformProgram, "warp", host::FileCommandHelp(kWarpHelp), argc,
                                argv);
    while (args.Next()) {
        // The shared helpers go first and also take the positional arguments, so the branches
        // below see just what neither helper knows.
        if (host::TakeFileCommandOption(args, o) || host::TakeThreadsOption(args, &o->threads))
            continue;
        const std::string& arg = args.Arg();
        const std::string& value = args.Value();
        if (arg == "--vertical") {
            o->vertical = true;
        } else if (arg == "--smooth") {
            o->smooth = true;
        } else if (args.Option("--shape")) {
            if (args.Missing() || (value != "flag" && value != "rise" && value != "arc"))
                args.Bad("--shape", "not flag, rise or arc");
            o->shape = value == "flag"   ? host::WarpShape::kFlag
                       : value == "rise" ? host::WarpShape::kRise
                                         : host::WarpShape::kArc;
            // Set for a bad value too. ExitCode() is looked at before the required options, so a
            // wrong shape is reported as such and not as missing.
            o->haveShape = true;
        } else if (args.Option("--amount")) {
            if (args.Missing() || !host::ParseDouble(value, &o->amount))
                args.Bad("--amount", "not a number");
            else if (o->amount < -1 || o->amount > 1)
                args.Bad("--amount", "outside the range -1 to 1");
            o->haveAmount = true;
        } else if (args.Option("--grid")) {
            // The order matters: gridLevel is compared with its limits only after the parse has
            // succeeded. A level of 3 means a period of 2^4 = 16 pixels.
            if (args.Missing() || !host::ParseInt32(value, &o->gridLevel) || o->gridLevel < 0 ||
                o->gridLevel > 30)
                args.Bad("--grid", "not a whole number from 0 to 30");
            o->grid = true;
        } else {
            args.Unexpected();
        }
    }
    // Errors found in the loop come first, then INPUT and OUTPUT, then the two required options.
    if (args.ExitCode() >= 0) return args.ExitCode();
    if (const int code = host::TakeInputOutput(args, o); code >= 0) return code;
    if (!o->haveShape) return args.Usage("--shape is required");
    if (!o->haveAmount) return args.Usage("--amount is required");
    return -1;
}

// Progress of the shard renderer: the bar, and a stop once Ctrl-C came.
class WarpProgress : public Deform::TProgress {
public:
    // The bar is borrowed and must outlive this object; WarpFile() passes the one its FileStages
    // owns.
    explicit WarpProgress(host::ProgressBar* bar) : bar_(bar) {}

    int32_t Step() override
    {
        // The base class takes the step first, so that count and total are up to date when the bar
        // reads them.
        Deform::TProgress::Step();
        // Stage 1 is the work, between reading (0) and writing (2).
        bar_->Update(1, count, total);
        return CheckAbort();
    }
    int32_t CheckAbort() override
    {
        // Any of the signals gives the same code here, as it just has to be nonzero to stop the
        // painter. The command's exit code comes from CheckInterrupted(), which tells the signals
        // apart.
        return host::InterruptGuard::Interrupted() ? host::kUserAbortCode : 0;
    }

private:
    host::ProgressBar* bar_;
};

// Declared early because the lambda in RunWarp() calls it; the definition is in the reopened
// unnamed namespace below.
int WarpFile(const WarpOptions& o, const std::string& inputPath, const std::string& outputPath,
             bool quiet);

}  // namespace

int RunWarp(int argc, char** argv)
{
    WarpOptions o;
    if (const int code = ParseArguments(argc, argv, &o); code >= 0) return code;
    host::FileCommandPlan plan;
    // The `true` asks for an OUTPUT format with alpha, since the area outside the warped image is
    // transparent. A refusal comes here, before any image is read.
    if (const int code = host::PlanFileCommand(kDeformProgram, o, true, &plan); code >= 0)
        return code;
    // One image paints on every core.  The frames of a sequence or stream
    // share the cores instead, a frame per core (or the cores shared among
    // --jobs): a frame's reading and writing run on one thread and cost
    // more than its painting on every core.
    const int cores = host::UsableCores();
    if (o.threads == 0) {
        const bool frames = plan.sequence || plan.stream;
        // With 8 cores, --jobs 3 gives each frame 8 / 3 = 2 threads. --jobs 16 gives 0, which the
        // next line raises to 1; the upper limit of 64 is that of --threads.
        const int perFrame = frames ? (o.sequence.jobs > 0 ? cores / o.sequence.jobs : 1) : cores;
        o.threads = std::max(1, std::min(64, perFrame));
    }
    // Frames in flight: enough to fill every core with --threads each.
    const int jobs = (cores + o.threads - 1) / o.threads;
    // The job count rounds up so that no core is left over: 10 cores at 4 threads a frame give (10
    // + 3) / 4 = 3 frames. It is a default that --jobs overrides. Several frames can be in flight
    // at once and share `o` by reference, so WarpFile() must treat it as read-only and keep its
    // own state in locals.
    return host::RunFileCommand(kDeformProgram, "Warping", o, plan, jobs,
                                [&](const std::string& input, const std::string& output,
                                    bool quiet) { return WarpFile(o, input, output, quiet); });
}

namespace {

// Warps the image file `inputPath` into `outputPath`, printing any error;
// returns the exit code.  The caller holds an InterruptGuard.
int WarpFile(const WarpOptions& o, const std::string& inputPath, const std::string& outputPath,
             bool quiet)
{
    std::string error;
    // Owns the bar for all three stages, so it is created before the read and lives until the file
    // is finished. The 0.7 is the warp's cost per pixel, weighed against the costs of reading and
    // writing the formats.
    host::FileStages stages(kDeformProgram, "Warping", "warping", 0.7, inputPath, outputPath,
                            quiet);
    host::ImageFileInfo info;
    int exitCode = host::kExitOk;
    std::unique_ptr<host::LayerImage> input = stages.Read(o, &info, &exitCode);
    // Read() has already printed the reason and set the exit code.
    if (!input) return exitCode;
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
        settings.threads = o.threads;
        std::unique_ptr<host::LayerImage> output;
        {
            // Paint, with progress and the interrupt.
            WarpProgress progress(&stages.Bar());
            // WarpLayer() reports a failure in two parts: the kind, which decides below which file
            // is named and what advice is added, and the text in `error`.
            host::WarpFailure failure = host::WarpFailure::kNone;
            output = host::WarpLayer(*input, settings, o.maxPixels, &progress, &failure, &error);
            // Must come before the test for a missing output: a warp stopped by a signal would
            // otherwise be reported as a failed one, with the wrong exit code.
            if (const int code = stages.CheckInterrupted(); code >= 0) return code;
            if (!output) {
                // A kOutputSize failure is put down to OUTPUT, the other kinds to INPUT.
                const bool aboutOutput = failure == host::WarpFailure::kOutputSize;
                std::string reason = error;
                if (failure == host::WarpFailure::kOutOfMemory) reason += "; nothing written";
                if (failure == host::WarpFailure::kTooLarge) reason += "; use a smaller --amount";
                return stages.Fail(aboutOutput ? outputPath : inputPath, reason,
                                   host::kExitModuleError);
            }
        }
        // The source is no longer needed; releasing it before the output is
        // encoded keeps the command's peak at the two layers of the warp.
        input.reset();

        // 5. Write with alpha: gray stays gray (with alpha), colour RGBA.
        host::ImageFileInfo like = info;
        // One channel, or two with alpha, gives 2; the rest give 4, so RGB gains an alpha channel
        // and RGBA stays as it is. Two channels without alpha do not count as gray and give 4 as
        // well.
        like.channels = info.channels == 1 || (info.channels == 2 && info.hasAlpha) ? 2 : 4;
        like.hasAlpha = true;
        // The sample type follows the input's unless --depth asks for another. The other fields of
        // `like` stay as Read() filled them.
        like.sample = host::OutputSampleType(info.sample, o.depth);
        host::WriteOptions writeOptions;
        // With --drop-alpha the writer may use a format that has no alpha, although the layer
        // still carries it.
        writeOptions.requireAlpha = !o.dropAlpha;
        // The pixels were turned upright above, so the old tag would make a viewer turn them a
        // second time.
        writeOptions.orientation = 1;
        writeOptions.compression = o.compression;
        return stages.Write(*output, like, writeOptions);
    } catch (const std::bad_alloc&) {
        // Caught here rather than in RunProgram() so that the message can name the input file.
        // This handler has to stand before the one for std::exception, the base class of
        // std::bad_alloc, or it would not be reached.
        host::PrintError(kDeformProgram, inputPath, "out of memory; nothing written");
        return host::kExitModuleError;
    } catch (const std::exception& e) {
        host::PrintError(kDeformProgram, inputPath, std::string(e.what()) + "; nothing written");
        return host::kExitModuleError;
    }
}

}  // namespace

}  // namespace quellor::cli
