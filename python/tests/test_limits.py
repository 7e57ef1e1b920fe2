"""Inputs at the library's limits: every one is a Python exception raised before anything
changes, never a panic that ends the interpreter; and snapshots from any bytes-like object."""

import array

import numpy as np
import pytest

import orvek
from snapshot_edit import with_next_id, with_version

MAX_U64 = 2**64 - 1


def state(w):
    return (w.ids.tolist(), w.positions.tobytes(), w.active.tolist(), w.names, w.next_id, w.digest())


@pytest.fixture
def world():
    w = orvek.World()
    ids = w.create(["a", "b", "c"])
    w.set_positions(ids, np.eye(4)[:3])
    return w


@pytest.mark.parametrize("next_id,allowed", [(MAX_U64, 0), (MAX_U64 - 1, 1), (MAX_U64 - 3, 3)])
def test_create_past_the_last_id_is_an_overflow_error(testing, world, next_id, allowed):
    w = orvek.World()
    w.restore(with_next_id(testing, world.snapshot(), next_id))
    before = state(w)
    with pytest.raises(OverflowError, match="next_id"):
        w.create(allowed + 1)
    with pytest.raises(OverflowError):
        w.create(["x"] * (allowed + 1))
    assert state(w) == before  # no entity made, no id used up
    assert list(w.create(allowed)) == list(range(next_id, next_id + allowed))
    assert w.next_id == next_id + allowed


def test_a_version_at_its_limit_refuses_every_change_before_any(testing, world):
    w = orvek.World()
    w.restore(with_version(testing, world.snapshot(), 1, MAX_U64))
    before = state(w)
    for call in (lambda: w.set_positions([1, 2], [0.0, 0, 0, 1]), lambda: w.deactivate([1, 2, 3])):
        with pytest.raises(OverflowError, match="version of entity 2"):
            call()
        assert state(w) == before  # entity 1, listed first, has not moved either


def test_a_version_near_its_limit_counts_every_listing(testing, world):
    w = orvek.World()
    w.restore(with_version(testing, world.snapshot(), 0, MAX_U64 - 3))
    before = state(w)
    with pytest.raises(OverflowError):
        w.set_positions([1, 2, 1, 1, 1], [0.0, 0, 0, 1])  # four steps for entity 1: one too many
    assert state(w) == before
    w.set_positions([1, 1], [0.0, 0, 0, 1])  # two fit
    w.deactivate([1, 1, 1])  # a deactivation changes an entity once, however often it is listed
    assert w.active.tolist() == [False, True, True]
    with pytest.raises(OverflowError):
        w.set_positions([1], [0.0, 0, 1, 0])


def test_an_unknown_id_is_found_before_a_version_overflows(testing, world):
    w = orvek.World()
    w.restore(with_version(testing, world.snapshot(), 0, MAX_U64))
    with pytest.raises(ValueError, match="unknown id 9"):
        w.set_positions([1, 9], [0.0, 0, 0, 1])


def buffers(data):
    """The same bytes as every kind of bytes-like object: contiguous, strided, reversed."""
    raw = np.frombuffer(data, dtype=np.uint8)
    doubled = np.repeat(raw, 2)
    backwards = bytearray(data[::-1])
    yield "bytes", data
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(data)
    yield "memoryview step 2", memoryview(doubled.tobytes())[::2]
    yield "memoryview reversed", memoryview(backwards)[::-1]
    yield "numpy step 2", doubled[::2]
    yield "numpy reversed", np.frombuffer(backwards, dtype=np.uint8)[::-1]
    yield "numpy 2-d column", np.stack([raw, raw], axis=1)[:, 0]
    if len(data) % 8 == 0:
        yield "array of doubles", array.array("d", data)


def test_restore_reads_any_bytes_like_object_as_its_bytes(world):
    data = world.snapshot()
    for what, buffer in buffers(data):
        w = orvek.World()
        assert w.restore(buffer) == 3, what
        assert w.digest() == world.digest(), what


def test_a_damaged_view_is_refused_and_nothing_outside_it_is_read(world):
    data = world.snapshot()
    doubled = np.repeat(np.frombuffer(data, dtype=np.uint8), 2)
    w = orvek.World()
    with pytest.raises(orvek.SnapshotError):
        w.restore(doubled[1::2][:-1])  # a strided view one byte short
    with pytest.raises(orvek.SnapshotError):
        w.restore(memoryview(bytearray(data))[::-1])  # reversed: the magic is at the far end
    assert len(w) == 0


def test_active_count_and_len_fit_their_types(world):
    assert world.active_count == 3 and len(world) == 3
