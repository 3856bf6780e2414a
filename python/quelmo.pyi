"""Type stubs of the quelmo module (python/quelmo_module.cpp): the engine and the
centre finder of the quelmo programs for numpy arrays."""
import os
from typing import Any, Optional, Sequence, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

# A path as the system takes it.
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# Angles in degrees, one per view, or the path of a file of them (QUELMO_ANGLES).
_Angles = Union[Sequence[float], npt.NDArray[np.floating[Any]], _Path, None]
# Sinograms: float32, or float64 rounded once to float32.
_Sinogram = npt.NDArray[Union[np.float32, np.float64]]
# Counts: whole numbers of up to 32 bits, float32 or float64.
_Counts = npt.NDArray[Union[np.integer[Any], np.floating[Any]]]
_Times = Union[npt.ArrayLike, None]

class Error(Exception):
    """A failure the programs report: the text is their one-line message."""

class UnsureCentre(UserWarning):
    """find_centre is unsure of the centre it returns: the text is quelmo_centre's line."""

class Acquisition:
    """A scan (a HiPic acquisition folder, or any format the programs read), opened
    and checked as the programs do."""

    def __init__(self, path: _Path, rhp_o: Optional[_Path] = None, rhp_d: Optional[_Path] = None,
                 rhp_q: Optional[_Path] = None, angles: _Angles = None, turn: str = "half") -> None: ...
    @property
    def width(self) -> int:
        """Pixels per image row (channels)."""
    @property
    def height(self) -> int:
        """Rows per image."""
    @property
    def views(self) -> int:
        """Number of views reconstructed (a closing view dropped)."""
    @property
    def first_angle(self) -> Optional[float]:
        """The first view's angle in degrees where angles are stated, else None."""
    def sinogram(self, row: SupportsIndex, dz: float = 0.0,
                 cores: Optional[SupportsIndex] = None, rings: str = "off") -> npt.NDArray[np.float32]:
        """-ln sinogram of slice row: float32 (views, width)."""
    def sinograms(self, first: SupportsIndex, last: SupportsIndex, dz: float = 0.0,
                  cores: Optional[SupportsIndex] = None, rings: str = "off") -> npt.NDArray[np.float32]:
        """-ln sinograms of slices first .. last: float32 (views, slices, width)."""

def reconstruct(sinogram: _Sinogram, rc: float, dr: float = 1.0, ra0: float = 0.0, threads: SupportsIndex = 2,
                cores: Optional[SupportsIndex] = None, turn: str = "half", rings: str = "off",
                angles: _Angles = None) -> npt.NDArray[np.float32]:
    """Slices: (views, width) -> (width, width); (views, rows, width) -> (rows, width, width)."""

def normalise(projections: _Counts, flats: _Counts, darks: Optional[_Counts] = None,
              times: Optional[Tuple[_Times, _Times, _Times]] = None,
              cores: Optional[SupportsIndex] = None, rings: str = "off") -> npt.NDArray[np.float32]:
    """-ln sinograms of counts: float32 (views, rows, width)."""

def remove_rings(sinogram: _Sinogram, mode: str = "sort") -> npt.NDArray[np.float32]:
    """The sinogram (views, width) with its stripes removed as QUELMO_RINGS=mode."""

def find_centre(sinogram: _Sinogram, turn: str = "half", threads: SupportsIndex = 2,
                cores: Optional[SupportsIndex] = None, rings: str = "off") -> float:
    """The rotation centre in channels, as quelmo_centre's centre line; a stack
    (views, rows, width) of an odd number of rows: its middle row searched, the
    estimates from the mean of its rows."""

def centre_scan(sinogram: _Sinogram, rc1: float, rc2: float, step: float, threads: SupportsIndex = 2,
                cores: Optional[SupportsIndex] = None, slices: bool = True, rings: str = "off"
                ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float32]]:
    """(centres, scores, slices) of the scan form."""

def _engine_seconds(sinogram: _Sinogram, rc: float, threads: SupportsIndex = 2) -> float: ...
