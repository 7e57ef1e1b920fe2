// fuzz_index: decodes the fuzzer's bytes into World changes, SpatialIndex refreshes (some with
// their allocations refused) and queries, and checks every answer against a scan of the world
// as of the last successful refresh.
//
// Checked: findNearest equals that world's findNearest; findKNearest equals the stable sort of
// the scan's distances (identifiers and distance bits); forEachWithin visits exactly the entities
// at distance ≤ radius, in creation order, with their distance bits, and countWithin counts
// them; findKNearestWithin is findKNearest's answer cut at the radius; findNearestMany and
// findKNearestMany over a batch (the query, its antipode and entity positions) answer as one
// query at a time, padded; forEachPairWithin (once per input, at the first query with k = 23)
// visits exactly the pairs at distance ≤ radius, older first, in creation order; a refused
// refresh returns OutOfMemory and changes no answer; nothing is left allocated after deinit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_input.hpp"
#include "orvek_ecs/orvek_ecs.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "plain_find_nearest.hpp"
#include "scan_neighbors.hpp"
#include "test_allocator.hpp"

namespace {

using orvek_ecs::Entity;
using orvek_ecs::EntityId;
using orvek_ecs::Neighbor;
using orvek_ecs::SpatialIndex;
using orvek_ecs::World;
using orvek_ecs::testing::TestAllocator;
using orvek_fuzz::require;
using orvek_fuzz::sameBits;
using orvek_kernel::fsDistance;
using orvek_kernel::HomVec4;

constexpr std::size_t kMaxEntities = 400;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaxOperations = 600;

class Run {
 public:
  explicit Run(orvek_fuzz::Input& in)
      : in_(in), world_(World::init(world_heap_)), index_(SpatialIndex::init(index_heap_)) {}

  void operate() {
    std::size_t operations = 0;
    while (!in_.exhausted() && operations++ < kMaxOperations) step();
    index_.deinit();
    world_.deinit();
    require(index_heap_.liveBlocks() == 0, "deinit returns every block of the index");
    require(index_heap_.errors().empty(), "the index returns blocks as they were handed out");
  }

 private:
  void step() {
    const std::uint8_t op = in_.u8();
    switch (op % 8) {
      case 0:
      case 1:
        if (world_.entities().size() < kMaxEntities) (void)world_.createEntity("e");
        break;
      case 2: {
        const HomVec4 p = in_.vec();
        if (Entity* e = pick()) e->setPosition(p);
        break;
      }
      case 3: {  // a raw write, made visible by raising the version
        const HomVec4 p = in_.vec();
        if (Entity* e = pick()) {
          e->position = p;
          e->setWorldTransform(e->world_transform);
        }
        break;
      }
      case 4:
        if ((op & 0x80) != 0) {
          remove();
        } else if (Entity* e = pick()) {
          e->deactivate();
        }
        break;
      case 5: refresh(std::nullopt); break;
      case 6: query(); break;
      default: refresh(in_.u8() % 6); break;
    }
  }

  Entity* pick() {
    const std::size_t n = world_.entities().size();
    if (n == 0) return nullptr;
    auto at = world_.entities().begin();
    std::advance(at, in_.u8() % n);
    return world_.getEntity(at->id);
  }

  // Removes a stored entity, or asks to remove a number that is not stored.
  void remove() {
    const std::size_t n = world_.entities().size();
    const std::uint8_t choice = in_.u8();
    if (n == 0 || choice % 4 == 0) {
      require(!world_.destroyEntity(EntityId::init(world_.nextId() + choice % 3)), "an unknown number is not removed");
      return;
    }
    auto at = world_.entities().begin();
    std::advance(at, choice % n);
    const EntityId id = at->id;
    require(world_.destroyEntity(id), "a stored entity is removed");
    require(world_.getEntity(id) == nullptr && !world_.destroyEntity(id), "a removed entity is gone");
  }

  void refresh(std::optional<std::size_t> allowed) {
    if (allowed) index_heap_.allowAllocations(*allowed);
    const orvek_ecs::Result<std::size_t> placed = index_.refresh(world_);
    index_heap_.allowAllAllocations();
    if (placed) {
      snapshot_.assign(world_.entities().begin(), world_.entities().end());
      refreshed_ = true;
      return;
    }
    require(allowed.has_value() && placed.error() == orvek_ecs::Error::OutOfMemory,
            "only a refused allocation makes refresh fail");
    // The answers stay those of the last successful refresh.
    query(HomVec4::init(0.5, -0.5, 0.25, 1.0), 8, 0.5);
  }

  void query() {
    const HomVec4 q = in_.vec();
    const std::size_t k = in_.u8() % 24;
    const double radius = in_.f64();
    query(q, k, radius);
  }

  void query(HomVec4 q, std::size_t k, double radius) {
    if (!refreshed_) return;
    const std::span<const Entity> world(snapshot_);
    require(index_.findNearest(q) == orvek_support::plainFindNearest(world, q), "findNearest equals the scan");

    const std::vector<Neighbor> expected = orvek_support::scanByDistance(world, q);
    std::vector<Neighbor> out(k);
    const std::span<Neighbor> got = index_.findKNearest(q, out);
    require(got.size() == std::min(k, expected.size()), "findKNearest fills min(k, active)");
    for (std::size_t i = 0; i < got.size(); ++i) {
      require(got[i].id == expected[i].id && sameBits(got[i].distance, expected[i].distance),
              "findKNearest equals the stable sort of the scan");
    }

    std::vector<Neighbor> within;
    index_.forEachWithin(q, radius, [&within](const Neighbor& n) { within.push_back(n); });
    std::size_t next = 0;
    for (const Entity& e : world) {
      if (!e.isActive()) continue;
      const double d = fsDistance(q, e.position);
      if (!(d <= radius)) continue;
      require(next < within.size() && within[next].id == e.id && sameBits(within[next].distance, d),
              "forEachWithin visits the entities within the radius in creation order");
      ++next;
    }
    require(next == within.size(), "forEachWithin visits nothing else");
    require(index_.countWithin(q, radius) == within.size(), "countWithin counts what forEachWithin visits");

    const std::span<Neighbor> bounded = index_.findKNearestWithin(q, out, radius);
    std::size_t inside = 0;
    while (inside < expected.size() && expected[inside].distance <= radius) ++inside;
    require(bounded.size() == std::min(k, inside), "findKNearestWithin fills min(k, entities within)");
    for (std::size_t i = 0; i < bounded.size(); ++i) {
      require(bounded[i].id == expected[i].id && sameBits(bounded[i].distance, expected[i].distance),
              "findKNearestWithin equals the stable sort of the scan, cut at the bound");
    }

    batch(q, k);
    if (k == 23 && !paired_) pairs(radius);
  }

  void batch(HomVec4 q, std::size_t k) {
    std::vector<HomVec4> queries = {q, HomVec4::init(-q.x, -q.y, -q.z, -q.w)};
    for (std::size_t i = 0; i < snapshot_.size() && queries.size() < 6; i += 7)
      queries.push_back(snapshot_[i].position);
    const auto threads = static_cast<unsigned>(k % 4);
    std::vector<EntityId> nearest(queries.size());
    require(index_.findNearestMany(queries, nearest, threads).size() == queries.size(),
            "findNearestMany fills a row each");
    std::vector<Neighbor> rows(queries.size() * k);
    require(index_.findKNearestMany(queries, k, rows, threads).size() == rows.size(), "findKNearestMany fills k each");
    for (std::size_t i = 0; i < queries.size(); ++i) {
      require(nearest[i] == index_.findNearest(queries[i]).value_or(EntityId::invalid()),
              "findNearestMany answers as findNearest");
      std::vector<Neighbor> one(k);
      const std::span<Neighbor> got = index_.findKNearest(queries[i], one);
      for (std::size_t j = 0; j < k; ++j) {
        const Neighbor& n = rows[i * k + j];
        const bool same = j < got.size() ? n.id == got[j].id && sameBits(n.distance, got[j].distance)
                                         : n.id == EntityId::invalid() && n.distance == kInfinity;
        require(same, "findKNearestMany answers as findKNearest, padded");
      }
    }
  }

  void pairs(double radius) {
    paired_ = true;  // a scan of every pair is slow: once per input
    const std::vector<orvek_ecs::NeighborPair> want = orvek_support::scanPairs(snapshot_, radius);
    std::size_t next = 0;
    index_.forEachPairWithin(radius, [&](const orvek_ecs::NeighborPair& pair) {
      require(next < want.size() && pair.a == want[next].a && pair.b == want[next].b &&
                  sameBits(pair.distance, want[next].distance),
              "forEachPairWithin visits the pairs within the radius in creation order");
      ++next;
    });
    require(next == want.size(), "forEachPairWithin visits every pair within the radius");
  }

  orvek_fuzz::Input& in_;
  TestAllocator world_heap_;
  TestAllocator index_heap_;
  World world_;
  SpatialIndex index_;
  std::vector<Entity> snapshot_;
  bool refreshed_ = false;
  bool paired_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvek_fuzz::Input in(data, size);
  Run(in).operate();
  return 0;
}
