"""Shared fixtures of the Python tests: the commands to compare with, and
test images with edges, noise and out-of-range samples."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import image_files

BIN_DIR = pathlib.Path(
    os.environ.get("QUELLOR_BIN_DIR", pathlib.Path(__file__).resolve().parents[2] / "build" / "bin")
)


class Commands:
    """Runs the quellor and deform commands on arrays through files."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.count = 0

    def _paths(self, dtype):
        self.count += 1
        ext = ".tif" if dtype == np.float32 else ".pam"
        return (self.folder / f"in{self.count}{ext}", self.folder / f"out{self.count}{ext}")

    @staticmethod
    def write(path, image):
        if image.dtype == np.float32:
            image_files.write_float_tiff(path, image)
        else:
            image_files.write_pam(path, image)

    @staticmethod
    def read(path, dtype):
        if dtype == np.float32:
            return image_files.read_float_tiff(path)
        return image_files.read_pam(path)

    def run(self, program, args):
        result = subprocess.run(
            [str(BIN_DIR / program), *map(str, args), "--quiet"],
            capture_output=True,
            text=True,
            stdin=subprocess.DEVNULL,
        )
        assert result.returncode == 0, result.stderr
        return result

    def render(self, image, *options):
        """`quellor render` of the image's samples, read back; floats out
        of 0 to 1 clipped (--clip)."""
        source, target = self._paths(image.dtype)
        self.write(source, np.ascontiguousarray(image))
        self.run("quellor", ["render", source, target, "--clip", *options])
        return self.read(target, image.dtype)

    def warp(self, image, *options):
        """`deform warp` of the image's samples, read back."""
        source, target = self._paths(image.dtype)
        self.write(source, np.ascontiguousarray(image))
        self.run("deform", ["warp", source, target, "--clip", *options])
        return self.read(target, image.dtype)


@pytest.fixture
def commands(tmp_path):
    return Commands(tmp_path)


def make_image(shape, dtype, seed=1):
    """Flat areas with hard edges and noise; float samples also reach
    below 0, above 1 and NaN, which every path must clamp alike."""
    rng = np.random.default_rng(seed)
    height, width = shape[:2]
    y, x = np.mgrid[0:height, 0:width]
    base = np.where((x // 9 + y // 7) % 2 == 0, 0.2, 0.8)
    base = base[..., None] if len(shape) == 3 else base
    noise = rng.normal(0.0, 0.08, size=shape)
    values = np.broadcast_to(base, shape) + noise
    if len(shape) == 3 and shape[2] == 4:
        values[..., 3] = np.clip(0.6 + 0.4 * (x / width), 0, 1)
    if dtype == np.uint8:
        return np.clip(values * 255 + 0.5, 0, 255).astype(np.uint8)
    if dtype == np.uint16:
        return np.clip(values * 65535 + 0.5, 0, 65535).astype(np.uint16)
    image = (values * 1.1 - 0.05).astype(np.float32)
    image.flat[::97] = np.nan
    return image


def same_samples(a, b):
    """Bit for bit (floats compared by their bits, so NaN equals NaN)."""
    if a.shape != b.shape or a.dtype != b.dtype:
        return False
    if a.dtype == np.float32:
        return np.array_equal(a.view(np.uint32), b.view(np.uint32))
    return np.array_equal(a, b)
