"""Frame sequences over a local Dask cluster of worker processes: the
command's frames, failures reported by frame number, resuming, and a
worker killed in the middle of the run."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

import image_files
from conftest import BIN_DIR, make_image
from quellor import farm

FRAMES = 12


def write_frames(folder, count=FRAMES):
    """count small PAM frames, each different; returns the input pattern."""
    folder.mkdir(exist_ok=True)
    for frame in range(1, count + 1):
        image = make_image((36, 44, 4), np.uint8, seed=frame)
        image_files.write_pam(folder / f"in.{frame:04d}.pam", image)
    return str(folder / "in.#.pam")


def command_frame(source, target, *options):
    result = subprocess.run([str(BIN_DIR / "quellor"), "render", source, target, "--quiet", *options],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return image_files.read_pam(target)


def leftovers(folder):
    """Temporary files a frame's writer leaves if it is not atomic."""
    return [name for name in os.listdir(folder) if name.startswith(".")]


def local_cluster():
    return distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address=None,
                                    scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                                    silence_logs=40)


@pytest.fixture(scope="module")
def client():
    with local_cluster() as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        yield client


def test_frame_lists_and_names_are_the_commands():
    assert farm.parse_frames("1-4") == [1, 2, 3, 4]
    assert farm.parse_frames("5,9,12-14,9") == [5, 9, 12, 13, 14]
    assert farm.parse_frames("1-9x4") == [1, 5, 9]
    for bad in ["", "a", "4-2", "1-", "1,,2"]:
        with pytest.raises(ValueError, match="frames"):
            farm.parse_frames(bad)
    assert farm.frame_path("shot.#.png", 7) == "shot.0007.png"
    assert farm.frame_path("shot.##.png", 12) == "shot.00000012.png"
    assert farm.frame_path("shot.@@.png", 3) == "shot.03.png"
    assert farm.frame_path("shot_%04d.tif", 31) == "shot_0031.tif"
    assert farm.frame_path("dir#/f%d.pam", 3) == "dir#/f3.pam"
    for bad in ["still.png", "a.#.b.#.png", "x%04d_%d.png"]:
        with pytest.raises(ValueError, match="frame-number field"):
            farm.frame_path(bad, 1)


def test_a_sequence_equals_the_commands_frames(client, tmp_path):
    assert len(client.scheduler_info()["workers"]) >= 2
    pids = set(client.run(os.getpid).values())
    assert len(pids) >= 2 and os.getpid() not in pids
    inputs = write_frames(tmp_path / "in")
    outputs = str(tmp_path / "out" / "out.%04d.pam")
    (tmp_path / "out").mkdir()
    seen = []
    result = farm.render_sequence(inputs, outputs, client=client, frames=f"1-{FRAMES}",
                                  radius=5, mode="overlay-edge",
                                  progress=lambda done, total: seen.append((done, total)))
    assert result.done == list(range(1, FRAMES + 1)) and result.skipped == []
    assert seen[0] == (0, FRAMES) and seen[-1] == (FRAMES, FRAMES)
    for frame in range(1, FRAMES + 1):
        expected = command_frame(farm.frame_path(inputs, frame), str(tmp_path / "expected.pam"),
                                 "--radius", "5", "--mode", "overlay-edge")
        assert np.array_equal(image_files.read_pam(farm.frame_path(outputs, frame)), expected)
    assert leftovers(tmp_path / "out") == []


def test_failed_frames_are_reported_by_number_and_a_rerun_resumes(client, tmp_path, capsys):
    inputs = write_frames(tmp_path, count=6)
    os.remove(farm.frame_path(inputs, 4))
    outputs = str(tmp_path / "out.#.pam")
    with pytest.raises(farm.FramesFailed) as raised:
        farm.render_sequence(inputs, outputs, client=client, frames="1-6", retries=1)
    assert list(raised.value.failed) == [4]
    assert "in.0004.pam" in raised.value.failed[4]
    assert raised.value.done == [1, 2, 3, 5, 6]
    assert not os.path.exists(farm.frame_path(outputs, 4))

    # The command line through the same scheduler: the missing frame is
    # named, the exit code is 1.
    address = client.scheduler.address
    code = farm.main(["render", inputs, outputs, "--frames", "1-6", "--scheduler", address,
                      "--retries", "0", "--quiet"])
    assert code == 1
    assert "frame 4:" in capsys.readouterr().err

    # Resuming: frames already written are left alone.
    image_files.write_pam(farm.frame_path(inputs, 4), make_image((36, 44, 4), np.uint8, seed=4))
    marker = farm.frame_path(outputs, 1)
    with open(marker, "ab") as f:
        f.write(b"#")  # a change a re-render would undo
    before = open(marker, "rb").read()
    result = farm.render_sequence(inputs, outputs, client=client, frames="1-6", skip_existing=True)
    assert result.done == [4] and result.skipped == [1, 2, 3, 5, 6]
    assert open(marker, "rb").read() == before


def test_bad_options_are_refused_before_any_frame_is_sent(client, tmp_path):
    inputs = write_frames(tmp_path, count=2)
    with pytest.raises(ValueError, match="radius 100.5: outside the range"):
        farm.render_sequence(inputs, str(tmp_path / "o.#.pam"), client=client, frames="1-2",
                             radius=100.5)
    with pytest.raises(TypeError, match="unknown option"):
        farm.render_sequence(inputs, str(tmp_path / "o.#.pam"), client=client, frames="1-2",
                             shape="flag")
    with pytest.raises(ValueError, match="no frame-number field"):
        farm.render_sequence(inputs, str(tmp_path / "o.pam"), client=client, frames="1-2")
    sources = [farm.frame_path(inputs, 1), farm.frame_path(inputs, 2)]
    with pytest.raises(ValueError, match="the same output file"):
        farm.render_sequence(sources, [tmp_path / "o.pam"] * 2, client=client)
    assert sorted(os.listdir(tmp_path)) == ["in.0001.pam", "in.0002.pam"]


def test_the_command_line_starts_its_own_cluster(tmp_path):
    inputs = write_frames(tmp_path, count=3)
    env = dict(os.environ)
    result = subprocess.run(
        [sys.executable, "-m", "quellor.farm", "warp", inputs, str(tmp_path / "w.@@@.pam"),
         "--frames", "1-3", "--shape", "rise", "--amount", "0.5", "--smooth", "--workers", "2"],
        capture_output=True, text=True, env=env, timeout=300, stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stderr
    # Not a terminal: the commands' plain progress lines, the last at 100 %.
    assert result.stderr.splitlines()[-1] == "Warping 100% 3/3 frames"
    for frame in range(1, 4):
        expected = tmp_path / "expected.pam"
        subprocess.run([str(BIN_DIR / "deform"), "warp", farm.frame_path(inputs, frame),
                        str(expected), "--shape", "rise", "--amount", "0.5", "--smooth"],
                       check=True)
        assert np.array_equal(image_files.read_pam(tmp_path / f"w.{frame:03d}.pam"),
                              image_files.read_pam(expected))


class StopAtTheFirstFrame(distributed.WorkerPlugin):
    """Freezes the worker that starts the run's first frame (SIGSTOP, in
    the middle of the frame) and leaves its process id in `pid_file`; the
    workers that come after it are left alone."""

    def __init__(self, pid_file):
        self.pid_file = pid_file

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing" or not str(key).startswith("quellor-"):
            return
        try:
            os.close(os.open(self.pid_file + ".taken", os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
        with open(self.pid_file + ".part", "w") as f:
            f.write(str(os.getpid()))
        os.replace(self.pid_file + ".part", self.pid_file)
        os.kill(os.getpid(), signal.SIGSTOP)


def test_a_killed_worker_leaves_every_frame_complete(tmp_path):
    # The worker that takes the first frame stops in the middle of it, so
    # the run is surely going on, with that frame unfinished, when the test
    # kills the worker by its process id.
    inputs = write_frames(tmp_path / "in")
    outputs = str(tmp_path / "out" / "out.#.pam")
    (tmp_path / "out").mkdir()
    pid_file = str(tmp_path / "victim.pid")
    with local_cluster() as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        pids = set(client.run(os.getpid).values())
        client.register_worker_plugin(StopAtTheFirstFrame(pid_file), name="stop-first-frame")
        outcome = {}

        def run():
            try:
                outcome["result"] = farm.render_sequence(inputs, outputs, client=client,
                                                         frames=f"1-{FRAMES}", retries=0)
            except Exception as e:  # reported below
                outcome["error"] = e

        runner = threading.Thread(target=run)
        runner.start()
        while not os.path.exists(pid_file):
            assert runner.is_alive(), "the run ended before a worker took a frame"
            time.sleep(0.01)
        victim = int(open(pid_file).read())
        assert victim in pids
        os.kill(victim, signal.SIGKILL)
        runner.join()
    assert "error" not in outcome, outcome.get("error")
    assert outcome["result"].done == list(range(1, FRAMES + 1))
    for frame in range(1, FRAMES + 1):
        expected = command_frame(farm.frame_path(inputs, frame), str(tmp_path / "expected.pam"))
        assert np.array_equal(image_files.read_pam(farm.frame_path(outputs, frame)), expected)
    assert leftovers(tmp_path / "out") == []
