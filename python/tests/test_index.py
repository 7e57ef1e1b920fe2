"""orvek.SpatialIndex: its answers against World.find_nearest and numpy, threads, bad input."""

import numpy as np
import pytest

import orvek
from conftest import bits


def clustered_world(rng, n=3000, clusters=25):
    """Clusters, exact duplicates, antipodal pairs and inactive entities."""
    w = orvek.World()
    ids = w.create(n)
    centres = rng.normal(size=(clusters, 4))
    points = centres[rng.integers(0, clusters, n)] + rng.normal(scale=2e-3, size=(n, 4))
    points[200:220] = points[100]
    points[300:310] = -points[150]
    w.set_positions(ids, points)
    w.deactivate(ids[::11])
    return w


def queries_for(w, rng, n=600):
    p = w.positions
    return np.concatenate([p[:n // 3], -p[n // 3: n // 2], rng.normal(size=(n - n // 2, 4)), np.zeros((1, 4))])


def brute_k_nearest(w, q, k):
    """The stable sort of the scan's distances over the active entities in creation order."""
    active = w.active
    d = orvek.fs_distance(w.positions[active], q)
    order = np.argsort(d, kind="stable")[:k]
    return w.ids[active][order], d[order]


@pytest.fixture
def rng():
    return np.random.default_rng(1213)


@pytest.fixture
def world(rng):
    return clustered_world(rng)


@pytest.fixture
def index(world):
    index = orvek.SpatialIndex()
    assert index.refresh(world) == world.active_count
    assert len(index) == world.active_count
    return index


def test_find_nearest_is_the_worlds_answer(world, index, rng):
    queries = queries_for(world, rng)
    got = index.find_nearest(queries)
    assert got.dtype == np.uint64 and got.shape == (len(queries),)
    assert list(got) == [world.find_nearest(q) for q in queries]


def test_threads_give_the_same_answers(world, index, rng):
    queries = queries_for(world, rng, 3000)
    one = index.find_nearest(queries, threads=1)
    for threads in (2, 3, 7, None):
        assert np.array_equal(index.find_nearest(queries, threads=threads), one)
    ids1, d1 = index.k_nearest(queries, 5, threads=1)
    ids2, d2 = index.k_nearest(queries, 5, threads=2)
    assert np.array_equal(ids1, ids2) and np.array_equal(bits(d1), bits(d2))


@pytest.mark.parametrize("k", [1, 2, 16])
def test_k_nearest_is_the_stable_sort_of_the_scan(world, index, rng, k):
    queries = queries_for(world, rng, 120)
    ids, distances = index.k_nearest(queries, k)
    assert ids.shape == distances.shape == (len(queries), k)
    for q, row_ids, row_d in zip(queries, ids, distances):
        want_ids, want_d = brute_k_nearest(world, q, k)
        assert np.array_equal(row_ids, want_ids)
        assert np.array_equal(bits(row_d), bits(want_d))


def test_k_beyond_the_world_is_padded():
    w = orvek.World()
    w.set_positions(w.create(3), np.eye(4)[:3])
    index = orvek.SpatialIndex()
    index.refresh(w)
    ids, d = index.k_nearest([1.0, 0, 0, 0], 5)
    assert list(ids) == [1, 2, 3, 0, 0] and np.isinf(d[3:]).all()
    assert index.k_nearest(np.zeros((2, 4)), 0)[0].shape == (2, 0)


@pytest.mark.parametrize("radius", [0.0, 0.005, 0.05, 1.0, np.pi])
def test_within_is_the_scan_in_creation_order(world, index, rng, radius):
    for q in queries_for(world, rng, 30):
        ids, distances = index.within(q, radius)
        active = world.active
        d = orvek.fs_distance(world.positions[active], q)
        keep = d <= radius
        assert np.array_equal(ids, world.ids[active][keep])
        assert np.array_equal(bits(distances), bits(d[keep]))


@pytest.mark.parametrize("radius", [np.nan, -1.0])
def test_a_nan_or_negative_radius_finds_nothing(index, radius):
    ids, distances = index.within([1.0, 0, 0, 0], radius)
    assert len(ids) == 0 and len(distances) == 0


def test_leading_axes_are_kept(index, rng):
    q = rng.normal(size=(2, 3, 4))
    assert index.find_nearest(q).shape == (2, 3)
    assert index.k_nearest(q, 4)[1].shape == (2, 3, 4)
    assert np.array_equal(index.find_nearest(q).ravel(), index.find_nearest(q.reshape(6, 4)))


def test_answers_stay_as_of_the_last_refresh(world, index):
    target = np.array([0.3, -0.2, 0.9, 0.1])
    before = index.find_nearest(target)
    world.set_positions(world.create(["newcomer"]), target)
    assert index.find_nearest(target) == before
    index.refresh(world)
    assert index.find_nearest(target) == world.find_nearest(target) == world.next_id - 1


def test_refreshing_from_another_world_is_a_fresh_index(world, index, rng):
    other = clustered_world(np.random.default_rng(99), n=500)
    index.refresh(other)
    fresh = orvek.SpatialIndex()
    fresh.refresh(other)
    queries = queries_for(other, rng, 200)
    assert np.array_equal(index.find_nearest(queries), fresh.find_nearest(queries))
    assert len(index) == other.active_count


def test_an_empty_index_finds_nothing():
    index = orvek.SpatialIndex()
    assert list(index.find_nearest(np.eye(4))) == [0, 0, 0, 0]
    index.refresh(orvek.World())
    assert len(index.within([1.0, 0, 0, 0], 1.0)[0]) == 0


BAD_CALLS = [
    ("negative k", lambda i: i.k_nearest([1.0, 0, 0, 0], -1)),
    ("float k", lambda i: i.k_nearest([1.0, 0, 0, 0], 1.5)),
    ("no threads", lambda i: i.find_nearest([1.0, 0, 0, 0], threads=0)),
    ("points of 3", lambda i: i.find_nearest(np.zeros((5, 3)))),
    ("text points", lambda i: i.k_nearest(["a", "b", "c", "d"], 1)),
    ("two points for within", lambda i: i.within(np.zeros((2, 4)), 0.1)),
    ("array radius", lambda i: i.within([1.0, 0, 0, 0], [0.1, 0.2])),
]


@pytest.mark.parametrize("what,call", BAD_CALLS, ids=[what for what, _ in BAD_CALLS])
def test_bad_calls_are_value_errors(index, what, call):
    with pytest.raises(ValueError):
        call(index)


def test_refresh_wants_a_world(index):
    with pytest.raises(TypeError):
        index.refresh("a world")


def test_a_world_made_where_a_dead_one_was_is_another_world():
    """The index tells worlds apart by identity: a new world at a freed address is indexed afresh."""
    index = orvek.SpatialIndex()
    for round_ in range(4):
        w = orvek.World()
        ids = w.create(50)
        t = np.linspace(0.0, 0.5, 50)
        axis = round_ % 4
        points = np.zeros((50, 4))
        points[:, axis] = 1.0
        points[:, (axis + 1) % 4] = t
        w.set_positions(ids, points)
        index.refresh(w)
        q = points[17]
        assert index.find_nearest(q) == w.find_nearest(q)
        del w
