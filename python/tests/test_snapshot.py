"""World.snapshot, restore and digest: round trips, refusals, the bytes a restored world keeps."""

import gc

import numpy as np
import pytest

import orvek
from conftest import bits


@pytest.fixture
def world():
    rng = np.random.default_rng(5)
    w = orvek.World()
    ids = w.create(["alpha", "β-ship", b"nul\x00inside", "", "x" * 300] + [f"e{i}" for i in range(200)])
    w.set_positions(ids, rng.normal(size=(len(ids), 4)))
    w.deactivate(ids[::3])
    return w


def state(w):
    return (bits(w.positions).tolist(), w.ids.tolist(), w.active.tolist(), w.names, w.next_id, w.digest())


def test_round_trip_keeps_everything(world):
    data = world.snapshot()
    assert isinstance(data, bytes)
    copy = orvek.World()
    assert copy.restore(data) == len(world)
    assert state(copy) == state(world)
    rng = np.random.default_rng(6)
    for q in rng.normal(size=(50, 4)):
        assert copy.find_nearest(q) == world.find_nearest(q)
    # Both go on alike.
    assert list(copy.create(["next"])) == list(world.create(["next"]))
    assert copy.digest() == world.digest()


def test_the_digest_sees_a_change(world):
    before = world.digest()
    world.set_positions([2], [0.0, 0.0, 0.0, 1.0])
    assert world.digest() != before


def test_a_restored_world_keeps_the_bytes_its_names_point_into(world):
    names = world.names
    buffer = bytearray(world.snapshot())
    copy = orvek.World()
    copy.restore(memoryview(buffer))
    buffer[:] = b"\xff" * len(buffer)  # the caller's bytes change and go away
    del buffer
    gc.collect()
    assert copy.names == names
    copy.create(["later"])
    assert copy.names == names + ["later"]


@pytest.mark.parametrize("damage", ["truncate", "extend", "flip", "empty", "magic"])
def test_a_refused_snapshot_leaves_the_world_as_it_was(world, damage):
    data = bytearray(world.snapshot())
    if damage == "truncate":
        data = data[:-3]
    elif damage == "extend":
        data += b"\x00"
    elif damage == "flip":
        data[len(data) // 2] ^= 0x40
    elif damage == "empty":
        data = bytearray()
    else:
        data[0] ^= 0xFF
    target = orvek.World()
    target.set_positions(target.create(["keep"]), [0.0, 1.0, 0.0, 0.0])
    before = state(target)
    with pytest.raises(orvek.SnapshotError) as refused:
        target.restore(bytes(data))
    assert isinstance(refused.value, ValueError)
    assert refused.value.reason.startswith("Snapshot") and refused.value.reason in str(refused.value)
    assert state(target) == before


def test_restore_wants_bytes(world):
    with pytest.raises(TypeError):
        world.restore("not bytes")


def test_an_index_of_a_restored_world_answers_as_the_original(world):
    index = orvek.SpatialIndex()
    index.refresh(world)
    other = orvek.World()
    other.set_positions(other.create(50), np.random.default_rng(8).normal(size=(50, 4)))
    index_other = orvek.SpatialIndex()
    index_other.refresh(other)
    other.restore(world.snapshot())  # same world object, new entities
    index_other.refresh(other)
    queries = np.random.default_rng(9).normal(size=(100, 4))
    assert np.array_equal(index_other.find_nearest(queries), index.find_nearest(queries))


def test_pickle_and_deepcopy_go_through_the_snapshot(world):
    import copy
    import pickle

    for clone in (pickle.loads(pickle.dumps(world)), copy.deepcopy(world), copy.copy(world)):
        assert clone is not world and state(clone) == state(world)
        clone.create(["only in the clone"])
        assert len(clone) == len(world) + 1
    with pytest.raises(TypeError):
        pickle.dumps(orvek.SpatialIndex())


def test_snapshot_bytes_are_the_digest_checked_bytes(world):
    import struct

    data = world.snapshot()
    assert struct.unpack("<Q", data[-8:])[0] == world.digest()
