// The index's bulk queries: all pairs within a radius against nanoflann radius searches from every
// point (pairs kept once), and findKNearestMany on 2 threads against 1.
#include <benchmark/benchmark.h>

#include <nanoflann.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "orvek_ecs/world.hpp"

namespace orvek_bench {
namespace {

using orvek_ecs::EntityId;
using orvek_ecs::Neighbor;
using orvek_ecs::NeighborPair;
using orvek_ecs::SpatialIndex;
using orvek_ecs::World;
using orvek_kernel::HomVec4;

// The unit vectors p and −p of every entity (entity i is points i and n + i), for nanoflann.
struct Cloud {
  std::vector<double> xyzw;
  std::size_t kdtree_get_point_count() const { return xyzw.size() / 4; }
  double kdtree_get_pt(std::size_t i, std::size_t d) const { return xyzw[i * 4 + d]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 4, std::uint32_t>;

struct Bulk {
  std::unique_ptr<World> world;
  std::unique_ptr<SpatialIndex> index;
  std::vector<HomVec4> units;    // the entities' positions
  std::vector<HomVec4> queries;  // 10,000 distinct queries
  Cloud cloud;
  std::unique_ptr<Tree> tree;
};

HomVec4 randomUnit(std::mt19937_64& g) {
  std::normal_distribution<double> n(0.0, 1.0);
  return HomVec4::init(n(g), n(g), n(g), n(g)).normalize();
}

HomVec4 near(HomVec4 c, double spread, std::mt19937_64& g) {
  std::normal_distribution<double> n(0.0, spread);
  return HomVec4::init(c.x + n(g), c.y + n(g), c.z + n(g), c.w + n(g)).normalize();
}

// Uniform on S³, or clustered: 1,000 clusters of spread 0.01, the queries near clusters.
const Bulk& bulk(std::size_t n, bool clustered) {
  static std::map<std::pair<std::size_t, bool>, Bulk> all;
  auto it = all.find({n, clustered});
  if (it != all.end()) return it->second;
  std::mt19937_64 g(n * 3 + (clustered ? 1 : 0));
  Bulk b{std::make_unique<World>(World::init(orvek_ecs::heapAllocator())), nullptr, {}, {}, {}, nullptr};
  std::vector<HomVec4> centers;
  for (int i = 0; i < 1000; ++i) centers.push_back(randomUnit(g));
  std::uniform_int_distribution<std::size_t> cluster(0, centers.size() - 1);
  const auto point = [&] { return clustered ? near(centers[cluster(g)], 0.01, g) : randomUnit(g); };
  for (std::size_t i = 0; i < n; ++i) {
    b.units.push_back(point());
    b.world->getEntity(b.world->createEntity("e").value())->setPosition(b.units.back());
  }
  for (int i = 0; i < 10000; ++i) b.queries.push_back(point());
  b.index = std::make_unique<SpatialIndex>(SpatialIndex::init(orvek_ecs::heapAllocator()));
  (void)b.index->refresh(*b.world).value();
  for (const double sign : {1.0, -1.0}) {
    for (const HomVec4& u : b.units) {
      for (const double c : {u.x, u.y, u.z, u.w}) b.cloud.xyzw.push_back(sign * c);
    }
  }
  Bulk& kept = all.emplace(std::make_pair(n, clustered), std::move(b)).first->second;
  kept.tree = std::make_unique<Tree>(4, kept.cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  return kept;
}

// Arguments: entities, clustered, radius in thousandths of a radian.
std::tuple<const Bulk&, double> pairArgs(const benchmark::State& state) {
  return {bulk(static_cast<std::size_t>(state.range(0)), state.range(1) != 0),
          static_cast<double>(state.range(2)) / 1000.0};
}

void pairsOrvek(benchmark::State& state) {
  const auto [b, radius] = pairArgs(state);
  std::size_t pairs = 0;
  for (auto _ : state) {
    pairs = 0;
    b.index->forEachPairWithin(radius, [&pairs](const NeighborPair& p) {
      benchmark::DoNotOptimize(p.distance);
      ++pairs;
    });
  }
  state.counters["pairs"] = static_cast<double>(pairs);
}

// A radius search from every entity; a hit j (either sign) is kept when it is a later entity.
void pairsNanoflann(benchmark::State& state) {
  const auto [b, radius] = pairArgs(state);
  const double chord2 = 2.0 - 2.0 * std::cos(radius);
  const std::size_t n = b.units.size();
  std::size_t pairs = 0;
  std::vector<std::pair<std::uint32_t, double>> hits;
  for (auto _ : state) {
    pairs = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double* p = &b.cloud.xyzw[i * 4];
      b.tree->radiusSearch(p, chord2, hits, nanoflann::SearchParams(32, 0, false));
      for (const auto& [j, d2] : hits) {
        if (j % n > i) {
          benchmark::DoNotOptimize(d2);
          ++pairs;
        }
      }
    }
  }
  state.counters["pairs"] = static_cast<double>(pairs);
}

void pairSizes(benchmark::internal::Benchmark* bm) {
  bm->Args({100000, 0, 20});
  bm->Args({100000, 0, 50});
  bm->Args({100000, 1, 5});
  bm->Args({10000, 0, 50});
  bm->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(pairsOrvek)->Name("bulk/pairs/orvek")->Apply(pairSizes);
BENCHMARK(pairsNanoflann)->Name("bulk/pairs/nanoflann")->Apply(pairSizes);

// 10,000 distinct queries for their 16 nearest, on range(1) threads (wall time, and the processor
// time of the whole process).
void kNearestMany(benchmark::State& state) {
  const Bulk& b = bulk(static_cast<std::size_t>(state.range(0)), false);
  const auto threads = static_cast<unsigned>(state.range(1));
  std::vector<Neighbor> out(b.queries.size() * 16);
  for (auto _ : state) benchmark::DoNotOptimize(b.index->findKNearestMany(b.queries, 16, out, threads).data());
}

BENCHMARK(kNearestMany)
    ->Name("bulk/knnMany16")
    ->Args({1 << 20, 1})
    ->Args({1 << 20, 2})
    ->Args({1 << 17, 1})
    ->Args({1 << 17, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();  // all threads' processor time: the work, apart from waiting

}  // namespace
}  // namespace orvek_bench
