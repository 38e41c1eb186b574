#include "host/sequence/frame_stream_run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "host/command/command_line.h"
#include "host/command/interrupt_guard.h"
#include "host/sequence/frame_jobs.h"
#include "host/sequence/frame_pattern.h"
#include "host/sequence/frame_progress.h"
#include "host/sequence/stdio_frames.h"
#include "host/sequence/video_reader.h"
#include "host/sequence/video_writer.h"

namespace quellor::host {

namespace {

// A private folder for the frames on their way, removed with what it holds.
class FrameFolder {
public:
    bool Create(std::string* error)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/quellor-frames-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            *error =
                "cannot create a folder for the frames in " + pattern.substr(0, pattern.rfind('/'));
            return false;
        }
        path_ = buffer.data();
        return true;
    }
    ~FrameFolder()
    {
        if (path_.empty()) return;
        if (DIR* dir = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
            }
            closedir(dir);
        }
        rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool IsStreamPath(const std::string& path) { return path == "-" || IsVideoPath(path); }

int RunFrameStream(const SequenceRunSettings& settings, const std::string& input,
                   const std::string& output, const SequenceOptions& options, uint64_t maxPixels,
                   const std::function<int(const FrameTask&)>& frame)
{
    const char* program = settings.program;
    std::string error;

    // Where the frames come from.
    std::unique_ptr<FrameSource> source;
    FramePlan plan;
    VideoInfo video;
    const bool inputVideo = input != "-" && IsVideoPath(input);
    if (input == "-") {
        // --format names the images on "-", on either side.
        if (!options.format.empty() && !StdinFrames::Splits(options.format)) {
            PrintError(
                program, "",
                "--format " + options.format + ": standard input carries PAM, PNM or PNG images");
            return kExitUsage;
        }
        source = std::make_unique<StdinFrames>(options.format == "png", maxPixels);
    } else if (inputVideo) {
        std::unique_ptr<VideoReader> reader;
        if (ProbeVideo(input, &video, &error)) reader = VideoReader::Open(input, video, &error);
        if (!reader) {
            PrintError(program, input, error);
            return kExitUsage;
        }
        source = std::move(reader);
    } else if (IsFrameSequence(input, options)) {
        if (const int code = PlanFrames(program, input, output, options, &plan, false); code >= 0)
            return code;
    } else {
        plan.tasks.push_back(FrameTask{1, input, ""});
    }
    if (source && options.haveFrames) {
        PrintError(program, input, "--frames picks numbered files, not frames of a stream");
        return kExitUsage;
    }

    // Where they go.
    std::unique_ptr<FrameSink> sink;
    FramePattern pattern;
    if (output == "-") {
        sink = std::make_unique<StdoutFrames>(
            "." + (options.format.empty() ? std::string("pam") : options.format));
    } else if (IsVideoPath(output)) {
        const std::string rate = !options.fps.empty() ? options.fps
                                 : inputVideo         ? video.rate
                                                      : "25";
        bool audioCopy = true;
        for (const std::string& codec : video.audioCodecs)
            audioCopy = audioCopy && ContainerHoldsAudio(output, codec);
        if (!audioCopy && !settings.quiet)
            std::fprintf(stderr, "%s: the audio is encoded as Opus: %s cannot hold it as it is\n",
                         program, output.c_str());
        sink = VideoWriter::Create(output, VideoEncoding{options.codec, options.crf}, rate,
                                   inputVideo && video.hasAudio ? input : "", audioCopy, &error);
        if (!sink) {
            PrintError(program, output, error);
            return kExitUsage;
        }
    } else {
        bool hasField = false;
        if (!FramePattern::Parse(output, &pattern, &hasField, &error) || !hasField) {
            PrintError(program, output,
                       hasField || !error.empty()
                           ? error
                           : "OUTPUT needs a frame-number field (#, @, %d or %0Nd) to receive "
                             "the frames of a stream");
            return kExitUsage;
        }
    }

    FrameFolder folder;
    if ((source || sink) && !folder.Create(&error)) {
        PrintError(program, "", error);
        return kExitModuleError;
    }
    const auto number = [&](size_t i) {
        return source ? static_cast<int64_t>(i) + 1 : plan.tasks[i].frame;
    };
    const auto inputOf = [&](size_t i) {
        return source ? folder.Path() + "/in." + std::to_string(i) + source->Extension()
                      : plan.tasks[i].input;
    };
    const auto outputOf = [&](size_t i) {
        return sink ? folder.Path() + "/out." + std::to_string(i) + sink->Extension()
                    : pattern.Path(number(i));
    };

    FrameProgress progress(stderr, settings.label, FrameProgress::StyleFor(stderr, settings.quiet),
                           source ? source->Total() : static_cast<int64_t>(plan.tasks.size()));
    std::vector<int64_t> failed;
    std::string sourceError;
    std::string sinkError;
    bool fatal = false;
    size_t done = 0;
    size_t nextOut = 0;
    std::set<size_t> ready;

    FrameJobHooks hooks;
    hooks.work = [&](size_t i) {
        const FrameTask task{number(i), inputOf(i), outputOf(i)};
        // Resuming into numbered files: the frame is still read from the
        // stream, but not worked again.
        if (!sink && options.skipExisting && Exists(task.output)) return static_cast<int>(kExitOk);
        return frame(task);
    };
    hooks.prepare = [&](size_t i) {
        if (!source) return true;
        const FrameSource::Result r = source->Read(inputOf(i), &sourceError);
        if (r != FrameSource::Result::kFailed) sourceError.clear();
        return r == FrameSource::Result::kFrame;
    };
    hooks.done = [&](size_t i, int code) {
        ++done;
        if (source) unlink(inputOf(i).c_str());
        progress.FrameDone(number(i), code == kExitOk);
        if (code != kExitOk) {
            failed.push_back(number(i));
            if (sink) {
                fatal = true;
                return false;
            }
            return true;
        }
        if (!sink) return true;
        // Into the stream in order.
        ready.insert(i);
        while (!ready.empty() && *ready.begin() == nextOut) {
            const std::string path = outputOf(nextOut);
            const bool written = sink->Write(path, &sinkError);
            unlink(path.c_str());
            if (!written) {
                fatal = true;
                return false;
            }
            ready.erase(ready.begin());
            ++nextOut;
        }
        return true;
    };
    hooks.window = 2 * static_cast<size_t>(std::max(1, settings.jobs));
    const bool complete =
        RunFrameJobs(source ? static_cast<size_t>(-1) : plan.tasks.size(), settings.jobs, hooks);
    progress.Finish();

    const std::string nothing = sink && output != "-" ? "; nothing written" : "";
    if (!complete || InterruptGuard::Interrupted()) {
        if (sink) sink->Abandon();
        PrintError(program, "",
                   "interrupted after " + std::to_string(done) + " frames" +
                       (nothing.empty() ? "; no frame in progress was written" : nothing));
        return InterruptGuard::ExitCode() != 0 ? InterruptGuard::ExitCode() : kExitInterrupted;
    }
    // A failed frame or output stops the run before the stream's end: what
    // the reader says then is only about being stopped.
    std::sort(failed.begin(), failed.end());
    if (fatal) {
        sink->Abandon();
        if (!sinkError.empty()) PrintError(program, output, sinkError);
        if (!failed.empty())
            PrintError(program, output,
                       "frame " + std::to_string(failed.front()) + " failed" + nothing);
        return kExitModuleError;
    }
    if (!sourceError.empty() || (source && !source->Close(&sourceError))) {
        if (sink) sink->Abandon();
        PrintError(program, input, sourceError + nothing);
        return done == 0 ? kExitUsage : kExitModuleError;
    }
    if (sink && !sink->Close(&error)) {
        PrintError(program, output, error);
        return kExitModuleError;
    }
    if (!failed.empty()) {
        PrintError(program, "",
                   std::to_string(failed.size()) + " of " + std::to_string(done) +
                       " frames failed: " + FrameRanges(failed));
        return kExitModuleError;
    }
    return kExitOk;
}

}  // namespace quellor::host
