// Allocation-failure sweep over SpatialIndex::refresh: a scenario of builds, incremental
// refreshes, a rebuild and a switch to another world, rerun once for every allocation request
// the index makes, with that request (or that one and every later one) refused. A refused
// refresh must return OutOfMemory and leave every answer as before it; a granted one must answer
// as the scan does; nothing may be left allocated after deinit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nth_entity.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "refusing_allocator.hpp"
#include "test_allocator.hpp"

namespace orvek_ecs {
namespace {

using orvek_ecs::testing::Refusal;
using orvek_ecs::testing::RefusingAllocator;
using orvek_ecs::testing::TestAllocator;
using orvek_kernel::HomVec4;

// Every answer the index gives for a fixed set of queries, as comparable bits.
std::vector<std::uint64_t> answers(const SpatialIndex& index) {
  std::vector<std::uint64_t> out;
  std::vector<Neighbor> all(600);
  for (const HomVec4 q : {HomVec4::init(1, 0, 0, 0), HomVec4::init(0.3, -0.2, 0.9, 0.1), HomVec4::init(0, 0, 0, 0)}) {
    for (const Neighbor& n : index.findKNearest(q, all)) {
      out.push_back(n.id.id);
      out.push_back(std::bit_cast<std::uint64_t>(n.distance));
    }
    index.forEachWithin(q, 0.4, [&out](const Neighbor& n) { out.push_back(n.id.id); });
    out.push_back(index.size());
  }
  return out;
}

// The same answers computed by the scan over `world`.
std::vector<std::uint64_t> scanAnswers(const World& world) {
  std::vector<std::uint64_t> out;
  for (const HomVec4 q : {HomVec4::init(1, 0, 0, 0), HomVec4::init(0.3, -0.2, 0.9, 0.1), HomVec4::init(0, 0, 0, 0)}) {
    std::vector<Neighbor> all;
    for (const Entity& e : world.entities()) {
      if (e.isActive()) all.push_back(Neighbor{e.id, orvek_kernel::fsDistance(q, e.position)});
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Neighbor& a, const Neighbor& b) { return a.distance < b.distance; });
    for (const Neighbor& n : all) {
      out.push_back(n.id.id);
      out.push_back(std::bit_cast<std::uint64_t>(n.distance));
    }
    for (const Entity& e : world.entities()) {
      if (e.isActive() && orvek_kernel::fsDistance(q, e.position) <= 0.4) out.push_back(e.id.id);
    }
    out.push_back(world.activeCount());
  }
  return out;
}

class IndexAllocationFailureSweep : public ::testing::TestWithParam<Refusal> {
 protected:
  // Runs the scenario with allocation `refused` refused; returns how many requests it made.
  std::size_t run(std::size_t refused) {
    TestAllocator world_heap;
    TestAllocator index_heap;
    RefusingAllocator refusing(index_heap, GetParam(), refused);
    std::mt19937_64 g(7);
    std::normal_distribution<double> n(0.0, 1.0);
    const auto unit = [&] { return HomVec4::init(n(g), n(g), n(g), n(g)); };
    World world = World::init(world_heap);
    World other = World::init(world_heap);
    for (int i = 0; i < 300; ++i) (void)world.createEntity("e");
    for (int i = 0; i < 100; ++i) (void)other.createEntity("o");
    for (const Entity& e : world.entities()) world.getEntity(e.id)->setPosition(unit());
    SpatialIndex index = SpatialIndex::init(refusing);

    const auto refresh = [&](const World& from) {
      const std::vector<std::uint64_t> before = answers(index);
      const Result<std::size_t> placed = index.refresh(from);
      if (!placed) {
        EXPECT_EQ(placed.error(), Error::OutOfMemory);
        EXPECT_EQ(answers(index), before) << "a refused refresh changed the index";
        refusing.restart(0);
        EXPECT_TRUE(index.refresh(from).has_value());
      }
      EXPECT_EQ(answers(index), scanAnswers(from));
    };

    refresh(world);                         // the build
    for (int step = 0; step < 3; ++step) {  // incremental: moves, deactivations, new slots
      for (int i = 0; i < 8; ++i) {
        Entity& e = *world.getEntity(
            orvek_support::nthEntity(world.entities(), static_cast<std::size_t>(i * 37 + step) % 300).id);
        if (i == 3) {
          e.deactivate();
        } else {
          e.setPosition(unit());
        }
      }
      for (int i = 0; i < 40; ++i) (void)world.createEntity("new");
      refresh(world);
    }
    for (const Entity& e : world.entities()) world.getEntity(e.id)->setPosition(unit());
    refresh(world);  // a rebuild
    refresh(other);  // another world
    index.deinit();
    EXPECT_EQ(index_heap.liveBlocks(), 0u);
    EXPECT_TRUE(index_heap.errors().empty());
    world.deinit();
    other.deinit();
    return refusing.requests();
  }
};

TEST_P(IndexAllocationFailureSweep, EveryRefusalLeavesTheIndexAsBeforeAndLeaksNothing) {
  const std::size_t requests = run(0);
  ASSERT_GT(requests, 10u);
  for (std::size_t refused = 1; refused <= requests; ++refused) {
    SCOPED_TRACE("allocation " + std::to_string(refused) + " of " + std::to_string(requests) + " refused");
    run(refused);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(SpatialIndex, IndexAllocationFailureSweep,
                         ::testing::Values(Refusal::allocation, Refusal::allocationsFromNowOn),
                         [](const ::testing::TestParamInfo<Refusal>& row) {
                           return row.param == Refusal::allocationsFromNowOn ? std::string("FromNowOn")
                                                                             : std::string("One");
                         });

}  // namespace
}  // namespace orvek_ecs
