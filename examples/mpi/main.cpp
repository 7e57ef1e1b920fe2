// A sharded swarm: 64 boids spread over the ranks of MPI_COMM_WORLD (boid g lives on rank
// g mod P), turned every tick by a PGL4 rotation; some retire, stragglers join, and each tick
// eight beacons, asked by the ranks in turn, find their three nearest boids over all ranks
// through one ShardedIndex. Rank 0 prints the rows in boid numbers, so the output is the same on
// any number of ranks; every row is also checked against a scan of all ranks' boids, gathered,
// and the program exits 1 if one is off.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "orvek_ecs/world.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "orvek_kernel/transforms.hpp"
#include "orvek_mpi/sharded_index.hpp"

namespace {

using orvek_kernel::HomVec4;

constexpr int kBoids = 64;
constexpr int kStragglers = 4;
constexpr int kTicks = 6;
constexpr int kBeacons = 8;
constexpr std::size_t kNearest = 3;

// A point of its own for every number: the same on every rank and every run.
HomVec4 scattered(std::uint64_t g) {
  std::uint64_t s = g * 0x9e3779b97f4a7c15u + 0x632be59bd9b4e019u;
  double c[4];
  for (double& x : c) {
    s ^= s >> 29;
    s *= 0xbf58476d1ce4e5b9u;
    s ^= s >> 32;
    x = static_cast<double>(s >> 11) * 0x1.0p-53 * 2.0 - 1.0;
  }
  return HomVec4::init(c[0], c[1], c[2], c[3]);
}

// One row as rank 0 prints it.
struct Line {
  std::int32_t beacon;
  std::int32_t boid[kNearest];
  double distance[kNearest];
};

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  const auto boidOf = [ranks](orvek_mpi::GlobalId id) {
    return id.id.isValid() ? static_cast<int>(id.id.id - 1) * ranks + static_cast<int>(id.rank) : -1;
  };

  orvek_ecs::World world = orvek_ecs::World::init(orvek_ecs::heapAllocator());
  const auto join = [&](int g) {
    const orvek_ecs::EntityId id = world.createEntity("boid").value();
    world.getEntity(id)->setPosition(scattered(static_cast<std::uint64_t>(g)));
  };
  for (int g = rank; g < kBoids; g += ranks) join(g);
  const orvek_kernel::PGL4 turn = orvek_kernel::pglRotateZ(0.05);
  orvek_mpi::ShardedIndex index = orvek_mpi::ShardedIndex::init(MPI_COMM_WORLD, orvek_ecs::heapAllocator());
  bool exact = true;

  if (rank == 0)
    std::printf("swarm-mpi: %d boids, %d ticks, %d beacons, %zu nearest each\n", kBoids, kTicks, kBeacons, kNearest);
  for (int tick = 1; tick <= kTicks; ++tick) {
    for (const orvek_ecs::Entity& e :
         std::vector<orvek_ecs::Entity>(world.entities().begin(), world.entities().end())) {
      orvek_ecs::Entity* boid = world.getEntity(e.id);
      if (boid->isActive()) boid->setPosition(turn.apply(boid->position));
      // Boids 7, 17, 27, … retire at tick 3.
      const int g = static_cast<int>(e.id.id - 1) * ranks + rank;
      if (tick == 3 && g % 10 == 7) boid->deactivate();
    }
    if (tick == 4) {
      for (int g = kBoids; g < kBoids + kStragglers; ++g) {
        if (g % ranks == rank) join(g);
      }
    }
    if (!index.refresh(world).has_value()) {
      std::fprintf(stderr, "swarm-mpi: out of memory\n");
      MPI_Abort(MPI_COMM_WORLD, 1);
    }

    // Beacon b is asked by rank b mod P.
    std::vector<int> mine;
    std::vector<HomVec4> queries;
    for (int b = rank; b < kBeacons; b += ranks) {
      mine.push_back(b);
      queries.push_back(scattered(1000 + static_cast<std::uint64_t>(b * 31 + tick)));
    }
    std::vector<orvek_mpi::GlobalNeighbor> out(queries.size() * kNearest);
    if (!index.findKNearestMany(queries, kNearest, out).has_value()) MPI_Abort(MPI_COMM_WORLD, 1);

    // The check: every rank's boids, gathered, scanned in rank order and stably sorted.
    std::vector<double> local;
    for (const orvek_ecs::Entity& e : world.entities()) {
      local.insert(local.end(), {e.position.x, e.position.y, e.position.z, e.position.w, e.isActive() ? 1.0 : 0.0,
                                 static_cast<double>(e.id.id)});
    }
    const int count = static_cast<int>(local.size());
    std::vector<int> counts(static_cast<std::size_t>(ranks));
    std::vector<int> displs(static_cast<std::size_t>(ranks));
    MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    int total = 0;
    for (int r = 0; r < ranks; ++r) {
      displs[static_cast<std::size_t>(r)] = total;
      total += counts[static_cast<std::size_t>(r)];
    }
    std::vector<double> all(static_cast<std::size_t>(total));
    MPI_Allgatherv(local.data(), count, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE,
                   MPI_COMM_WORLD);
    std::vector<Line> lines;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      std::vector<orvek_mpi::GlobalNeighbor> scan;
      for (int r = 0; r < ranks; ++r) {
        const std::size_t first = static_cast<std::size_t>(displs[static_cast<std::size_t>(r)]);
        for (std::size_t at = first; at < first + static_cast<std::size_t>(counts[static_cast<std::size_t>(r)]);
             at += 6) {
          if (all[at + 4] == 0.0) continue;
          const HomVec4 p = HomVec4::init(all[at], all[at + 1], all[at + 2], all[at + 3]);
          scan.push_back(
              {{static_cast<std::uint32_t>(r), orvek_ecs::EntityId::init(static_cast<std::uint64_t>(all[at + 5]))},
               orvek_kernel::fsDistance(queries[i], p)});
        }
      }
      std::stable_sort(scan.begin(), scan.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
      Line line{mine[i], {}, {}};
      for (std::size_t j = 0; j < kNearest; ++j) {
        const orvek_mpi::GlobalNeighbor& got = out[i * kNearest + j];
        exact =
            exact && got.id.rank == scan[j].id.rank && got.id.id == scan[j].id.id && got.distance == scan[j].distance;
        line.boid[j] = boidOf(got.id);
        line.distance[j] = got.distance;
      }
      lines.push_back(line);
    }

    // Rank 0 prints the rows in beacon order.
    const int bytes = static_cast<int>(lines.size() * sizeof(Line));
    std::vector<int> line_bytes(static_cast<std::size_t>(ranks));
    MPI_Gather(&bytes, 1, MPI_INT, line_bytes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<int> line_displs(static_cast<std::size_t>(ranks));
    int line_total = 0;
    for (int r = 0; r < ranks; ++r) {
      line_displs[static_cast<std::size_t>(r)] = line_total;
      line_total += line_bytes[static_cast<std::size_t>(r)];
    }
    std::vector<Line> gathered(rank == 0 ? static_cast<std::size_t>(line_total) / sizeof(Line) : 0);
    MPI_Gatherv(lines.data(), bytes, MPI_BYTE, gathered.data(), line_bytes.data(), line_displs.data(), MPI_BYTE, 0,
                MPI_COMM_WORLD);
    if (rank == 0) {
      std::sort(gathered.begin(), gathered.end(), [](const Line& a, const Line& b) { return a.beacon < b.beacon; });
      std::printf("tick %d: %llu active\n", tick, static_cast<unsigned long long>(index.size()));
      for (const Line& line : gathered) {
        std::printf("  beacon %d: boid-%-2d %.9f, boid-%-2d %.9f, boid-%-2d %.9f rad\n", line.beacon, line.boid[0],
                    line.distance[0], line.boid[1], line.distance[1], line.boid[2], line.distance[2]);
      }
    }
  }
  int mine_exact = exact ? 1 : 0;
  int all_exact = 0;
  MPI_Allreduce(&mine_exact, &all_exact, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  if (rank == 0) std::printf("swarm-mpi: %s\n", all_exact != 0 ? "ok" : "a row differs from the scan");
  index.deinit();
  world.deinit();
  MPI_Finalize();
  return all_exact != 0 ? 0 : 1;
}
