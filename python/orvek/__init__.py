"""orvek from Python: points of P³, the Fubini–Study metric, PGL4 transforms and worlds.

Points are float64 arrays whose last axis has length 4 (x, y, z, w); matrices are (4, 4)
arrays indexed m[row, col]. Every value is the C++ library's result, bit for bit.
"""

from ._orvek import (
    SnapshotError,
    SpatialIndex,
    World,
    __version__,
    apply,
    det,
    fs_distance,
    inverse,
    mul,
    normalize,
    rotate_z,
    scale,
    translate,
)

__all__ = [
    "SnapshotError",
    "SpatialIndex",
    "World",
    "__version__",
    "apply",
    "det",
    "fs_distance",
    "inverse",
    "mul",
    "normalize",
    "rotate_z",
    "scale",
    "translate",
]
