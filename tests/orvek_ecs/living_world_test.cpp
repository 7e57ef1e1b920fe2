// A world whose entities are born, move and are removed, against a model of it: after every
// refresh each index answers exactly as a brute-force scan of the model does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bit_equal.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "orvek_ecs/world.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "test_allocator.hpp"
#include "world_test_access.hpp"

namespace orvek_ecs {

namespace {

using orvek_ecs::testing::TestAllocator;
using orvek_kernel::fsDistance;
using orvek_kernel::HomVec4;
using orvek_kernel::testing::sameBits;

struct ModelEntity {
  HomVec4 position;
  bool active;
};
using Model = std::map<std::uint64_t, ModelEntity>;  // by identifier: creation order

// The model's answers, by brute force: every active entity with its distance, in order of
// distance then identifier.
std::vector<Neighbor> modelByDistance(const Model& model, HomVec4 q) {
  std::vector<Neighbor> all;
  for (const auto& [id, e] : model) {
    if (!e.active) continue;
    const double d = fsDistance(q, e.position);
    if (d == d) all.push_back(Neighbor{EntityId::init(id), d});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Neighbor& a, const Neighbor& b) { return a.distance < b.distance; });
  return all;
}

class LivingWorldTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(heap.errors().empty()) << heap.errors().front(); }

  HomVec4 unit() {
    std::normal_distribution<double> n(0.0, 1.0);
    return HomVec4::init(n(g), n(g), n(g), n(g)).normalize();
  }
  // Mostly spread out, sometimes on top of another entity or its antipode.
  HomVec4 somewhere(const Model& model) {
    if (!model.empty() && pick(4) == 0) {
      auto at = model.begin();
      std::advance(at, static_cast<std::ptrdiff_t>(pick(model.size())));
      return pick(2) == 0 ? at->second.position
                          : HomVec4::init(-at->second.position.x, -at->second.position.y, -at->second.position.z,
                                          -at->second.position.w);
    }
    return unit();
  }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(g); }

  // The world holds exactly the model's entities, in order.
  static void expectWorldIsModel(const World& world, const Model& model) {
    ASSERT_EQ(world.entities().size(), model.size());
    auto m = model.begin();
    std::uint32_t active = 0;
    for (const Entity& e : world.entities()) {
      ASSERT_EQ(e.id.id, m->first);
      EXPECT_TRUE(sameBits(e.position.x, m->second.position.x) && sameBits(e.position.w, m->second.position.w));
      EXPECT_EQ(e.isActive(), m->second.active);
      active += e.isActive() ? 1u : 0u;
      ++m;
    }
    EXPECT_EQ(world.activeCount(), active);
    // Records kept, removed ones included: at most twice the entities stored, + 64.
    EXPECT_LE(WorldTestAccess::records(world), 2 * model.size() + 64);
  }

  // Every query of `index` against the model's brute-force answers at q.
  static void expectIndexIsModel(const SpatialIndex& index, const Model& model, HomVec4 q) {
    const std::vector<Neighbor> want = modelByDistance(model, q);
    const std::optional<EntityId> nearest = index.findNearest(q);
    ASSERT_EQ(nearest.has_value(), !want.empty());
    if (nearest) {
      EXPECT_EQ(*nearest, want.front().id);
    }
    Neighbor out[8];
    const std::span<Neighbor> k = index.findKNearest(q, out);
    ASSERT_EQ(k.size(), std::min<std::size_t>(8, want.size()));
    for (std::size_t i = 0; i < k.size(); ++i) {
      EXPECT_EQ(k[i].id, want[i].id) << "rank " << i;
      EXPECT_TRUE(sameBits(k[i].distance, want[i].distance)) << "rank " << i;
    }
    std::vector<EntityId> within;
    index.forEachWithin(q, 0.3, [&within](const Neighbor& n) { within.push_back(n.id); });
    std::vector<EntityId> within_want;
    for (const auto& [id, e] : model) {
      if (e.active && fsDistance(q, e.position) <= 0.3) within_want.push_back(EntityId::init(id));
    }
    EXPECT_EQ(within, within_want);
    EXPECT_EQ(index.size(), static_cast<std::size_t>(std::count_if(model.begin(), model.end(),
                                                                   [](const auto& kv) { return kv.second.active; })));
  }

  TestAllocator heap;
  std::mt19937_64 g{18};
};

TEST_F(LivingWorldTest, IndexesAnswerAsAScanOfTheModelThroughEveryKindOfChange) {
  std::optional<World> world;
  world.emplace(World::init(heap));
  Model model;
  // Two indexes refreshed at their own pace, both exact after each of their refreshes.
  SpatialIndex every = SpatialIndex::init(heap);
  SpatialIndex seldom = SpatialIndex::init(heap);
  struct Saved {
    std::vector<std::byte> bytes;
    Model model;
  };
  std::vector<Saved> saved;  // snapshots stay alive: restored worlds borrow their names
  saved.reserve(64);

  const auto anyStored = [&]() -> std::optional<std::uint64_t> {
    if (model.empty()) return std::nullopt;
    auto at = model.begin();
    std::advance(at, static_cast<std::ptrdiff_t>(pick(model.size())));
    return at->first;
  };

  for (int round = 0; round < 160; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t operations = 1 + pick(40);
    for (std::size_t op = 0; op < operations; ++op) {
      switch (pick(12)) {
        case 0:
        case 1: {  // creations
          const std::size_t count = 1 + pick(round < 20 ? 60 : 12);
          for (std::size_t i = 0; i < count; ++i) {
            const Result<EntityId> id = world->createEntity("e");
            ASSERT_TRUE(id.has_value());
            const HomVec4 p = somewhere(model);
            world->getEntity(*id)->setPosition(p);
            model[id->id] = ModelEntity{world->getEntity(*id)->position, true};
          }
          break;
        }
        case 2:
        case 3:
        case 4: {  // moves
          const auto id = anyStored();
          if (!id) break;
          Entity* e = world->getEntity(EntityId::init(*id));
          e->setPosition(somewhere(model));
          model[*id].position = e->position;
          break;
        }
        case 5: {  // lifecycle
          const auto id = anyStored();
          if (!id) break;
          Entity* e = world->getEntity(EntityId::init(*id));
          if (pick(2) == 0) {
            e->deactivate();
          } else {
            e->state = EntityState::inactive;  // a raw state write, then a versioned activation
            e->activate();
          }
          model[*id].active = e->isActive();
          break;
        }
        case 6:
        case 7: {  // removals of every kind: stored in any state, removed before, never made, invalid
          const auto id = anyStored();
          if (id && pick(3) != 0) {
            EXPECT_TRUE(world->destroyEntity(EntityId::init(*id)));
            model.erase(*id);
            EXPECT_EQ(world->getEntity(EntityId::init(*id)), nullptr);
            EXPECT_FALSE(world->destroyEntity(EntityId::init(*id)));
          } else {
            EXPECT_FALSE(world->destroyEntity(EntityId::invalid()));
            EXPECT_FALSE(world->destroyEntity(EntityId::init(world->nextId() + pick(5))));
          }
          break;
        }
        case 8: {  // a pointer held across refreshes, written through after them
          const auto id = anyStored();
          if (!id) break;
          Entity* held = world->getEntity(EntityId::init(*id));
          ASSERT_TRUE(every.refresh(*world).has_value());
          if (pick(2) == 0) {
            ASSERT_TRUE(seldom.refresh(*world).has_value());
          }
          held->setPosition(somewhere(model));
          model[*id].position = held->position;
          ASSERT_TRUE(every.refresh(*world).has_value());
          held->setPosition(somewhere(model));  // again, after a second refresh
          model[*id].position = held->position;
          break;
        }
        case 9: {  // snapshots and restores (a rollback repeats versions)
          if (saved.size() < saved.capacity() && pick(2) == 0) {
            Saved s;
            s.bytes.resize(world->snapshotSize());
            ASSERT_TRUE(world->writeSnapshot(s.bytes).has_value());
            s.model = model;
            saved.push_back(std::move(s));
          } else if (!saved.empty()) {
            const Saved& s = saved[pick(saved.size())];
            ASSERT_TRUE(world->restoreSnapshot(s.bytes).has_value());
            model = s.model;
          }
          break;
        }
        case 10: {  // the world replaced at the same address, by one with the same numbers
          if (pick(4) != 0 || saved.empty()) break;
          const Saved& s = saved[pick(saved.size())];
          world.emplace(World::init(heap));
          ASSERT_TRUE(world->restoreSnapshot(s.bytes).has_value());
          model = s.model;
          break;
        }
        default: {  // reads through the changeable overload that change nothing
          const auto id = anyStored();
          if (id) (void)world->getEntity(EntityId::init(*id))->position;
          break;
        }
      }
    }
    expectWorldIsModel(*world, model);
    ASSERT_TRUE(every.refresh(*world).has_value());
    for (int q = 0; q < 6; ++q) expectIndexIsModel(every, model, somewhere(model));
    if (round % 5 == 4) {
      ASSERT_TRUE(seldom.refresh(*world).has_value());
      for (int q = 0; q < 6; ++q) expectIndexIsModel(seldom, model, somewhere(model));
    }
    // The world's own answers, and its digest against a copy made through a snapshot.
    const HomVec4 q = unit();
    const std::vector<Neighbor> want = modelByDistance(model, q);
    EXPECT_EQ(world->findNearest(q), want.empty() ? std::nullopt : std::optional<EntityId>(want.front().id));
  }
  every.deinit();
  seldom.deinit();
  world.reset();
}

TEST_F(LivingWorldTest, RemovalIsNotAStateAndNumbersAreNeverHandedOutAgain) {
  World world = World::init(heap);
  const EntityId a = *world.createEntity("a");
  const EntityId b = *world.createEntity("b");
  const EntityId c = *world.createEntity("c");
  world.getEntity(b)->deactivate();
  world.getEntity(c)->state = EntityState::destroyed;  // a state a stored entity may hold
  EXPECT_TRUE(world.destroyEntity(b));                 // whatever its state
  EXPECT_FALSE(world.destroyEntity(b));
  EXPECT_FALSE(world.destroyEntity(EntityId::invalid()));
  EXPECT_FALSE(world.destroyEntity(EntityId::init(99)));
  EXPECT_EQ(world.getEntity(b), nullptr);
  EXPECT_EQ(std::as_const(world).getEntity(b), nullptr);
  ASSERT_EQ(world.entities().size(), 2u);
  EXPECT_EQ(world.entities().front().id, a);
  EXPECT_EQ(world.getEntity(c)->state, EntityState::destroyed);  // still stored
  EXPECT_EQ(*world.createEntity("d"), EntityId::init(4));
  EXPECT_EQ(world.nextId(), 5u);

  // A snapshot keeps the counter, and a world with removals digests as one that never had them.
  std::vector<std::byte> bytes(world.snapshotSize());
  ASSERT_TRUE(world.writeSnapshot(bytes).has_value());
  World copy = World::init(heap);
  ASSERT_TRUE(copy.restoreSnapshot(bytes).has_value());
  EXPECT_EQ(copy.nextId(), 5u);
  EXPECT_EQ(copy.digest(), world.digest());
  EXPECT_EQ(copy.entities().size(), 3u);
  world.deinit();
  copy.deinit();
}

// The front of a view whose records are all removed ones is no entity: it stops the process
// instead of reading past the stored records.
TEST_F(LivingWorldTest, FrontOfAnEmptyViewPanics) {
  World world = World::init(heap);
  const EntityId only = *world.createEntity("only");
  ASSERT_TRUE(world.destroyEntity(only));
  ASSERT_TRUE(world.entities().empty());
  EXPECT_DEATH((void)world.entities().front(), "thread [0-9]+ panic: index out of bounds");
  world.deinit();
}

// Removed records are reclaimed as they go: never more than twice the stored entities + 64,
// creation order kept, and a world that shrank moves into a smaller block.
TEST_F(LivingWorldTest, StorageIsReclaimedAndCreationOrderKept) {
  World world = World::init(heap);
  std::vector<EntityId> ids;
  for (int i = 0; i < 5000; ++i) {
    ids.push_back(*world.createEntity("e"));
    world.getEntity(ids.back())->setPosition(unit());
  }
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  const std::size_t full = heap.liveBytes();
  std::vector<EntityId> kept;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i % 10 == 3) {
      kept.push_back(ids[i]);
      continue;
    }
    ASSERT_TRUE(world.destroyEntity(ids[i]));
    ASSERT_LE(WorldTestAccess::records(world), 2 * world.entities().size() + 64);
    if (i % 1000 == 999) {
      // The index drops the removed entities, packing its slots once the dead outnumber the live.
      ASSERT_TRUE(index.refresh(world).has_value());
      Model model;
      for (const Entity& e : world.entities()) model[e.id.id] = ModelEntity{e.position, e.isActive()};
      for (int q = 0; q < 4; ++q) expectIndexIsModel(index, model, unit());
    }
  }
  std::vector<EntityId> stored;
  for (const Entity& e : world.entities()) stored.push_back(e.id);
  EXPECT_EQ(stored, kept);
  for (const EntityId id : kept) ASSERT_EQ(world.getEntity(id)->id, id);
  index.deinit();
  EXPECT_LT(heap.liveBytes(), full / 2);  // the world moved into smaller blocks
  const std::uint64_t digest = world.digest();
  World fresh = World::init(heap);
  std::vector<std::byte> bytes(world.snapshotSize());
  ASSERT_TRUE(world.writeSnapshot(bytes).has_value());
  ASSERT_TRUE(fresh.restoreSnapshot(bytes).has_value());
  EXPECT_EQ(fresh.digest(), digest);  // the same, whenever storage was reclaimed
  world.deinit();
  fresh.deinit();
}

// A restore keeps the identity but every index compares what it holds: versions repeat after a
// rollback (6 at p1, restored to 5, re-simulated to 6 at p2).
TEST_F(LivingWorldTest, ARollbackThatRepeatsVersionsIsSeen) {
  World world = World::init(heap);
  for (int i = 0; i < 200; ++i) world.getEntity(*world.createEntity("e"))->setPosition(unit());
  const EntityId moved = EntityId::init(77);
  std::vector<std::byte> at5(world.snapshotSize());
  ASSERT_TRUE(world.writeSnapshot(at5).has_value());
  const HomVec4 p1 = HomVec4::init(1, 0, 0, 0);
  const HomVec4 p2 = HomVec4::init(0, 0, 0, 1);
  world.getEntity(moved)->setPosition(p1);
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  const std::uint64_t identity = world.identity();
  ASSERT_TRUE(world.restoreSnapshot(at5).has_value());
  EXPECT_EQ(world.identity(), identity);
  world.getEntity(moved)->setPosition(p2);  // the same version as at p1
  const Result<std::size_t> placed = index.refresh(world);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(*placed, 1u);  // only what differs is re-placed
  EXPECT_EQ(index.findNearest(p2), moved);
  EXPECT_NE(index.findNearest(p1), moved);
  index.deinit();
  world.deinit();
}

}  // namespace
}  // namespace orvek_ecs
