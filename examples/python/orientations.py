"""Nearest orientations: 1M random rotations from scipy indexed as points of P³.

    PYTHONPATH=build/default/python /usr/bin/python3 examples/python/orientations.py

A unit quaternion and its negative are the same rotation, and the same point of P³, so a
rotation is a point: its quaternion (x, y, z, w), in the order of scipy's Rotation.as_quat()
(and of Eigen's Quaterniond::coeffs()), goes into the world as it is. The Fubini–Study
distance between two such points is half the angle of the rotation that takes one to the
other, so the index's k nearest points are the k nearest orientations.

The program indexes the rotations, finds the 16 nearest orientations of a few query
rotations, checks them against scipy's brute force, (a.inv() * b).magnitude() / 2 over every
rotation, and prints the time of both. It exits 1 when an answer differs.
"""

import argparse
import sys
import time

import numpy as np
from scipy.spatial.transform import Rotation

import orvek


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rotations", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=4)
    parser.add_argument("-k", type=int, default=16)
    parser.add_argument("--seed", type=int, default=2026)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    rotations = Rotation.random(args.rotations, random_state=rng)
    queries = Rotation.random(args.queries, random_state=rng)

    start = time.perf_counter()
    world = orvek.World()
    ids = world.create(args.rotations)
    world.set_positions(ids, rotations.as_quat())  # (x, y, z, w): scipy's order is orvek's
    index = orvek.SpatialIndex()
    index.refresh(world)
    built = time.perf_counter() - start

    start = time.perf_counter()
    found, distances = index.k_nearest(queries.as_quat(), args.k)
    indexed = time.perf_counter() - start

    start = time.perf_counter()
    expected = []
    for q in range(args.queries):
        half_angles = (queries[q].inv() * rotations).magnitude() / 2  # every rotation, brute force
        nearest = np.argsort(half_angles, kind="stable")[: args.k]
        expected.append((nearest, half_angles[nearest]))
    brute = time.perf_counter() - start

    failures = 0
    for q, (nearest, half_angles) in enumerate(expected):
        # The world's ids are 1, 2, … in the order the rotations were given.
        same_rotations = np.array_equal(found[q] - 1, nearest)
        # scipy computes the angle another way (atan2 of the vector part's norm and w); both are
        # within a few ulps of the exact half angle.
        same_angles = np.allclose(distances[q], half_angles, rtol=0, atol=1e-12)
        if not (same_rotations and same_angles):
            failures += 1
            print(f"orientations: query {q}: index {found[q][:4]}… at {distances[q][:4]}…, "
                  f"scipy {nearest[:4] + 1}… at {half_angles[:4]}…", file=sys.stderr)
        degrees = np.degrees(2 * distances[q])
        print(f"query {q}: {args.k} nearest orientations within {degrees[0]:.3f}° to {degrees[-1]:.3f}° "
              f"(rotation angle), ids {found[q][:3].tolist()}…")

    print(f"orientations: {args.rotations:,} rotations indexed in {built:.2f} s; "
          f"{args.queries} queries of the {args.k} nearest: index {indexed * 1e3:.2f} ms, "
          f"scipy brute force {brute * 1e3:.1f} ms")
    if failures:
        print(f"orientations: {failures} of {args.queries} queries differ from scipy", file=sys.stderr)
        return 1
    print("orientations: ok (every answer equals scipy's brute force)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
