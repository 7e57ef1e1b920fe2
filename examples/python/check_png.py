"""Checks that a file is a PNG of a drawn figure: the signature, the size, more than a blank.

    python3 check_png.py clusters.png
"""

import struct
import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.image  # noqa: E402
import numpy as np  # noqa: E402


def main(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise SystemExit(f"{path}: not a PNG")
    width, height = struct.unpack(">II", head[16:24])
    if width < 600 or height < 400:
        raise SystemExit(f"{path}: {width}×{height} is too small for the figure")
    pixels = matplotlib.image.imread(path)
    colours = len(np.unique(pixels.reshape(-1, pixels.shape[-1]), axis=0))
    if colours < 100:
        raise SystemExit(f"{path}: only {colours} colours, nothing much was drawn")
    print(f"{path}: PNG {width}×{height}, {colours} colours: ok")


if __name__ == "__main__":
    main(sys.argv[1])
