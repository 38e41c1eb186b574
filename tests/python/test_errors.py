"""Bad arrays, values and files raise the right exceptions with the
commands' messages, and a failed file render leaves nothing behind."""

import os

import numpy as np
import pytest

import quellor
from conftest import make_image

IMAGE = make_image((12, 14, 4), np.uint8)

BAD_ARRAYS = [
    (np.zeros((5, 5, 4), np.int32), TypeError, "image dtype int32: not uint8, uint16 or float32"),
    (np.zeros((5, 5, 4), np.float64), TypeError, "dtype float64"),
    (np.zeros((5, 5, 4), ">u2"), TypeError, "not uint8, uint16 or float32"),
    (np.zeros((5, 5, 2), np.uint8), ValueError, "image shape (5, 5, 2): not H x W x 4"),
    (np.zeros((5,), np.uint8), ValueError, "image shape (5,)"),
    (np.zeros((2, 5, 5, 4), np.uint8), ValueError, "image shape (2, 5, 5, 4)"),
    (np.zeros((0, 5, 4), np.uint8), ValueError, "image shape (0, 5, 4): empty"),
]


@pytest.mark.parametrize("function", ["blur", "warp"])
@pytest.mark.parametrize("image,error,message", BAD_ARRAYS, ids=lambda c: str(getattr(c, "shape", "")))
def test_bad_arrays(function, image, error, message):
    args = (image,) if function == "blur" else (image, "flag", 0.5)
    with pytest.raises(error) as raised:
        getattr(quellor, function)(*args)
    assert message in str(raised.value)


@pytest.mark.parametrize("value", [1.5, -0.25, float("nan")])
def test_floats_outside_0_to_1_are_refused_unless_clipped(value):
    image = np.full((4, 5, 3), 0.5, np.float32)
    image[2, 3, 1] = value
    for function, args in [("blur", ()), ("warp", ("rise", 0.3))]:
        with pytest.raises(ValueError, match="outside 0 to 1") as raised:
            getattr(quellor, function)(image, *args)
        assert "clip=True" in str(raised.value)
        getattr(quellor, function)(image, *args, clip=True)


def test_not_an_array():
    with pytest.raises(TypeError):
        quellor.blur("not an image")


BAD_BLUR_VALUES = [
    ({"radius": 0.05}, "radius 0.05: outside the range 0.1 to 100"),
    ({"radius": 100.5}, "radius 100.5: outside the range 0.1 to 100"),
    ({"threshold": 0}, "threshold 0: outside the range 0.1 to 100"),
    ({"radius": float("nan")}, "radius nan: outside the range"),
    ({"mode": "Normal"}, "mode Normal: not one of normal, edge-only, overlay-edge"),
    ({"quality": "low"}, "quality low: not high or draft"),
    ({"downsample": (1, 0)}, "downsample (1, 0): not a ratio"),
    ({"downsample": (0, 1)}, "downsample (0, 1): not a ratio"),
    ({"downsample": (1.5, 2)}, "not a ratio"),
    ({"downsample": "1/2"}, "not a ratio"),
    ({"threads": 0}, "threads 0: not a whole number from 1 to 64"),
    ({"threads": 65}, "threads 65"),
    ({"threads": 2.0}, "threads 2.0"),
]


@pytest.mark.parametrize("kwargs,message", BAD_BLUR_VALUES, ids=lambda c: str(c))
def test_bad_blur_values(kwargs, message):
    with pytest.raises(ValueError) as raised:
        quellor.blur(IMAGE, **kwargs)
    assert message in str(raised.value)


BAD_WARP_VALUES = [
    (("wave", 0.5), {}, "shape wave: not flag, rise or arc"),
    (("flag", 1.5), {}, "amount 1.5: outside the range -1 to 1"),
    (("flag", -2), {}, "amount -2: outside the range -1 to 1"),
    (("flag", float("nan")), {}, "amount nan"),
    (("flag", 0.5), {"grid": 31}, "grid 31: not a whole number from 0 to 30"),
    (("flag", 0.5), {"grid": -1}, "grid -1"),
]


@pytest.mark.parametrize("args,kwargs,message", BAD_WARP_VALUES, ids=lambda c: str(c))
def test_bad_warp_values(args, kwargs, message):
    with pytest.raises(ValueError) as raised:
        quellor.warp(IMAGE, *args, **kwargs)
    assert message in str(raised.value)


def test_file_errors(tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(quellor.ImageFileError) as raised:
        quellor.render_file(missing, tmp_path / "out.png")
    assert isinstance(raised.value, OSError)
    assert str(missing) in str(raised.value) and "No such file" in str(raised.value)

    garbage = tmp_path / "garbage.png"
    garbage.write_bytes(b"\x89PNG\r\n\x1a\n not really")
    with pytest.raises(quellor.ImageFileError):
        quellor.render_file(garbage, tmp_path / "out.png")
    with pytest.raises(quellor.ImageFileError) as raised:
        quellor.render_file(garbage, tmp_path / "out.unknown")
    assert "no image format" in str(raised.value)
    # A warp needs a format with alpha.
    with pytest.raises(quellor.ImageFileError) as raised:
        quellor.warp_file(garbage, tmp_path / "out.ppm", "flag", 0.5)
    assert "alpha" in str(raised.value)
    assert sorted(os.listdir(tmp_path)) == ["garbage.png"]


def test_bad_values_leave_an_earlier_output_alone(tmp_path):
    source, target = tmp_path / "in.pam", tmp_path / "out.pam"
    import image_files

    image_files.write_pam(source, IMAGE)
    target.write_bytes(b"earlier")
    with pytest.raises(ValueError):
        quellor.render_file(source, target, radius=1000)
    with pytest.raises(ValueError):
        quellor.render_file(source, target, depth=12)
    with pytest.raises(ValueError):
        quellor.render_file(source, target, max_pixels=0)
    with pytest.raises(quellor.ImageFileError) as raised:
        quellor.render_file(source, target, max_pixels=100)
    assert "image too large" in str(raised.value)
    assert target.read_bytes() == b"earlier"
    assert sorted(os.listdir(tmp_path)) == ["in.pam", "out.pam"]


def test_module_errors(tmp_path):
    missing = quellor.Module(tmp_path / "nothing.so")
    with pytest.raises(OSError):
        missing.about()
    with pytest.raises(OSError):
        quellor.blur(IMAGE, module=missing)
    with pytest.raises(ValueError):
        missing.describe()
    not_a_module = tmp_path / "text.so"
    not_a_module.write_text("hello")
    with pytest.raises(ValueError) as raised:
        quellor.Module(not_a_module).describe()
    assert str(not_a_module) in str(raised.value)
