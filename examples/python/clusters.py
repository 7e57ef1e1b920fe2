"""A world of entities in clusters, each coloured by the distance to its nearest other entity.

    PYTHONPATH=build/default/python /usr/bin/python3 examples/python/clusters.py

writes build/default/examples/python/clusters.png (the build tree the module was imported from;
--output names another file).

Builds a world of 20,000 entities around 40 cluster centres in P³, indexes it, asks the
index for each entity's two nearest entities (the entity itself and its nearest other one),
and draws the points in 3-space: the representative with w ≥ 0 of each point of P³ (S³ with
antipodes identified), projected stereographically from (0, 0, 0, −1) into the unit ball.
"""

import argparse
import pathlib
import tempfile
import time

import matplotlib

matplotlib.use("Agg")  # no display needed

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import orvek  # noqa: E402


def default_output():
    """clusters.png in the build tree's examples/python when orvek comes from a build tree
    (build/<preset>/python/orvek), else in the temporary directory: never the current one."""
    build = pathlib.Path(orvek.__file__).resolve().parents[2]
    if (build / "CMakeCache.txt").is_file():
        return build / "examples" / "python" / "clusters.png"
    return pathlib.Path(tempfile.gettempdir()) / "orvek-clusters.png"


def clustered_points(rng, n, clusters):
    """n points around `clusters` centres on S³, each cluster with its own spread."""
    centres = orvek.normalize(rng.normal(size=(clusters, 4)))
    spread = rng.uniform(0.01, 0.12, size=clusters)
    member = rng.integers(0, clusters, size=n)
    return centres[member] + rng.normal(size=(n, 4)) * spread[member, None]


def nearest_other_distance(index, world):
    """Each active entity's distance to its nearest other active entity."""
    active = world.active
    ids = world.ids[active]
    found, distances = index.k_nearest(world.positions[active], 2)
    # The entity itself is usually first; where a twin at the same point comes first, the
    # nearest other is that twin, at the same distance.
    self_first = found[:, 0] == ids
    return np.where(self_first, distances[:, 1], distances[:, 0]), world.positions[active]


def stereographic(points):
    """Unit points of S³ to the unit ball of R³, the representative with w ≥ 0 of each."""
    p = np.where(points[:, 3:4] < 0, -points, points)
    return p[:, :3] / (1.0 + p[:, 3:4])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=pathlib.Path, default=None,
                        help="the PNG to write (default: examples/python/clusters.png in the build tree)")
    parser.add_argument("--entities", type=int, default=20_000)
    parser.add_argument("--clusters", type=int, default=40)
    parser.add_argument("--seed", type=int, default=2026)
    args = parser.parse_args()
    output = args.output or default_output()
    output.parent.mkdir(parents=True, exist_ok=True)

    rng = np.random.default_rng(args.seed)
    start = time.perf_counter()
    world = orvek.World()
    ids = world.create(args.entities)
    world.set_positions(ids, clustered_points(rng, args.entities, args.clusters))
    index = orvek.SpatialIndex()
    index.refresh(world)
    distance, positions = nearest_other_distance(index, world)
    elapsed = time.perf_counter() - start

    # A few answers checked against the world's own scan.
    for i in rng.integers(0, len(positions), size=20):
        q = positions[i]
        if index.find_nearest(q) != world.find_nearest(q):
            raise SystemExit(f"clusters: the index and the world disagree at entity {i + 1}")

    xyz = stereographic(positions)
    colour = np.log10(np.maximum(distance, 1e-9))
    # The 3-D axes get a square cell of their own and the colour bar a row below them, so that
    # neither the z label nor the tick labels are crowded or cut off.
    fig = plt.figure(figsize=(13, 6.4), dpi=110)
    grid = fig.add_gridspec(2, 2, width_ratios=(1.05, 1), height_ratios=(1, 0.04), hspace=0.18, wspace=0.12,
                            left=0.02, right=0.97, top=0.9, bottom=0.1)
    ax = fig.add_subplot(grid[0, 0], projection="3d")
    dots = ax.scatter(xyz[:, 0], xyz[:, 1], xyz[:, 2], c=colour, s=1.5, cmap="viridis", linewidths=0)
    ax.set_title(f"{len(positions):,} entities in {args.clusters} clusters,\nstereographic from (0, 0, 0, −1)")
    ax.set_box_aspect((1, 1, 1))
    for axis, name in ((ax.xaxis, "x"), (ax.yaxis, "y"), (ax.zaxis, "z")):
        axis.set_ticks([-1.0, -0.5, 0.0, 0.5, 1.0])
        axis.set_ticklabels(["−1", "", "0", "", "1"])
        axis.set_label_text(name)
        axis.labelpad = 2
    ax.set_xlim(-1, 1), ax.set_ylim(-1, 1), ax.set_zlim(-1, 1)
    ax.tick_params(pad=1, labelsize=9)
    bar = fig.colorbar(dots, cax=fig.add_subplot(grid[1, 0]), orientation="horizontal")
    bar.set_label("log₁₀ distance to the nearest other entity (rad)")
    hist = fig.add_subplot(grid[:, 1])
    hist.hist(distance, bins=np.logspace(np.log10(max(distance.min(), 1e-6)), np.log10(distance.max()), 60))
    hist.set_xscale("log")
    hist.set_xlabel("Fubini–Study distance to the nearest other entity (rad)")
    hist.set_ylabel("entities")
    hist.set_title("nearest-neighbour distances")
    fig.savefig(output)

    print(f"clusters: {len(positions)} entities, {args.clusters} clusters, world and index in {elapsed:.2f} s")
    print(f"clusters: nearest other entity at median {np.median(distance):.6f} rad, "
          f"min {distance.min():.6f}, max {distance.max():.6f}")
    print(f"clusters: wrote {output}")


if __name__ == "__main__":
    main()
