// orvek_mpi_bench: the sharded index on however many ranks mpirun starts, for the three scaling
// targets (bench/run_mpi.sh runs it on 1 and 2 ranks, interleaved, and compares).
//
//   mpirun -np R orvek_mpi_bench [entities] [queries] [k] [repetitions]
//
// The entities (1M by default) are split evenly over the ranks, each rank's at random points of
// its own; the query batch (100K) is split likewise. Every timing is the slowest rank's, between
// two barriers; each figure is the median of the repetitions, each repetition on fresh inputs.
// Prints one line of key=value pairs on rank 0.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "orvek_ecs/world.hpp"
#include "orvek_mpi/sharded_index.hpp"

namespace {

using orvek_kernel::HomVec4;

HomVec4 randomPoint(std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  return HomVec4::init(g(rng), g(rng), g(rng), g(rng));
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The processor time the ranks took for the last `slowest` work, the largest of them: on a
// machine shared with other work the wall clock counts waiting for a core too.
double last_cpu = 0.0;

// Seconds the slowest rank took for `work`, started together after a barrier.
template <class Work>
double slowest(Work&& work) {
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpuSeconds();
  work();
  const double cpu = cpuSeconds() - cpu_start;
  const double mine = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double worst = 0.0;
  MPI_Allreduce(&mine, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(&cpu, &last_cpu, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return worst;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t argument(int argc, char** argv, int i, std::size_t fallback) {
  return argc > i ? static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  const std::size_t entities = argument(argc, argv, 1, 1000000);
  const std::size_t queries = argument(argc, argv, 2, 100000);
  const std::size_t k = argument(argc, argv, 3, 16);
  const std::size_t repetitions = argument(argc, argv, 4, 5);
  const auto r = static_cast<std::size_t>(rank);
  const auto p = static_cast<std::size_t>(ranks);
  const std::size_t mine = entities / p + (r < entities % p ? 1 : 0);
  const std::size_t asked = queries / p + (r < queries % p ? 1 : 0);

  std::mt19937_64 rng(12345 + 7919 * r);
  orvek_ecs::World world = orvek_ecs::World::init(orvek_ecs::heapAllocator());
  std::vector<orvek_ecs::EntityId> ids;
  ids.reserve(mine);
  for (std::size_t i = 0; i < mine; ++i) {
    const orvek_ecs::EntityId id = world.createEntity("e").value();
    world.getEntity(id)->setPosition(randomPoint(rng));
    ids.push_back(id);
  }

  orvek_mpi::ShardedIndex index = orvek_mpi::ShardedIndex::init(MPI_COMM_WORLD, orvek_ecs::heapAllocator());
  const double build = slowest([&] {
    if (!index.refresh(world).has_value()) std::abort();
  });
  std::uint64_t memory = index.memoryBytes();
  std::uint64_t largest = 0;
  MPI_Allreduce(&memory, &largest, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);

  std::vector<double> query_times, query_cpu;
  std::vector<double> refresh_times, refresh_cpu;
  std::vector<HomVec4> batch(asked);
  std::vector<orvek_mpi::GlobalNeighbor> out(asked * k);
  std::uniform_int_distribution<std::size_t> pick(0, mine == 0 ? 0 : mine - 1);
  for (std::size_t rep = 0; rep < repetitions; ++rep) {
    for (HomVec4& q : batch) q = randomPoint(rng);
    query_times.push_back(slowest([&] {
      if (!index.findKNearestMany(batch, k, out).has_value()) std::abort();
    }));
    query_cpu.push_back(last_cpu);
    // 1 % of every rank's entities move to random points (most into another region).
    for (std::size_t i = 0; i < mine / 100; ++i) world.getEntity(ids[pick(rng)])->setPosition(randomPoint(rng));
    refresh_times.push_back(slowest([&] {
      if (!index.refresh(world).has_value()) std::abort();
    }));
    refresh_cpu.push_back(last_cpu);
  }
  // On one rank, the same world and queries through orvek_ecs's own index, as the yardstick of
  // what the sharded index adds (routing, exchanges, merging).
  double local_query = 0.0;
  double local_query_cpu = 0.0;
  if (ranks == 1) {
    orvek_ecs::SpatialIndex local = orvek_ecs::SpatialIndex::init(orvek_ecs::heapAllocator());
    if (!local.refresh(world).has_value()) std::abort();
    std::vector<orvek_ecs::Neighbor> row(k);
    std::vector<double> times;
    std::vector<double> cpus;
    for (std::size_t rep = 0; rep < repetitions; ++rep) {
      for (HomVec4& q : batch) q = randomPoint(rng);
      times.push_back(slowest([&] {
        for (const HomVec4& q : batch) (void)local.findKNearest(q, row);
      }));
      cpus.push_back(last_cpu);
    }
    local_query = median(times);
    local_query_cpu = median(cpus);
    local.deinit();
  }
  if (rank == 0) {
    if (ranks == 1) {
      std::printf("spatial_index_query_s=%.4f spatial_index_query_cpu_s=%.4f ", local_query, local_query_cpu);
    }
    const double query = median(query_times);
    std::printf(
        "ranks=%d entities=%zu queries=%zu k=%zu build_s=%.4f query_s=%.4f queries_per_s=%.0f refresh_1pct_s=%.5f "
        "memory_per_rank_bytes=%llu query_cpu_s=%.4f refresh_1pct_cpu_s=%.5f\n",
        ranks, entities, queries, k, build, query, static_cast<double>(queries) / query, median(refresh_times),
        static_cast<unsigned long long>(largest), median(query_cpu), median(refresh_cpu));
  }
  index.deinit();
  world.deinit();
  MPI_Finalize();
  return 0;
}
