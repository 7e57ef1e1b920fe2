"""Timings of the Python module against C++ and against itself, with timeit.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_bench.py            # print the table
    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_bench.py --write    # and put it in bench/README.md

- fs_distance over 1M pairs of points against the plainest C++ loop of fsDistance over the
  same arrays, compiled with the module's flags into the test-only module _orvek_testing
  (built with the tests beside the package) and timed inside it (steady_clock) in the same
  process.
- SpatialIndex.find_nearest and k_nearest(16) for 100K queries on a world of 1M entities in
  1,000 clusters (queries near the clusters), on 1 thread and on 2.
- A Python loop of single find_nearest queries, for reference.

Every figure is the median of several runs; the machine is shared, so single runs wander.
"""

import argparse
import datetime
import os
import pathlib
import platform
import statistics
import subprocess
import threading
import time
import timeit

import numpy as np

import orvek
import _orvek_testing  # built with the tests, beside the package

ROOT = pathlib.Path(__file__).resolve().parents[1]


def median_seconds(call, repeats):
    """The median wall time of `repeats` runs of one call each (timeit's timer)."""
    return median_times(call, repeats)[0]


def median_times(call, repeats):
    """The medians of the wall time and of the process's processor time (all its threads) of
    `repeats` runs of one call each. On a shared machine the processor time shows what the
    call cost when the wall time includes waiting for a core."""
    call()  # warm: page faults of fresh arrays, thread start-up
    wall, cpu = [], []
    for _ in range(repeats):
        w0, c0 = timeit.default_timer(), time.process_time()
        call()
        wall.append(timeit.default_timer() - w0)
        cpu.append(time.process_time() - c0)
    return statistics.median(wall), statistics.median(cpu)


def clustered(rng, n, clusters, spread):
    centres = orvek.normalize(rng.normal(size=(clusters, 4)))
    return centres[rng.integers(0, clusters, n)] + rng.normal(scale=spread, size=(n, 4))


def fmt(seconds):
    if seconds >= 1.0:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} µs"


def run(args):
    rng = np.random.default_rng(42)
    rows = []  # (work, python, reference, ratio text, target, met)

    n = 1_000_000
    a, b = rng.normal(size=(n, 4)), rng.normal(size=(n, 4))
    py = median_seconds(lambda: orvek.fs_distance(a, b), args.repeats)
    cxx = statistics.median(_orvek_testing.fs_distance_loop(a, b)[1] for _ in range(args.repeats))
    rows.append(("`fs_distance`, 1M pairs, against the same loop in C++", fmt(py), fmt(cxx),
                 f"{py / cxx:.2f}×", "≤ 1.5×", "yes" if py / cxx <= 1.5 else "**no**"))

    # What a second thread can give on this machine at the moment (it is shared): two
    # fs_distance calls (the GIL released) side by side against one after the other.
    def side_by_side():
        threads = [threading.Thread(target=orvek.fs_distance, args=(a, b)) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    serial = median_seconds(lambda: (orvek.fs_distance(a, b), orvek.fs_distance(a, b)), args.repeats)
    parallel = median_seconds(side_by_side, args.repeats)
    rows.append(("Two `fs_distance` calls on 2 Python threads against one after the other (the machine's "
                 "headroom for a second thread)", fmt(parallel), fmt(serial), f"{serial / parallel:.2f}× faster",
                 "—", ""))
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]

    entities, queries = args.entities, args.queries
    world = orvek.World()
    world.set_positions(world.create(entities), clustered(rng, entities, 1000, 0.01))
    index = orvek.SpatialIndex()
    build = median_seconds(lambda: orvek.SpatialIndex().refresh(world), 3)
    index.refresh(world)
    q = clustered(rng, queries, 1000, 0.01)
    label = f"{queries // 1000}K queries, {entities / 1e6:g}M entities"
    one, one_cpu = median_times(lambda: index.find_nearest(q, threads=1), args.repeats)
    two, two_cpu = median_times(lambda: index.find_nearest(q, threads=2), args.repeats)
    assert np.array_equal(index.find_nearest(q, threads=1), index.find_nearest(q, threads=2))
    rows.append((f"`SpatialIndex.find_nearest`, {label}: 2 threads against 1 (processor time)",
                 f"{fmt(two)} ({fmt(two_cpu)})", f"{fmt(one)} ({fmt(one_cpu)})",
                 f"{one / two:.2f}× faster", "≥ 1.8× faster", "yes" if one / two >= 1.8 else "**no**"))
    k_one = median_seconds(lambda: index.k_nearest(q, 16, threads=1), args.repeats)
    k_two = median_seconds(lambda: index.k_nearest(q, 16, threads=2), args.repeats)
    rows.append((f"`SpatialIndex.k_nearest(16)`, {label}: 2 threads against 1", fmt(k_two), fmt(k_one),
                 f"{k_one / k_two:.2f}× faster", "—", ""))
    single = q[:10_000]
    loop = median_seconds(lambda: [index.find_nearest(p) for p in single], max(3, args.repeats // 2))
    per_loop = loop / len(single)
    per_batch = one / queries
    rows.append(("Python loop of single `find_nearest` queries, per query, against the batch on 1 thread",
                 fmt(per_loop), fmt(per_batch), f"{per_loop / per_batch:.1f}×", "—", ""))
    rows.append((f"`SpatialIndex.refresh`, first build of {entities / 1e6:g}M entities", fmt(build), "", "",
                 "—", ""))
    return rows, load


def table(rows, load, args):
    head = ["| Work | orvek (Python) | reference | ratio | target | met |", "|---|---:|---:|---:|---|:---:|"]
    compiler = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               platform.processor())
    lines = [
        f"Last run: {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, `bench/python_bench.py`, "
        f"medians of {args.repeats} runs.",
        "",
        f"- Machine: {cpu}, {os.cpu_count()} cores; Python {platform.python_version()}, numpy {np.__version__}",
        f"- Module: `{pathlib.Path(orvek._orvek.__file__).relative_to(ROOT) if ROOT in pathlib.Path(orvek._orvek.__file__).parents else orvek._orvek.__file__}`, "
        f"built by {compiler}",
        f"- Load average when the index runs began: {load} (the machine is shared)",
        "",
    ]
    return "\n".join(lines + head + ["| " + " | ".join(r) + " |" for r in rows])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--entities", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=100_000)
    parser.add_argument("--write", action="store_true", help="rewrite the Python part of bench/README.md")
    args = parser.parse_args()
    rows, load = run(args)
    text = table(rows, load, args)
    print(text)
    if args.write:
        readme = ROOT / "bench" / "README.md"
        content = readme.read_text()
        begin, end = "<!-- python:begin -->", "<!-- python:end -->"
        before, rest = content.split(begin)
        _, after = rest.split(end)
        readme.write_text(before + begin + "\n" + text + "\n" + end + after)
        print(f"{readme.relative_to(ROOT)} updated")


if __name__ == "__main__":
    main()
