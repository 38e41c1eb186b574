// What the commands that turn an INPUT image into an OUTPUT image
// (`quellor render`, `deform warp`) share: their common options, the
// checks of OUTPUT and the frame plan before any work, the run over one
// file, a sequence or a stream with the interrupt guarded, and each file's
// read and write with progress over the whole.
#ifndef QUELLOR_HOST_COMMAND_FILE_COMMAND_H
#define QUELLOR_HOST_COMMAND_FILE_COMMAND_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/command/command_arguments.h"
#include "host/command/progress_bar.h"
#include "host/image/image_file.h"
#include "host/sequence/frame_plan.h"
#include "host/sequence/sequence_options.h"

namespace quellor::host {

// What hostAbort, hostProgress and a renderer's abort check answer once the
// user pressed Ctrl-C: the shell's code for an interrupted program.
constexpr int32_t kUserAbortCode = 130;

struct FileCommandOptions {
    std::string input;
    std::string output;
    DepthChoice depth = DepthChoice::kAuto;
    uint64_t maxPixels = kDefaultMaxPixels;
    bool quiet = false;
    bool clip = false;              // accept clipping floating-point values
    bool dropAlpha = false;         // allow an OUTPUT format without alpha
    OutputCompression compression;  // --compression
    SequenceOptions sequence;
    std::vector<std::string> paths;  // the positional arguments as given
};

// The help of a file command: its own text, then the sequence options.
std::string FileCommandHelp(const char* help);

// Takes the argument when it is positional or one of the shared options
// (--depth, --compression, --max-pixels, --clip, --drop-alpha, --quiet and
// the sequence options); a bad value is reported through `args`.  False
// for any other argument.
bool TakeFileCommandOption(CommandArguments& args, FileCommandOptions* options);

// After the loop: INPUT and OUTPUT from the positional arguments.  -1 to go
// on, else the exit code of a usage error ("COMMAND needs INPUT and OUTPUT").
int TakeInputOutput(CommandArguments& args, FileCommandOptions* options);

// How the command goes over its files.
struct FileCommandPlan {
    bool stream = false;    // a video or "-" on either side
    bool sequence = false;  // a frame pattern or list
    FramePlan frames;       // the frames of a sequence
};

// The checks before any work: an OUTPUT format the host writes (with alpha
// when `outputNeedsAlpha`, unless --drop-alpha) and that takes the
// compression asked for (a usage error otherwise), a folder it may create
// files in, and the frames of a sequence.  Prints any error; -1 to go on,
// else the exit code.
int PlanFileCommand(const char* program, const FileCommandOptions& options, bool outputNeedsAlpha,
                    FileCommandPlan* plan);

// Renders one file: INPUT, OUTPUT and whether to show no progress; returns
// the exit code.
using OneFile = std::function<int(const std::string& input, const std::string& output, bool quiet)>;

// Runs `oneFile` over the plan: once, over the frames of a sequence
// (`defaultJobs` frames in flight unless --jobs says) or over a stream.
// From here on Ctrl-C, SIGTERM and SIGHUP stop the command cleanly at
// every stage: nothing is written and the exit code tells the signal.
int RunFileCommand(const char* program, const char* label, const FileCommandOptions& options,
                   const FileCommandPlan& plan, int defaultJobs, const OneFile& oneFile);

// One file's read, work and write, with one progress display over the
// three (the work in the middle, weighted `workCost` per pixel against the
// formats' costs) and the interrupt checked after each.  Errors are
// printed; the caller holds an InterruptGuard (RunFileCommand).
class FileStages {
public:
    FileStages(const char* program, const char* label, const char* work, double workCost,
               const std::string& input, const std::string& output, bool quiet);

    ProgressBar& Bar() { return bar_; }

    // Reads INPUT as the options ask: null with *exitCode set.
    std::unique_ptr<LayerImage> Read(const FileCommandOptions& options, ImageFileInfo* info,
                                     int* exitCode);
    // After the work: once Ctrl-C came, reports it and returns its exit
    // code; -1 otherwise.
    int CheckInterrupted();
    // Reports `reason` about `file` (the display ended first); returns
    // `exitCode`.
    int Fail(const std::string& file, const std::string& reason, int exitCode);
    // Writes OUTPUT from `layer` (WriteImageFile with `options`, the write
    // stage's progress and associated alpha), warns of what the format
    // could not hold; returns the exit code.
    int Write(const LayerImage& layer, const ImageFileInfo& like, WriteOptions options);

private:
    RowProgress StageProgress(int stage);

    const char* program_;
    std::string input_;
    std::string output_;
    ProgressBar bar_;
};

}  // namespace quellor::host

#endif  // QUELLOR_HOST_COMMAND_FILE_COMMAND_H
