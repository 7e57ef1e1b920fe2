#!/ usr / bin / env python3
"""The churn run's plot: tick cost against tick number, from orvek_living_bench's CSV.

    ./build/bench/orvek_living_bench churn        # writes churn.csv in the working directory
    python3 bench/churn_plot.py churn.csv         # writes churn.png next to this script

Each tick removes 1 % of the 100,000 live entities, creates as many and refreshes the index.
"""
import csv
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

rows = list(csv.DictReader(open(sys.argv[1])))
tick = [int(r["tick"]) for r in rows]
fig, ax = plt.subplots(figsize=(8, 4.5))
for key, label in [("tick_ms", "whole tick"), ("creations_ms", "1,000 creations"),
                   ("removals_ms", "1,000 removals"), ("refresh_ms", "refresh")]:
    ax.plot(tick, [float(r[key]) for r in rows], label=label, linewidth=0.8)
ax.set_xlabel("tick")
ax.set_ylabel("ms")
ax.set_yscale("log")
ax.set_title("Churn: 100K live, 1 % removed and 1 % created per tick")
ax.legend()
ax.grid(True, which="both", alpha=0.3)
fig.tight_layout()
fig.savefig(Path(__file__).resolve().parent / "churn.png", dpi=110)
