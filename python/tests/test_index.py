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
    for threads in (2, 3, 7, None):
        ids2, d2 = index.k_nearest(queries, 5, threads=threads)
        assert np.array_equal(ids1, ids2) and np.array_equal(bits(d1), bits(d2))
        ids3, d3 = index.k_nearest(queries, 5, max_distance=0.01, threads=threads)
        assert np.array_equal(ids3, index.k_nearest(queries, 5, max_distance=0.01, threads=1)[0])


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


@pytest.mark.parametrize("max_distance", [0.0, 0.004, 0.05, 1.0, np.inf])
def test_k_nearest_within_a_bound_is_the_scan_cut_there(world, index, rng, max_distance):
    queries = queries_for(world, rng, 90)
    ids, distances = index.k_nearest(queries, 6, max_distance=max_distance)
    for q, row_ids, row_d in zip(queries, ids, distances):
        want_ids, want_d = brute_k_nearest(world, q, 6)
        keep = want_d <= max_distance
        n = int(keep.sum())
        assert np.array_equal(row_ids[:n], want_ids[keep]) and (row_ids[n:] == 0).all()
        assert np.array_equal(bits(row_d[:n]), bits(want_d[keep])) and np.isinf(row_d[n:]).all()


@pytest.mark.parametrize("radius", [0.0, 0.005, 0.05, 1.0, np.pi])
def test_count_within_and_within_many_are_within_for_every_point(world, index, rng, radius):
    queries = queries_for(world, rng, 600)
    counts = index.count_within(queries, radius)
    offsets, ids, distances = index.within_many(queries, radius)
    assert counts.dtype == np.int64 and counts.shape == (len(queries),)
    assert offsets.dtype == np.int64 and offsets.shape == (len(queries) + 1,) and offsets[0] == 0
    assert ids.dtype == np.uint64 and distances.dtype == np.float64 and len(ids) == len(distances) == offsets[-1]
    assert np.array_equal(np.diff(offsets), counts)
    for i in range(0, len(queries), 7):
        want_ids, want_d = index.within(queries[i], radius)
        assert np.array_equal(ids[offsets[i]:offsets[i + 1]], want_ids)
        assert np.array_equal(bits(distances[offsets[i]:offsets[i + 1]]), bits(want_d))
    for threads in (1, 2, 3, 7):
        assert np.array_equal(index.count_within(queries, radius, threads=threads), counts)
        o, i_, d = index.within_many(queries, radius, threads=threads)
        assert np.array_equal(o, offsets) and np.array_equal(i_, ids) and np.array_equal(bits(d), bits(distances))


def test_pairs_within_is_every_close_pair_in_creation_order(rng):
    w = clustered_world(rng, n=700, clusters=12)
    index = orvek.SpatialIndex()
    index.refresh(w)
    active = w.active
    points = w.positions[active]
    ids = w.ids[active]
    for radius in (0.0, 0.003, 0.01, 0.2, np.pi):
        a, b, d = index.pairs_within(radius)
        assert a.dtype == b.dtype == np.uint64 and d.dtype == np.float64
        want_a, want_b, want_d = [], [], []
        for i in range(len(points) - 1):
            di = orvek.fs_distance(points[i], points[i + 1:])
            keep = np.nonzero(di <= radius)[0]
            want_a.extend([ids[i]] * len(keep))
            want_b.extend(ids[i + 1 + keep])
            want_d.extend(di[keep])
        assert np.array_equal(a, np.array(want_a, dtype=np.uint64))
        assert np.array_equal(b, np.array(want_b, dtype=np.uint64))
        assert np.array_equal(bits(d), bits(np.array(want_d, dtype=np.float64)))


@pytest.mark.parametrize("radius", [np.nan, -1.0])
def test_the_new_queries_find_nothing_for_a_nan_or_negative_radius(index, radius):
    q = np.eye(4)
    assert (index.count_within(q, radius) == 0).all()
    offsets, ids, _ = index.within_many(q, radius)
    assert list(offsets) == [0, 0, 0, 0, 0] and len(ids) == 0
    assert len(index.pairs_within(radius)[0]) == 0
    assert (index.k_nearest(q, 3, max_distance=radius)[0] == 0).all()


BAD_CALLS = [
    ("negative k", lambda i: i.k_nearest([1.0, 0, 0, 0], -1)),
    ("float k", lambda i: i.k_nearest([1.0, 0, 0, 0], 1.5)),
    ("no threads", lambda i: i.find_nearest([1.0, 0, 0, 0], threads=0)),
    ("points of 3", lambda i: i.find_nearest(np.zeros((5, 3)))),
    ("text points", lambda i: i.k_nearest(["a", "b", "c", "d"], 1)),
    ("two points for within", lambda i: i.within(np.zeros((2, 4)), 0.1)),
    ("array radius", lambda i: i.within([1.0, 0, 0, 0], [0.1, 0.2])),
    ("no threads for count_within", lambda i: i.count_within([1.0, 0, 0, 0], 0.1, threads=0)),
    ("points of 3 for within_many", lambda i: i.within_many(np.zeros((5, 3)), 0.1)),
    ("text bound", lambda i: i.k_nearest([1.0, 0, 0, 0], 1, max_distance="far")),
    ("array radius for pairs", lambda i: i.pairs_within([0.1, 0.2])),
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
