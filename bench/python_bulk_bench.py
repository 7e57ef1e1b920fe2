"""The index's bulk queries from Python against scipy's cKDTree, with the same points and workers.

    PYTHONPATH=build/bench/python /usr/bin/python3 bench/python_bulk_bench.py

cKDTree gets its best form for the metric: the unit vectors stored as p and -p (2N points), so
Euclidean distance gives the antipodal one, and a radius r becomes the chord 2 sin(r / 2).

- k_nearest(16) against cKDTree.query(k=16) and within_many(0.02) against
  cKDTree.query_ball_point(0.02 as a chord): 100K distinct queries, a world of 1M uniform points,
  on 1 and on 2 workers.
- pairs_within(0.02) on 100K uniform points against cKDTree.query_pairs(output_type='ndarray')
  followed by what makes its answer the same set: indices taken modulo N, each pair ordered,
  duplicates dropped (np.unique on the rows).

Every figure is the median of the wall times of 5 runs (after one to warm up), the processor
time beside it; the machine may be shared, so the two tell apart work and waiting.
"""

import statistics
import time
import timeit

import numpy as np
from scipy.spatial import cKDTree

import orvek


def median_times(call, repeats=5):
    call()
    wall, cpu = [], []
    for _ in range(repeats):
        w0, c0 = timeit.default_timer(), time.process_time()
        call()
        wall.append(timeit.default_timer() - w0)
        cpu.append(time.process_time() - c0)
    return statistics.median(wall), statistics.median(cpu)


def setup(rng, n):
    points = orvek.normalize(rng.normal(size=(n, 4)))
    world = orvek.World()
    world.set_positions(world.create(n), points)
    index = orvek.SpatialIndex()
    index.refresh(world)
    tree = cKDTree(np.concatenate([points, -points]), leafsize=10)
    return points, index, tree


def scipy_pairs(tree, n, chord):
    raw = tree.query_pairs(chord, output_type="ndarray")
    ij = raw % n
    ij = ij[ij[:, 0] != ij[:, 1]]
    ij.sort(axis=1)
    return np.unique(ij, axis=0)


def row(name, ours, theirs):
    (w0, c0), (w1, c1) = ours, theirs
    print(f"| {name} | {w0 * 1e3:.1f} ms ({c0 * 1e3:.1f}) | {w1 * 1e3:.1f} ms ({c1 * 1e3:.1f}) "
          f"| {w0 / w1:.2f}× ({c0 / c1:.2f}×) |")


def main():
    rng = np.random.default_rng(19)
    radius = 0.02
    chord = 2.0 * np.sin(radius / 2.0)
    print("| Work | orvek wall (cpu) | cKDTree wall (cpu) | ratio wall (cpu) |")
    print("|---|---:|---:|---:|")

    points, index, tree = setup(rng, 1 << 20)
    queries = orvek.normalize(rng.normal(size=(100_000, 4)))
    for workers in (1, 2):
        row(f"k_nearest 16, 100K queries, 1M uniform, {workers} worker(s)",
            median_times(lambda: index.k_nearest(queries, 16, threads=workers)),
            median_times(lambda: tree.query(queries, 16, workers=workers)))
    for workers in (1, 2):
        row(f"within_many 0.02 rad, 100K queries, 1M uniform, {workers} worker(s)",
            median_times(lambda: index.within_many(queries, radius, threads=workers)),
            median_times(lambda: tree.query_ball_point(queries, chord, workers=workers)))
    counts = index.count_within(queries, radius)
    found = tree.query_ball_point(queries, chord, return_length=True)
    print(f"\nmatches per query: orvek {counts.mean():.2f}, cKDTree {found.mean():.2f}\n")
    del index, tree

    points, index, tree = setup(rng, 100_000)
    ours = median_times(lambda: index.pairs_within(radius))
    theirs = median_times(lambda: scipy_pairs(tree, len(points), chord))
    row("pairs_within 0.02 rad, 100K uniform", ours, theirs)
    a, b, _ = index.pairs_within(radius)
    same = scipy_pairs(tree, len(points), chord)
    print(f"\npairs: orvek {len(a)}, cKDTree {len(same)}")


if __name__ == "__main__":
    main()
