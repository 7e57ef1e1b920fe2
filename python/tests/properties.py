"""Random sequences of every World and SpatialIndex call, checked against a plain Python model.

Run as a child process by test_properties.py, so that a crash (a panic, a fault) is seen as the
process's exit status rather than taking the test runner down with it. Asserts that every call
either answers as the model says or raises one of the documented exceptions, leaving the world as
it was. ORVEK_PROPERTY_EXAMPLES sets the number of sequences (default 60).
"""

import copy
import faulthandler
import os
import pickle
import struct
import sys

import numpy as np
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import Bundle, RuleBasedStateMachine, invariant, precondition, rule

import orvek

try:
    import _orvek_testing as testing  # the snapshot checksum, for edited snapshots
except ImportError:
    testing = None

faulthandler.enable()

MAX_U64 = 2**64 - 1
ZERO_NORM = 1e-15

# Coordinates: ordinary ones, and the values that find edge cases. Scales keep norms well away
# from ZERO_NORM, where a model computing the norm its own way could disagree by a rounding.
SPECIAL_POINTS = [
    [0.0, 0.0, 0.0, 0.0],
    [-0.0, 0.0, -0.0, 0.0],
    [np.nan, 0.0, 0.0, 1.0],
    [np.inf, 0.0, 0.0, 1.0],
    [-np.inf, np.inf, 0.0, 0.0],
    [1e200, -1e200, 3e199, 0.0],
    [1.0, 0.0, 0.0, 0.0],
    [-1.0, 0.0, 0.0, 0.0],
    [0.5, 0.5, 0.5, 0.5],
]
coordinate = st.floats(-4.0, 4.0, allow_nan=False, allow_infinity=False)
ordinary_point = st.tuples(
    st.lists(coordinate, min_size=4, max_size=4), st.sampled_from([1.0, 1e-3, 1e3, 1e-300, 1e150])
).map(lambda pair: [c * pair[1] for c in pair[0]])
point = st.one_of(ordinary_point, st.sampled_from(SPECIAL_POINTS))
name = st.one_of(st.text(max_size=6), st.binary(max_size=6), st.just("no utf-8 \ud800"))
SNAPSHOT_ERRORS = (orvek.SnapshotError,)


def encode(n):
    """A name as the world stores it: UTF-8 for str (None when it has no UTF-8 form)."""
    if isinstance(n, bytes):
        return n
    try:
        return n.encode("utf-8")
    except UnicodeEncodeError:
        return None


def stored_position(old, p):
    """Entity::setPosition: p scaled onto S³, or old when p names no point."""
    p = np.asarray(p, dtype=np.float64)
    with np.errstate(over="ignore", invalid="ignore"):
        n = np.sqrt(np.sum(p * p))
        if np.isfinite(n) and n > ZERO_NORM:
            return p / n
        if n == np.inf and np.all(np.isfinite(p)):  # the squares overflowed
            q = p / np.max(np.abs(p))
            return q / np.sqrt(np.sum(q * q))
    return old


class Model:
    """What the world holds, kept in plain Python."""

    def __init__(self):
        self.next_id = 1
        self.ids, self.names, self.positions, self.versions, self.states = [], [], [], [], []

    def copy(self):
        return copy.deepcopy(self)

    def index_of(self, entity_id):
        return self.ids.index(entity_id) if entity_id in self.ids else None


class WorldMachine(RuleBasedStateMachine):
    snapshots = Bundle("snapshots")

    def __init__(self):
        super().__init__()
        self.world = orvek.World()
        self.model = Model()
        self.index = orvek.SpatialIndex()
        self.indexed = None  # (ids, positions) of the active entities as of the last refresh

    # -- helpers -----------------------------------------------------------------------------

    def some_ids(self, data, allow_unknown=True):
        known = self.model.ids
        choices = st.sampled_from(known) if known else st.just(1)
        if allow_unknown:
            choices = st.one_of(choices, st.integers(0, MAX_U64)) if known else st.integers(0, MAX_U64)
        return data.draw(st.lists(choices, max_size=6))

    def unchanged(self, before):
        assert self.state() == before

    def state(self):
        w = self.world
        return (w.ids.tolist(), w.positions.tobytes(), w.active.tolist(), w.names, w.next_id, w.digest())

    def active(self):
        return [i for i, s in enumerate(self.model.states) if s == 1]

    # -- World -------------------------------------------------------------------------------

    @rule(names=st.one_of(st.lists(name, max_size=5), st.integers(0, 5)))
    def create(self, names):
        m = self.model
        count = names if isinstance(names, int) else len(names)
        encoded = [b""] * count if isinstance(names, int) else [encode(n) for n in names]
        before = self.state()
        if any(e is None for e in encoded):
            try:
                self.world.create(names)
            except UnicodeEncodeError:
                pass
            else:
                raise AssertionError("a name without UTF-8 was accepted")
            # Names before the bad one are converted first: nothing is created.
            self.unchanged(before)
            return
        if count > MAX_U64 - m.next_id:
            try:
                self.world.create(names)
            except OverflowError:
                self.unchanged(before)
                return
            raise AssertionError("create past the last id was accepted")
        ids = self.world.create(names)
        assert ids.dtype == np.uint64 and ids.tolist() == list(range(m.next_id, m.next_id + count))
        for i, e in zip(ids.tolist(), encoded):
            m.ids.append(i)
            m.names.append(e)
            m.positions.append(np.array([0.0, 0.0, 0.0, 1.0]))
            m.versions.append(1)
            m.states.append(1)
        m.next_id += count

    @rule(names=st.sampled_from(["one name", b"bytes", -1, 2**32, 1.5, [1, 2], None, [["nested"]]]))
    def create_refused(self, names):
        before = self.state()
        try:
            self.world.create(names)
        except (ValueError, TypeError):
            self.unchanged(before)
        else:
            raise AssertionError(f"create({names!r}) was accepted")

    @rule(data=st.data(), one_point=st.booleans())
    def set_positions(self, data, one_point):
        m = self.model
        ids = self.some_ids(data)
        points = data.draw(point) if one_point else data.draw(st.lists(point, min_size=len(ids), max_size=len(ids)))
        before = self.state()
        slots = [m.index_of(i) for i in ids]
        steps = {}
        for s in slots:
            if s is not None:
                steps[s] = steps.get(s, 0) + 1
        if any(s is None for s in slots):
            expected = ValueError
        elif any(m.versions[s] > MAX_U64 - k for s, k in steps.items()):
            expected = OverflowError
        else:
            expected = None
        arg = np.array(points, dtype=np.float64).reshape((4,) if one_point else (len(ids), 4))
        if expected is not None:
            try:
                self.world.set_positions(np.array(ids, dtype=np.uint64), arg)
            except expected:
                self.unchanged(before)
                return
            raise AssertionError(f"set_positions should raise {expected.__name__}")
        self.world.set_positions(np.array(ids, dtype=np.uint64), arg)
        for k, s in enumerate(slots):
            m.positions[s] = stored_position(m.positions[s], arg if one_point else arg[k])
            m.versions[s] += 1

    @rule(data=st.data())
    def set_positions_bad_shape(self, data):
        ids = self.some_ids(data, allow_unknown=False)
        shape = data.draw(st.sampled_from([(3,), (len(ids) + 1, 4), (len(ids), 3), (1, 1, 4), (0,)]))
        before = self.state()
        try:
            self.world.set_positions(ids, np.zeros(shape))
        except ValueError:
            self.unchanged(before)
            return
        # (1, 1, 4) never fits; (len(ids) + 1, 4) never does either.
        raise AssertionError(f"set_positions accepted points of shape {shape} for {len(ids)} ids")

    @rule(data=st.data())
    def deactivate(self, data):
        m = self.model
        ids = self.some_ids(data)
        before = self.state()
        slots = [m.index_of(i) for i in ids]
        if any(s is None for s in slots):
            expected = ValueError
        elif any(m.states[s] == 1 and m.versions[s] == MAX_U64 for s in slots):
            expected = OverflowError
        else:
            expected = None
        if expected is not None:
            try:
                self.world.deactivate(ids)
            except expected:
                self.unchanged(before)
                return
            raise AssertionError(f"deactivate should raise {expected.__name__}")
        self.world.deactivate(ids)
        for s in slots:
            if m.states[s] == 1:
                m.states[s] = 2
                m.versions[s] += 1

    @rule(data=st.data())
    def destroy(self, data):
        m = self.model
        ids = self.some_ids(data)
        before = self.state()
        if any(m.index_of(i) is None for i in ids):
            try:
                self.world.destroy(ids)
            except ValueError:
                self.unchanged(before)
                return
            raise AssertionError("destroy of an unknown id was accepted")
        self.world.destroy(ids)
        for i in set(ids):
            s = m.index_of(i)
            for column in (m.ids, m.names, m.positions, m.versions, m.states):
                del column[s]

    @rule(q=point)
    def find_nearest(self, q):
        answer = self.world.find_nearest(q)
        active = self.active()
        if not active:
            assert answer is None
            return
        if not np.all(np.isfinite(q)):
            assert answer is None or answer in self.model.ids
            return
        positions = self.world.positions[active]
        d = orvek.fs_distance(positions, q)
        assert answer == self.model.ids[active[int(np.argmin(d))]]

    # -- SpatialIndex ------------------------------------------------------------------------

    @rule()
    def refresh(self):
        self.index.refresh(self.world)
        active = self.active()
        self.indexed = (np.array([self.model.ids[i] for i in active], dtype=np.uint64), self.world.positions[active])
        assert len(self.index) == len(active)

    @precondition(lambda self: self.indexed is not None)
    @rule(queries=st.lists(ordinary_point, min_size=1, max_size=4), k=st.integers(0, 5),
          threads=st.sampled_from([None, 1, 2, 3]))
    def index_queries(self, queries, k, threads):
        ids, positions = self.indexed
        queries = np.array(queries)
        nearest = self.index.find_nearest(queries, threads=threads)
        found, distances = self.index.k_nearest(queries, k, threads=threads)
        assert nearest.shape == (len(queries),) and found.shape == distances.shape == (len(queries), k)
        for qi, q in enumerate(queries):
            if len(ids) == 0:
                assert nearest[qi] == 0 and np.all(found[qi] == 0) and np.all(np.isinf(distances[qi]))
                continue
            d = orvek.fs_distance(positions, q)
            order = np.argsort(d, kind="stable")  # by distance, then age
            assert nearest[qi] == ids[order[0]]
            take = min(k, len(ids))
            assert found[qi, :take].tolist() == ids[order[:take]].tolist()
            assert distances[qi, :take].tobytes() == d[order[:take]].tobytes()
            assert np.all(found[qi, take:] == 0) and np.all(np.isinf(distances[qi, take:]))

    @precondition(lambda self: self.indexed is not None)
    @rule(q=ordinary_point, radius=st.sampled_from([0.0, 0.1, 0.5, 1.0, 1.6, 3.2, -1.0, np.nan, np.inf]))
    def within(self, q, radius):
        ids, positions = self.indexed
        found, distances = self.index.within(q, radius)
        if len(ids) == 0:
            assert len(found) == 0
            return
        d = orvek.fs_distance(positions, q)
        with np.errstate(invalid="ignore"):
            inside = d <= radius
        assert found.tolist() == ids[inside].tolist()
        assert distances.tobytes() == d[inside].tobytes()

    @precondition(lambda self: self.indexed is not None)
    @rule(queries=st.lists(ordinary_point, min_size=1, max_size=3), k=st.integers(0, 4),
          radius=st.sampled_from([0.0, 0.2, 0.7, 1.6, -1.0, np.nan, np.inf]), threads=st.sampled_from([None, 1, 2]))
    def index_bounded_queries(self, queries, k, radius, threads):
        ids, positions = self.indexed
        queries = np.array(queries)
        counts = self.index.count_within(queries, radius, threads=threads)
        offsets, many_ids, many_distances = self.index.within_many(queries, radius, threads=threads)
        assert counts.dtype == np.int64 and offsets.dtype == np.int64 and offsets.tolist()[0] == 0
        assert len(offsets) == len(queries) + 1 and offsets[-1] == len(many_ids) == len(many_distances)
        if not np.isnan(radius):
            found, distances = self.index.k_nearest(queries, k, max_distance=radius, threads=threads)
        for qi, q in enumerate(queries):
            d = orvek.fs_distance(positions, q) if len(ids) else np.zeros(0)
            with np.errstate(invalid="ignore"):
                inside = d <= radius
            row = slice(offsets[qi], offsets[qi + 1])
            assert counts[qi] == inside.sum()
            assert many_ids[row].tolist() == ids[inside].tolist()
            assert many_distances[row].tobytes() == d[inside].tobytes()
            if np.isnan(radius):
                continue
            order = [j for j in np.argsort(d, kind="stable") if inside[j]][:k]
            assert found[qi, : len(order)].tolist() == ids[order].tolist()
            assert distances[qi, : len(order)].tobytes() == d[order].tobytes()
            assert np.all(found[qi, len(order):] == 0) and np.all(np.isinf(distances[qi, len(order):]))

    @precondition(lambda self: self.indexed is not None)
    @rule(radius=st.sampled_from([0.0, 0.3, 1.0, 1.6, -1.0, np.nan]))
    def pairs_within(self, radius):
        ids, positions = self.indexed
        a, b, distances = self.index.pairs_within(radius)
        expected = []
        for i in range(len(ids)):
            for j in range(i + 1, len(ids)):
                d = orvek.fs_distance(positions[i], positions[j])
                if d <= radius:
                    expected.append((int(ids[i]), int(ids[j]), d))
        assert list(zip(a.tolist(), b.tolist())) == [(x, y) for x, y, _ in expected]
        assert distances.tobytes() == np.array([d for _, _, d in expected], dtype=np.float64).tobytes()

    @rule(args=st.sampled_from([("points", np.zeros((2, 3))), ("k", -1), ("k", 1.5), ("threads", 0),
                                ("threads", "two"), ("radius", [0.1, 0.2]), ("world", "not a world"),
                                ("max_distance", "far"), ("count radius", None), ("pairs radius", [1.0])]))
    def index_refused(self, args):
        what, value = args
        calls = {
            "points": lambda: self.index.find_nearest(value),
            "k": lambda: self.index.k_nearest([1.0, 0, 0, 0], value),
            "threads": lambda: self.index.find_nearest([1.0, 0, 0, 0], threads=value),
            "radius": lambda: self.index.within([1.0, 0, 0, 0], value),
            "world": lambda: self.index.refresh(value),
            "max_distance": lambda: self.index.k_nearest([1.0, 0, 0, 0], 2, max_distance=value),
            "count radius": lambda: self.index.count_within([1.0, 0, 0, 0], value),
            "pairs radius": lambda: self.index.pairs_within(value),
        }
        try:
            calls[what]()
        except (ValueError, TypeError):
            return
        raise AssertionError(f"the index accepted {what}={value!r}")

    # -- snapshots ---------------------------------------------------------------------------

    @rule(target=snapshots)
    def snapshot(self):
        return (self.world.snapshot(), self.model.copy(), self.world.digest())

    @precondition(lambda self: testing is not None)
    @rule(target=snapshots, data=st.data())
    def edited_snapshot(self, data):
        """A snapshot whose counters sit at or near their limits, checksum made right again."""
        raw = bytearray(self.world.snapshot())
        model = self.model.copy()
        if model.ids and data.draw(st.booleans()):
            k = data.draw(st.integers(0, len(model.ids) - 1))
            version = MAX_U64 - data.draw(st.integers(0, 2))
            at = 40 + 193 * k + 184
            raw[at:at + 8] = struct.pack("<Q", version)
            model.versions[k] = version
        else:
            next_id = MAX_U64 - data.draw(st.integers(0, 3))
            raw[16:24] = struct.pack("<Q", next_id)
            model.next_id = next_id
        sealed = testing.reseal(bytes(raw))
        return (sealed, model, None)

    @rule(snap=snapshots, how=st.sampled_from(["bytes", "bytearray", "strided", "reversed", "numpy strided"]))
    def restore(self, snap, how):
        data, model, digest = snap
        if how == "bytearray":
            arg = bytearray(data)
        elif how == "strided":
            arg = memoryview(bytes(np.repeat(np.frombuffer(data, dtype=np.uint8), 2)))[::2]
        elif how == "reversed":
            arg = memoryview(bytearray(data[::-1]))[::-1]
        elif how == "numpy strided":
            arg = np.repeat(np.frombuffer(data, dtype=np.uint8), 3)[1::3]
        else:
            arg = data
        assert self.world.restore(arg) == len(model.ids)
        self.model = model.copy()
        if digest is not None:
            assert self.world.digest() == digest

    @rule(snap=snapshots, data=st.data())
    def restore_damaged(self, snap, data):
        raw = bytearray(snap[0])
        damage = data.draw(st.sampled_from(["flip", "truncate", "extend", "random", "empty"]))
        if damage == "flip":
            at = data.draw(st.integers(0, len(raw) - 1))
            raw[at] ^= 1 << data.draw(st.integers(0, 7))
        elif damage == "truncate":
            raw = raw[: data.draw(st.integers(0, len(raw) - 1))]
        elif damage == "extend":
            raw += data.draw(st.binary(min_size=1, max_size=9))
        elif damage == "random":
            raw = bytearray(data.draw(st.binary(max_size=300)))
        else:
            raw = bytearray()
        before = self.state()
        try:
            self.world.restore(bytes(raw))
        except SNAPSHOT_ERRORS as refused:
            assert refused.reason.startswith("Snapshot")
            self.unchanged(before)
            return
        raise AssertionError(f"a damaged snapshot ({damage}) was accepted")

    @rule()
    def pickle_round_trip(self):
        clone = pickle.loads(pickle.dumps(self.world))
        assert clone.digest() == self.world.digest() and len(clone) == len(self.world)

    # -- what must hold after every step ----------------------------------------------------

    @invariant()
    def matches_the_model(self):
        w, m = self.world, self.model
        assert len(w) == len(m.ids) and w.ids.tolist() == m.ids
        assert w.next_id == m.next_id
        assert w.active.tolist() == [s == 1 for s in m.states]
        assert w.active_count == sum(s == 1 for s in m.states)
        assert w.names == [n.decode("utf-8", "surrogateescape") for n in m.names]
        positions = w.positions
        for k, expected in enumerate(m.positions):
            assert np.allclose(positions[k], expected, rtol=0, atol=1e-12), (positions[k], expected)
        assert repr(w) == f"orvek.World(entities={len(m.ids)}, active={sum(s == 1 for s in m.states)}, next_id={m.next_id})"


def main():
    examples = int(os.environ.get("ORVEK_PROPERTY_EXAMPLES", "60"))
    WorldMachine.TestCase.settings = settings(
        max_examples=examples,
        stateful_step_count=25,
        deadline=None,
        derandomize="ORVEK_PROPERTY_RANDOM" not in os.environ,
        database=None,
        suppress_health_check=list(HealthCheck),
    )
    test = WorldMachine.TestCase("runTest")
    result = test.defaultTestResult()
    test.run(result)
    for _, trace in result.errors + result.failures:
        print(trace, file=sys.stderr)
    if not result.wasSuccessful():
        sys.exit(1)
    print(f"{examples} random call sequences: every answer as the model's, every error a documented one")


if __name__ == "__main__":
    main()
