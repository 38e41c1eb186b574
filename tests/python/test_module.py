"""quellor.Module tells what the commands tell, and the package documents
its signatures for help() and editors."""

import ast
import inspect
import pathlib
import subprocess

import numpy as np
import pytest

import quellor
from conftest import BIN_DIR


def command_output(*args):
    result = subprocess.run([str(BIN_DIR / "quellor"), *args], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_about_is_the_commands():
    assert quellor.Module().about() + "\n" == command_output("about")


def test_params_are_the_commands():
    params = quellor.Module().params()
    assert [p["name"] for p in params] == ["Radius", "Threshold", "Mode"]
    radius, threshold, mode = params
    assert radius["range"] == (0.1, 100.0) and radius["default"] == 3.0
    assert threshold["range"] == (0.1, 100.0) and threshold["default"] == 25.0
    assert mode["choices"] == ["normal", "edge-only", "overlay-edge"]
    assert mode["default"] == "normal"
    listing = command_output("params")
    for p in params:
        assert p["name"] in listing
    assert "range:      0.1 to 100" in listing


def test_describe_is_the_commands():
    module = quellor.Module(BIN_DIR / "libquellor.so")
    described = module.describe()
    listing = command_output("describe", module.path)
    assert f"Name:            {described['name']}\n" in listing
    assert f"Category:        {described['category']}\n" in listing
    assert f"Version:         {described['version']} " in listing
    assert f"Languages ({len(described['languages'])}):" in listing
    for key, value in described["version_resource"]["texts"].items():
        assert value in listing


def test_the_default_module_and_an_explicit_one_render_alike():
    image = np.full((10, 12, 3), 100, np.uint8)
    image[:, 6:] = 200
    explicit = quellor.Module(quellor.default_module_path())
    assert np.array_equal(quellor.blur(image), quellor.blur(image, module=explicit))
    assert repr(explicit).startswith("quellor.Module(")


STUB = pathlib.Path(quellor.__file__).with_name("__init__.pyi")


def test_every_function_has_a_docstring_and_a_stub():
    stub = ast.parse(STUB.read_text())
    stubbed = {node.name: node for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    for name in quellor.__all__:
        assert (getattr(quellor, name).__doc__ or "").strip(), name
        assert name in stubbed, name
    # The stub's keywords and defaults are the extension's.
    for name in ["blur", "warp", "render_file", "warp_file"]:
        doc = getattr(quellor, name).__doc__.splitlines()[0]
        stub_args = stubbed[name].args
        names = [a.arg for a in stub_args.args + stub_args.kwonlyargs]
        for arg in names:
            assert f"{arg}:" in doc, (name, arg)
        help_text = inspect.getdoc(getattr(quellor, name))
        assert help_text and "Ctrl-C" in help_text or name.endswith("_file")
