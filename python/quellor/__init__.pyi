from os import PathLike
from typing import Any, Callable, Literal, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Image = npt.NDArray[Union[np.uint8, np.uint16, np.float32]]
_Progress = Optional[Callable[[int, int], Any]]
_Mode = Literal["normal", "edge-only", "overlay-edge"]
_Quality = Literal["high", "draft"]
_Shape = Literal["flag", "rise", "arc"]
_Depth = Union[Literal["auto"], Literal[8], Literal[16]]

class ImageFileError(OSError): ...

class Module:
    """An effect module file, loaded on first need."""

    def __init__(self, path: Optional[_Path] = None) -> None: ...
    @property
    def path(self) -> str: ...
    def about(self) -> str: ...
    def params(self) -> list[dict[str, Any]]: ...
    def describe(self) -> dict[str, Any]: ...

def blur(
    image: _Image,
    radius: float = 3.0,
    threshold: float = 25.0,
    mode: _Mode = "normal",
    quality: _Quality = "high",
    downsample: Sequence[int] = (1, 1),
    threads: Optional[int] = None,
    *,
    clip: bool = False,
    module: Optional[Module] = None,
    progress: _Progress = None,
) -> _Image:
    """Blurs an image while preserving its edges; a new array of the same
    shape and dtype."""

def warp(
    image: _Image,
    shape: _Shape,
    amount: float,
    smooth: bool = False,
    vertical: bool = False,
    grid: Optional[int] = None,
    *,
    clip: bool = False,
    progress: _Progress = None,
) -> _Image:
    """Warps an image through a preset deformer; a new array with alpha."""

def render_file(
    input: _Path,
    output: _Path,
    radius: float = 3.0,
    threshold: float = 25.0,
    mode: _Mode = "normal",
    quality: _Quality = "high",
    downsample: Sequence[int] = (1, 1),
    threads: Optional[int] = None,
    *,
    depth: _Depth = "auto",
    clip: bool = False,
    max_pixels: int = 1073741824,
    module: Optional[Module] = None,
    progress: _Progress = None,
) -> None:
    """Blurs the image file input into output, as "quellor render" does."""

def warp_file(
    input: _Path,
    output: _Path,
    shape: _Shape,
    amount: float,
    smooth: bool = False,
    vertical: bool = False,
    grid: Optional[int] = None,
    *,
    depth: _Depth = "auto",
    clip: bool = False,
    max_pixels: int = 1073741824,
    progress: _Progress = None,
) -> None:
    """Warps the image file input into output, as "deform warp" does."""

def default_module_path() -> str:
    """The module file Module() and the functions use by default."""

__all__: list[str]
