// fuzz_index: decodes the fuzzer's bytes into World changes, SpatialIndex refreshes (some with
// their allocations refused) and queries, and checks every answer against a scan of the world
// as of the last successful refresh.
//
// Checked: findNearest equals that world's findNearest; findKNearest equals the stable sort of
// the scan's distances (identifiers and distance bits); forEachWithin visits exactly the entities
// at distance ≤ radius, in creation order, with their distance bits; a refused refresh returns
// OutOfMemory and changes no answer; nothing is left allocated after deinit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
        if (Entity* e = pick()) e->deactivate();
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
  }

  orvek_fuzz::Input& in_;
  TestAllocator world_heap_;
  TestAllocator index_heap_;
  World world_;
  SpatialIndex index_;
  std::vector<Entity> snapshot_;
  bool refreshed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvek_fuzz::Input in(data, size);
  Run(in).operate();
  return 0;
}
