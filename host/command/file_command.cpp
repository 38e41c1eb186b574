#include "host/command/file_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "host/command/command_input.h"
#include "host/command/command_line.h"
#include "host/command/interrupt_guard.h"
#include "host/sequence/frame_stream_run.h"
#include "host/sequence/sequence_run.h"
#include "host/sequence/video_file.h"

namespace quellor::host {

namespace {

// The options of OUTPUT's file that every file command takes.
const char kOutputFileHelp[] =
    "Output file:\n"
    "  --compression C    how OUTPUT is compressed: none, zip or zip:N (N 1 to\n"
    "                     9; PNG, TIFF, OpenEXR), lzw or packbits (TIFF), rle,\n"
    "                     zips, piz, pxr24, b44, b44a, dwaa, dwab (OpenEXR),\n"
    "                     jpeg:Q (JPEG quality 1 to 100); default: a TIFF or\n"
    "                     OpenEXR input's own into its own format, else the\n"
    "                     format's (PNG: fast Deflate, as OpenCV writes; JPEG: 98)\n";

// The frame this process works on its way to a video or to standard
// output, if any (RunFileCommand): its notices name the user's OUTPUT, and
// one that holds for every frame is given once in the run.  A process
// works one frame at a time.
const FrameTask* streamedFrame = nullptr;

class StreamedFrame {
public:
    explicit StreamedFrame(const FrameTask& task)
    {
        if (!task.streamOutput.empty()) streamedFrame = &task;
    }
    ~StreamedFrame() { streamedFrame = nullptr; }
    StreamedFrame(const StreamedFrame&) = delete;
    StreamedFrame& operator=(const StreamedFrame&) = delete;
};

// Whether `notice` is still to be given in the run of `task`: the first
// frame's worker to ask marks it in the run's folder, which every worker
// shares.  When the mark cannot be made the notice is given anyway.
bool FirstToGive(const FrameTask& task, const std::string& notice)
{
    char name[32];
    std::snprintf(name, sizeof name, "/notice-%016zx", std::hash<std::string>()(notice));
    const int fd =
        open((task.runFolder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno != EEXIST;
    close(fd);
    return true;
}

// What the frames going into a stream OUTPUT do not keep of their inputs,
// said once for the run and about OUTPUT.  A video gets the frames' pixels
// only; standard output gets the frame files as they are written.
void PrintNotCarriedByStream(const char* program, const FrameTask& task,
                             const std::string& notCarried)
{
    if (notCarried.empty() || !FirstToGive(task, notCarried)) return;
    PrintNotCarried(program, task.streamOutput, notCarried, task.output, task.streamOutput != "-");
}

}  // namespace

std::string FileCommandHelp(const char* help)
{
    return std::string(help) + "\n" + kOutputFileHelp + "\n" + kSequenceHelp;
}

bool TakeFileCommandOption(CommandArguments& args, FileCommandOptions* o)
{
    if (args.IsPositional()) {
        o->paths.push_back(args.Arg());
        return true;
    }
    std::string why;
    if (const int taken =
            TakeSequenceOption(args.Argc(), args.Argv(), args.Index(), &o->sequence, &why)) {
        if (taken < 0) args.Usage(why);
        return true;
    }
    const std::string& arg = args.Arg();
    if (arg == "--quiet") {
        o->quiet = true;
    } else if (arg == "--clip") {
        o->clip = true;
    } else if (arg == "--drop-alpha") {
        o->dropAlpha = true;
    } else if (args.Option("--depth")) {
        const std::string& value = args.Value();
        if (args.Missing() || (value != "auto" && value != "8" && value != "16"))
            args.Bad("--depth", "not auto, 8 or 16");
        else
            o->depth = value == "auto" ? DepthChoice::kAuto
                       : value == "8"  ? DepthChoice::k8
                                       : DepthChoice::k16;
    } else if (args.Option("--compression")) {
        std::string why;
        if (args.Missing() || !ParseCompression(args.Value(), &o->compression, &why))
            args.Bad("--compression", why);
    } else if (!TakeMaxPixelsOption(args, &o->maxPixels)) {
        return false;
    }
    return true;
}

int TakeInputOutput(CommandArguments& args, FileCommandOptions* o)
{
    if (o->paths.size() != 2)
        return args.Usage(o->paths.size() < 2
                              ? std::string(args.Command()) + " needs INPUT and OUTPUT"
                              : "unexpected argument \"" + o->paths[2] + "\"");
    o->input = o->paths[0];
    o->output = o->paths[1];
    return -1;
}

int PlanFileCommand(const char* program, const FileCommandOptions& o, bool outputNeedsAlpha,
                    FileCommandPlan* plan)
{
    std::string error;
    // A video or "-" OUTPUT is checked by the stream's writer.
    const bool toStream = IsStreamPath(o.output);
    plan->stream = IsStreamPath(o.input) || toStream;
    if (!toStream && (!CanWriteImageFile(o.output, false, &error) ||
                      (outputNeedsAlpha && !KeepsAlpha(o.output, o.dropAlpha, &error)))) {
        PrintError(program, o.output, error);
        return kExitUsage;
    }
    if (!CheckOutputCompression(o.compression, o.output, o.sequence.format, IsVideoPath(o.output),
                                &error)) {
        PrintError(program, "", error);
        return kExitUsage;
    }
    std::string folder;
    if (!toStream && !OutputFolderWritable(o.output, &folder)) {
        PrintError(program, o.output, "cannot create files in " + folder);
        return kExitUsage;
    }
    plan->sequence = !plan->stream && IsFrameSequence(o.input, o.sequence);
    if (plan->sequence) {
        if (const int code = PlanFrames(program, o.input, o.output, o.sequence, &plan->frames);
            code >= 0)
            return code;
    }
    return -1;
}

int RunFileCommand(const char* program, const char* label, const FileCommandOptions& o,
                   const FileCommandPlan& plan, int defaultJobs, const OneFile& oneFile)
{
    InterruptGuard interrupt;
    if (!plan.sequence && !plan.stream) return oneFile(o.input, o.output, o.quiet);
    SequenceRunSettings run;
    run.program = program;
    run.label = label;
    run.jobs = o.sequence.jobs > 0 ? o.sequence.jobs : defaultJobs;
    run.quiet = o.quiet;
    run.dropAlpha = o.dropAlpha;
    const auto oneFrame = [&](const FrameTask& task) {
        const StreamedFrame streamed(task);
        return oneFile(task.input, task.output, true);
    };
    if (plan.stream)
        return RunFrameStream(run, o.input, o.output, o.sequence, o.maxPixels, oneFrame);
    return RunFrameSequence(run, plan.frames, oneFrame);
}

FileStages::FileStages(const char* program, const char* label, const char* work, double workCost,
                       const std::string& input, const std::string& output, bool quiet)
    : program_(program),
      input_(input),
      output_(output),
      bar_(stderr, label, ProgressBar::StyleFor(stderr, quiet),
           {{"reading", FileCostPerPixel(input, false)},
            {work, workCost},
            {"writing", FileCostPerPixel(output, true)}})
{
}

RowProgress FileStages::StageProgress(int stage)
{
    return [this, stage](int64_t done, int64_t total) {
        bar_.Update(stage, done, total);
        return !InterruptGuard::Interrupted();
    };
}

std::unique_ptr<LayerImage> FileStages::Read(const FileCommandOptions& o, ImageFileInfo* info,
                                             int* exitCode)
{
    ReadOptions readOptions;
    readOptions.depth = o.depth;
    readOptions.maxPixels = o.maxPixels;
    readOptions.progress = StageProgress(0);
    readOptions.refuseOutOfRange = !o.clip;
    readOptions.refuseSeveralImages = true;
    readOptions.associatedAlpha = true;
    *exitCode = kExitOk;
    std::unique_ptr<LayerImage> input =
        ReadCommandInput(program_, input_, readOptions, info, exitCode);
    if (!input && InterruptGuard::Interrupted()) *exitCode = InterruptGuard::ExitCode();
    return input;
}

int FileStages::CheckInterrupted()
{
    // Work can end normally after a signal when nothing polled again; the
    // user still asked for it to stop.
    if (!InterruptGuard::Interrupted()) return -1;
    return Fail(input_, "interrupted; nothing written", InterruptGuard::ExitCode());
}

int FileStages::Fail(const std::string& file, const std::string& reason, int exitCode)
{
    bar_.Finish();
    PrintError(program_, file, reason);
    return exitCode;
}

int FileStages::Write(const LayerImage& layer, const ImageFileInfo& like, WriteOptions options)
{
    options.progress = StageProgress(2);
    options.associatedAlpha = true;
    // A frame on its way to a stream is read back from the cache and
    // removed: it need not wait for the disk.
    const bool streamed = streamedFrame != nullptr && streamedFrame->output == output_;
    options.durable = !streamed;
    std::string notCarried;
    options.notCarried = &notCarried;
    std::string error;
    if (!WriteImageFile(output_, layer, like, options, &error)) {
        if (InterruptGuard::Interrupted())
            return Fail(output_, "interrupted; nothing written", InterruptGuard::ExitCode());
        return Fail(output_, error, kExitModuleError);
    }
    bar_.Complete();
    if (streamed)
        PrintNotCarriedByStream(program_, *streamedFrame, notCarried);
    else
        PrintNotCarried(program_, output_, notCarried, output_, false);
    return kExitOk;
}

}  // namespace quellor::host
