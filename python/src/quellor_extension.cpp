// The compiled part of the quellor Python package: blur and warp numpy
// arrays and image files through the host library, and the effect module
// as an object.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "deform/progress.h"
#include "host/command/command_line.h"
#include "host/command/progress_bar.h"
#include "host/command/render_settings.h"
#include "host/image/image_file.h"
#include "host/image/layer_warp.h"
#include "host/module/module_folder.h"
#include "host/sequence/frame_list.h"
#include "host/sequence/frame_pattern.h"
#include "python/src/array_pixels.h"
#include "python/src/effect_module.h"
#include "python/src/unlocked_work.h"

namespace py = pybind11;

namespace quellor::python {

namespace {

// WorkProgress returns this from Step and CheckAbort to ask for a stop, and 0 to carry on. Warp
// and WarpFile do not look at the code afterwards; they ask ShouldStop() instead.
constexpr int32_t kStopCode = 130;
constexpr int32_t kDefaultThreads = 4;

// Formats for error messages with up to six significant digits and no trailing zeros: 1.5 gives
// "1.5", where std::to_string would give "1.500000".
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Calls into Python, so the interpreter lock must be held. The repr keeps the string '4' distinct
// from the number 4 in a message.
std::string Repr(const py::handle& value) { return py::repr(value).cast<std::string>(); }

// The values every render takes, checked as the command checks its
// options (the module checks radius, threshold and mode).
struct BlurOptions {
    host::RenderSettings settings;
    // Kept outside settings because EffectModule::Render takes the worker count as an argument of
    // its own.
    int32_t threads = kDefaultThreads;
};

// Runs with the lock held, before any work starts, and throws ValueError on the first bad
// argument. Radius, threshold and mode are only copied here; they are tested later, when the
// unlocked work calls effect->Check.
BlurOptions ParseBlurOptions(double radius, double threshold, const std::string& mode,
                             const std::string& quality, const py::object& downsample,
                             const py::object& threads)
{
    BlurOptions o;
    o.settings.radius = radius;
    o.settings.threshold = threshold;
    o.settings.mode = mode;
    if (quality != "high" && quality != "draft")
        throw py::value_error("quality " + quality + ": not high or draft");
    o.settings.renderQuality = quality == "high" ? 1 : 0;
    // Builds the exception without throwing it, so that each test below has its own throw. It
    // holds downsample by reference and is used only inside this function.
    const auto badRatio = [&downsample] {
        return py::value_error("downsample " + Repr(downsample) +
                               ": not a ratio (N, D) of positive whole numbers");
    };
    // A str is a Python sequence too, so "12" would pass the length test if it were not excluded.
    // The sequence test has to come before py::len, which raises a TypeError of its own for an
    // object without a length.
    if (!py::isinstance<py::sequence>(downsample) || py::isinstance<py::str>(downsample) ||
        py::len(downsample) != 2)
        throw badRatio();
    const py::sequence ratio = downsample.cast<py::sequence>();
    // In Python bool is a subclass of int, so without the second test (True, 2) would be taken as
    // the ratio 1:2. Floats such as 2.0 are refused as well.
    for (const py::handle& part : ratio)
        if (!py::isinstance<py::int_>(part) || py::isinstance<py::bool_>(part)) throw badRatio();
    const long long numerator = ratio[0].cast<long long>();
    const long long denominator = ratio[1].cast<long long>();
    // The two upper limits differ because the fields do: int32_t for the numerator, uint32_t for
    // the denominator. So (1, 3000000000) passes and (3000000000, 1) is refused, and neither cast
    // below can change a value.
    if (numerator < 1 || denominator < 1 || numerator > INT32_MAX || denominator > UINT32_MAX)
        throw badRatio();
    o.settings.downsampleNumerator = static_cast<int32_t>(numerator);
    o.settings.downsampleDenominator = static_cast<uint32_t>(denominator);
    // None leaves the default set by BlurOptions, which is 4.
    if (!threads.is_none()) {
        const bool whole = py::isinstance<py::int_>(threads) && !py::isinstance<py::bool_>(threads);
        // The cast is made only for a real int; for 2.5 or "4" it would throw a different error
        // before the message below could be built. The 0 is a filler that the range test refuses
        // too.
        const long long n = whole ? threads.cast<long long>() : 0;
        if (!whole || n < 1 || n > 64)
            throw py::value_error("threads " + Repr(threads) + ": not a whole number from 1 to 64");
        o.threads = static_cast<int32_t>(n);
    }
    return o;
}

// Turns the Python arguments into the host's warp settings for both Warp and WarpFile. It needs
// the lock, because it inspects grid and may build a Python error.
host::WarpSettings ParseWarpOptions(const std::string& shape, double amount, bool smooth,
                                    bool vertical, const py::object& grid)
{
    host::WarpSettings s;
    if (shape == "flag")
        s.shape = host::WarpShape::kFlag;
    else if (shape == "rise")
        s.shape = host::WarpShape::kRise;
    else if (shape == "arc")
        s.shape = host::WarpShape::kArc;
    else
        throw py::value_error("shape " + shape + ": not flag, rise or arc");
    // Written as a negated "inside" test so that NaN is refused: both comparisons are false for
    // NaN, while a test for amount < -1 || amount > 1 would let it through.
    if (!(amount >= -1 && amount <= 1))
        throw py::value_error("amount " + Number(amount) + ": outside the range -1 to 1");
    s.amount = amount;
    s.smooth = smooth;
    s.vertical = vertical;
    if (!grid.is_none()) {
        const bool whole = py::isinstance<py::int_>(grid) && !py::isinstance<py::bool_>(grid);
        // The filler is -1 here and not 0 as for threads, because 0 is a valid grid level.
        const long long n = whole ? grid.cast<long long>() : -1;
        if (!whole || n < 0 || n > 30)
            throw py::value_error("grid " + Repr(grid) + ": not a whole number from 0 to 30");
        // The switch is separate from the level because level 0 is a real grid: by warp()'s doc
        // text the period is 2^(N+1), so 0 gives 2 pixels and 3 gives 16.
        s.grid = true;
        s.gridLevel = static_cast<int32_t>(n);
    }
    return s;
}

// Accepts exactly the string "auto" and the ints 8 and 16. Everything else, including the string
// "8" and the int 12, falls through to the one throw at the end.
host::DepthChoice ParseDepth(const py::object& depth)
{
    if (py::isinstance<py::str>(depth) && depth.cast<std::string>() == "auto")
        return host::DepthChoice::kAuto;
    if (py::isinstance<py::int_>(depth) && !py::isinstance<py::bool_>(depth)) {
        const long long d = depth.cast<long long>();
        if (d == 8) return host::DepthChoice::k8;
        if (d == 16) return host::DepthChoice::k16;
    }
    throw py::value_error("depth " + Repr(depth) + ": not \"auto\", 8 or 16");
}

uint64_t ParseMaxPixels(long long maxPixels)
{
    // The lower limit matters for the cast below: -1 would turn into 18446744073709551615 and
    // switch the limit off in effect. The upper limit is 10^15.
    if (maxPixels < 1 || maxPixels > 1000000000000000LL)
        throw py::value_error("max_pixels " + std::to_string(maxPixels) +
                              ": not a whole number of pixels");
    return static_cast<uint64_t>(maxPixels);
}

// Gives blur and render_file the module to render with; the lock must be held. The caller's
// shared_ptr keeps the module alive during the unlocked render, even if Python drops its own
// reference meanwhile.
std::shared_ptr<EffectModule> ModuleOrDefault(const py::object& module)
{
    if (!module.is_none()) return module.cast<std::shared_ptr<EffectModule>>();
    py::module_ self = py::module_::import("quellor._quellor");
    // Set to None at import, so the attribute is there on the first call. After that it holds one
    // EffectModule, shared by all calls that pass no module, which therefore wait for each other
    // when they render at once.
    py::object cached = self.attr("_default_module");
    if (cached.is_none()) {
        cached = py::cast(std::make_shared<EffectModule>(DefaultModulePath()));
        self.attr("_default_module") = cached;
    }
    return cached.cast<std::shared_ptr<EffectModule>>();
}

// A str, bytes or os.PathLike file name as text.
std::string PathText(const py::object& path)
{
    // os.fsdecode returns a str as it is, decodes bytes with the file system encoding, asks a
    // PathLike for its path and raises TypeError for other types. It is Python code, so the file
    // functions call this before they give up the lock.
    return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The shard renderer's progress: the callback, and a stop when asked.
class WorkProgress : public Deform::TProgress {
public:
    // The pointer is borrowed. Both users create the UnlockedWork outside the lambda and this
    // object inside it, so the work outlives it.
    explicit WorkProgress(UnlockedWork* work) : work_(work) {}
    int32_t Step() override
    {
        // The base class goes first, so that count and total are read as it leaves them. A true
        // result from Progress means stop, which becomes the non-zero code.
        Deform::TProgress::Step();
        return work_->Progress(count, total) ? kStopCode : 0;
    }
    // Only asks whether to stop. No step is reported, so the Python callback is not called from
    // here.
    int32_t CheckAbort() override { return work_->ShouldStop() ? kStopCode : 0; }

private:
    UnlockedWork* work_;
};

// Called when WarpLayer returned no layer, to choose the exception type. In WarpFile the error
// text already begins with the quoted input name.
Failure WarpFailureOf(host::WarpFailure why, const std::string& error)
{
    switch (why) {
        case host::WarpFailure::kOutOfMemory:
            return Failure{FailureKind::kMemory, error};
        // This one reason covers both a lack of memory and an impossible size, and only the host's
        // wording tells them apart. If the words "out of memory" change there, the MemoryError
        // becomes a ValueError.
        case host::WarpFailure::kOutputSize:
            return Failure{error.find("out of memory") != std::string::npos ? FailureKind::kMemory
                                                                            : FailureKind::kValue,
                           error};
        case host::WarpFailure::kTooLarge:
            return Failure{FailureKind::kValue, error + "; use a smaller amount"};
        // Both leave the switch for the RuntimeError below, which also catches kNone, a missing
        // layer for which no reason was given.
        case host::WarpFailure::kNoFiniteSize:
        case host::WarpFailure::kNone:
            break;
    }
    return Failure{FailureKind::kRuntime, error};
}

// The output samples of a warp: gray stays gray with alpha, colour RGBA.
host::RawFormat WarpedFormat(const host::RawFormat& input, const host::LayerImage& layer)
{
    // Starts from a copy so that the sample type stays the input's. Size comes from the layer,
    // because a warped image can cover a different area than its source.
    host::RawFormat f = input;
    f.width = layer.Width();
    f.height = layer.Height();
    // One or two channels become 2, three or four become 4. Alpha is the last channel, so its
    // index is 1 or 3: an RGB array gives channels 4 and alpha 3.
    f.channels = input.channels <= 2 ? 2 : 4;
    f.alpha = f.channels - 1;
    return f;
}

// Everything that touches Python objects comes before Run: describing the array, parsing, finding
// the module and allocating the result. The lambda then works only on C++ data and raw sample
// memory.
py::array Blur(const py::array& image, double radius, double threshold, const std::string& mode,
               const std::string& quality, const py::object& downsample, const py::object& threads,
               bool clip, const py::object& module, const py::object& progress)
{
    const StridedPixels pixels = DescribeArray(image);
    const BlurOptions o = ParseBlurOptions(radius, threshold, mode, quality, downsample, threads);
    std::shared_ptr<EffectModule> effect = ModuleOrDefault(module);
    // The result can be made this early because a blur keeps the shape and dtype. Creating an
    // array needs the lock, and so does asking for its data pointer, so neither can move into the
    // lambda.
    py::array result = MakeArray(pixels.format);
    void* out = result.mutable_data();
    UnlockedWork work(progress);
    work.Run([&] {
        // Comes before the conversion, so that a radius out of range is reported without copying
        // the whole image first.
        if (Failure failure = effect->Check(o.settings)) return failure;
        std::string error;
        const bool deep = pixels.format.type != host::SampleType::kUInt8;
        bool outOfRange = false;
        // A null result has two causes, and outOfRange separates them: a float sample outside 0 to
        // 1 while clip is off is a ValueError, anything else a MemoryError.
        std::unique_ptr<host::LayerImage> input =
            PixelsToLayer(pixels, deep, !clip, &outOfRange, &error);
        if (!input) return Failure{outOfRange ? FailureKind::kValue : FailureKind::kMemory, error};
        // No pixel limit is needed, since the output has the size of an input that is already in
        // memory. A failure here is therefore reported as a lack of memory.
        std::unique_ptr<host::LayerImage> output = host::LayerImage::Create(
            input->Width(), input->Height(), deep, std::numeric_limits<uint64_t>::max(), &error);
        if (!output) return Failure{FailureKind::kMemory, error};
        if (Failure failure = effect->Render(work, o.settings, o.threads, *input, *output))
            return failure;
        // The source is no longer needed once rendered; freeing it now keeps it from taking up
        // memory while the output is converted.
        input.reset();
        LayerToPixels(*output, pixels.format, out);
        return Failure::None();
    });
    return result;
}

// Unlike Blur, this cannot allocate the result first, because the warped size is known only when
// WarpLayer returns. It therefore works in two unlocked stretches, with the array made under the
// lock between them.
py::array Warp(const py::array& image, const std::string& shape, double amount, bool smooth,
               bool vertical, const py::object& grid, bool clip, const py::object& progress)
{
    const StridedPixels pixels = DescribeArray(image);
    const host::WarpSettings settings = ParseWarpOptions(shape, amount, smooth, vertical, grid);
    // Declared outside the lambda so that the warped layer survives Run and can be copied into the
    // array afterwards.
    std::unique_ptr<host::LayerImage> output;
    UnlockedWork work(progress);
    work.Run([&] {
        std::string error;
        const bool deep = pixels.format.type != host::SampleType::kUInt8;
        bool outOfRange = false;
        std::unique_ptr<host::LayerImage> input =
            PixelsToLayer(pixels, deep, !clip, &outOfRange, &error);
        if (!input) return Failure{outOfRange ? FailureKind::kValue : FailureKind::kMemory, error};
        WorkProgress steps(&work);
        host::WarpFailure why = host::WarpFailure::kNone;
        output = host::WarpLayer(*input, settings, host::kDefaultMaxPixels, &steps, &why, &error);
        // Asked before looking at output, so that a stopped warp is not reported as a failed one.
        // If the callback's exception caused the stop, Run raises that exception and not this
        // Failure.
        if (work.ShouldStop()) return Failure{FailureKind::kInterrupt, "interrupted"};
        if (!output) return WarpFailureOf(why, error);
        return Failure::None();
    });
    // The output is never null here: the lambda returns a Failure when it is, and Run throws for
    // every Failure.
    const host::RawFormat format = WarpedFormat(pixels.format, *output);
    py::array result = MakeArray(format);
    void* out = result.mutable_data();
    {
        // Releases the lock again for the copy, which uses only the layer and the raw pointer. The
        // scope ends before the return, so that the array is handed back with the lock held. This
        // stretch reports no progress.
        py::gil_scoped_release unlock;
        LayerToPixels(*output, format, out);
        output.reset();
    }
    return result;
}

// What both file functions check before reading: an output name the host
// can write, in a folder that takes new files.
Failure CheckOutput(const std::string& output, bool needAlpha)
{
    std::string error;
    // The alpha flag is true only for WarpFile, whose output always has alpha; a format without it
    // is then refused before the input is read.
    if (!host::CanWriteImageFile(output, needAlpha, &error))
        return Failure{FailureKind::kFile, Quoted(output) + ": " + error};
    std::string folder;
    // Asking now saves the user from waiting for a long render whose result could not be stored.
    if (!host::OutputFolderWritable(output, &folder))
        return Failure{FailureKind::kFile, Quoted(output) + ": cannot create files in " + folder};
    return Failure::None();
}

// Reading and writing stop once the work should (Ctrl-C).
host::RowProgress StopWhenAsked(const UnlockedWork& work)
{
    // The sense is reversed here: a RowProgress returns true to continue, while ShouldStop is true
    // to stop. The row counts are ignored, so reading and writing do not reach the Python
    // callback. The function holds work by reference and must not outlive it.
    return [&work](int64_t, int64_t) { return !work.ShouldStop(); };
}

// Fills info and layer for both file functions. The layer alone tells success: it is null exactly
// when a Failure is returned.
Failure ReadInput(UnlockedWork& work, const std::string& input, host::DepthChoice depth, bool clip,
                  uint64_t maxPixels, host::ImageFileInfo* info,
                  std::unique_ptr<host::LayerImage>* layer)
{
    host::ReadOptions options;
    options.depth = depth;
    options.maxPixels = maxPixels;
    options.progress = StopWhenAsked(work);
    options.refuseOutOfRange = !clip;
    options.refuseSeveralImages = true;
    // Both file functions set the same flag when they write. Change it on one side only and alpha
    // would be treated differently on the way in and on the way out.
    options.associatedAlpha = true;
    std::string error;
    *layer = host::ReadImageFile(input, options, info, &error);
    // A read ended by Ctrl-C also comes back here as a file failure. That does no harm, since Run
    // checks for the interrupt first and raises KeyboardInterrupt without looking at this.
    if (!*layer) return Failure{FailureKind::kFile, Quoted(input) + ": " + error};
    return Failure::None();
}

// Parses all arguments under the lock, then checks, reads, renders and writes in a single unlocked
// run. The first Failure ends the run, so a later step can count on the earlier ones.
void RenderFile(const py::object& inputName, const py::object& outputName, double radius,
                double threshold, const std::string& mode, const std::string& quality,
                const py::object& downsample, const py::object& threads, const py::object& depth,
                bool clip, long long maxPixels, const py::object& module,
                const py::object& progress)
{
    const std::string inputPath = PathText(inputName);
    const std::string outputPath = PathText(outputName);
    const BlurOptions o = ParseBlurOptions(radius, threshold, mode, quality, downsample, threads);
    const host::DepthChoice depthChoice = ParseDepth(depth);
    const uint64_t limit = ParseMaxPixels(maxPixels);
    std::shared_ptr<EffectModule> effect = ModuleOrDefault(module);
    UnlockedWork work(progress);
    work.Run([&] {
        // The cheap tests come first: output name and folder, then the effect's settings. Only
        // when both pass is the input file read.
        if (Failure failure = CheckOutput(outputPath, false)) return failure;
        if (Failure failure = effect->Check(o.settings)) return failure;
        host::ImageFileInfo info;
        std::unique_ptr<host::LayerImage> input;
        if (Failure failure = ReadInput(work, inputPath, depthChoice, clip, limit, &info, &input))
            return failure;
        std::string error;
        // Takes its depth from the layer that was read, not from the depth argument, because
        // "auto" is settled only by reading the file.
        std::unique_ptr<host::LayerImage> output =
            host::LayerImage::Create(input->Width(), input->Height(), input->Deep(), limit, &error);
        if (!output) return Failure{FailureKind::kMemory, Quoted(inputPath) + ": " + error};
        if (Failure failure = effect->Render(work, o.settings, o.threads, *input, *output))
            return failure;
        input.reset();
        // Only the sample type is adapted to the chosen depth; the rest of info goes to the writer
        // as it was read.
        info.sample = host::OutputSampleType(info.sample, depthChoice);
        host::WriteOptions writeOptions;
        writeOptions.progress = StopWhenAsked(work);
        writeOptions.associatedAlpha = true;
        // The input has been read completely by now, which is what lets input and output name the
        // same file.
        if (!host::WriteImageFile(outputPath, *output, info, writeOptions, &error))
            return Failure{FailureKind::kFile, Quoted(outputPath) + ": " + error};
        return Failure::None();
    });
}

// Follows the order of RenderFile but has no effect module, since the host library does the warp.
// The orientation step comes between reading and warping.
void WarpFile(const py::object& inputName, const py::object& outputName, const std::string& shape,
              double amount, bool smooth, bool vertical, const py::object& grid,
              const py::object& depth, bool clip, long long maxPixels, const py::object& progress)
{
    const std::string inputPath = PathText(inputName);
    const std::string outputPath = PathText(outputName);
    const host::WarpSettings settings = ParseWarpOptions(shape, amount, smooth, vertical, grid);
    const host::DepthChoice depthChoice = ParseDepth(depth);
    const uint64_t limit = ParseMaxPixels(maxPixels);
    UnlockedWork work(progress);
    work.Run([&] {
        if (Failure failure = CheckOutput(outputPath, true)) return failure;
        host::ImageFileInfo info;
        std::unique_ptr<host::LayerImage> input;
        if (Failure failure = ReadInput(work, inputPath, depthChoice, clip, limit, &info, &input))
            return failure;
        // Reoriented below takes no progress object, so a stop asked for during the read is caught
        // here before that work begins.
        if (work.ShouldStop()) return Failure{FailureKind::kInterrupt, "interrupted"};
        std::string error;
        // The shape is laid over the image as it is seen: a file with an
        // orientation tag is turned upright first and written untagged.
        if (info.orientation != 1) {
            // The upright copy is made while the old layer still exists, so both are in memory for
            // a moment; the assignment then frees the old one. On failure input is null, and the
            // next line returns.
            input = input->Reoriented(info.orientation, &error);
            if (!input) return Failure{FailureKind::kMemory, Quoted(inputPath) + ": " + error};
        }
        WorkProgress steps(&work);
        host::WarpFailure why = host::WarpFailure::kNone;
        std::unique_ptr<host::LayerImage> output =
            host::WarpLayer(*input, settings, limit, &steps, &why, &error);
        if (work.ShouldStop()) return Failure{FailureKind::kInterrupt, "interrupted"};
        if (!output) return WarpFailureOf(why, Quoted(inputPath) + ": " + error);
        input.reset();
        // With alpha, as the command writes: gray stays gray, colour RGBA.
        host::ImageFileInfo like = info;
        // Two channels count as gray with alpha only if hasAlpha says so; two channels without
        // alpha are written as 4. Examples: 1 gives 2, 2 with alpha gives 2, 3 gives 4.
        like.channels = info.channels == 1 || (info.channels == 2 && info.hasAlpha) ? 2 : 4;
        like.hasAlpha = true;
        like.sample = host::OutputSampleType(info.sample, depthChoice);
        host::WriteOptions writeOptions;
        writeOptions.requireAlpha = true;
        // The copied info still holds the input's orientation, but the pixels are upright by now.
        // Written with the old tag, the image would be turned a second time by a viewer.
        writeOptions.orientation = 1;
        writeOptions.progress = StopWhenAsked(work);
        writeOptions.associatedAlpha = true;
        if (!host::WriteImageFile(outputPath, *output, like, writeOptions, &error))
            return Failure{FailureKind::kFile, Quoted(outputPath) + ": " + error};
        return Failure::None();
    });
}

}  // namespace

}  // namespace quellor::python

PYBIND11_MODULE(_quellor, m)
{
    using namespace quellor::python;
    using namespace pybind11::literals;
    m.doc() = "The compiled part of the quellor package; use the names quellor exports.";
    // Must exist before the first blur or render_file: ModuleOrDefault reads this attribute and
    // takes None to mean that no default module has been made yet.
    m.attr("_default_module") = py::none();
    // The package keeps its modules beside the extension, wherever the
    // package is: the interpreter's own folder is not the place.
    quellor::host::SetModuleFolder(ExtensionFolder());

    // Static because SetImageFileErrorType stores a bare pointer to the type. This only creates
    // the class; no translator is registered, so a C++ std::runtime_error does not turn into it by
    // itself.
    static py::exception<std::runtime_error> imageFileError(m, "ImageFileError", PyExc_OSError);
    SetImageFileErrorType(imageFileError);
    imageFileError.attr("__doc__") =
        "An image file that is missing, unreadable, damaged or unsupported, or an output\n"
        "that cannot be written.  An OSError; the message names the file.";

    // The shared_ptr holder lets a Python Module and a running render own the same object.
    // ModuleOrDefault casts to that holder, so the two must stay the same type.
    py::class_<EffectModule, std::shared_ptr<EffectModule>>(m, "Module", R"doc(
An effect module file, loaded on first need and driven as a compositing
host drives it: global set-up, parameter set-up, then renders.

Module(path=None): path of the module file; None takes the libquellor.so
beside the extension, else the one this build made.  Pass a Module as
``module=`` to blur() or render_file() to render with it.  The module's
commands run one at a time; concurrent renders with one Module wait for
each other.
)doc")
        .def(py::init([](const py::object& path) {
                 return std::make_shared<EffectModule>(path.is_none() ? DefaultModulePath()
                                                                      : PathText(path));
             }),
             "path"_a = py::none())
        .def_property_readonly("path", &EffectModule::Path, "The module file.")
        .def("about", &EffectModule::About, R"doc(
about() -> str

The module's about text, each line-break mark shown as a line break.
Loads and sets the module up if it is not yet.  OSError when the file
cannot be loaded, RuntimeError when its set-up fails.
)doc")
        .def("params", &EffectModule::Params, R"doc(
params() -> list[dict]

The parameters the module declares, in order, each a dict: id, name,
kind ("float slider" or "popup"); for a slider range, slider (both
(min, max)), default and precision; for a popup labels, choices (the
labels as blur()'s mode spells them) and default (a choice).
)doc")
        .def("describe", &EffectModule::Describe, R"doc(
describe() -> dict

The module's descriptive resources, read from the file without loading
it: name, category, match_name, kind, entry_point, version ("major.minor"),
version_word, host_interface, list_version, global_options,
renders_16_bit, info_flags, effect_flags, languages (a list of dicts:
language, language_name, name, category) and version_resource (None, or
file_version, language, code_page and texts).  ValueError when the file is
not a module with these resources.
)doc")
        .def("__repr__", [](const EffectModule& e) {
            // Going through Python's repr adds the quotes and escapes, giving for example
            // quellor.Module('/a/b.so').
            return "quellor.Module(" + Repr(py::str(e.Path())) + ")";
        });

    // The names are matched to Blur's parameters by position, so swapping two here would swap
    // their values without an error. From clip on, arguments must be passed by name.
    m.def("blur", &Blur, "image"_a, "radius"_a = 3.0, "threshold"_a = 25.0, "mode"_a = "normal",
          "quality"_a = "high", "downsample"_a = py::make_tuple(1, 1), "threads"_a = py::none(),
          py::kw_only(), "clip"_a = false, "module"_a = py::none(), "progress"_a = py::none(),
          R"doc(
Blurs an image while preserving its edges; returns a new array of the
same shape and dtype.

image: H x W x 4 (RGBA), H x W x 3 (RGB: rendered with an opaque alpha,
    which is dropped again) or H x W (gray), of uint8, uint16 or float32
    (0 to 1); any strides.  uint8 renders at 8 bits; uint16 and float32
    at 16 bits (0 to 32768) and back, as the quellor command converts
    image files, so the pixels equal the command's for the same samples.
radius: smoothing radius in pixels at full resolution, 0.1 to 100.
threshold: edge threshold in 8-bit levels, 0.1 to 100.
mode: "normal", "edge-only" or "overlay-edge".
quality: "high" (the most sweeps) or "draft".
downsample: the host's resolution ratio (N, D); the module scales radius
    and threshold by it.
threads: workers run at once, 1 to 64 (None: 4).
clip: clip float32 values outside 0 to 1 (and NaN, as 0) instead of
    raising ValueError, as the command's --clip.
module: the quellor.Module to render with (None: the default one).
progress: None or a callable progress(done, total), called on this
    thread while the render runs; an exception it raises stops the
    render and is raised here.

The interpreter lock is released while the image is converted and
rendered.  Ctrl-C (SIGINT) stops the render at the module's next check
and raises KeyboardInterrupt.  Bad values raise ValueError (the module's
ranges, in the command's words), a bad dtype TypeError, memory
exhaustion MemoryError.
)doc");

    m.def("warp", &Warp, "image"_a, "shape"_a, "amount"_a, "smooth"_a = false, "vertical"_a = false,
          "grid"_a = py::none(), py::kw_only(), "clip"_a = false, "progress"_a = py::none(),
          R"doc(
Warps an image through a preset deformer laid over the whole of it, as
"deform warp" does; returns a new array covering the warped image, with
alpha (transparent outside it): H' x W' x 4 for RGBA and RGB input,
H' x W' x 2 (gray, alpha) for gray input, of the input's dtype.

image: as for blur().
shape: "flag" (an S-shaped wave), "rise" (the top edge arches) or "arc"
    (the image bends around a circle).
amount: the shape's strength, -1 to 1.
smooth: bilinear, alpha-weighted sampling with soft borders (default:
    nearest pixel).
vertical: let the shape act down the sides instead.
grid: None, or N from 0 to 30 to draw a white grid of period 2^(N+1)
    pixels over the source.
clip, progress: as for blur().

The interpreter lock is released while it works; Ctrl-C raises
KeyboardInterrupt.
)doc");

    // The default is cast to a signed type because RenderFile takes max_pixels signed: a negative
    // number then reaches ParseMaxPixels and gets its ValueError, where an unsigned parameter
    // would fail with a TypeError.
    m.def("render_file", &RenderFile, "input"_a, "output"_a, "radius"_a = 3.0, "threshold"_a = 25.0,
          "mode"_a = "normal", "quality"_a = "high", "downsample"_a = py::make_tuple(1, 1),
          "threads"_a = py::none(), py::kw_only(), "depth"_a = "auto", "clip"_a = false,
          "max_pixels"_a = static_cast<long long>(quellor::host::kDefaultMaxPixels),
          "module"_a = py::none(), "progress"_a = py::none(), R"doc(
Blurs the image file input into output, as "quellor render" does: the
same formats (by extension: .png, .tif/.tiff, .jpg/.jpeg, .exr, .pnm,
.pgm, .ppm, .pam), output with the input's channel count and sample
type where its format holds them, written under a temporary name and
renamed into place when complete (an error or Ctrl-C leaves an earlier
output as it was).  input and output may be the same file.

The effect's options are blur()'s.  depth: "auto", 8 or 16, as the
command's --depth: the depth to work at and to write ("auto": 8-bit files
at 8 bits, deeper ones at 16, the output keeping the input's sample type).
clip: clip floating-point values outside 0 to 1 instead of refusing the
file.  max_pixels: refuse larger images (default 1073741824).

A missing, unreadable or unsupported file, or an output that cannot be
written, raises quellor.ImageFileError (an OSError); the rest as blur().
)doc");

    m.def("warp_file", &WarpFile, "input"_a, "output"_a, "shape"_a, "amount"_a, "smooth"_a = false,
          "vertical"_a = false, "grid"_a = py::none(), py::kw_only(), "depth"_a = "auto",
          "clip"_a = false,
          "max_pixels"_a = static_cast<long long>(quellor::host::kDefaultMaxPixels),
          "progress"_a = py::none(), R"doc(
Warps the image file input into output, as "deform warp" does: output
gets alpha, so it needs a format with alpha (.png, .tif, .exr, .pam);
8-bit files warp at 8 bits, deeper ones at 16 (or as depth says); the
output keeps the input's sample type and is written atomically.

The warp's options are warp()'s; depth, clip and max_pixels as
render_file().  A file with an orientation tag is turned upright first and
written untagged, as the command does.
Errors as render_file().
)doc");

    // The commands' frame lists and file name patterns, for quellor.farm.
    m.def(
        "_parse_frames",
        [](const std::string& text) {
            std::vector<int64_t> frames;
            std::string error;
            // The host returns false and fills error; the ValueError repeats the text so that the
            // user sees which list was wrong. On success the vector becomes a Python list of ints.
            if (!quellor::host::ParseFrameList(text, &frames, &error))
                throw py::value_error("frames " + text + ": " + error);
            return frames;
        },
        "text"_a);
    m.def(
        "_frame_path",
        [](const std::string& pattern, int64_t frame) {
            quellor::host::FramePattern parsed;
            bool hasField = false;
            std::string error;
            if (!quellor::host::FramePattern::Parse(pattern, &parsed, &hasField, &error))
                throw py::value_error(Quoted(pattern) + ": " + error);
            // Parsing succeeds even for a name without a field, so this needs a test of its own.
            // Without it every frame number would give the same path, and frames would overwrite
            // each other.
            if (!hasField)
                throw py::value_error(
                    Quoted(pattern) +
                    ": no frame-number field (#, @, %d or %0Nd) in the file name");
            if (frame < 0 || frame > quellor::host::kMaxFrameNumber)
                throw py::value_error("frame " + std::to_string(frame) + ": outside 0 to " +
                                      std::to_string(quellor::host::kMaxFrameNumber));
            return parsed.Path(frame);
        },
        "pattern"_a, "frame"_a);

    // The commands' progress line, for quellor.farm's display.
    m.def("_progress_line", &quellor::host::ProgressBar::Line, "label"_a, "percent"_a, "stage"_a,
          "left"_a, "terminal"_a);
    m.def("_duration", &quellor::host::ProgressBar::Duration, "seconds"_a);

    // Asks for the path anew on each call and leaves _default_module alone, so calling it creates
    // no Module.
    m.def(
        "default_module_path", [] { return DefaultModulePath(); },
        "The module file Module() and the functions use by default.");
}
