/*
 * Parses the options for runs over many frames, one argument per call, and holds their help text.
 * TakeSequenceOption tries the two plain switches first, then each option that carries a value,
 * and checks that value before it counts as given. Fields of SequenceOptions that no argument
 * touches keep their initial values, which stand for "not given". Frame rates are checked by
 * IsFrameRate, encoder names by IsCodecName.
 */
#include "host/sequence/sequence_options.h"

#include <algorithm>
#include <cctype>

#include "host/command/command_line.h"
#include "host/sequence/frame_list.h"
#include "host/sequence/video_file.h"

namespace quellor::host {

// Numbers in this text are kept in step by hand: 256 repeats kMaxJobs, 0 to 63 the --crf check
// below, and 18 and 32 the quality options in DefaultEncodingOf. A change there needs the same
// change here.
const char kSequenceHelp[] =
    "Frame sequences: INPUT and OUTPUT may carry a frame-number field in the\n"
    "file name: # (four digits, zero-padded), @ (one digit per @), %d or %0Nd\n"
    "(at least N digits), e.g. shot.#.exr, shot.@@@.png, shot.%04d.tif.\n"
    "  --frames LIST      the frames to work on: 1-240, 1-240x2 (every second),\n"
    "                     5,9,12-20 (default: the frames on disk that match\n"
    "                     INPUT)\n"
    "  --skip-missing     leave out listed frames whose input is missing, and\n"
    "                     the frames a video cut short lacks (default: a\n"
    "                     missing input frame is an error)\n"
    "  --skip-existing    leave out frames whose output exists (outputs are\n"
    "                     only ever complete), to resume an interrupted run\n"
    "  --jobs N           frames in flight at once, 1 to 256, each in its own\n"
    "                     worker process (default: enough to fill every core)\n"
    "A frame that fails is reported and the others go on; the run then ends\n"
    "with exit code 1 and a list of the failed frames.\n"
    "\n"
    "Video files (.mp4, .m4v, .mov, .mkv, .webm, .avi) as INPUT or OUTPUT are\n"
    "read and written by ffmpeg (Debian package ffmpeg).  A video OUTPUT keeps\n"
    "the input video's size, pixel shape, colour coding, frame count and each\n"
    "frame's time, and gets copies of its audio and subtitle streams, tags and\n"
    "chapters (a warning names what its container cannot hold); it is\n"
    "written under a temporary name and renamed into place when complete.\n"
    "Frames of a video INPUT are numbered from 1, for --frames and an OUTPUT\n"
    "pattern; chosen frames into a video keep their times (one left out is\n"
    "covered by the one before) and the audio is cut to their time.  One\n"
    "frame goes into one image file.\n"
    "\"-\" as INPUT reads images one after another from standard input\n"
    "(binary PAM or PNM, or PNG with --format png), exactly one for an OUTPUT\n"
    "image file; as OUTPUT it writes them to standard output (PAM, or\n"
    "--format).  Progress then goes to stderr only.\n"
    "  --codec NAME       ffmpeg's video encoder (default by container: libx264\n"
    "                     in .mp4, ProRes 422 HQ in .mov, lossless FFV1 in .mkv,\n"
    "                     VP9 in .webm, Motion JPEG in .avi)\n"
    "  --crf N            the encoder's constant quality, 0 to 63 (default: 18\n"
    "                     for libx264, 32 for VP9)\n"
    "  --fps RATE         the frame rate of a video made from images, e.g. 24,\n"
    "                     30000/1001 (default 25); for a video INPUT it spaces\n"
    "                     the frames evenly at RATE and leaves the audio out\n"
    "  --format EXT       the format of the images on \"-\": pam (default), pnm,\n"
    "                     png, ... (standard input takes PAM, PNM or PNG)\n";

int TakeSequenceOption(int argc, char** argv, int* i, SequenceOptions* options, std::string* error)
{
    // *i is used without a check against argc, so the caller must pass a valid index.
    const std::string arg = argv[*i];
    if (arg == "--skip-missing") {
        options->skipMissing = true;
        return 1;
    }
    if (arg == "--skip-existing") {
        options->skipExisting = true;
        return 1;
    }
    // One value and one flag serve all the options below, since each branch that matches also
    // returns. The flag lets the message tell an absent value from a bad one.
    std::string value;
    bool missing = false;
    if (TakeOption(argc, argv, i, "--frames", &value, &missing)) {
        std::string why;
        if (missing) {
            *error = "--frames needs a value";
            return -1;
        }
        if (!ParseFrameList(value, &options->frames, &why)) {
            *error = "--frames " + value + ": " + why;
            return -1;
        }
        // Set only after the whole list has parsed, so options->frames counts only when this is
        // true; otherwise the frames come from the disk.
        options->haveFrames = true;
        return 1;
    }
    if (TakeOption(argc, argv, i, "--jobs", &value, &missing)) {
        int32_t jobs = 0;
        if (missing) {
            *error = "--jobs needs a value";
            return -1;
        }
        // Zero is refused because jobs == 0 already means the command's default. So 1 and 256
        // pass, 0 and 257 do not.
        if (!ParseInt32(value, &jobs) || jobs < 1 || jobs > kMaxJobs) {
            *error =
                "--jobs " + value + ": not a whole number from 1 to " + std::to_string(kMaxJobs);
            return -1;
        }
        options->jobs = jobs;
        return 1;
    }
    if (TakeOption(argc, argv, i, "--codec", &value, &missing)) {
        // Only the form of the name is checked, not whether ffmpeg has such an encoder. A leading
        // '-' is refused, as the name becomes an argument of ffmpeg.
        if (missing || !IsCodecName(value)) {
            *error = missing ? "--codec needs a value"
                             : "--codec " + value + ": not an encoder name such as libx264";
            return -1;
        }
        options->codec = value;
        return 1;
    }
    if (TakeOption(argc, argv, i, "--crf", &value, &missing)) {
        int32_t crf = 0;
        // 0 is a real quality setting, which is why "not given" is -1 and not 0.
        if (missing || !ParseInt32(value, &crf) || crf < 0 || crf > 63) {
            *error = missing ? "--crf needs a value"
                             : "--crf " + value + ": not a whole number from 0 to 63";
            return -1;
        }
        options->crf = crf;
        return 1;
    }
    if (TakeOption(argc, argv, i, "--fps", &value, &missing)) {
        if (missing || !IsFrameRate(value)) {
            *error = missing ? "--fps needs a value"
                             : "--fps " + value + ": not a rate such as 24, 29.97 or 30000/1001";
            return -1;
        }
        // Kept as text, so that a ratio such as 30000/1001 is not rounded to a decimal number.
        options->fps = value;
        return 1;
    }
    if (TakeOption(argc, argv, i, "--format", &value, &missing)) {
        // One to eight letters or digits, without the dot: "png" passes, ".png" does not. Whether
        // the format can be read or written is not decided here.
        const bool ok = !value.empty() && value.size() <= 8 &&
                        std::all_of(value.begin(), value.end(), [](char c) {
                            // The cast matters: isalnum is undefined for a negative char, which a
                            // byte above 127 can be.
                            return std::isalnum(static_cast<unsigned char>(c));
                        });
        if (missing || !ok) {
            *error = missing ? "--format needs a value"
                             : "--format " + value + ": not an image file extension such as png";
            return -1;
        }
        options->format = value;
        return 1;
    }
    return 0;
}

bool IsFrameRate(const std::string& text)
{
    const size_t slash = text.find('/');
    double top = 0;
    // Stays 1 for a plain number, so both forms share the division below.
    uint32_t bottom = 1;
    if (slash == std::string::npos) {
        if (!ParseDouble(text, &top)) return false;
    } else {
        int32_t whole = 0;
        // A zero denominator is refused here, before it can reach the division.
        if (!ParseInt32(text.substr(0, slash), &whole) ||
            !ParseUInt32(text.substr(slash + 1), &bottom) || bottom == 0)
            return false;
        top = whole;
    }
    const double rate = top / bottom;
    // 30000/1001 gives about 29.97 and passes; 2000/1 is over the limit. The character test
    // narrows the spelling further: "1e2" is refused although its value, 100, is in range. A NaN
    // fails the first comparison.
    return rate > 0 && rate <= 1000 && text.find_first_of("eE+- ") == std::string::npos;
}

}  // namespace quellor::host
