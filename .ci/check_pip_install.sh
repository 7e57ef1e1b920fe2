#!/usr/bin/env bash
# The Python package installed the way docs/python.md says, on this tree: a virtual environment
# that sees the system's numpy and pybind11, `pip install --no-build-isolation .`, then the
# installed package imported from outside the tree (stubs and py.typed included).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's interpreter, which python3 is on a fresh Debian (PYTHON=... picks another).
"${PYTHON:-/usr/bin/python3}" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-build-isolation --quiet --disable-pip-version-check .
cd "$work"
"$work/venv/bin/python" - "$root" <<'PY'
import importlib.resources
import pathlib
import sys

import numpy as np
import orvek

root = pathlib.Path(sys.argv[1])
where = pathlib.Path(orvek.__file__).resolve()
assert root not in where.parents, f"imported from the tree, not the install: {where}"
files = importlib.resources.files("orvek")
for name in ("py.typed", "_orvek.pyi"):
    assert files.joinpath(name).is_file(), f"{name} is not installed"
world = orvek.World()
world.set_positions(world.create(["near", "far"]), np.eye(4)[:2])
assert world.find_nearest([0.9, 0.1, 0, 0]) == 1
print(f"orvek {orvek.__version__} installed by pip into a venv: {where.parent}")
PY
