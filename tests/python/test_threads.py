"""The interpreter lock, Ctrl-C, progress callbacks and memory: what
happens around a render rather than in it."""

import os
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import quellor
from conftest import make_image

SMALL = make_image((24, 24, 4), np.uint8)
LARGE = make_image((400, 400, 4), np.uint16)


@pytest.fixture
def no_forced_switches():
    """Threads switch only where one releases the interpreter lock of its
    own accord: no switch interval runs out while the test lasts."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.parametrize("function", ["blur", "warp"])
def test_the_interpreter_lock_is_released(no_forced_switches, function):
    # The other thread is waiting for the lock before the renders begin.
    # With forced switches off, it can only run while a render has
    # released the lock; if the renders held it, it would never run and
    # the loop would end after its last round.
    ready = threading.Event()
    ran = []

    def other():
        ready.wait()
        ran.append(True)

    thread = threading.Thread(target=other)
    thread.start()
    ready.set()
    render = (lambda: quellor.blur(SMALL, threads=1)) if function == "blur" else (
        lambda: quellor.warp(SMALL, "flag", 0.5)
    )
    for _ in range(2000):
        if ran:
            break
        render()
    assert ran, "no other thread ran while the renders ran"
    thread.join()


def test_concurrent_renders_give_the_same_pixels():
    expected = quellor.blur(LARGE[:120, :160], radius=6)
    results = [None] * 4

    def render(i):
        results[i] = quellor.blur(LARGE[:120, :160], radius=6)

    threads = [threading.Thread(target=render, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, expected) for r in results)


@pytest.mark.parametrize("function", ["blur", "warp"])
def test_sigint_stops_the_render_at_its_next_poll(function):
    # The render runs on a thread; its first progress callback waits until
    # SIGINT has been handled.  The render can then only end through the
    # module's poll seeing the signal, and raises KeyboardInterrupt.
    started = threading.Event()
    sent = threading.Event()
    outcome = {}
    calls = []

    def progress(done, total):
        calls.append((done, total))
        if len(calls) == 1:
            started.set()
            sent.wait()

    def render():
        try:
            if function == "blur":
                quellor.blur(LARGE, progress=progress)
            else:
                quellor.warp(LARGE, "arc", 0.5, smooth=True, progress=progress)
            outcome["result"] = "finished"
        except KeyboardInterrupt:
            outcome["result"] = "interrupted"

    thread = threading.Thread(target=render)
    thread.start()
    started.wait()
    with pytest.raises(KeyboardInterrupt):
        signal.raise_signal(signal.SIGINT)
    sent.set()
    thread.join()
    assert outcome["result"] == "interrupted"
    assert len(calls) == 1
    # The interpreter's own handler is back in place.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(KeyboardInterrupt):
        signal.raise_signal(signal.SIGINT)


def test_ctrl_c_on_the_main_thread(tmp_path):
    # A script blurs on its main thread; a thread started from the first
    # progress callback sends SIGINT to the process.  The script must end
    # with KeyboardInterrupt and no output file.
    script = textwrap.dedent(
        f"""
        import os, signal, threading, numpy as np, quellor
        image = np.zeros((600, 600, 4), np.uint16)
        image[::3] = 30000
        def progress(done, total):
            if not hasattr(progress, "sent"):
                progress.sent = True
                threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()
        import image_files
        image_files.write_pam({str(tmp_path / "in.pam")!r}, image)
        try:
            quellor.render_file({str(tmp_path / "in.pam")!r}, {str(tmp_path / "out.pam")!r},
                                radius=20, progress=progress)
        except KeyboardInterrupt:
            print("interrupted")
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__), *sys.path]))
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=240
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "interrupted"
    assert not (tmp_path / "out.pam").exists()


def test_an_exception_of_the_progress_callback_stops_the_render():
    calls = []

    def progress(done, total):
        calls.append(done)
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        quellor.blur(LARGE, progress=progress)
    assert len(calls) == 1
    with pytest.raises(TypeError):
        quellor.blur(SMALL, progress=42)


def test_progress_reaches_the_total():
    seen = []
    quellor.blur(SMALL, progress=lambda done, total: seen.append((done, total)))
    assert seen and seen[-1][0] == seen[-1][1] > 0
    assert [d for d, _ in seen] == sorted(d for d, _ in seen)


@pytest.mark.skipif(bool(os.environ.get("QUELLOR_SANITIZED")),
                    reason="an address-space limit cannot hold the sanitizer's shadow memory")
def test_out_of_memory_raises_memory_error():
    script = textwrap.dedent(
        """
        import resource, numpy as np, quellor
        image = np.zeros((3000, 3000, 4), np.uint16)
        quellor.blur(image[:8, :8])
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (32 << 20), resource.RLIM_INFINITY))
        try:
            quellor.blur(image)
        except MemoryError as e:
            print("MemoryError", e)
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=240)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("MemoryError")
