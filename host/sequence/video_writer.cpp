/*
 * Encodes a sequence of frame files into one video by feeding their pixels to an ffmpeg child
 * process through a pipe. Create only prepares a temporary output; the first Write starts ffmpeg,
 * because its arguments depend on that frame's size and channels. Write queues open files, and
 * Pump moves their bytes through one chunk buffer without blocking, so frames may still be under
 * way when Write returns. Close drains the queue, waits for ffmpeg and only then commits the
 * temporary file to the target's name. Abandon undoes whatever is unfinished.
 */
#include "host/sequence/video_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "host/command/interrupt_guard.h"
#include "host/image/layer_image.h"
#include "host/sequence/matroska_frames.h"

namespace quellor::host {

namespace {

// The most that is read from a frame file at once. It has to stay a multiple of 8, the largest
// pixel in bytes, for Transparent to find alpha at the same offsets in each chunk.
constexpr size_t kChunkBytes = 1 << 20;

// How often a wait for ffmpeg to take more looks at the interrupt flag.
constexpr int kWaitMilliseconds = 100;

// The 16-bit names end in "be" because Netpbm stores the high byte of a sample first; the payload
// can then go to ffmpeg unchanged.
const char* RawPixelFormat(int channels, bool deep)
{
    switch (channels) {
        case 1:
            return deep ? "gray16be" : "gray";
        case 2:
            return deep ? "ya16be" : "ya8";
        case 3:
            return deep ? "rgb48be" : "rgb24";
        default:
            return deep ? "rgba64be" : "rgba";
    }
}

// Seconds as ffmpeg reads them, to the microsecond.
std::string Seconds(double seconds)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

}  // namespace

std::unique_ptr<VideoWriter> VideoWriter::Create(const std::string& target,
                                                 const VideoEncoding& encoding,
                                                 const VideoTiming& timing,
                                                 const VideoExtras& extras, bool dropAlpha,
                                                 std::string* error)
{
    // Looked up before the temporary file is made, so a missing ffmpeg is reported without leaving
    // any output behind. Start looks it up again for the path it runs.
    if (FindVideoProgram("ffmpeg", error).empty()) return nullptr;
    std::unique_ptr<VideoWriter> writer(new VideoWriter);
    writer->file_ = AtomicOutputFile::Create(target, error);
    if (!writer->file_) return nullptr;
    writer->target_ = target;
    writer->encoding_ = encoding;
    writer->timing_ = timing;
    writer->extras_ = extras;
    writer->dropAlpha_ = dropAlpha;
    return writer;
}

VideoWriter::~VideoWriter() { Abandon(); }

// Builds ffmpeg's command line in the order ffmpeg demands: options of an input stand before its
// -i, and output options follow the last input. On success the pipe is open and non-blocking, and
// first_ holds the header that later frames must match.
bool VideoWriter::Start(const NetpbmHeader& first, std::string* error)
{
    const std::string program = FindVideoProgram("ffmpeg", error);
    if (program.empty()) return false;
    int fds[2];
    if (!OpenFramePipe(fds)) {
        *error = "cannot start ffmpeg";
        return false;
    }
    const bool deep = first.maxval > 255;
    // Given frame times need a container that can carry them, so the frames are wrapped in
    // Matroska; without times, bare raw video at a constant rate is enough.
    timed_ = !timing_.frameNs.empty();
    if (timed_ && !MatroskaCarries(first.channels, deep)) {
        *error = "frames of " + std::to_string(first.channels) +
                 " channels cannot keep their times in the video";
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (timed_) {
        // Shifts the timestamps of the input that follows, the frames, and so has to come before
        // their -i.
        if (timing_.leadSeconds != 0) {
            args.push_back("-itsoffset");
            args.push_back(Seconds(timing_.leadSeconds));
        }
        for (const char* a : {"-f", "matroska", "-i", "pipe:0"}) args.push_back(a);
    } else {
        for (const std::string& a :
             {std::string("-f"), std::string("rawvideo"), std::string("-pix_fmt"),
              std::string(RawPixelFormat(first.channels, deep)), std::string("-s"),
              std::to_string(first.width) + "x" + std::to_string(first.height),
              std::string("-framerate"), timing_.rate, std::string("-i"), std::string("pipe:0")})
            args.push_back(a);
    }
    // The source of sound, subtitles and tags becomes input 1, after the frames as input 0. Placed
    // before its -i, -ss and -t limit what is read from it; a negative duration means no limit,
    // while 0 is passed on as a real length.
    if (!extras_.from.empty()) {
        if (extras_.startSeconds > 0) {
            args.push_back("-ss");
            args.push_back(Seconds(extras_.startSeconds));
        }
        if (extras_.durationSeconds >= 0) {
            args.push_back("-t");
            args.push_back(Seconds(extras_.durationSeconds));
        }
        // One explicit -map turns off ffmpeg's automatic choice of streams, so the pictures must
        // be mapped by name as well.
        for (const std::string& a : {std::string("-i"), VideoFileArgument(extras_.from),
                                     std::string("-map"), std::string("0:v:0")})
            args.push_back(a);
        if (extras_.audio) {
            // The question mark makes the map optional: a source without audio is then no error.
            for (const char* a : {"-map", "1:a?", "-c:a"}) args.push_back(a);
            args.push_back(extras_.copy ? "copy" : "libopus");
        }
        // Input and output numbers drift apart once a stream is left out. With encoders "copy", ""
        // and "mov_text", input stream 0 becomes output 0 with "copy", and input stream 2 becomes
        // output 1 with "mov_text".
        int kept = 0;
        for (size_t i = 0; i < extras_.subtitles.size(); ++i) {
            if (extras_.subtitles[i].empty()) continue;
            args.push_back("-map");
            args.push_back("1:s:" + std::to_string(i));
            args.push_back("-c:s:" + std::to_string(kept++));
            args.push_back(extras_.subtitles[i]);
        }
        if (extras_.attachments)
            for (const char* a : {"-map", "1:t?"}) args.push_back(a);
        // The file's own tags (title, date, place) and chapters; the
        // pictures' stream keeps none of its tags, which may turn it.
        for (const char* a : {"-map_metadata", "1", "-map_chapters", "1"}) args.push_back(a);
        if (!extras_.timecode.empty()) {
            args.push_back("-timecode");
            args.push_back(extras_.timecode);
        }
    }
    if (timed_) {
        // Each frame keeps its time, counted in the source's time base.
        for (const char* a : {"-fps_mode", "passthrough"}) args.push_back(a);
        if (!timing_.timeBase.empty()) {
            args.push_back("-enc_time_base:v");
            args.push_back(timing_.timeBase);
        }
    }
    if (const std::string filters = Filters(first, deep); !filters.empty()) {
        args.push_back("-vf");
        args.push_back(filters);
    }
    for (const std::string& a : VideoEncoderArguments(target_, encoding_, deep)) args.push_back(a);
    args.push_back(VideoFileArgument(file_->TempPath()));
    ffmpeg_ = ChildProcess::Start(program, args, fds[0], -1, error);
    // With the read end held only by ffmpeg, a write fails once ffmpeg is gone instead of filling
    // a pipe that nobody empties.
    close(fds[0]);
    if (!ffmpeg_) {
        close(fds[1]);
        return false;
    }
    pipe_ = fds[1];
    first_ = first;
    if (timed_) {
        // Sent while the pipe still blocks, so the stream header is complete before any frame's
        // head. Without a known duration it states 40000000 ns, which is 40 ms or 25 frames per
        // second.
        const std::string header =
            MatroskaStreamHeader(first.width, first.height, first.channels, deep,
                                 timing_.frameDurationNs > 0 ? timing_.frameDurationNs : 40000000);
        if (!WriteFully(pipe_, header.data(), header.size())) {
            *error = Failure("ffmpeg did not take the frames");
            return false;
        }
    }
    // From here on the frames go without waiting (Pump).
    const int flags = fcntl(pipe_, F_GETFL);
    if (flags < 0 || fcntl(pipe_, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = Failure("cannot set up the pipe to ffmpeg");
        return false;
    }
    return true;
}

// Joins the needed filters with commas, padding first so that the later ones see the final size. A
// 641 x 481 frame that must be even, with pixel shape 8:9 and no colour filter, gives
// "pad=642:482,setsar=8/9". Padding is also noted in losses_, so this is meant to run once per
// video.
std::string VideoWriter::Filters(const NetpbmHeader& first, bool deep)
{
    int64_t width = first.width;
    int64_t height = first.height;
    EncodedFrameSize(target_, encoding_, &width, &height);
    std::vector<std::string> filters;
    if (width != first.width || height != first.height) {
        // Padded rather than refused: every pixel of the frames is kept.
        filters.push_back("pad=" + std::to_string(width) + ":" + std::to_string(height));
        const std::string size = std::to_string(first.width) + " x " + std::to_string(first.height);
        const char* added = width != first.width && height != first.height
                                ? "a black column at the right and a black row at the bottom"
                            : width != first.width ? "a black column at the right"
                                                   : "a black row at the bottom";
        losses_.push_back("its encoding needs an even size: the frames of " + size + " have " +
                          added + " added");
    }
    if (const std::string colour = ColourFilter(target_, encoding_, deep); !colour.empty())
        filters.push_back(colour);
    if (!encoding_.sampleAspect.empty()) {
        // The filter's own syntax takes the ratio as a fraction.
        std::string aspect = encoding_.sampleAspect;
        // A sampleAspect that is not empty must contain a colon, as its position is used without a
        // check.
        aspect[aspect.find(':')] = '/';
        filters.push_back("setsar=" + aspect);
    }
    std::string chain;
    for (const std::string& f : filters) chain += (chain.empty() ? "" : ",") + f;
    return chain;
}

// Turns a broken transfer into a message with ffmpeg's own account. The pipe is closed first so
// that ffmpeg sees the end of its input and can exit; its exit state and error text are read after
// that. With pipe_ at -1, a later Pump refuses any queued frames.
std::string VideoWriter::Failure(const std::string& what)
{
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    std::string how;
    std::string text;
    if (ffmpeg_) {
        ffmpeg_->Wait(&how);
        text = ffmpeg_->ErrorText();
    }
    return what + (how.empty() ? "" : " (ffmpeg: " + how + ")") +
           (text.empty() ? "" : ":\n" + text);
}

// Checks one frame file and hands its open handle to the queue. Reading the header leaves the file
// at its first pixel, where Pump goes on later, so the file's contents must not be changed before
// they are sent.
bool VideoWriter::Write(const std::string& path, std::string* error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read the frame " + path;
        return false;
    }
    NetpbmHeader header;
    const HeaderResult got =
        ReadNetpbmHeader([file] { return std::fgetc(file); }, kDefaultMaxPixels, &header, error);
    bool ok = got == HeaderResult::kHeader;
    if (got == HeaderResult::kEnd) *error = "an empty frame " + path;
    // Only full one-byte or two-byte ranges pass, because the raw formats take the largest value
    // of a sample as its maximum; other ranges would need scaling.
    if (ok && header.maxval != 255 && header.maxval != 65535) {
        *error = "a frame with MAXVAL " + std::to_string(header.maxval);
        ok = false;
    }
    if (ok && !ffmpeg_) ok = Start(header, error);
    // Start has just copied the first frame's header into first_, so that frame passes trivially.
    // Later ones must agree because ffmpeg was told a single layout.
    if (ok && (header.width != first_.width || header.height != first_.height ||
               header.channels != first_.channels || header.maxval != first_.maxval)) {
        *error = "a frame of another size or kind than the first (" + path + ")";
        ok = false;
    }
    if (!ok) {
        std::fclose(file);
        return false;
    }
    std::string head;
    if (timed_) {
        const size_t known = timing_.frameNs.size();
        // Frames past the known times follow the last one at the fixed duration. With three known
        // times ending at 80 ms and a duration of 40 ms, the fourth frame (written_ is 3) gets 80
        // + 1 * 40 = 120 ms.
        const int64_t ns = written_ < known ? timing_.frameNs[written_]
                                            : timing_.frameNs[known - 1] +
                                                  static_cast<int64_t>(written_ - known + 1) *
                                                      timing_.frameDurationNs;
        head = MatroskaFrameHeader(ns, header.PayloadBytes());
    }
    // From here the queue owns the handle; Pump closes it after the last byte, or Abandon does.
    queue_.push_back(Queued{file, path, head, header.PayloadBytes()});
    ++written_;
    return Pump(error);
}

// The descriptor on which a caller can wait for room to write, or -1 when nothing is pending.
int VideoWriter::Outlet() const
{
    return pipe_ >= 0 && (!queue_.empty() || sent_ < chunk_.size()) ? pipe_ : -1;
}

// Sends as much as the pipe takes now and returns true when it is full or the queue is empty; true
// therefore does not mean that everything was sent. What is left stays in chunk_ from sent_ on,
// for the next call.
bool VideoWriter::Pump(std::string* error)
{
    if (pipe_ < 0) {
        if (queue_.empty()) return true;
        *error = "ffmpeg stopped taking frames";
        return false;
    }
    while (true) {
        if (sent_ == chunk_.size()) {
            // The next bytes on their way: a frame's head, or its pixels.
            chunk_.clear();
            sent_ = 0;
            if (queue_.empty()) return true;
            Queued& frame = queue_.front();
            // Clearing the head marks it as taken, so the next round goes on to the pixels.
            if (!frame.head.empty()) {
                chunk_.assign(frame.head.begin(), frame.head.end());
                frame.head.clear();
            } else if (frame.left == 0) {
                // Reached only after the last chunk has gone out completely, so a frame counts as
                // queued until ffmpeg's pipe holds all of it.
                std::fclose(frame.file);
                queue_.pop_front();
                continue;
            } else {
                const size_t want =
                    frame.left < kChunkBytes ? static_cast<size_t>(frame.left) : kChunkBytes;
                chunk_.resize(want);
                if (std::fread(chunk_.data(), 1, want, frame.file) != want) {
                    *error = "a frame file ended early: " + frame.path;
                    chunk_.clear();
                    return false;
                }
                // One transparent pixel settles it for the whole video, and later chunks are not
                // scanned.
                if (!transparent_) transparent_ = Transparent(chunk_);
                frame.left -= want;
            }
        }
        const ssize_t n = write(pipe_, chunk_.data() + sent_, chunk_.size() - sent_);
        if (n < 0 && errno == EINTR) continue;
        // The pipe is full, which is no failure.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            *error = Failure("ffmpeg stopped taking frames");
            return false;
        }
        // A pipe may take only part of a chunk, so the rest is offered again from here.
        sent_ += static_cast<size_t>(n);
    }
}

// Waits until at most `keep` frames are queued, which lets a caller bound the number of open
// files. With 0 the chunk must be gone too.
bool VideoWriter::Flush(size_t keep, std::string* error)
{
    while (true) {
        if (!Pump(error)) return false;
        const bool sending = sent_ < chunk_.size();
        if (queue_.size() <= keep && (keep > 0 || !sending)) return true;
        if (InterruptGuard::Interrupted()) {
            *error = "interrupted";
            return false;
        }
        // The timeout brings the loop back to the interrupt check even when ffmpeg takes nothing.
        // The result of poll is not needed, as the next Pump finds out whether there is room or an
        // error.
        pollfd room{pipe_, POLLOUT, 0};
        poll(&room, 1, kWaitMilliseconds);
    }
}

bool VideoWriter::Close(std::string* error)
{
    if (!ffmpeg_) {
        *error = "no frames to write";
        return false;
    }
    if (!Flush(0, error)) {
        Abandon();
        return false;
    }
    // Closing the pipe is what tells ffmpeg that no more frames come; without it, ffmpeg would
    // keep waiting for input and the wait below would not end.
    close(pipe_);
    pipe_ = -1;
    std::string how;
    if (!ffmpeg_->Wait(&how)) {
        const std::string text = ffmpeg_->ErrorText();
        *error =
            "ffmpeg could not write the video (" + how + ")" + (text.empty() ? "" : ":\n" + text);
        Abandon();
        return false;
    }
    ffmpeg_.reset();
    // The commit comes before the loss check, which probes the file under its final name.
    const bool committed = file_->Commit(error);
    file_.reset();
    if (committed)
        for (const std::string& loss : LossesOfVideo()) losses_.push_back(loss);
    return committed;
}

bool VideoWriter::Transparent(const std::vector<char>& chunk) const
{
    // Alpha is the last channel, and opaque is every bit set at either
    // depth (255, or 65535 in two bytes).  A frame's pixels come in chunks
    // of whole pixels: those with alpha take 2, 4 or 8 bytes.
    static_assert(kChunkBytes % 8 == 0, "a chunk holds whole pixels");
    const size_t channels = static_cast<size_t>(first_.channels);
    if (channels != 2 && channels != 4) return false;
    const size_t sample = first_.maxval > 255 ? 2 : 1;
    const size_t pixel = channels * sample;
    // Starts at the first pixel's alpha and steps by whole pixels. For 16-bit RGBA a pixel is 8
    // bytes and alpha lies at bytes 6 and 7, then 14 and 15.
    for (size_t j = pixel - sample; j < chunk.size(); j += pixel)
        for (size_t b = 0; b < sample; ++b)
            if (static_cast<unsigned char>(chunk[j + b]) != 0xFF) return true;
    return false;
}

// Asks the finished file what it holds instead of predicting it from the codec. The probe is
// skipped when the frames had neither unwanted loss of transparency nor 16-bit samples to report,
// and a failed probe adds no loss, since the video is already in place.
std::vector<std::string> VideoWriter::LossesOfVideo() const
{
    const bool transparent = transparent_ && !dropAlpha_;
    const bool deep = first_.maxval > 255;
    std::vector<std::string> losses;
    if (!transparent && !deep) return losses;
    VideoInfo written;
    std::string error;
    if (!ProbeVideo(target_, &written, &error)) return losses;
    if (transparent && !written.alpha)
        losses.push_back(
            "its encoding holds no alpha: the frames' transparency is not in it (--drop-alpha "
            "says that is meant)");
    if (deep && !written.deep)
        losses.push_back(
            "its encoding holds 8 bits a sample: the frames' 16-bit samples are cut to 8 bits");
    return losses;
}

// Can be called repeatedly and at any stage, because each handle is cleared once released; after a
// successful Close it finds nothing to do. ffmpeg is ended before the temporary file is dropped,
// so it is not still writing there.
void VideoWriter::Abandon()
{
    for (const Queued& frame : queue_) std::fclose(frame.file);
    queue_.clear();
    chunk_.clear();
    sent_ = 0;
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    if (ffmpeg_) ffmpeg_->Kill();
    ffmpeg_.reset();
    file_.reset();  // removes the temporary file
}

}  // namespace quellor::host
