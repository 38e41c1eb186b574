"""blur and warp give the commands' pixels for every layout and dtype the
extension takes, whatever the array's strides."""

import numpy as np
import pytest

import quellor
from conftest import make_image, same_samples

LAYOUTS = {"rgba": (37, 45, 4), "rgb": (37, 45, 3), "gray": (37, 45)}
DTYPES = [np.uint8, np.uint16, np.float32]


def views(shape, dtype):
    """Each layout as a plain array and as views that are not C-contiguous."""
    whole = make_image((shape[0] * 2, shape[1] * 2 + 1, *shape[2:]), dtype, seed=7)
    yield "contiguous", make_image(shape, dtype)
    yield "strided", whole[::2, 1::2]
    yield "fortran", np.asfortranarray(make_image(shape, dtype, seed=3))
    yield "reversed", whole[: shape[0], ::-1][:, : shape[1]]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_blur_equals_the_command(commands, layout, dtype):
    for name, image in views(LAYOUTS[layout], dtype):
        result = quellor.blur(image, radius=4.5, threshold=20, clip=True)
        assert result.shape == image.shape and result.dtype == image.dtype
        assert same_samples(result, commands.render(image, "--radius", "4.5", "--threshold", "20")), name


OPTION_CASES = [
    ({}, []),
    ({"mode": "edge-only"}, ["--mode", "edge-only"]),
    ({"mode": "overlay-edge", "radius": 2}, ["--mode", "overlay-edge", "--radius", "2"]),
    ({"quality": "draft", "threshold": 60}, ["--quality", "draft", "--threshold", "60"]),
    ({"downsample": (1, 2)}, ["--downsample", "1/2"]),
    ({"threads": 1}, ["--threads", "1"]),
]


@pytest.mark.parametrize("kwargs,options", OPTION_CASES, ids=lambda c: str(c))
def test_blur_options_are_the_commands(commands, kwargs, options):
    image = make_image((40, 33, 4), np.uint16, seed=5)
    assert same_samples(quellor.blur(image, **kwargs), commands.render(image, *options))


def test_blur_leaves_its_input_alone():
    image = make_image((20, 20, 3), np.uint8)
    before = image.copy()
    quellor.blur(image, radius=8)
    assert np.array_equal(image, before)


WARP_CASES = [
    ("flag", 0.5, {}, []),
    ("rise", -0.8, {"smooth": True}, ["--smooth"]),
    ("arc", 0.6, {"vertical": True, "smooth": True}, ["--vertical", "--smooth"]),
    ("flag", 1.0, {"grid": 2}, ["--grid", "2"]),
]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_warp_equals_the_command(commands, layout, dtype):
    images = dict(views(LAYOUTS[layout], dtype))
    for (shape, amount, kwargs, options), name in zip(WARP_CASES, images):
        image = images[name]
        result = quellor.warp(image, shape, amount, clip=True, **kwargs)
        channels = 2 if image.ndim == 2 else 4
        assert result.ndim == 3 and result.shape[2] == channels and result.dtype == image.dtype
        expected = commands.warp(image, "--shape", shape, "--amount", str(amount), *options)
        assert same_samples(result, expected), (shape, name)


def test_files_equal_the_commands(commands, tmp_path):
    image = make_image((30, 50, 4), np.uint8)
    source = tmp_path / "source.pam"
    commands.write(source, image)
    quellor.render_file(str(source), str(tmp_path / "blurred.pam"), radius=5, mode="overlay-edge")
    assert same_samples(
        commands.read(tmp_path / "blurred.pam", np.uint8),
        commands.render(image, "--radius", "5", "--mode", "overlay-edge"),
    )
    quellor.warp_file(source, tmp_path / "warped.pam", "arc", -0.3, smooth=True)
    assert same_samples(
        commands.read(tmp_path / "warped.pam", np.uint8),
        commands.warp(image, "--shape", "arc", "--amount", "-0.3", "--smooth"),
    )
