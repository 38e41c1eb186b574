"""Frame sequences rendered over a Dask cluster, one task per frame.

From the shell::

    python3 -m quellor.farm render INPUT OUTPUT --frames 1-240 [options]
    python3 -m quellor.farm warp INPUT OUTPUT --frames 1-240 --shape S --amount A

INPUT and OUTPUT name each frame's file with a frame-number field, as the
commands' sequences do: ``#`` four digits zero-padded (``shot.#.png`` ->
shot.0007.png), ``@`` one digit each, ``%d`` or ``%04d``.  ``--frames``
takes numbers and ranges: ``1-240``, ``1-240x2``, ``5,9,12-20``.  Without ``--scheduler`` the frames are
spread over a cluster of worker processes started on this machine (on
127.0.0.1 only); with ``--scheduler tcp://HOST:PORT`` they go to that
cluster, whose workers must be able to import quellor and reach the files
by the same names.

From Python::

    from quellor import farm
    farm.render_sequence("in.#.png", "out.#.png", frames="1-12", radius=4)
    farm.render_sequence(list_of_inputs, list_of_outputs, client=my_client)

Every frame is written under a temporary name and renamed into place when
complete, so a frame file that exists is whole.  A task that fails is
retried (``retries``) and then reported by its frame number; the other
frames still finish.  ``skip_existing`` leaves frames whose output exists
alone, which resumes an interrupted run.
"""

import argparse
import dataclasses
import logging
import os
import re
import sys
import time
import uuid

__all__ = [
    "FramesFailed",
    "SequenceResult",
    "frame_path",
    "main",
    "parse_frames",
    "render_sequence",
    "warp_sequence",
]

_RENDER_OPTIONS = {"radius", "threshold", "mode", "quality", "downsample", "threads"}
_WARP_OPTIONS = {"smooth", "vertical", "grid"}
_FILE_OPTIONS = {"depth", "clip", "max_pixels", "module"}

@dataclasses.dataclass
class SequenceResult:
    """What a run did: the frames written and the frames left alone."""

    done: list
    skipped: list


class FramesFailed(RuntimeError):
    """Frames that failed after their retries.  ``failed`` maps each frame
    number to its error; ``done`` and ``skipped`` are as in SequenceResult."""

    def __init__(self, failed, done, skipped):
        self.failed = dict(sorted(failed.items()))
        self.done = done
        self.skipped = skipped
        frames = ", ".join(str(f) for f in self.failed)
        super().__init__(f"{len(self.failed)} of {len(failed) + len(done)} frames failed: {frames}")


def parse_frames(text):
    """Frame numbers from a list of numbers and ranges as the commands'
    --frames takes it: "1-240", "1-240x2" (every second), "5,9,12-20".
    Ascending, each frame once."""
    from ._quellor import _parse_frames

    return _parse_frames(str(text))


def frame_path(pattern, frame):
    """The file of `frame` in `pattern`, as the commands name frames: "#"
    four digits zero-padded (a run of k gives 4k), "@" one digit each,
    "%d" or "%0Nd" printf style, in the file name only ("shot.#.png" ->
    "shot.0007.png").  ValueError without exactly one such field."""
    from ._quellor import _frame_path

    return _frame_path(os.fsdecode(pattern), int(frame))


def _frame_files(inputs, outputs, frames):
    """[(frame, input, output)] from patterns with frame numbers, or from
    two lists of files (numbered 1, 2, ... unless `frames` says)."""
    if isinstance(inputs, (str, bytes, os.PathLike)) != isinstance(outputs, (str, bytes, os.PathLike)):
        raise TypeError("inputs and outputs: both file name patterns, or both lists of files")
    if isinstance(inputs, (str, bytes, os.PathLike)):
        if frames is None:
            raise ValueError("frames: needed with file name patterns")
        numbers = parse_frames(frames) if isinstance(frames, str) else [int(f) for f in frames]
        if not numbers:
            raise ValueError("frames: none given")
        frame_path(inputs, numbers[0])
        frame_path(outputs, numbers[0])
        files = [(f, frame_path(inputs, f), frame_path(outputs, f)) for f in numbers]
    else:
        inputs = [os.fsdecode(p) for p in inputs]
        outputs = [os.fsdecode(p) for p in outputs]
        if len(inputs) != len(outputs):
            raise ValueError(f"{len(inputs)} inputs but {len(outputs)} outputs")
        if frames is None:
            numbers = list(range(1, len(inputs) + 1))
        else:
            numbers = parse_frames(frames) if isinstance(frames, str) else [int(f) for f in frames]
        if len(numbers) != len(inputs):
            raise ValueError(f"{len(numbers)} frame numbers for {len(inputs)} files")
        files = list(zip(numbers, inputs, outputs))
    targets = [os.path.abspath(out) for _, _, out in files]
    if len(set(targets)) != len(targets):
        raise ValueError("two frames would write the same output file")
    return files


def _check_options(operation, options):
    """Refuses unknown options and bad values before any task is sent."""
    import numpy as np

    import quellor

    allowed = (_RENDER_OPTIONS if operation == "render" else _WARP_OPTIONS | {"shape", "amount"})
    unknown = set(options) - allowed - _FILE_OPTIONS
    if unknown:
        raise TypeError(f"unknown option {sorted(unknown)[0]!r}")
    probe = np.zeros((1, 1), np.uint8)
    values = {k: v for k, v in options.items() if k in allowed}
    if operation == "render":
        module = options.get("module")
        quellor.blur(probe, module=quellor.Module(module) if module else None, **values)
    else:
        quellor.warp(probe, **values)
    depth = options.get("depth", "auto")
    if depth not in ("auto", 8, 16):
        raise ValueError(f'depth {depth!r}: not "auto", 8 or 16')


_modules = {}


def _process_frame(operation, source, target, options):
    """One frame, on a worker."""
    import quellor

    options = dict(options)
    if operation == "render":
        module = options.pop("module", None)
        if module:
            options["module"] = _modules.setdefault(module, quellor.Module(module))
        quellor.render_file(source, target, **options)
    else:
        quellor.warp_file(source, target, **options)
    return target


def _local_client(workers):
    from distributed import Client, LocalCluster

    if workers is None:
        workers = max(2, (os.cpu_count() or 2) // 4)
    cluster = LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        # No dashboard; the scheduler's HTTP endpoints on a free port of
        # the loopback only.
        dashboard_address=None,
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        silence_logs=logging.ERROR,
    )
    return Client(cluster), cluster


def _run(operation, inputs, outputs, client, frames, skip_existing, retries, progress, workers,
         options):
    from distributed import as_completed

    files = _frame_files(inputs, outputs, frames)
    _check_options(operation, options)
    if isinstance(options.get("module"), os.PathLike):
        options["module"] = os.fspath(options["module"])
    if not isinstance(retries, int) or retries < 0:
        raise ValueError(f"retries {retries!r}: not a whole number from 0 up")
    skipped = [f for f, _, out in files if skip_existing and os.path.exists(out)]
    todo = [(f, src, out) for f, src, out in files if not (skip_existing and os.path.exists(out))]
    done, failed = [], {}
    total = len(todo)
    if progress is not None:
        progress(0, total)
    if not todo:
        return SequenceResult(done=[], skipped=sorted(skipped))

    own_cluster = None
    if client is None:
        client, own_cluster = _local_client(workers)
    run = uuid.uuid4().hex[:12]
    futures = {}
    try:
        for frame, source, target in todo:
            future = client.submit(
                _process_frame,
                operation,
                os.path.abspath(source),
                os.path.abspath(target),
                options,
                key=f"quellor-{operation}-{run}-{frame}",
                retries=retries,
                pure=False,
            )
            futures[future] = frame
        for future in as_completed(futures):
            frame = futures[future]
            if future.status == "finished":
                done.append(frame)
            else:
                error = future.exception()
                failed[frame] = f"{type(error).__name__}: {error}"
            if progress is not None:
                progress(len(done) + len(failed), total)
    finally:
        if own_cluster is not None:
            client.close()
            own_cluster.close()
        else:
            for future in futures:
                if not future.done():
                    future.cancel()
    if failed:
        raise FramesFailed(failed, sorted(done), sorted(skipped))
    return SequenceResult(done=sorted(done), skipped=sorted(skipped))


def render_sequence(inputs, outputs, client=None, *, frames=None, skip_existing=False, retries=2,
                    progress=None, workers=None, **options):
    """Blurs every frame of a sequence with quellor.render_file, one Dask
    task per frame.

    inputs, outputs: file name patterns with a frame-number field
        ("in.#.png", "out.%04d.tif") and `frames`, or two lists of files.
    client: a distributed.Client; None starts a cluster of `workers` worker
        processes on this machine (127.0.0.1) for the run and stops it after.
    frames: "1-240", "1-240x2", "5,9,12-20" or a list of numbers.
    skip_existing: leave frames whose output exists alone.
    retries: how often the cluster retries a failed frame.
    progress: None or a callable progress(done, total) over frames.
    options: render_file's (radius, threshold, mode, quality, downsample,
        threads, depth, max_pixels; module as a file name).

    Returns a SequenceResult; raises FramesFailed naming every frame that
    still failed after its retries (once all the others finished), and
    ValueError or TypeError for bad options before any frame is sent.
    """
    return _run("render", inputs, outputs, client, frames, skip_existing, retries, progress,
                workers, options)


def warp_sequence(inputs, outputs, shape, amount, client=None, *, frames=None,
                  skip_existing=False, retries=2, progress=None, workers=None, **options):
    """Warps every frame of a sequence with quellor.warp_file, one Dask task
    per frame; as render_sequence, with warp_file's options (smooth,
    vertical, grid, depth, max_pixels)."""
    options = dict(options, shape=shape, amount=amount)
    return _run("warp", inputs, outputs, client, frames, skip_existing, retries, progress,
                workers, options)


class _ProgressBar:
    """Progress over frames in the commands' form: on a terminal one line
    redrawn in place ("Rendering  41% [############......] 5/12 frames,
    0:07 left"), elsewhere a plain line each time another tenth of the
    frames is done, nothing when quiet."""

    def __init__(self, label, quiet, stream=sys.stderr):
        self.label = label
        self.stream = stream
        self.style = "off" if quiet else ("terminal" if stream.isatty() else "lines")
        self.start = time.monotonic()
        self.last = None
        self.tenths = -1

    def __call__(self, done, total):
        if self.style == "off" or total <= 0:
            return
        from ._quellor import _duration, _progress_line

        percent = done * 100 // total
        elapsed = time.monotonic() - self.start
        left = _duration(elapsed / done * (total - done)) if 0 < done < total else ""
        terminal = self.style == "terminal"
        line = _progress_line(self.label, percent, f"{done}/{total} frames", left, terminal)
        if terminal:
            if line != self.last:
                self.stream.write("\r" + line)
                self.stream.flush()
                self.last = line
        elif percent // 10 > self.tenths:
            self.tenths = percent // 10
            self.stream.write(line + "\n")
            self.stream.flush()

    def finish(self):
        if self.style == "terminal" and self.last is not None:
            self.stream.write("\n")
            self.stream.flush()
        self.last = None


def _ratio(text):
    match = re.fullmatch(r"(\d+)/(\d+)", text)
    if not match or int(match.group(1)) < 1 or int(match.group(2)) < 1:
        raise argparse.ArgumentTypeError(f"{text}: not a ratio N/D of positive whole numbers")
    return (int(match.group(1)), int(match.group(2)))


def _depth(text):
    if text not in ("auto", "8", "16"):
        raise argparse.ArgumentTypeError(f"{text}: not auto, 8 or 16")
    return text if text == "auto" else int(text)


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m quellor.farm",
        description="Renders or warps the frames of a sequence over a Dask cluster, one task "
        "per frame, each frame written atomically.",
        epilog="INPUT and OUTPUT carry the frame number as the commands' sequences do: # "
        "four digits zero-padded, @ one digit each, %%d or %%04d.  Exit codes: 0 every frame done; 1 frames "
        "failed (each reported by number); 2 bad usage; 130 interrupted.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="render|warp")

    def common(sub):
        sub.add_argument("input", metavar="INPUT", help="the input frames, e.g. in.#.png")
        sub.add_argument("output", metavar="OUTPUT", help="the output frames, e.g. out.#.png")
        sub.add_argument("--frames", required=True, help="frame numbers: 1-240, 1-240x2, 5,9,12-20")
        sub.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                         help="a running Dask scheduler (default: start worker processes here)")
        sub.add_argument("--workers", type=int, metavar="N",
                         help="worker processes of the local cluster (default: cores / 4, "
                         "at least 2)")
        sub.add_argument("--retries", type=int, default=2, metavar="N",
                         help="retries of a failed frame (default 2)")
        sub.add_argument("--skip-existing", action="store_true",
                         help="leave frames whose output exists alone (resumes a run)")
        sub.add_argument("--depth", type=_depth, default="auto", help="auto, 8 or 16")
        sub.add_argument("--max-pixels", type=int, default=1 << 30, metavar="N",
                         help="refuse larger images (default 1073741824)")
        sub.add_argument("--quiet", action="store_true", help="no progress bar")

    render = commands.add_parser("render", help="blur every frame (as quellor render)")
    common(render)
    render.add_argument("--radius", type=float, default=3.0, help="0.1 to 100 (default 3)")
    render.add_argument("--threshold", type=float, default=25.0, help="0.1 to 100 (default 25)")
    render.add_argument("--mode", default="normal", help="normal, edge-only or overlay-edge")
    render.add_argument("--quality", default="high", choices=["high", "draft"])
    render.add_argument("--downsample", type=_ratio, default=(1, 1), metavar="N/D")
    render.add_argument("--threads", type=int, metavar="N",
                        help="workers of each frame's render, 1 to 64 (default 4)")
    render.add_argument("--module", metavar="PATH",
                        help="the module file, by the same name on every worker")

    warp = commands.add_parser("warp", help="warp every frame (as deform warp)")
    common(warp)
    warp.add_argument("--shape", required=True, choices=["flag", "rise", "arc"])
    warp.add_argument("--amount", required=True, type=float, help="-1 to 1")
    warp.add_argument("--vertical", action="store_true")
    warp.add_argument("--smooth", action="store_true")
    warp.add_argument("--grid", type=int, metavar="N", help="0 to 30")
    return parser


def main(argv=None):
    """The command line; returns the exit code."""
    args = _parser().parse_args(argv)
    options = {"depth": args.depth, "max_pixels": args.max_pixels}
    if args.command == "render":
        options.update(radius=args.radius, threshold=args.threshold, mode=args.mode,
                       quality=args.quality, downsample=args.downsample, threads=args.threads)
        if args.module:
            options["module"] = os.path.abspath(args.module)
        label = "Rendering"
    else:
        options.update(shape=args.shape, amount=args.amount, vertical=args.vertical,
                       smooth=args.smooth, grid=args.grid)
        label = "Warping"
    program = "quellor.farm"
    bar = _ProgressBar(label, args.quiet)
    client = None
    try:
        if args.scheduler:
            from distributed import Client

            client = Client(args.scheduler, timeout=30)
        operation = args.command
        shape_amount = {k: options.pop(k) for k in ("shape", "amount") if k in options}
        run = render_sequence if operation == "render" else warp_sequence
        result = run(args.input, args.output, *shape_amount.values(), client=client,
                     frames=args.frames, skip_existing=args.skip_existing, retries=args.retries,
                     progress=bar, workers=args.workers, **options)
        bar.finish()
        if result.skipped and not args.quiet:
            print(f"{program}: {len(result.skipped)} frames already there, left alone",
                  file=sys.stderr)
        return 0
    except FramesFailed as e:
        bar.finish()
        for frame, error in e.failed.items():
            print(f"{program} ERROR: frame {frame}: {error}", file=sys.stderr)
        print(f"{program} ERROR: {e}", file=sys.stderr)
        return 1
    except (ValueError, TypeError) as e:
        bar.finish()
        print(f"{program} ERROR: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        bar.finish()
        print(f"{program} ERROR: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        bar.finish()
        print(f"{program} ERROR: interrupted; frames written so far are complete", file=sys.stderr)
        return 130
    finally:
        if client is not None:
            client.close()


if __name__ == "__main__":
    sys.exit(main())
