"""The kernel functions: C++ results bit for bit, numpy shapes and broadcasting, bad input."""

import pathlib
import re

import numpy as np
import pytest

import orvek
from conftest import awkward_points, bits


@pytest.fixture
def rng():
    return np.random.default_rng(20261212)


def awkward_matrices(rng, n):
    specials = [
        np.zeros((4, 4)),
        np.eye(4),
        np.diag([2.0, 3.0, 4.0, 1.0]),
        np.ones((4, 4)),  # singular
        np.full((4, 4), 1e-5),
        np.where(np.eye(4) > 0, np.nan, 1.0),
        np.where(np.eye(4) > 0, np.inf, 0.0),
        np.eye(4) * 1e150,
        -np.eye(4),
    ]
    return np.concatenate([np.array(specials), rng.uniform(-1, 1, size=(n, 4, 4))])


def test_version_is_the_projects():
    cmake = (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()
    assert orvek.__version__ == re.search(r"project\(orvek VERSION ([0-9.]+)", cmake).group(1)


class TestSameBitsAsCpp:
    def test_fs_distance(self, reference, rng):
        points = awkward_points(rng, 200)
        a = np.repeat(points, len(points), axis=0)
        b = np.tile(points, (len(points), 1))
        expected = reference("fs_distance", np.hstack([a, b]))[:, 0]
        assert np.array_equal(bits(orvek.fs_distance(a, b)), bits(expected))

    def test_normalize(self, reference, rng):
        points = awkward_points(rng, 500)
        assert np.array_equal(bits(orvek.normalize(points)), bits(reference("normalize", points)))

    def test_mul_and_apply(self, reference, rng):
        a = awkward_matrices(rng, 200)
        b = awkward_matrices(rng, 200)[::-1]
        expected = reference("mul", np.hstack([a.reshape(-1, 16), b.reshape(-1, 16)])).reshape(-1, 4, 4)
        assert np.array_equal(bits(orvek.mul(a, b)), bits(expected))
        p = awkward_points(rng, len(a) - 16)
        expected = reference("apply", np.hstack([a.reshape(-1, 16), p]))
        assert np.array_equal(bits(orvek.apply(a, p)), bits(expected))

    def test_det(self, reference, rng):
        m = awkward_matrices(rng, 300)
        assert np.array_equal(bits(orvek.det(m)), bits(reference("det", m.reshape(-1, 16))[:, 0]))

    @pytest.mark.parametrize("delta,max_iter", [(0.0, 15), (1e-10, 15), (1e-3, 0), (0.0, 1), (-1.0, 40)])
    def test_inverse(self, reference, rng, delta, max_iter):
        m = awkward_matrices(rng, 100)
        rows = np.hstack([m.reshape(-1, 16), np.full((len(m), 1), delta),
                          np.full((len(m), 1), max_iter, dtype=np.uint64).view(np.float64)])
        expected = reference("inverse", rows).reshape(-1, 4, 4)
        assert np.array_equal(bits(orvek.inverse(m, delta, max_iter)), bits(expected))

    @pytest.mark.parametrize("name", ["translate", "scale"])
    def test_translate_and_scale(self, reference, rng, name):
        values = np.concatenate([awkward_points(rng, 50)[:, :3], rng.normal(size=(50, 3))])
        expected = reference(name, values).reshape(-1, 4, 4)
        got = getattr(orvek, name)(values[:, 0], values[:, 1], values[:, 2])
        assert np.array_equal(bits(got), bits(expected))

    def test_rotate_z(self, reference, rng):
        theta = np.concatenate([[0.0, -0.0, np.pi, np.nan, np.inf, 1e300], rng.uniform(-10, 10, 200)])
        expected = reference("rotate_z", theta[:, None]).reshape(-1, 4, 4)
        assert np.array_equal(bits(orvek.rotate_z(theta)), bits(expected))


class TestShapes:
    def test_one_point_gives_a_float(self):
        d = orvek.fs_distance([1.0, 0, 0, 0], [0.0, 1, 0, 0])
        assert type(d) is float and d == np.pi / 2
        assert type(orvek.det(np.eye(4))) is float

    def test_broadcasting_follows_numpy(self, rng):
        a = rng.normal(size=(5, 1, 4))
        b = rng.normal(size=(3, 4))
        d = orvek.fs_distance(a, b)
        assert d.shape == (5, 3)
        for i in range(5):
            for j in range(3):
                assert bits(d[i, j]) == bits(orvek.fs_distance(a[i, 0], b[j]))
        m = orvek.rotate_z(np.linspace(0, 1, 6).reshape(2, 3))
        assert m.shape == (2, 3, 4, 4)
        assert orvek.apply(m, rng.normal(size=(3, 4))).shape == (2, 3, 4)
        assert orvek.mul(m, np.eye(4)).shape == (2, 3, 4, 4)
        assert orvek.translate(np.arange(3.0), 0, 0).shape == (3, 4, 4)

    def test_empty_arrays(self):
        assert orvek.fs_distance(np.zeros((0, 4)), [1.0, 0, 0, 0]).shape == (0,)
        assert orvek.normalize(np.zeros((2, 0, 4))).shape == (2, 0, 4)

    def test_strided_unaligned_and_converted_inputs_read_the_same_values(self, rng):
        base = rng.normal(size=(40, 8))
        strided = base[::3, 1:8:2]  # neither contiguous nor a unit stride
        plain = np.ascontiguousarray(strided)
        assert np.array_equal(bits(orvek.normalize(strided)), bits(orvek.normalize(plain)))
        raw = bytearray(8 * 4 * 10 + 1)
        unaligned = np.frombuffer(raw, dtype=np.float64, offset=1, count=40).reshape(10, 4)
        assert not unaligned.flags.aligned
        unaligned[:] = rng.normal(size=(10, 4))
        assert np.array_equal(bits(orvek.normalize(unaligned)), bits(orvek.normalize(np.array(unaligned))))
        ints = rng.integers(-5, 5, size=(20, 4))
        assert np.array_equal(bits(orvek.normalize(ints)), bits(orvek.normalize(ints.astype(np.float64))))
        singles = rng.normal(size=(20, 4)).astype(np.float32)
        assert np.array_equal(bits(orvek.normalize(singles)), bits(orvek.normalize(singles.astype(np.float64))))
        m = rng.normal(size=(4, 4))
        assert bits(orvek.det(m.T)) == bits(orvek.det(np.ascontiguousarray(m.T)))

    def test_matrices_are_indexed_row_then_column(self):
        t = orvek.translate(1.0, 2.0, 3.0)
        assert np.array_equal(t[:3, 3], [1.0, 2.0, 3.0])
        r = orvek.rotate_z(np.pi / 2)
        assert np.allclose(orvek.apply(r, [1.0, 0, 0, 1]), [0.0, 1.0, 0.0, 1.0])
        # mul(a, b): b acts first.
        both = orvek.mul(t, r)
        assert np.allclose(orvek.apply(both, [1.0, 0, 0, 1]), [1.0, 3.0, 3.0, 1.0])

    def test_results_are_new_arrays(self, rng):
        a = rng.normal(size=(3, 4))
        before = a.copy()
        out = orvek.normalize(a)
        out[:] = 0
        assert np.array_equal(a, before)


BAD_INPUT = [
    ("text", lambda: orvek.fs_distance("abcd", [1.0, 0, 0, 0])),
    ("complex", lambda: orvek.normalize(np.ones(4, dtype=complex))),
    ("objects", lambda: orvek.normalize(np.array([1, None, 0, 0], dtype=object))),
    ("ragged", lambda: orvek.normalize([[1.0, 0, 0, 0], [1.0, 0]])),
    ("3 coordinates", lambda: orvek.normalize(np.zeros((5, 3)))),
    ("a scalar point", lambda: orvek.normalize(1.0)),
    ("no broadcast", lambda: orvek.fs_distance(np.zeros((3, 4)), np.zeros((2, 4)))),
    ("4x3 matrix", lambda: orvek.det(np.zeros((4, 3)))),
    ("vector as matrix", lambda: orvek.apply(np.zeros(4), np.zeros(4))),
    ("negative max_iter", lambda: orvek.inverse(np.eye(4), 0.0, -1)),
    ("huge max_iter", lambda: orvek.inverse(np.eye(4), 0.0, 2**32)),
    ("float max_iter", lambda: orvek.inverse(np.eye(4), 0.0, 2.5)),
    ("array delta", lambda: orvek.inverse(np.eye(4), [0.0, 1.0], 3)),
    ("text angle", lambda: orvek.rotate_z("half")),
]


@pytest.mark.parametrize("what,call", BAD_INPUT, ids=[what for what, _ in BAD_INPUT])
def test_bad_input_is_a_value_error(what, call):
    with pytest.raises(ValueError):
        call()


def test_the_cpp_loop_yardstick_agrees(testing):
    rng = np.random.default_rng(3)
    a, b = rng.normal(size=(1000, 4)), rng.normal(size=(1000, 4))
    distances, seconds = testing.fs_distance_loop(a, b)
    assert seconds >= 0 and np.array_equal(bits(distances), bits(orvek.fs_distance(a, b)))
