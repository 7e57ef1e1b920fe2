"""orvek.World: creation, positions, lifecycles and the nearest query, against numpy."""

import numpy as np
import pytest

import orvek
from conftest import bits


def brute_nearest(world, q):
    """The oldest active entity at the smallest distance, as World.find_nearest defines it."""
    active = world.active
    if not active.any():
        return None
    d = orvek.fs_distance(world.positions[active], q)
    return int(world.ids[active][np.argmin(d)])  # argmin takes the first of equal minima


@pytest.fixture
def world():
    w = orvek.World()
    ids = w.create(["near", "far", "other"])
    w.set_positions(ids, [[1.0, 0, 0, 0], [0.0, 1, 0, 0], [0.0, 0, 1, 0]])
    return w


def test_create_hands_out_ascending_ids():
    w = orvek.World()
    first = w.create(["a", "b"])
    assert first.dtype == np.uint64 and list(first) == [1, 2]
    assert list(w.create(3)) == [3, 4, 5]
    assert list(w.create([])) == []
    assert len(w) == 5 and w.active_count == 5 and w.next_id == 6
    assert w.names == ["a", "b", "", "", ""]


def test_names_are_owned_by_the_world():
    w = orvek.World()
    names = ["π-point", b"raw\x00\xffbytes", "x" * 300]
    w.create(names)
    del names
    assert w.names == ["π-point", b"raw\x00\xffbytes".decode("utf-8", "surrogateescape"), "x" * 300]


def test_positions_are_stored_on_the_sphere(world):
    p = world.positions
    assert p.shape == (3, 4) and p.dtype == np.float64
    world.set_positions([2], [0.0, 3.0, 4.0, 0.0])
    assert np.array_equal(world.positions[1], [0.0, 0.6, 0.8, 0.0])
    # A vector that names no point leaves the position where it was.
    world.set_positions([2], [0.0, 0.0, 0.0, 0.0])
    assert np.array_equal(world.positions[1], [0.0, 0.6, 0.8, 0.0])
    # One point for many ids.
    world.set_positions([1, 3], [0.0, 0.0, 0.0, 2.0])
    assert np.array_equal(world.positions[[0, 2]], [[0.0, 0, 0, 1]] * 2)
    # The copy is the caller's.
    p[:] = 7
    assert not np.array_equal(world.positions, p)


def test_find_nearest(world):
    assert world.find_nearest([0.9, 0.1, 0, 0]) == 1
    assert world.find_nearest([-0.1, -0.9, 0, 0]) == 2  # antipodes are the same point
    assert world.find_nearest([0.0, 0, 0, 0]) == 1  # every entity at distance 0: the oldest
    world.deactivate([1])
    assert world.active_count == 2 and list(world.active) == [False, True, True]
    assert world.find_nearest([0.9, 0.1, 0, 0]) == 2
    world.deactivate([2, 3])
    assert world.find_nearest([0.9, 0.1, 0, 0]) is None


def test_find_nearest_matches_numpy_on_clustered_worlds():
    rng = np.random.default_rng(7)
    w = orvek.World()
    ids = w.create(2000)
    centres = rng.normal(size=(20, 4))
    points = centres[rng.integers(0, 20, 2000)] + rng.normal(scale=1e-3, size=(2000, 4))
    points[100:110] = points[50]  # exact duplicates: the oldest wins
    w.set_positions(ids, points)
    w.deactivate(ids[::7])
    for q in np.concatenate([points[:30], -points[30:40], rng.normal(size=(30, 4))]):
        assert w.find_nearest(q) == brute_nearest(w, q)


BAD_CALLS = [
    ("unknown id", lambda w: w.set_positions([9], [1.0, 0, 0, 0])),
    ("destroy an unknown id", lambda w: w.destroy([1, 9])),
    ("destroy id 0", lambda w: w.destroy([0])),
    ("id 0", lambda w: w.deactivate([0])),
    ("negative id", lambda w: w.deactivate([-1])),
    ("float ids", lambda w: w.deactivate([1.0])),
    ("text ids", lambda w: w.deactivate(["1"])),
    ("too few points", lambda w: w.set_positions([1, 2], [[1.0, 0, 0, 0]])),
    ("points of 3", lambda w: w.set_positions([1], [[1.0, 0, 0]])),
    ("two query points", lambda w: w.find_nearest([[1.0, 0, 0, 0]] * 2)),
    ("a name that is not text", lambda w: w.create([1, 2])),
    ("one str as names", lambda w: w.create("abc")),
    ("negative count", lambda w: w.create(-1)),
    ("a count past 32 bits", lambda w: w.create(2**40)),
]


@pytest.mark.parametrize("what,call", BAD_CALLS, ids=[what for what, _ in BAD_CALLS])
def test_bad_calls_are_value_errors_and_change_nothing(world, what, call):
    before = (world.positions.copy(), world.active.copy(), world.next_id, world.names)
    with pytest.raises(ValueError):
        call(world)
    after = (world.positions, world.active, world.next_id, world.names)
    assert np.array_equal(bits(before[0]), bits(after[0])) and np.array_equal(before[1], after[1])
    assert before[2:] == after[2:]


def test_a_bad_id_among_good_ones_moves_none(world):
    with pytest.raises(ValueError, match="unknown id 12"):
        world.set_positions([1, 12], [[0.0, 0, 0, 1]] * 2)
    assert np.array_equal(world.positions[0], [1.0, 0, 0, 0])


def test_destroy_removes_entities_for_every_reader(world):
    world.create(["fourth"])
    world.destroy([2, 2, 4])  # a repeated id is removed once
    assert list(world.ids) == [1, 3] and len(world) == 2
    assert world.names == ["near", "other"]
    assert world.active_count == 2
    assert world.find_nearest([0.0, 1, 0, 0]) in (1, 3)
    with pytest.raises(ValueError, match="unknown id 2"):
        world.destroy([2])  # removed before
    assert list(world.create(["new"])) == [5]  # numbers are never handed out again
    index = orvek.SpatialIndex()
    index.refresh(world)
    assert len(index) == 3
    world.destroy([5])
    index.refresh(world)
    assert len(index) == 2 and index.find_nearest([0.0, 0, 1, 0]) == 3


def test_a_destroyed_world_round_trips_through_a_snapshot():
    w = orvek.World()
    ids = w.create(100)
    w.set_positions(ids, np.random.default_rng(3).normal(size=(100, 4)))
    w.destroy(ids[::3])
    copy = orvek.World()
    copy.restore(w.snapshot())
    assert list(copy.ids) == list(w.ids) and copy.next_id == w.next_id == 101
    assert copy.digest() == w.digest()


def test_repr_gives_counts_not_contents(world):
    world.deactivate([2])
    assert repr(world) == "orvek.World(entities=3, active=2, next_id=4)"
    index = orvek.SpatialIndex()
    assert repr(index) == "orvek.SpatialIndex(entities=0)"
    index.refresh(world)
    assert repr(index) == "orvek.SpatialIndex(entities=2)"


def test_arrays_returned_are_the_callers_own(world):
    for array in (world.positions, world.ids, world.active):
        assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata is False
        array[...] = 0  # writing into one changes nothing else
    assert world.ids.tolist() == [1, 2, 3] and world.active.all()


@pytest.mark.parametrize(
    "function,signature",
    [
        (orvek.fs_distance, "fs_distance(a: ArrayLike, b: ArrayLike) -> ndarray | float"),
        (orvek.World.create, "create(self: orvek._orvek.World, names: Iterable[str | bytes] | int)"),
        (orvek.World.restore, "restore(self: orvek._orvek.World, data: Buffer) -> int"),
        (orvek.SpatialIndex.refresh, "refresh(self: orvek._orvek.SpatialIndex, world: World) -> int"),
    ],
)
def test_signatures_name_the_types(function, signature):
    assert function.__doc__.splitlines()[0].startswith(signature)
