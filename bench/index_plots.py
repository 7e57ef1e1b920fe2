#!/usr/bin/env python3
"""Plots index_query.png and index_refresh.png from a run's JSON (the data files go to a temporary folder).

    python3 bench/index_plots.py bench/spatial_results.json
"""
import json
import statistics
import subprocess
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

here = Path(__file__).resolve().parent
data = Path(tempfile.mkdtemp())
runs = defaultdict(list)
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]  # to µs
        runs[b["run_name"]].append(b["real_time"] * scale)
median = {name: statistics.median(times) for name, times in runs.items()}

sizes = sorted({int(n.split("/")[3]) for n in median if n.startswith("index/nearest/orvek/") and n.endswith("/0")})
with open(data / "index_query.dat", "w") as f:
    f.write("# entities orvek nanoflann scan (µs per query, wall)\n")
    for n in sizes:
        row = [median.get(f"index/nearest/{who}/{n}/0", float("nan")) for who in ("orvek", "nanoflann")]
        row.append(median.get(f"index/nearest/scan/{n}/0/min_time:0.050", float("nan")))
        f.write(f"{n} {row[0]:g} {row[1]:g} {row[2]:g}\n")

refresh = sorted((int(n.split("per_mille:")[1].split("/")[0]), t / 1e3) for n, t in median.items() if n.startswith("index/refresh/"))
with open(data / "index_refresh.dat", "w") as f:
    f.write("# percent_moved ms\n")
    for per_mille, ms in refresh:
        f.write(f"{per_mille / 10:g} {ms:g}\n")
build_ms = median["index/build/orvek/1048576/0/iterations:3"] / 1e3

subprocess.run(["gnuplot", "-e", f"data='{data / 'index_query.dat'}'; output='index_query.png'", "index_query.gp"],
               cwd=here, check=True)
subprocess.run(["gnuplot", "-e", f"data='{data / 'index_refresh.dat'}'; build={build_ms:g}; output='index_refresh.png'",
                "index_refresh.gp"], cwd=here, check=True)
