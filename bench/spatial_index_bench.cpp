// getEntity against indexing the array directly, and SpatialIndex against nanoflann (a kd-tree
// on the unit vectors, each point stored as p and −p so that plain Euclidean distance gives the
// antipodal metric) and against the World's scan, on the same points and queries.
#include <benchmark/benchmark.h>

#include <nanoflann.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "inputs.hpp"
#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "orvek_ecs/world.hpp"
#include "orvek_kernel/fs_metric.hpp"

namespace orvek_bench {
namespace {

using orvek_ecs::Entity;
using orvek_ecs::EntityId;
using orvek_ecs::Neighbor;
using orvek_ecs::SpatialIndex;
using orvek_ecs::World;
using orvek_kernel::HomVec4;

// Each batch in the spatial benchmarks runs this many queries, and perQuery divides by the same
// number to report the time of one query.
constexpr std::size_t kQueries = 10000;
// An angle for forEachWithin; withinNanoflann turns it into a squared chord (2 − 2cos 0.02 ≈
// 0.0004) for nanoflann's squared L2 radius.
constexpr double kRadius = 0.02;

// ---- getEntity ----

struct Lookups {
  // Held through unique_ptr so the Lookups can be moved into the map.
  std::unique_ptr<World> world;
  // 4096 ids drawn uniformly from 1 to n with repeats; the loops step through them with i & 4095.
  std::vector<EntityId> ids;
};

// Builds the world and its ids once per n and caches them in a function-static map, so the three
// Args of a benchmark reuse them and neither building nor picking is timed.
const Lookups& lookups(std::size_t n) {
  static std::map<std::size_t, Lookups> all;
  auto it = all.find(n);
  if (it != all.end()) return it->second;
  Lookups l{std::make_unique<World>(World::init(orvek_ecs::heapAllocator())), {}};
  for (std::size_t i = 0; i < n; ++i) (void)l.world->createEntity("e").value();
  // Seeded with n, so each size draws the same ids on every run.
  std::mt19937_64 g(n);
  std::uniform_int_distribution<std::uint64_t> pick(1, n);
  for (int i = 0; i < 4096; ++i) l.ids.push_back(EntityId::init(pick(g)));
  return all.emplace(n, std::move(l)).first->second;
}

// Makes the compiler load v: DoNotOptimize may satisfy its "m" alternative with the field's
// address alone, so that the entity is never read at all.
inline void keepInRegister(std::uint64_t v) { asm volatile("" : : "r"(v)); }

void getEntityOrvek(benchmark::State& state) {
  const Lookups& l = lookups(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    // std::as_const selects getEntity's const overload. The mask wraps the counter over the 4096
    // ids, so a run of any length reads only those ids.
    const Entity* e = std::as_const(*l.world).getEntity(l.ids[i++ & 4095]);
    keepInRegister(e->version);
  }
}

// The array indexed directly by id − 1, as if no lookup were needed.
void getEntityDirect(benchmark::State& state) {
  const Lookups& l = lookups(static_cast<std::size_t>(state.range(0)));
  // recordsOf exposes the world's stored entities as an array.
  const Entity* items = orvek_bench::recordsOf(*l.world).data();
  std::size_t i = 0;
  for (auto _ : state) {
    // Indexing at id − 1 assumes the n entities created in lookups hold ids 1 to n in order.
    const Entity* e = &items[l.ids[i++ & 4095].id - 1];
    keepInRegister(e->version);
  }
}

// Sizes of 1,024, 65,536 and 1,048,576 entities.
BENCHMARK(getEntityOrvek)->Name("getEntity/orvek")->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(getEntityDirect)->Name("getEntity/direct")->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

// ---- spatial queries ----
//
// Every iteration answers one batch of kQueries distinct queries (so the caches hold what a
// user's stream of queries leaves in them, not a few cached answers); the `per_query` counter
// is the processor time of one query (bench/index_plots.py divides the wall time instead).

// Unit points p and −p of every entity, for nanoflann.
struct Cloud {
  // Entity k occupies points k and N + k, because fillCloud writes every +u first and then every
  // −u.
  std::vector<double> xyzw;  // 2N points of 4
  std::size_t kdtree_get_point_count() const { return xyzw.size() / 4; }
  double kdtree_get_pt(std::size_t i, std::size_t d) const { return xyzw[i * 4 + d]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    // Returning false makes nanoflann compute the bounding box from the points themselves.
    return false;
  }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 4, std::uint32_t>;

// One cached data set per (n, clustered) pair, holding the world, its index and nanoflann's cloud
// and two trees, all built from the same positions.
struct Scene {
  std::unique_ptr<World> world;
  std::vector<HomVec4> queries;
  std::vector<std::array<double, 4>> unit_queries;  // the queries normalised, for nanoflann
  std::unique_ptr<SpatialIndex> index;
  Cloud cloud;
  // Both trees read the same cloud by reference, so the cloud must not move once they are built.
  std::unique_ptr<Tree> tree10;  // nanoflann with leaves of at most 10 points
  std::unique_ptr<Tree> tree16;  // and of at most 16
};

// Four independent standard normals, normalised, give a point uniform on S³.
HomVec4 randomUnit(std::mt19937_64& g) {
  std::normal_distribution<double> n(0.0, 1.0);
  return HomVec4::init(n(g), n(g), n(g), n(g)).normalize();
}

// Adds Gaussian noise of standard deviation `spread` to each coordinate and normalises, so the
// result lies on S³ near c.
HomVec4 near(HomVec4 c, double spread, std::mt19937_64& g) {
  std::normal_distribution<double> n(0.0, spread);
  return HomVec4::init(c.x + n(g), c.y + n(g), c.z + n(g), c.w + n(g)).normalize();
}

void fillCloud(Scene& s) {
  // Cleared first, so a second call does not append another 2N points.
  s.cloud.xyzw.clear();
  for (int sign : {1, -1}) {
    for (const Entity& e : s.world->entities()) {
      const HomVec4 u = e.position.normalize();
      for (double c : {u.x, u.y, u.z, u.w}) s.cloud.xyzw.push_back(sign * c);
    }
  }
}

// Uniform on S³, or clustered: 1,000 clusters (spread 0.01) with the queries near clusters.
const Scene& scene(std::size_t n, bool clustered) {
  static std::map<std::pair<std::size_t, bool>, Scene> all;
  auto it = all.find({n, clustered});
  if (it != all.end()) return it->second;
  // Uniform and clustered scenes of the same n use different seeds, so their points differ.
  std::mt19937_64 g(n + (clustered ? 17 : 0));
  Scene s{std::make_unique<World>(World::init(orvek_ecs::heapAllocator())), {}, {}, nullptr, {}, nullptr, nullptr};
  std::vector<HomVec4> centers;
  // The centres are drawn in both modes, so the uniform scene's later draws also come after these.
  for (int i = 0; i < 1000; ++i) centers.push_back(randomUnit(g));
  std::uniform_int_distribution<std::size_t> cluster(0, centers.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const EntityId id = s.world->createEntity("e").value();
    // The entity's pointer is taken right after its own createEntity and used before the next one.
    s.world->getEntity(id)->setPosition(clustered ? near(centers[cluster(g)], 0.01, g) : randomUnit(g));
  }
  // The queries come from the same distribution as the points: near a random centre in clustered
  // scenes, uniform otherwise.
  for (std::size_t i = 0; i < kQueries; ++i) {
    const HomVec4 q = clustered ? near(centers[cluster(g)], 0.01, g) : randomUnit(g);
    s.queries.push_back(q);
    // nanoflann compares plain Euclidean distances, which track the angle only between unit
    // vectors.
    const HomVec4 u = q.normalize();
    s.unit_queries.push_back({u.x, u.y, u.z, u.w});
  }
  s.index = std::make_unique<SpatialIndex>(SpatialIndex::init(orvek_ecs::heapAllocator()));
  (void)s.index->refresh(*s.world).value();
  fillCloud(s);
  // nanoflann keeps a reference to the cloud: build it where the cloud stays.
  Scene& kept = all.emplace(std::make_pair(n, clustered), std::move(s)).first->second;
  // Built after the emplace because std::map never relocates an element on later inserts, so the
  // reference to kept.cloud stays valid.
  kept.tree10 = std::make_unique<Tree>(4, kept.cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  kept.tree16 = std::make_unique<Tree>(4, kept.cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  return kept;
}

const Scene& sceneOf(const benchmark::State& state) {
  return scene(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
}

const Tree& treeOf(const Scene& s, const benchmark::State& state) {
  // Any leaf argument other than 16 selects tree10, including the 0 the orvek benchmarks pass.
  return state.range(2) == 16 ? *s.tree16 : *s.tree10;
}

// nanoflann's 16 nearest entities must be at our distances (its tie order is its own).
bool anchorAgrees(const Scene& s) {
  const auto entities = orvek_bench::recordsOf(*s.world);
  // Samples every 97th query (0, 97, …, 9991), which is 104 queries.
  for (std::size_t q = 0; q < kQueries; q += 97) {
    std::uint32_t index[16];
    double d2[16];
    // Always tree10; both trees hold the same points.
    const std::size_t found = s.tree10->knnSearch(s.unit_queries[q].data(), 16, index, d2);
    Neighbor ours[16];
    const auto got = s.index->findKNearest(s.queries[q], ours);
    if (found != 16 || got.size() != 16) return false;
    for (std::size_t i = 0; i < 16; ++i) {
      // Modulo N maps the −p copy at N + k back to entity k, whose distance under fsDistance is
      // the same as for +p.
      const double theirs = orvek_kernel::fsDistance(s.queries[q], entities[index[i] % entities.size()].position);
      // Compares distances rather than ids, so a tie broken differently still agrees.
      if (std::fabs(theirs - got[i].distance) > 1e-12) return false;
    }
  }
  return true;
}

void perQuery(benchmark::State& state) {
  // An iteration-invariant rate is kQueries × iterations ÷ time; inverted, it gives seconds per
  // query. For example, 5 ms per batch of 10,000 gives 0.5 µs.
  state.counters["per_query"] = benchmark::Counter(
      static_cast<double>(kQueries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void nearestOrvek(benchmark::State& state) {
  const Scene& s = sceneOf(state);
  // Checked before the timed loop, so the check itself is not measured.
  if (!anchorAgrees(s)) state.SkipWithError("nanoflann and the index disagree");
  for (auto _ : state) {
    for (const HomVec4& q : s.queries) benchmark::DoNotOptimize(s.index->findNearest(q));
  }
  perQuery(state);
  // Index memory averaged over all entities.
  state.counters["bytes_per_entity"] =
      static_cast<double>(s.index->memoryBytes()) / static_cast<double>(s.world->entities().size());
}

void nearestNanoflann(benchmark::State& state) {
  const Scene& s = sceneOf(state);
  const Tree& tree = treeOf(s, state);
  for (auto _ : state) {
    for (const auto& u : s.unit_queries) {
      std::uint32_t index;
      double d2;
      // k = 1 returns the single nearest of the 2N points, which is the nearer of p and −p.
      benchmark::DoNotOptimize(tree.knnSearch(u.data(), 1, &index, &d2));
      benchmark::DoNotOptimize(index);
    }
  }
  perQuery(state);
}

void nearestScan(benchmark::State& state) {
  const Scene& s = sceneOf(state);
  for (auto _ : state) {
    for (const HomVec4& q : s.queries) benchmark::DoNotOptimize(s.world->findNearest(q));
  }
  perQuery(state);
}

void knnOrvek(benchmark::State& state) {
  const Scene& s = sceneOf(state);
  Neighbor out[16];
  for (auto _ : state) {
    // Passing the span's size keeps the search from being optimised away without copying the
    // neighbours.
    for (const HomVec4& q : s.queries) benchmark::DoNotOptimize(s.index->findKNearest(q, out).size());
  }
  perQuery(state);
}

void knnNanoflann(benchmark::State& state) {
  const Scene& s = sceneOf(state);
  const Tree& tree = treeOf(s, state);
  std::uint32_t index[16];
  double d2[16];
  for (auto _ : state) {
    for (const auto& u : s.unit_queries) benchmark::DoNotOptimize(tree.knnSearch(u.data(), 16, index, d2));
  }
  perQuery(state);
}

void withinOrvek(benchmark::State& state) {
  const Scene& s = sceneOf(state);
  // Sums matches over all iterations; the counter below divides by iterations × kQueries to give
  // matches per query.
  double found = 0;
  for (auto _ : state) {
    std::size_t count = 0;
    // The callback only counts the matches.
    for (const HomVec4& q : s.queries) s.index->forEachWithin(q, kRadius, [&count](const Neighbor&) { ++count; });
    found += static_cast<double>(count);
  }
  perQuery(state);
  state.counters["found"] = found / static_cast<double>(state.iterations() * kQueries);
}

void withinNanoflann(benchmark::State& state) {
  const Scene& s = sceneOf(state);
  const Tree& tree = treeOf(s, state);
  // The squared chord of the angle kRadius between unit vectors.
  const double chord2 = 2.0 - 2.0 * std::cos(kRadius);
  double found = 0;
  // Declared once outside the loop, so every query reuses its storage.
  std::vector<std::pair<std::uint32_t, double>> hits;
  for (auto _ : state) {
    for (const auto& u : s.unit_queries) {
      // SearchParams(32, 0, false) asks for an exact search (eps 0) with unsorted results;
      // radiusSearch returns the number of matches.
      found += static_cast<double>(tree.radiusSearch(u.data(), chord2, hits, nanoflann::SearchParams(32, 0, false)));
    }
  }
  perQuery(state);
  state.counters["found"] = found / static_cast<double>(state.iterations() * kQueries);
}

// One million entities, the largest size in the sweep.
constexpr std::int64_t kMillion = 1000000;

// The size sweep: 1K to 1M entities, uniform and clustered; the last argument is nanoflann's
// leaf size (10, and 16 beside it), unused by the others.
void sweep(benchmark::internal::Benchmark* b, std::int64_t leaf) {
  // The leaf column appears in every benchmark's name, so orvek and nanoflann rows line up by n
  // and clustered.
  b->ArgNames({"n", "clustered", "leaf"});
  for (std::int64_t clustered : {0, 1}) {
    for (std::int64_t n : {std::int64_t{1000}, std::int64_t{10000}, std::int64_t{100000}, kMillion})
      b->Args({n, clustered, leaf});
  }
  // Milliseconds per iteration, with at least 0.2 s of timing per argument set.
  b->Unit(benchmark::kMillisecond)->MinTime(0.2);
}
void sweepOrvek(benchmark::internal::Benchmark* b) { sweep(b, 0); }
void sweepLeaf10(benchmark::internal::Benchmark* b) { sweep(b, 10); }
void sweepLeaf16(benchmark::internal::Benchmark* b) { sweep(b, 16); }
// Only n and clustered are set; the build benchmarks do not read range(2).
void million(benchmark::internal::Benchmark* b) {
  b->Args({kMillion, 0});
  b->Args({kMillion, 1});
}
// The scan runs only on 1,000 and 10,000 entities, leaf 0.
void small(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "clustered", "leaf"})->Args({1000, 0, 0})->Args({10000, 0, 0});
  b->Unit(benchmark::kMillisecond)->MinTime(0.2);
}

BENCHMARK(nearestOrvek)->Name("index/nearest/orvek")->Apply(sweepOrvek);
BENCHMARK(nearestNanoflann)->Name("index/nearest/nanoflann")->Apply(sweepLeaf10);
BENCHMARK(nearestNanoflann)->Name("index/nearest/nanoflann16")->Apply(sweepLeaf16);
// Registered with `small` only, so the scan has no rows at 100,000 or 1M.
BENCHMARK(nearestScan)->Name("index/nearest/scan")->Apply(small);
BENCHMARK(knnOrvek)->Name("index/knn16/orvek")->Apply(sweepOrvek);
BENCHMARK(knnNanoflann)->Name("index/knn16/nanoflann")->Apply(sweepLeaf10);
BENCHMARK(knnNanoflann)->Name("index/knn16/nanoflann16")->Apply(sweepLeaf16);
BENCHMARK(withinOrvek)->Name("index/within/orvek")->Apply(sweepOrvek);
BENCHMARK(withinNanoflann)->Name("index/within/nanoflann")->Apply(sweepLeaf10);
BENCHMARK(withinNanoflann)->Name("index/within/nanoflann16")->Apply(sweepLeaf16);

// ---- building and refreshing ----

void buildOrvek(benchmark::State& state) {
  // scene() builds and caches the data before the loop, so that setup is not timed.
  const Scene& s = scene(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    SpatialIndex index = SpatialIndex::init(orvek_ecs::heapAllocator());
    benchmark::DoNotOptimize(index.refresh(*s.world).value());
    // deinit happens with timing paused, so only init and refresh are measured.
    state.PauseTiming();
    index.deinit();
    state.ResumeTiming();
  }
}

void buildNanoflann(benchmark::State& state) {
  const Scene& s = scene(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    // Only the leaf-10 tree is built; freeing it is excluded from timing like deinit above.
    auto tree = std::make_unique<Tree>(4, s.cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    benchmark::DoNotOptimize(tree.get());
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
}

// 1,048,576 entities, the same for every per_mille argument.
constexpr std::int64_t kRefreshN = 1 << 20;

// A refresh after range(1) per mille of the entities moved (a random stretch of them, spread).
void refreshOrvek(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  // Static, so the world and index are built once and reused by all six argument sets, and moves
  // from earlier sets remain.
  static std::unique_ptr<World> world;
  static std::unique_ptr<SpatialIndex> index;
  // Re-seeded with 42 at each argument set, so the entities picked repeat from the same start.
  std::mt19937_64 g(42);
  // The world is built on the first call, with that call's n.
  if (!world) {
    world = std::make_unique<World>(World::init(orvek_ecs::heapAllocator()));
    for (std::size_t i = 0; i < n; ++i) world->createEntity("e").value();
    for (const Entity& e : world->entities()) world->getEntity(e.id)->setPosition(randomUnit(g));
    index = std::make_unique<SpatialIndex>(SpatialIndex::init(orvek_ecs::heapAllocator()));
    (void)index->refresh(*world).value();
  }
  // For example, 1,048,576 × 10 / 1000 = 10,485 entities moved per iteration at per_mille 10.
  const std::size_t moved = n * static_cast<std::size_t>(state.range(1)) / 1000;
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  double placed = 0;
  for (auto _ : state) {
    // Moving the entities is not timed; only the refresh after them is.
    state.PauseTiming();
    for (std::size_t i = 0; i < moved; ++i) {
      // Picks a random stored entity and uses its id to get a mutable pointer through getEntity.
      Entity* e = world->getEntity(orvek_bench::recordsOf(*world)[pick(g)].id);
      // Each pick moves the entity a small random distance from where it is (spread 0.01).
      e->setPosition(near(e->position, 0.01, g));
    }
    state.ResumeTiming();
    // Sums the count returned by each refresh; `placed` reports the average per iteration.
    placed += static_cast<double>(index->refresh(*world).value());
  }
  state.counters["placed"] = placed / static_cast<double>(state.iterations());
}

BENCHMARK(buildOrvek)->Name("index/build/orvek")->Apply(million)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(buildNanoflann)->Name("index/build/nanoflann")->Apply(million)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(refreshOrvek)
    ->Name("index/refresh/orvek")
    ->ArgNames({"n", "per_mille"})
    ->Args({kRefreshN, 1})
    ->Args({kRefreshN, 10})
    ->Args({kRefreshN, 50})
    ->Args({kRefreshN, 100})
    ->Args({kRefreshN, 250})
    ->Args({kRefreshN, 500})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace orvek_bench
