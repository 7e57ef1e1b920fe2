#!/usr/bin/env bash
# The sharded index on 1 and 2 ranks, interleaved: orvek_mpi_bench (1M entities, 100K queries of
# k = 16, 1 % moved per refresh) alternately under `mpirun -np 1` and `-np 2`, ROUNDS times each,
# then the medians of each and their ratios against the three targets.
#
#   bench/run_mpi.sh [rounds] [entities] [queries]      (defaults 5, 1000000, 100000)
#
# Builds orvek_mpi_bench in the `bench` preset (-O3 -march=native). Waiting ranks yield their
# core (mpi_yield_when_idle): on a machine shared with other work a spinning rank would take the
# core its partner needs. Prints the runs, then a Markdown table for bench/README.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${1:-5}
entities=${2:-1000000}
queries=${3:-100000}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

cmake --preset bench >/dev/null
cmake --build --preset bench --target orvek_mpi_bench >/dev/null

out=build/bench/results
mkdir -p "$out"
runs=$out/mpi_runs.txt
: >"$runs"
for ((round = 1; round <= rounds; round++)); do
  for ranks in 1 2; do
    mpirun --oversubscribe --mca mpi_yield_when_idle 1 -np "$ranks" build/bench/orvek_mpi_bench \
      "$entities" "$queries" 16 5 | tee -a "$runs"
  done
done

# The median of field $2 over the runs on $1 ranks.
median() {
  grep -E "(^| )ranks=$1 " "$runs" | tr ' ' '\n' | sed -n "s/^$2=//p" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
for field in queries_per_s query_cpu_s memory_per_rank_bytes refresh_1pct_s refresh_1pct_cpu_s build_s; do
  declare "one_$field=$(median 1 "$field")"
  declare "two_$field=$(median 2 "$field")"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
echo "| Target ($rounds interleaved runs each, medians) | 1 rank | 2 ranks | 2 ranks / 1 rank | Target |"
echo "|---|---|---|---|---|"
echo "| query throughput, wall clock of the slowest rank | $(printf %.0f "$one_queries_per_s") q/s | $(printf %.0f "$two_queries_per_s") q/s | $(ratio "$two_queries_per_s" "$one_queries_per_s")× | ≥ 1.6× |"
echo "| query processor time of the busiest rank | $one_query_cpu_s s | $two_query_cpu_s s | $(ratio "$one_query_cpu_s" "$two_query_cpu_s")× throughput | ≥ 1.6× |"
echo "| index memory per rank | $(ratio "$one_memory_per_rank_bytes" 1048576) MiB | $(ratio "$two_memory_per_rank_bytes" 1048576) MiB | $(ratio "$two_memory_per_rank_bytes" "$one_memory_per_rank_bytes")× | ≤ 0.6× |"
echo "| refresh after 1 % moved, wall clock | $one_refresh_1pct_s s | $two_refresh_1pct_s s | $(ratio "$two_refresh_1pct_s" "$one_refresh_1pct_s")× | ≤ 0.6× |"
echo "| refresh after 1 % moved, processor time | $one_refresh_1pct_cpu_s s | $two_refresh_1pct_cpu_s s | $(ratio "$two_refresh_1pct_cpu_s" "$one_refresh_1pct_cpu_s")× | ≤ 0.6× |"
spatial=$(median 1 spatial_index_query_cpu_s)
echo "| the same queries through orvek_ecs's SpatialIndex, processor time (1 rank) | $spatial s | | $(ratio "$one_query_cpu_s" "$spatial")× (sharded on 1 rank / SpatialIndex) | |"
echo "| first refresh (partition and build) | $one_build_s s | $two_build_s s | $(ratio "$two_build_s" "$one_build_s")× | |"
