"""Quellor from Python: the edge-preserving blur and the Deform warps on
numpy arrays and image files.

    blur(image, radius=3.0, threshold=25.0, mode="normal", ...)  -> array
    warp(image, shape, amount, smooth=False, vertical=False, grid=None) -> array
    render_file(input, output, **blur options)
    warp_file(input, output, shape, amount, **warp options)
    Module(path=None).about() / .params() / .describe()

Arrays are H x W x 4 (RGBA), H x W x 3 (RGB) or H x W (gray), of uint8,
uint16 or float32 in 0..1.  Frame sequences over a Dask cluster:
quellor.farm (``python3 -m quellor.farm --help``).
"""

from ._quellor import (
    ImageFileError,
    Module,
    blur,
    default_module_path,
    render_file,
    warp,
    warp_file,
)

__all__ = [
    "ImageFileError",
    "Module",
    "blur",
    "default_module_path",
    "render_file",
    "warp",
    "warp_file",
]
