// Both cores query one SpatialIndex at once, and batch queries start threads of their own; every
// answer must equal the one computed before the threads started. Built and run under ThreadSanitizer by run_tsan.sh,
// which also catches any write that a const query might make to shared state.

#include <cstddef>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "orvek_ecs/spatial_index.hpp"

namespace {

using orvek_ecs::EntityId;
using orvek_ecs::Neighbor;
using orvek_ecs::SpatialIndex;
using orvek_ecs::World;
using orvek_kernel::HomVec4;

// Every answer for q: the nearest, the 8 nearest, the identifiers within 0.1 rad, the 4 nearest
// within 0.05 rad and the count within 0.2 rad.
std::vector<std::uint64_t> answers(const SpatialIndex& index, HomVec4 q) {
  std::vector<std::uint64_t> out;
  out.push_back(index.findNearest(q).value_or(EntityId::invalid()).id);
  Neighbor nearest[8];
  for (const Neighbor& n : index.findKNearest(q, nearest)) out.push_back(n.id.id);
  index.forEachWithin(q, 0.1, [&out](const Neighbor& n) { out.push_back(n.id.id); });
  Neighbor bounded[4];
  for (const Neighbor& n : index.findKNearestWithin(q, bounded, 0.05)) out.push_back(n.id.id);
  out.push_back(index.countWithin(q, 0.2));
  return out;
}

// The batch queries over all of `queries` on `threads` threads, and the pairs within 0.01 rad.
std::vector<std::uint64_t> bulkAnswers(const SpatialIndex& index, const std::vector<HomVec4>& queries,
                                       unsigned threads) {
  std::vector<std::uint64_t> out;
  std::vector<EntityId> nearest(queries.size());
  for (const EntityId id : index.findNearestMany(queries, nearest, threads)) out.push_back(id.id);
  std::vector<Neighbor> rows(queries.size() * 5);
  for (const Neighbor& n : index.findKNearestMany(queries, 5, rows, threads)) out.push_back(n.id.id);
  index.forEachPairWithin(0.01, [&out](const orvek_ecs::NeighborPair& p) {
    out.push_back(p.a.id);
    out.push_back(p.b.id);
  });
  return out;
}

}  // namespace

int main() {
  std::mt19937_64 g(3);
  std::normal_distribution<double> n(0.0, 1.0);
  World world = World::init(orvek_ecs::heapAllocator());
  for (int i = 0; i < 20000; ++i) {
    const EntityId id = world.createEntity("e").value();
    world.getEntity(id)->setPosition(HomVec4::init(n(g), n(g), n(g), n(g)));
  }
  SpatialIndex index = SpatialIndex::init(orvek_ecs::heapAllocator());
  if (!index.refresh(world)) return 1;
  std::vector<HomVec4> queries;
  std::vector<std::vector<std::uint64_t>> expected;
  for (int i = 0; i < 400; ++i) {
    queries.push_back(i % 50 == 0 ? HomVec4::init(0, 0, 0, 0) : HomVec4::init(n(g), n(g), n(g), n(g)));
    expected.push_back(answers(index, queries.back()));
  }
  const std::vector<std::uint64_t> expected_bulk = bulkAnswers(index, queries, 1);
  int mismatches[2] = {0, 0};
  const auto worker = [&](int t) {
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::size_t at = t == 0 ? i : queries.size() - 1 - i;
        if (answers(index, queries[at]) != expected[at]) ++mismatches[t];
      }
      // Batches on threads of their own, beside the other worker's queries.
      if (bulkAnswers(index, queries, t == 0 ? 3u : 2u) != expected_bulk) ++mismatches[t];
    }
  };
  std::thread other(worker, 1);
  worker(0);
  other.join();
  std::printf("index_threads: %d and %d mismatches\n", mismatches[0], mismatches[1]);
  return mismatches[0] + mismatches[1] == 0 ? 0 : 1;
}
