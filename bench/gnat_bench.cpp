// SpatialIndex against OMPL's GNAT on rotations: unit quaternions (q and −q the same rotation,
// so the same point of P³), OMPL's SO(3) state space and its distance (the arc between the two
// rotations' quaternions, the Fubini–Study distance), batches of distinct queries as in
// spatial_index_bench.cpp.
#include <benchmark/benchmark.h>

#include <ompl/base/spaces/SO3StateSpace.h>
#include <ompl/datastructures/NearestNeighborsGNAT.h>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "orvek_ecs/world.hpp"

namespace orvek_bench {
namespace {

using orvek_ecs::Neighbor;
using orvek_ecs::SpatialIndex;
using orvek_ecs::World;
using orvek_kernel::HomVec4;
using State = ompl::base::SO3StateSpace::StateType;

// Each benchmark iteration runs all of these queries, and perQuery divides the iteration's time by
// this count.
constexpr std::size_t kGnatQueries = 10000;
// Radius for the within benchmarks, passed unchanged both to orvek's forEachWithin and to GNAT's
// nearestR.
constexpr double kGnatRadius = 0.02;

// One point set held twice: as world entities with a spatial index, and as OMPL states in a GNAT,
// with the query points in both forms too. The OMPL states are allocated by space and freed by it
// in the destructor, so copying is deleted, since a copy would free the same raw states a second
// time.
struct Rotations {
  // Shared so that the GNAT's distance function can hold its own reference to the space.
  std::shared_ptr<ompl::base::SO3StateSpace> space = std::make_shared<ompl::base::SO3StateSpace>();
  std::vector<State*> states;
  std::vector<State*> query_states;
  std::vector<HomVec4> queries;
  std::unique_ptr<World> world;
  std::unique_ptr<SpatialIndex> index;
  std::unique_ptr<ompl::NearestNeighborsGNAT<State*>> gnat;

  Rotations() = default;
  Rotations(const Rotations&) = delete;
  Rotations& operator=(const Rotations&) = delete;
  // The destructor body runs before any member is destroyed, so space is still alive to free the
  // states.
  ~Rotations() {
    for (State* s : states) space->freeState(s);
    for (State* s : query_states) space->freeState(s);
  }
};

// n rotations uniform on SO(3) (unit quaternions uniform on S³), the same in both structures.
const Rotations& rotations(std::size_t n) {
  // One instance per size, built on first request and kept for the whole run, so the orvek and
  // GNAT benchmarks of a size query identical data. Held by unique_ptr because Rotations can be
  // neither copied nor moved.
  static std::map<std::size_t, std::unique_ptr<Rotations>> all;
  auto it = all.find(n);
  if (it != all.end()) return *it->second;
  auto r = std::make_unique<Rotations>();
  std::mt19937_64 g(n + 99);
  std::normal_distribution<double> normal(0.0, 1.0);
  // Four independent standard normal coordinates, normalized; the direction of such a vector is
  // uniform on S³.
  const auto unit = [&] { return HomVec4::init(normal(g), normal(g), normal(g), normal(g)).normalize(); };
  // Copies a quaternion into a newly allocated OMPL state, which the space owns until the
  // destructor frees it.
  const auto state = [&](HomVec4 q) {
    auto* s = r->space->allocState()->as<State>();
    s->x = q.x;
    s->y = q.y;
    s->z = q.z;
    s->w = q.w;
    return s;
  };
  r->world = std::make_unique<World>(World::init(orvek_ecs::heapAllocator()));
  // Entity i and states[i] receive the same quaternion, so both structures index identical points.
  for (std::size_t i = 0; i < n; ++i) {
    const HomVec4 q = unit();
    const auto id = r->world->createEntity("r").value();
    r->world->getEntity(id)->setPosition(q);
    r->states.push_back(state(q));
  }
  for (std::size_t i = 0; i < kGnatQueries; ++i) {
    const HomVec4 q = unit();
    r->queries.push_back(q);
    r->query_states.push_back(state(q));
  }
  // The index is refreshed once, after every position is set; the benchmarks only query it.
  r->index = std::make_unique<SpatialIndex>(SpatialIndex::init(orvek_ecs::heapAllocator()));
  (void)r->index->refresh(*r->world).value();
  r->gnat = std::make_unique<ompl::NearestNeighborsGNAT<State*>>();
  const auto space = r->space;
  // The lambda copies the shared_ptr, so the space lives as long as the GNAT's distance function
  // does.
  r->gnat->setDistanceFunction([space](State* const& a, State* const& b) { return space->distance(a, b); });
  r->gnat->add(r->states);
  return *all.emplace(n, std::move(r)).first->second;
}

// Reports time per query. The iteration-invariant rate multiplies 10000 by the iteration count and
// divides by elapsed time, and kInvert flips that, so an iteration of 5 ms reads as 0.5 µs per
// query.
void perQuery(benchmark::State& state) {
  state.counters["per_query"] = benchmark::Counter(
      static_cast<double>(kGnatQueries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void nearestOrvek(benchmark::State& state) {
  const Rotations& r = rotations(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const HomVec4& q : r.queries) benchmark::DoNotOptimize(r.index->findNearest(q));
  }
  perQuery(state);
}

void nearestGnat(benchmark::State& state) {
  const Rotations& r = rotations(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (State* q : r.query_states) benchmark::DoNotOptimize(r.gnat->nearest(q));
  }
  perQuery(state);
}

void knnOrvek(benchmark::State& state) {
  const Rotations& r = rotations(static_cast<std::size_t>(state.range(0)));
  // Room for 16 neighbours, the same k that knnGnat passes to nearestK; only the size of the
  // returned span is kept.
  Neighbor out[16];
  for (auto _ : state) {
    for (const HomVec4& q : r.queries) benchmark::DoNotOptimize(r.index->findKNearest(q, out).size());
  }
  perQuery(state);
}

void knnGnat(benchmark::State& state) {
  const Rotations& r = rotations(static_cast<std::size_t>(state.range(0)));
  // Declared outside the timed loop, so its capacity carries over from query to query.
  std::vector<State*> found;
  for (auto _ : state) {
    for (State* q : r.query_states) {
      r.gnat->nearestK(q, 16, found);
      benchmark::DoNotOptimize(found.size());
    }
  }
  perQuery(state);
}

void withinOrvek(benchmark::State& state) {
  const Rotations& r = rotations(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Counting through the callback gives the compiler a result it must keep; the total over all
    // queries goes to DoNotOptimize.
    std::size_t count = 0;
    for (const HomVec4& q : r.queries) r.index->forEachWithin(q, kGnatRadius, [&count](const Neighbor&) { ++count; });
    benchmark::DoNotOptimize(count);
  }
  perQuery(state);
}

void withinGnat(benchmark::State& state) {
  const Rotations& r = rotations(static_cast<std::size_t>(state.range(0)));
  std::vector<State*> found;
  for (auto _ : state) {
    std::size_t count = 0;
    for (State* q : r.query_states) {
      r.gnat->nearestR(q, kGnatRadius, found);
      // found is refilled by each call, so summing its sizes gives a total comparable to the orvek
      // count.
      count += found.size();
    }
    benchmark::DoNotOptimize(count);
  }
  perQuery(state);
}

// GNAT builds by insertion, about a minute for 1M rotations here: the sweep stops at 100K.
void sizes(benchmark::internal::Benchmark* b) {
  // Milliseconds suit iterations of 10000 queries each; each benchmark is measured for at least
  // 0.2 s.
  b->ArgName("n")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
}

BENCHMARK(nearestOrvek)->Name("rotations/nearest/orvek")->Apply(sizes);
BENCHMARK(nearestGnat)->Name("rotations/nearest/gnat")->Apply(sizes);
BENCHMARK(knnOrvek)->Name("rotations/knn16/orvek")->Apply(sizes);
BENCHMARK(knnGnat)->Name("rotations/knn16/gnat")->Apply(sizes);
BENCHMARK(withinOrvek)->Name("rotations/within/orvek")->Apply(sizes);
BENCHMARK(withinGnat)->Name("rotations/within/gnat")->Apply(sizes);

}  // namespace
}  // namespace orvek_bench
