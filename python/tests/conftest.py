"""Shared helpers: the C++ reference program and awkward inputs."""

import os
import subprocess

import numpy as np
import pytest


def bits(values):
    """The raw bits of float64 values, for comparisons that see NaN payloads and -0.0."""
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


@pytest.fixture(scope="session")
def reference():
    """reference(op, rows) -> the C++ results for each row of numbers, as an (n, m) float64 array.

    Runs orvek_python_reference (built beside the module; CTest names it in
    ORVEK_PYTHON_REFERENCE), which answers with the same kernel functions in C++.
    """
    program = os.environ.get("ORVEK_PYTHON_REFERENCE")
    if not program:
        pytest.skip("ORVEK_PYTHON_REFERENCE is not set (CTest sets it to build/<preset>/python/orvek_python_reference)")

    def run(op, rows):
        rows = np.ascontiguousarray(rows, dtype=np.float64)
        words = rows.view(np.uint64)
        text = "\n".join(" ".join(f"{w:016x}" for w in row) for row in words) + "\n"
        done = subprocess.run([program, op], input=text, capture_output=True, text=True, check=True)
        out = [[int(w, 16) for w in line.split()] for line in done.stdout.splitlines()]
        return np.array(out, dtype=np.uint64).view(np.float64)

    return run


@pytest.fixture(scope="session")
def testing():
    """The test-only module _orvek_testing, built with the tests into build/<preset>/python."""
    return pytest.importorskip("_orvek_testing", reason="_orvek_testing is built with the tests (PYTHONPATH=build/<preset>/python)")


def awkward_points(rng, n):
    """n points: random ones and the values that find rounding and edge cases."""
    specials = np.array(
        [
            [0.0, 0.0, 0.0, 0.0],
            [-0.0, 0.0, -0.0, 0.0],
            [1e-16, 0.0, 0.0, 0.0],
            [1e-15, 0.0, 0.0, 0.0],
            [5e-324, 5e-324, 0.0, 0.0],
            [1e200, -1e200, 0.0, 0.0],
            [1e-200, 1e-200, 1e-200, 1e-200],
            [np.nan, 0.0, 0.0, 1.0],
            [np.inf, 0.0, 0.0, 1.0],
            [-np.inf, np.inf, 0.0, 0.0],
            [1.0, 0.0, 0.0, 0.0],
            [-1.0, 0.0, 0.0, 0.0],
            [0.5, 0.5, 0.5, 0.5],
            [1.0, 1e-8, 0.0, 0.0],
            [1.0, 2.0, 3.0, 4.0],
            [-1.0, -2.0, -3.0, -4.0],
        ]
    )
    random = rng.normal(size=(n, 4)) * rng.choice([1e-3, 1.0, 1e3], size=(n, 1))
    return np.concatenate([specials, random])
