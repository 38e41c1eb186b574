/*
 * Runs per-frame work where frames enter or leave as a stream, a video or "-". RunFrameStream
 * settles where the frames go and come from, refuses requests it cannot meet, and then drives
 * RunFrameJobs with hooks that pull frames from a source into temporary files, work them and push
 * the results into a sink in order. The hooks share counters, flags and error texts that live in
 * that function, and the code after the run reads them to choose the message and the exit code.
 * Helpers settle what a video output takes over from a video input and report what is lost.
 */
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
    // Until this succeeds path_ is empty, and the destructor then leaves the disk alone. An unset
    // or empty TMPDIR means /tmp.
    bool Create(std::string* error)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/quellor-frames-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated
        // copy. The folder it makes is open to its owner only.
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
    // Runs on each return of the function that holds the folder, so error paths leave no frames
    // behind either. The files go first because rmdir takes only an empty folder; subfolders are
    // not entered.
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

// What a video OUTPUT takes from the video INPUT `video` besides the
// frames' pixels: the frames' times (`timing`, unless --fps `fps` retimes
// them) and the extras, with a note or a warning for what it leaves out.
// With `chosenFrames` (--frames), `chosen` holds the frames worked.
void TakeFromInputVideo(const char* program, const std::string& input, const std::string& output,
                        const VideoInfo& video, bool chosenFrames,
                        const std::vector<int64_t>& chosen, const std::string& fps, bool quiet,
                        VideoTiming* timing, VideoExtras* extras)
{
    // Setting --fps gives the frames new times, so whatever is tied to the old ones (frame times,
    // audio, subtitles) is left out below.
    const bool retimed = !fps.empty();
    if (!retimed) {
        // Each frame keeps its time in the input, the first chosen
        // one at the start.
        const int64_t first = chosenFrames ? chosen.front() : 1;
        // Frames count from 1. If frames 10, 11 and 13 of an input with 40 ms between frames are
        // chosen, their times become 0, 40 and 120 ms: the gap stays. The chosen list must not be
        // empty here, which the caller sees to.
        const int64_t count = chosenFrames ? static_cast<int64_t>(chosen.size()) : video.frames;
        for (int64_t k = 0; k < count; ++k)
            timing->frameNs.push_back(
                video.FrameNanoseconds(chosenFrames ? chosen[static_cast<size_t>(k)] : k + 1) -
                video.FrameNanoseconds(first));
        if (video.timeBaseNum > 0)
            timing->timeBase =
                std::to_string(video.timeBaseNum) + "/" + std::to_string(video.timeBaseDen);
        timing->frameDurationNs = video.FrameDurationNanoseconds();
        // With no frame count to go by, the loop above adds nothing; the list then still gets one
        // entry, the first frame at 0.
        if (timing->frameNs.empty()) timing->frameNs.push_back(0);
    }
    // The file's tags and chapters come along in any case.
    extras->from = input;
    extras->audio = video.hasAudio && !retimed;
    if (video.hasAudio && retimed && !quiet)
        std::fprintf(stderr, "%s: the audio is left out: --fps %s changes the video's timing\n",
                     program, fps.c_str());
    if (extras->audio) {
        // One codec that the container cannot hold turns copying off for all the audio streams
        // together, not just for its own.
        for (const std::string& codec : video.audioCodecs)
            extras->copy = extras->copy && ContainerHoldsAudio(output, codec);
        if (!extras->copy && !quiet)
            std::fprintf(stderr, "%s: the audio is encoded as Opus: %s cannot hold it as it is\n",
                         program, output.c_str());
    }
    std::string subtitlesLeftOut;
    for (const std::string& codec : video.subtitleCodecs) {
        const std::string encoder = retimed ? "" : SubtitleEncoder(output, codec);
        // Each subtitle stream of the input adds one entry, an empty one when it is left out, so
        // that positions in this list match the input's subtitle streams.
        extras->subtitles.push_back(encoder);
        if (encoder.empty()) subtitlesLeftOut += (subtitlesLeftOut.empty() ? "" : ", ") + codec;
    }
    // Shown even with --quiet, like the other warnings here about lost content; only the plain
    // notes are silenced.
    if (!subtitlesLeftOut.empty())
        std::fprintf(
            stderr,
            "%s WARNING: \"%s\" : the input's subtitle streams (%s) are left "
            "out: %s\n",
            program, output.c_str(), subtitlesLeftOut.c_str(),
            retimed ? "--fps changes the video's timing" : "its container cannot hold them");
    extras->attachments = video.attachments > 0 && ContainerHoldsAttachments(output);
    if (video.attachments > 0 && !extras->attachments)
        std::fprintf(stderr,
                     "%s WARNING: \"%s\" : the input's attached files (%d) are left "
                     "out: only Matroska holds them\n",
                     program, output.c_str(), video.attachments);
    // The timecode goes on from the first frame; with frames left
    // out before it, it would need counting in the video's rate
    // and kind of timecode.
    const int64_t firstFrame = chosenFrames ? chosen.front() : 1;
    if (!video.timecode.empty() && firstFrame == 1) extras->timecode = video.timecode;
    if (!video.timecode.empty() && firstFrame > 1)
        std::fprintf(stderr,
                     "%s WARNING: \"%s\" : the input's timecode (%s at frame 1) is left "
                     "out: the frames start at frame %lld\n",
                     program, output.c_str(), video.timecode.c_str(),
                     static_cast<long long>(firstFrame));
    std::string streams;
    // A "data (tmcd)" stream is passed over when a timecode was read, because the timecode was
    // carried on or warned about just above.
    for (const std::string& stream : video.otherStreams)
        if (stream != "data (tmcd)" || video.timecode.empty())
            streams += (streams.empty() ? "" : ", ") + stream;
    if (!streams.empty()) {
        std::fprintf(stderr, "%s WARNING: \"%s\" : the input's streams %s are left out\n", program,
                     output.c_str(), streams.c_str());
    }
    // Only when audio or at least one subtitle stream goes along is there anything to cut or shift
    // in time.
    const bool timedStreams =
        extras->audio || std::any_of(extras->subtitles.begin(), extras->subtitles.end(),
                                     [](const std::string& encoder) { return !encoder.empty(); });
    if (timedStreams) {
        // The sound and subtitles of the chosen frames' span: from
        // the first one to the end of the last one.
        const int64_t first = chosenFrames ? chosen.front() : 1;
        const double lead = video.LeadSeconds();
        // A later first frame moves the start of the sound and subtitles; from frame 1 on, the
        // lead is handed to the timing instead and nothing is cut at the front.
        if (first > 1)
            extras->startSeconds = lead + video.FrameNanoseconds(first) / 1e9;
        else
            timing->leadSeconds = lead;
        // The end is the start of the frame after the last chosen one, so that the last frame
        // keeps its full length. With no lead, frame 26 at 1 s and frame 51 at 2 s, choosing 26 to
        // 50 gives start 1 and duration 1. When the last frame of the video is chosen no duration
        // is set, and the streams run to their end.
        if (chosenFrames && (video.frames < 0 || chosen.back() < video.frames))
            extras->durationSeconds =
                lead + video.FrameNanoseconds(chosen.back() + 1) / 1e9 - extras->startSeconds;
        if (extras->audio && chosenFrames &&
            (extras->startSeconds > 0 || extras->durationSeconds >= 0) && !quiet) {
            const double from = first > 1 ? extras->startSeconds : 0;
            const double to =
                extras->durationSeconds >= 0 ? extras->startSeconds + extras->durationSeconds : -1;
            char span[96];
            if (to >= 0)
                std::snprintf(span, sizeof span, "%.3f s to %.3f s", from, to);
            else
                std::snprintf(span, sizeof span, "%.3f s to its end", from);
            std::fprintf(stderr, "%s: the audio is cut to the time of frames %lld to %lld (%s)\n",
                         program, static_cast<long long>(first),
                         static_cast<long long>(chosen.back()), span);
        }
    }
    // The list ascends without repeats, so a span wider than its size means gaps: 5, 6, 9 spans 5
    // numbers but holds 3.
    if (chosenFrames && !retimed && !quiet &&
        chosen.back() - chosen.front() + 1 != static_cast<int64_t>(chosen.size()))
        std::fprintf(stderr,
                     "%s: the frames keep their times: each frame left out is covered by "
                     "the one before it\n",
                     program);
}

// What image files (or a stream of them) cannot hold of the video INPUT
// `video`, said once before the run.
void NoteWhatFramesLeaveOut(const char* program, const std::string& input, const VideoInfo& video,
                            bool quiet)
{
    // A warning about wrong-looking results, so it ignores --quiet, unlike the note on sound and
    // subtitles after it.
    if (!video.sampleAspect.empty())
        std::fprintf(stderr,
                     "%s WARNING: \"%s\" : its pixels are not square (%s, width to height); "
                     "the frames written hold square ones\n",
                     program, input.c_str(), video.sampleAspect.c_str());
    if (!quiet && (video.hasAudio || !video.subtitleCodecs.empty()))
        std::fprintf(stderr, "%s: the video's %s not in the frames written\n", program,
                     !video.hasAudio                ? "subtitles are"
                     : video.subtitleCodecs.empty() ? "audio is"
                                                    : "audio and subtitles are");
    // Image files are taken as sRGB-like; HDR or wide-gamut frames then
    // show other colours.
    const VideoColour& c = video.colour;
    // These are ffmpeg's names for the PQ and HLG transfer curves. HDR is named first when both
    // conditions hold, so a PQ video with bt2020 primaries is reported by its transfer.
    const bool hdr = c.transfer == "smpte2084" || c.transfer == "arib-std-b67";
    if (hdr || c.primaries == "bt2020")
        std::fprintf(stderr,
                     "%s WARNING: \"%s\" : its colours are coded for %s (%s); the frames "
                     "written carry no tag that says so\n",
                     program, input.c_str(), hdr ? "HDR" : "a wide gamut",
                     hdr ? c.transfer.c_str() : c.primaries.c_str());
}

}  // namespace

bool IsStreamPath(const std::string& path) { return path == "-" || IsVideoPath(path); }

// Returns a command exit code and prints each problem itself. The request is checked before the
// sink and the folder are made, so a refused one leaves no output. With more than one job `frame`
// runs in a worker process, and then only its files and its exit code come back.
int RunFrameStream(const SequenceRunSettings& settings, const std::string& input,
                   const std::string& output, const SequenceOptions& options, uint64_t maxPixels,
                   const std::function<int(const FrameTask&)>& frame)
{
    const char* program = settings.program;
    std::string error;
    const bool outputVideo = output != "-" && IsVideoPath(output);

    // Where the frames go: a stream, numbered files, or one image file.
    FramePattern pattern;
    bool single = false;
    if (output != "-" && !outputVideo) {
        bool hasField = false;
        if (!FramePattern::Parse(output, &pattern, &hasField, &error)) {
            PrintError(program, output, error);
            return kExitUsage;
        }
        // An output that names one image file can take one frame only; several checks below rest
        // on this. For a video or "-" it stays false, and the pattern goes unused.
        single = !hasField;
    }

    // Where they come from.
    std::unique_ptr<FrameSource> source;
    FramePlan plan;
    VideoInfo video;
    const bool inputVideo = input != "-" && IsVideoPath(input);
    // The frames of a stream INPUT that are worked, by number from 1 (with
    // --frames; else all).
    std::vector<int64_t> chosen = options.frames;
    // Lives out here so that it outlasts the probe and can be handed to Open further down. A
    // return before that destroys it.
    std::unique_ptr<VideoReader> early;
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
        // ffmpeg starts on the frames while the video is probed.
        early = VideoReader::Early(
            input, options.haveFrames && !options.frames.empty() ? options.frames.back() : 0);
        if (!ProbeVideo(input, &video, &error)) {
            PrintError(program, input, error);
            return kExitUsage;
        }
        // With --frames this is not checked, as frames past the end are then found one by one
        // below.
        if (video.cutShort && !options.haveFrames) {
            // As a damaged image is refused: the frames its index lists
            // past the data are missing.
            const std::string what = "is cut short: its index lists " +
                                     std::to_string(video.listedFrames) + " frames, and it holds " +
                                     std::to_string(video.frames);
            if (!options.skipMissing) {
                PrintError(program, input,
                           what +
                               "; nothing done (--skip-missing works the frames it holds, "
                               "--frames picks some)");
                return kExitUsage;
            }
            std::fprintf(stderr, "%s WARNING: \"%s\" : %s; the frames it holds are worked\n",
                         program, input.c_str(), what.c_str());
        }
        // Needs a known frame count. Without one, a frame past the end shows up only when the
        // source runs dry, and the check after the run handles it.
        if (options.haveFrames && video.frames > 0) {
            std::vector<int64_t> past;
            for (const int64_t f : chosen)
                if (f > video.frames) past.push_back(f);
            if (!past.empty() && !options.skipMissing) {
                const std::string end =
                    " is past the video's end (it has " + std::to_string(video.frames) + " frames)";
                ReportMissingFrames(
                    program, past,
                    [&](int64_t f) {
                        return std::make_pair(input, "frame " + std::to_string(f) + end);
                    },
                    "nothing done (--skip-missing leaves missing frames out)");
                return kExitUsage;
            }
            if (!past.empty() && !settings.quiet)
                std::fprintf(stderr, "%s: %zu frames past the video's end, left out: %s\n", program,
                             past.size(), FrameRanges(past).c_str());
            // The list ascends, so the frames past the end are its tail and can be cut by count:
            // 1-240 on a video of 200 frames has 40 past the end and keeps the first 200.
            chosen.resize(chosen.size() - past.size());
        }
        if (single && !options.haveFrames && video.frames > 1) {
            PrintError(program, output,
                       "the video has " + std::to_string(video.frames) +
                           " frames and OUTPUT names one image file: choose one with --frames N, "
                           "or give OUTPUT a frame-number field (#, @, %d or %0Nd)");
            return kExitUsage;
        }
    } else if (IsFrameSequence(input, options)) {
        // Numbered input files going into a stream. The last argument tells the planner that the
        // output needs no field and that existing outputs do not matter; -1 means go on.
        if (const int code = PlanFrames(program, input, output, options, &plan, false); code >= 0)
            return code;
    } else {
        // One plain image becomes a run of one frame, number 1. Its output path is left empty
        // because outputOf works it out later.
        plan.tasks.push_back(FrameTask{1, input, "", "", ""});
    }
    // False for numbered input files even with --frames, since the planner has already applied the
    // list to them.
    const bool chosenFrames = (inputVideo || input == "-") && options.haveFrames;
    if (chosenFrames && single && chosen.size() > 1) {
        PrintError(program, output,
                   "--frames lists " + std::to_string(chosen.size()) +
                       " frames and OUTPUT names one image file: give OUTPUT a frame-number "
                       "field (#, @, %d or %0Nd)");
        return kExitUsage;
    }
    // Can follow from cutting the frames past the end. For numbered files an empty run is a
    // success, but a single image, a video or standard output would be left without a frame.
    if (chosenFrames && chosen.empty()) {
        if (!single && !outputVideo && output != "-") return kExitOk;  // nothing left to do
        PrintError(program, input, "none of the frames --frames lists is in the video");
        return kExitUsage;
    }
    // Opened only after the checks above, with the last frame that is needed, or 0 without a list.
    if (inputVideo) {
        std::unique_ptr<VideoReader> reader = VideoReader::Open(
            input, video, chosenFrames ? chosen.back() : 0, std::move(early), &error);
        if (!reader) {
            PrintError(program, input, error);
            return kExitUsage;
        }
        source = std::move(reader);
    }

    // Stays null when the results are image files: each worker then writes its file in place, and
    // much of the code below branches on that.
    std::unique_ptr<FrameSink> sink;
    if (output == "-") {
        sink = std::make_unique<StdoutFrames>(
            "." + (options.format.empty() ? std::string("pam") : options.format));
    } else if (outputVideo) {
        VideoTiming timing;
        VideoExtras extras;
        // The rate comes from --fps first, then from the input video, and is 25 for images, which
        // have none of their own.
        timing.rate = !options.fps.empty() ? options.fps : inputVideo ? video.rate : "25";
        if (inputVideo)
            TakeFromInputVideo(program, input, output, video, chosenFrames, chosen, options.fps,
                               settings.quiet, &timing, &extras);
        // The frames' pixels keep the input video's shape and colour coding.
        VideoEncoding encoding{options.codec, options.crf, "", VideoColour{}};
        if (inputVideo) {
            encoding.sampleAspect = video.sampleAspect;
            encoding.colour = video.colour;
        }
        sink = VideoWriter::Create(output, encoding, timing, extras, settings.dropAlpha, &error);
        if (!sink) {
            PrintError(program, output, error);
            return kExitUsage;
        }
    }
    if (inputVideo && !outputVideo) NoteWhatFramesLeaveOut(program, input, video, settings.quiet);

    FrameFolder folder;
    // Numbered files on both sides need no temporary files, so no folder is made.
    if ((source || sink) && !folder.Create(&error)) {
        PrintError(program, "", error);
        return kExitModuleError;
    }
    // Maps an item's index to its frame number. The hooks count items from 0, while stream frames
    // count from 1: with 5 and 9 chosen, item 1 is frame 9; without a list it is frame 2.
    const auto number = [&](size_t i) {
        if (!source) return plan.tasks[i].frame;
        return chosenFrames ? chosen[i] : static_cast<int64_t>(i) + 1;
    };
    // Temporary names use the item index, which is unique in a run, so frames worked at the same
    // time never share a file.
    const auto inputOf = [&](size_t i) {
        return source ? folder.Path() + "/in." + std::to_string(i) + source->Extension()
                      : plan.tasks[i].input;
    };
    const auto outputOf = [&](size_t i) {
        if (sink) return folder.Path() + "/out." + std::to_string(i) + sink->Extension();
        return single ? output : pattern.Path(number(i));
    };

    size_t count = plan.tasks.size();
    // The largest size_t stands for a stream of unknown length; the run then ends when prepare
    // finds no further frame.
    if (source) count = chosenFrames ? chosen.size() : single ? 1 : static_cast<size_t>(-1);
    const int64_t total =
        source && !chosenFrames && !single ? source->Total() : static_cast<int64_t>(count);
    FrameProgress progress(stderr, settings.label, FrameProgress::StyleFor(stderr, settings.quiet),
                           total);
    std::vector<int64_t> failed;
    std::string sourceError;
    std::string sinkError;
    bool fatal = false;
    bool tooMany = false;  // standard input held more than the one image for OUTPUT
    size_t done = 0;
    // Counts the items made ready, in order, so the first chosen frame that the source could not
    // give is chosen[prepared].
    size_t prepared = 0;
    int64_t consumed = 0;  // frames taken from the source so far
    size_t nextOut = 0;
    // Items that ended before their turn. Together with nextOut, the next item due in the sink,
    // this puts results back in order.
    std::set<size_t> ready;

    FrameJobHooks hooks;
    // With more than one job this runs in a forked worker, where a change to a captured variable
    // would not reach this process. It therefore only reads values that are settled before the
    // item is handed out.
    hooks.work = [&](size_t i) {
        FrameTask task{number(i), inputOf(i), outputOf(i), "", ""};
        if (sink) {
            task.streamOutput = output;
            task.runFolder = folder.Path();
        }
        // Resuming into numbered files: the frame is still read from the
        // stream, but not worked again.
        if (!sink && options.skipExisting && Exists(task.output)) return static_cast<int>(kExitOk);
        return frame(task);
    };
    // Runs in this process, item by item in order, because a stream can be read only forwards and
    // by one reader.
    hooks.prepare = [&](size_t i) {
        if (!source) return true;
        // A normal end clears the error text, so that after the run a non-empty sourceError means
        // a real failure.
        const auto ended = [&](FrameSource::Result r) {
            if (r != FrameSource::Result::kFailed) sourceError.clear();
            return false;
        };
        // Past the frames not chosen.
        while (consumed + 1 < number(i)) {
            // With 5 and 9 chosen, item 0 skips four frames and reads the fifth; item 1 skips 6, 7
            // and 8 and reads the ninth.
            const FrameSource::Result r = source->Skip(&sourceError);
            if (r != FrameSource::Result::kFrame) return ended(r);
            ++consumed;
        }
        const FrameSource::Result r = source->Read(inputOf(i), &sourceError);
        if (r != FrameSource::Result::kFrame) return ended(r);
        ++consumed;
        if (single && !chosenFrames) {
            // One image file takes one frame: make sure there is no other.
            const FrameSource::Result more = source->Skip(&sourceError);
            // Returning false here keeps the first image from being worked at all, so OUTPUT is
            // not touched when the input holds too much.
            if (more == FrameSource::Result::kFrame) {
                tooMany = true;
                return false;
            }
            if (more == FrameSource::Result::kFailed) return false;
        }
        ++prepared;
        return true;
    };
    hooks.done = [&](size_t i, int code) {
        ++done;
        // The worked input is of no more use; removing it now keeps the folder from growing with
        // the length of the stream.
        if (source) unlink(inputOf(i).c_str());
        progress.FrameDone(number(i), code == kExitOk);
        if (code != kExitOk) {
            failed.push_back(number(i));
            // A stream cannot have a gap, so one failed frame ends the whole run. With image files
            // the others go on, and the failures are listed at the end.
            if (sink) {
                fatal = true;
                return false;
            }
            return true;
        }
        if (!sink) return true;
        // Frames in flight still report after a fatal error; their results must not reach the sink
        // any more.
        if (fatal) return false;
        // Into the stream in order.
        ready.insert(i);
        // If item 1 ends before item 0 it waits in the set; when item 0 ends, both are written, 0
        // and then 1.
        while (!ready.empty() && *ready.begin() == nextOut) {
            const std::string path = outputOf(nextOut);
            const bool written = sink->Write(path, &sinkError);
            // The sink allows removal as soon as Write returns, so the file goes whether the write
            // worked or not.
            unlink(path.c_str());
            if (!written) {
                fatal = true;
                return false;
            }
            ready.erase(ready.begin());
            ++nextOut;
        }
        // The sink holds at most as many frames as there are jobs: past
        // that, wait for it.
        if (!sink->Flush(settings.jobs > 1 ? static_cast<size_t>(settings.jobs) : 0, &sinkError)) {
            fatal = true;
            return false;
        }
        return true;
    };
    // With 4 jobs at most 8 items are handed out past the lowest unfinished one, which bounds both
    // the waiting set and the temporary files on disk.
    hooks.window = 2 * static_cast<size_t>(std::max(1, settings.jobs));
    if (sink) {
        // Lets the job loop pass on held frames whenever the reader of the output has room,
        // instead of only when a frame ends.
        hooks.outlet = [&] { return sink->Outlet(); };
        hooks.pass = [&] {
            if (sink->Pump(&sinkError)) return true;
            fatal = true;
            return false;
        };
    }
    const bool complete = RunFrameJobs(count, settings.jobs, hooks);
    progress.Finish();

    // Added to messages only for a video file, which appears when the sink is closed. Frames sent
    // to standard output may already have been read.
    const std::string nothing = sink && output != "-" ? "; nothing written" : "";
    // Both are asked, because an interrupt can arrive after the last job has ended and the run
    // still counts as complete.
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
    // fatal is set only where there is a sink, so the pointer is valid here. The sort above makes
    // the frame named below the lowest failed number.
    if (fatal) {
        sink->Abandon();
        if (!sinkError.empty()) PrintError(program, output, sinkError);
        if (!failed.empty())
            PrintError(program, output,
                       "frame " + std::to_string(failed.front()) + " failed" + nothing);
        return kExitModuleError;
    }
    if (tooMany) {
        PrintError(program, output,
                   "standard input holds more than one image and OUTPUT names one image file: "
                   "give OUTPUT a frame-number field (#, @, %d or %0Nd), or make it - or a video "
                   "file; nothing written");
        return kExitUsage;
    }
    // Close is asked only when reading gave no error, and it can still report a bad end of the
    // stream. With no frame done the input itself is taken as unusable, hence the usage code.
    if (!sourceError.empty() || (source && !source->Close(&sourceError))) {
        if (sink) sink->Abandon();
        PrintError(program, input, sourceError + nothing);
        return done == 0 ? kExitUsage : kExitModuleError;
    }
    // Only a list or a single image sets a count that can be missed. With 3, 5 and 9 chosen from a
    // stream of 6 frames, prepared is 2 and frame 9 is left over.
    if (source && prepared < count && count != static_cast<size_t>(-1)) {
        // The stream ended before frames that were asked for.
        const std::vector<int64_t> past(chosen.begin() + static_cast<std::ptrdiff_t>(prepared),
                                        chosen.end());
        // A single image file cannot do without its frame, so --skip-missing does not help there.
        if (single || !options.skipMissing || past.empty()) {
            if (sink) sink->Abandon();
            const std::string where = inputVideo ? "the video's end" : "the end of standard input";
            if (past.empty())
                PrintError(program, input, "holds no image" + nothing);
            else
                ReportMissingFrames(
                    program, past,
                    [&](int64_t f) {
                        return std::make_pair(input,
                                              "frame " + std::to_string(f) + " is past " + where);
                    },
                    done == 0 || sink ? "nothing written" : "the frames before them were written");
            return kExitUsage;
        }
        if (!settings.quiet)
            std::fprintf(stderr, "%s: %zu frames past the end of the input, left out: %s\n",
                         program, past.size(), FrameRanges(past).c_str());
    }
    // Closing completes the output, so it waits until the input has proved sound. It can take a
    // while, and an interrupt during it is reported as one and not as a write error.
    if (sink && !sink->Close(&error)) {
        if (InterruptGuard::Interrupted()) {
            PrintError(program, "",
                       "interrupted after " + std::to_string(done) + " frames" + nothing);
            return InterruptGuard::ExitCode() != 0 ? InterruptGuard::ExitCode() : kExitInterrupted;
        }
        PrintError(program, output, error);
        return kExitModuleError;
    }
    if (sink)
        for (const std::string& loss : sink->Losses())
            std::fprintf(stderr, "%s WARNING: \"%s\" : %s\n", program, output.c_str(),
                         loss.c_str());
    // Reached only for image files, as a failed frame has already ended a run into a sink. The
    // good frames stay written, and the exit code still tells of the failure.
    if (!failed.empty()) {
        PrintError(program, "",
                   std::to_string(failed.size()) + " of " + std::to_string(done) +
                       " frames failed: " + FrameRanges(failed));
        return kExitModuleError;
    }
    return kExitOk;
}

}  // namespace quellor::host
