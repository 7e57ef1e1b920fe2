"""Batch calls release the GIL: another Python thread runs while one is under way."""

import sys
import threading
import time

import numpy as np

import orvek


def longest_pause_during(call):
    """Runs call() on a second thread and returns (its duration, the longest gap between two
    steps of a Python loop on this thread meanwhile).

    The interpreter's switch interval is raised to a second, so a thread that holds the GIL
    keeps it: a call that does not release the GIL stops the loop for the whole call. The loop
    itself gives the GIL up at every step (sleep(0)), so the call never waits for it."""
    done = threading.Event()
    timing = {}

    def worker():
        start = time.perf_counter()
        call()
        timing["duration"] = time.perf_counter() - start
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1.0)
    try:
        thread = threading.Thread(target=worker)
        longest = 0.0
        last = time.perf_counter()
        thread.start()
        while not done.is_set():
            time.sleep(0)
            now = time.perf_counter()
            longest = max(longest, now - last)
            last = now
        thread.join()
        longest = max(longest, time.perf_counter() - last)
    finally:
        sys.setswitchinterval(interval)
    return timing["duration"], longest


def test_fs_distance_releases_the_gil():
    rng = np.random.default_rng(1)
    a = rng.normal(size=(2_000_000, 4))
    b = rng.normal(size=(2_000_000, 4))
    duration, pause = longest_pause_during(lambda: orvek.fs_distance(a, b))
    assert duration > 0.02, "the call is too short to tell"
    assert pause < duration / 2


def test_world_find_nearest_releases_the_gil():
    rng = np.random.default_rng(2)
    w = orvek.World()
    w.set_positions(w.create(20_000), rng.normal(size=(20_000, 4)))
    queries = rng.normal(size=(4000, 4))
    duration, pause = longest_pause_during(lambda: [w.find_nearest(q) for q in queries])
    assert duration > 0.02
    assert pause < duration / 2


def test_index_batches_release_the_gil():
    rng = np.random.default_rng(3)
    w = orvek.World()
    w.set_positions(w.create(100_000), rng.normal(size=(100_000, 4)))
    index = orvek.SpatialIndex()
    index.refresh(w)
    queries = rng.normal(size=(200_000, 4))
    duration, pause = longest_pause_during(lambda: index.k_nearest(queries, 4))
    assert duration > 0.02
    assert pause < duration / 2
