#!/usr/bin/env python3
"""The spatial index's plots and size-sweep table from a run's JSON (bench/run.sh calls it).

    python3 bench/index_plots.py bench/results.json > table.md

Writes index_query.png (time per query against N), index_ratio.png (orvek / nanoflann against N)
and index_refresh.png (refresh time against the fraction moved) next to this script, and prints
the size sweep as a Markdown table. Works from the medians of the repetitions (aggregates) or,
for a run of one repetition, from the single runs. Every query benchmark answers a batch of
10,000 distinct queries per iteration; times here are wall times per query.
"""
import json
import math
import statistics
import subprocess
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

here = Path(__file__).resolve().parent
data = Path(tempfile.mkdtemp())
QUERIES = 10000
runs = defaultdict(list)
medians = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]  # to µs
    name = b["run_name"].replace("/min_time:0.200", "")
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
        medians[name] = b["real_time"] * scale
    elif b.get("run_type") == "iteration":
        runs[name].append(b["real_time"] * scale)
median = medians or {name: statistics.median(times) for name, times in runs.items()}


def per_query(kind, who, n, clustered, leaf):
    t = median.get(f"index/{kind}/{who}/n:{n}/clustered:{clustered}/leaf:{leaf}")
    return float("nan") if t is None else t / QUERIES


SIZES = [1000, 10000, 100000, 1000000]
KINDS = [("nearest", "findNearest / knnSearch(1)"), ("knn16", "findKNearest k = 16 / knnSearch(16)"),
         ("within", "forEachWithin 0.02 rad / radiusSearch")]


def fmt(us):
    return "—" if math.isnan(us) else (f"{us:.2f} µs" if us < 10 else f"{us:.1f} µs")


def ratio(a, b):
    return float("nan") if math.isnan(a) or math.isnan(b) else a / b


# The table: one row per query, distribution and size.
print("| Query | N | points | orvek | nanoflann, leaf 10 | ratio | nanoflann, leaf 16 | ratio | ≤ 1.0× |")
print("|---|---:|---|---:|---:|---:|---:|---:|:---:|")
for kind, label in KINDS:
    for clustered in (0, 1):
        for n in SIZES:
            ours = per_query(kind, "orvek", n, clustered, 0)
            ten = per_query(kind, "nanoflann", n, clustered, 10)
            sixteen = per_query(kind, "nanoflann16", n, clustered, 16)
            r10, r16 = ratio(ours, ten), ratio(ours, sixteen)
            met = "" if math.isnan(r10) else ("yes" if r10 <= 1.0 else "**no**")
            print(f"| {label} | {n:,} | {'clustered' if clustered else 'uniform'} | {fmt(ours)} | {fmt(ten)} | "
                  f"{r10:.2f}× | {fmt(sixteen)} | {r16:.2f}× | {met} |")

rotations = [(kind, n) for kind, _ in KINDS for n in (1000, 10000, 100000)]
if any(f"rotations/{k}/gnat/n:{n}" in median for k, n in rotations):
    print()
    print("| Rotations (SO(3)), uniform | N | orvek | OMPL GNAT | ratio |")
    print("|---|---:|---:|---:|---:|")
    for kind, label in KINDS:
        for n in (1000, 10000, 100000):
            ours = median.get(f"rotations/{kind}/orvek/n:{n}", float("nan")) / QUERIES
            gnat = median.get(f"rotations/{kind}/gnat/n:{n}", float("nan")) / QUERIES
            print(f"| {label.split(' /')[0]} | {n:,} | {fmt(ours)} | {fmt(gnat)} | {ratio(ours, gnat):.2f}× |")

with open(data / "index_query.dat", "w") as f:
    f.write("# entities orvek nanoflann scan (µs per query, wall, uniform)\n")
    for n in SIZES:
        scan = per_query("nearest", "scan", n, 0, 0)
        f.write(f"{n} {per_query('nearest', 'orvek', n, 0, 0):g} {per_query('nearest', 'nanoflann', n, 0, 10):g} {scan:g}\n")
with open(data / "index_ratio.dat", "w") as f:
    f.write("# entities, then orvek / nanoflann (leaf 10) for nearest, knn16, within: uniform, clustered\n")
    for n in SIZES:
        cols = [ratio(per_query(k, "orvek", n, c, 0), per_query(k, "nanoflann", n, c, 10)) for k, _ in KINDS for c in (0, 1)]
        f.write(f"{n} " + " ".join(f"{x:g}" for x in cols) + "\n")

refresh = sorted((int(n.split("per_mille:")[1].split("/")[0]), t / 1e3) for n, t in median.items()
                 if n.startswith("index/refresh/"))
with open(data / "index_refresh.dat", "w") as f:
    f.write("# percent_moved ms\n")
    for per_mille, ms in refresh:
        f.write(f"{per_mille / 10:g} {ms:g}\n")
build = [t for n, t in median.items() if n.startswith("index/build/orvek/") and "/0/" in n]

subprocess.run(["gnuplot", "-e", f"data='{data / 'index_query.dat'}'; output='index_query.png'", "index_query.gp"],
               cwd=here, check=True)
subprocess.run(["gnuplot", "-e", f"data='{data / 'index_ratio.dat'}'; output='index_ratio.png'", "index_ratio.gp"],
               cwd=here, check=True)
if refresh and build:
    subprocess.run(["gnuplot", "-e", f"data='{data / 'index_refresh.dat'}'; build={build[0] / 1e3:g}; "
                    "output='index_refresh.png'", "index_refresh.gp"], cwd=here, check=True)
