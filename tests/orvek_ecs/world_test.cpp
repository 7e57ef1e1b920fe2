/*
 * Tests the entity world against a counting test allocator that can refuse requests, grant
 * in-place resizes and report leaks. Each test builds a World on the fixture's heap and creates
 * entities through the helpers. It then checks identifier numbering, lookups, nearest-entity
 * queries, memory on success and on refusal, moves, identity tokens and the event buses. A world
 * is expected to allocate nothing until its first entity, and to hold kWorldBlocks live blocks
 * from then until deinit or destruction.
 */
#include "orvek_ecs/world.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "nth_entity.hpp"
#include "test_allocator.hpp"
#include "world_test_access.hpp"

namespace orvek_ecs {
namespace {

using orvek_ecs::testing::TestAllocator;
using orvek_kernel::HomVec4;

// A world that holds entities owns three blocks: the array, the lookup table, the change log.
constexpr std::size_t kWorldBlocks = 3;

// One TestAllocator per test: worlds declared in a test body are destroyed when the body ends,
// before TearDown inspects the heap.
class WorldTest : public ::testing::Test {
 protected:
  // gtest evaluates the streamed message only when the expectation fails, so front() is reached
  // only when the error list has an entry.
  void TearDown() override { EXPECT_TRUE(heap.errors().empty()) << heap.errors().front(); }

  // Creates an entity, expecting success, and returns its identifier.
  static EntityId create(World& world, std::string_view name = "e") {
    // On failure the helper records a non-fatal failure and returns EntityId::invalid(), so the
    // test carries on and later lookups with that identifier give nullptr.
    const Result<EntityId> id = world.createEntity(name);
    EXPECT_TRUE(id.has_value());
    return id ? *id : EntityId::invalid();
  }

  // Creates an entity and moves it to `pos`.
  static EntityId createAt(World& world, HomVec4 pos) {
    const EntityId id = create(world);
    Entity* entity = world.getEntity(id);
    // A missing entity is reported and left unmoved rather than dereferenced.
    EXPECT_NE(entity, nullptr);
    if (entity != nullptr) entity->setPosition(pos);
    return id;
  }

  TestAllocator heap;
};

// Neither init, the queries nor deinit on an empty world may touch the heap: both call counters
// stay at 0, and even the all-zero query gives std::nullopt.
TEST_F(WorldTest, ANewWorldIsEmptyAndTakesNoMemory) {
  World world = World::init(heap);
  EXPECT_EQ(world.activeCount(), 0u);
  EXPECT_TRUE(world.entities().empty());
  EXPECT_EQ(world.nextId(), 1u);
  EXPECT_EQ(world.findNearest(HomVec4::init(1, 0, 0, 0)), std::nullopt);
  EXPECT_EQ(world.findNearest(HomVec4::zero()), std::nullopt);
  EXPECT_EQ(world.getEntity(EntityId::init(1)), nullptr);
  EXPECT_EQ(world.getEntity(EntityId::invalid()), nullptr);
  EXPECT_EQ(world.position_bus.handler, nullptr);
  EXPECT_EQ(world.transform_bus.handler, nullptr);
  EXPECT_EQ(heap.allocateCalls(), 0u);
  world.deinit();
  EXPECT_EQ(heap.deallocateCalls(), 0u);
}

// Numbers come from a counter that starts at 1 and rises by one per creation, and the array keeps
// creation order, so index 1 holds the second entity, "b".
TEST_F(WorldTest, IdentifiersCountUpFromOne) {
  World world = World::init(heap);
  EXPECT_EQ(create(world, "a"), EntityId::init(1));
  EXPECT_EQ(create(world, "b"), EntityId::init(2));
  EXPECT_EQ(create(world, "c"), EntityId::init(3));
  EXPECT_EQ(world.nextId(), 4u);
  EXPECT_EQ(world.activeCount(), 3u);
  ASSERT_EQ(world.entities().size(), 3u);
  EXPECT_EQ(orvek_support::nthEntity(world.entities(), 1).name, "b");
}

TEST_F(WorldTest, CreatedEntitiesAreActiveAtVersionOne) {
  // kName is static, so the view the entity keeps points at storage that outlives the world.
  static constexpr std::string_view kName = "player";
  World world = World::init(heap);
  const EntityId id = create(world, kName);
  const Entity* entity = world.getEntity(id);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->id, id);
  EXPECT_TRUE(entity->isActive());
  EXPECT_EQ(entity->version, 1u);
  EXPECT_EQ(entity->name.data(), kName.data());  // borrowed
  // A fresh entity has no parent and an identity world transform, compared entry for entry.
  EXPECT_EQ(entity->parent_id, EntityId::invalid());
  EXPECT_EQ(entity->world_transform.data, orvek_kernel::PGL4::identity().data);
}

TEST_F(WorldTest, GetEntityFindsTheStoredRecordAndNothingElse) {
  World world = World::init(heap);
  const EntityId a = create(world, "twin");
  const EntityId b = create(world, "twin");  // names may repeat
  EXPECT_NE(a, b);
  Entity* found_a = world.getEntity(a);
  Entity* found_b = world.getEntity(b);
  ASSERT_NE(found_a, nullptr);
  ASSERT_NE(found_b, nullptr);
  EXPECT_EQ(found_a->id, a);
  EXPECT_EQ(found_b->id, b);
  EXPECT_EQ(world.getEntity(EntityId::invalid()), nullptr);
  // Number 3 was never issued, so the lookup must not fall back to a neighbouring record.
  EXPECT_EQ(world.getEntity(EntityId::init(3)), nullptr);

  // A reference, not a copy: changes land in the world's own record.
  found_b->setPosition(HomVec4::init(0, 2, 0, 0));
  // setPosition stores the normalised point and bumps the version: (0, 2, 0, 0) is kept with y =
  // 1.0, and the version goes from 1 to 2.
  EXPECT_EQ(orvek_support::nthEntity(world.entities(), 1).position.y, 1.0);
  EXPECT_EQ(orvek_support::nthEntity(world.entities(), 1).version, 2u);

  const World& view = world;
  // The const overload returns the address of the same stored record.
  EXPECT_EQ(view.getEntity(b), &orvek_support::nthEntity(world.entities(), 1));
  EXPECT_EQ(view.getEntity(EntityId::invalid()), nullptr);
}

TEST_F(WorldTest, FindNearestReturnsTheNearestActiveEntity) {
  World world = World::init(heap);
  const EntityId near = createAt(world, HomVec4::init(1, 0, 0, 0));
  const EntityId far = createAt(world, HomVec4::init(0, 1, 0, 0));
  EXPECT_EQ(world.findNearest(HomVec4::init(0.9, 0.1, 0, 0)), near);
  // The query (0.1, 0.9, 0, 0) leans to far's axis. In the next query, (−1, −90, 0, 0), the cosine
  // to far's axis is 90/√8101 ≈ 0.99994 against 1/√8101 ≈ 0.011 to near's, so far wins despite the
  // length and sign.
  EXPECT_EQ(world.findNearest(HomVec4::init(0.1, 0.9, 0, 0)), far);
  // The query is not normalised first, and its sign does not matter.
  EXPECT_EQ(world.findNearest(HomVec4::init(-1, -90, 0, 0)), far);
  // A later entity that is nearer wins.
  const EntityId nearest = createAt(world, HomVec4::init(0.2, 1, 0, 0));
  // (0.19, 1, 0, 0) lies almost on nearest's (0.2, 1, 0, 0), closer than far's axis, so a later,
  // strictly nearer entry replaces the earlier best.
  EXPECT_EQ(world.findNearest(HomVec4::init(0.19, 1, 0, 0)), nearest);
  // An entity at the query point itself is a valid answer.
  EXPECT_EQ(world.findNearest(HomVec4::init(1, 0, 0, 0)), near);
}

TEST_F(WorldTest, FindNearestBreaksTiesForTheOldest) {
  World world = World::init(heap);
  const EntityId first = createAt(world, HomVec4::init(0, 0, 1, 1));
  createAt(world, HomVec4::init(0, 0, 2, 2));    // the same point
  createAt(world, HomVec4::init(0, 0, -1, -1));  // its antipode, the same point too
  // All three stored points lie on one line, so each query is equally far from all of them; the
  // expected answer needs an equally near later entry never to replace the first.
  EXPECT_EQ(world.findNearest(HomVec4::init(0, 0, 1, 1)), first);
  EXPECT_EQ(world.findNearest(HomVec4::init(1, 0, 0, 0)), first);  // all at π/2
}

TEST_F(WorldTest, DeactivatedEntitiesAreNeverReturned) {
  World world = World::init(heap);
  const EntityId a = createAt(world, HomVec4::init(1, 0, 0, 0));
  const EntityId b = createAt(world, HomVec4::init(0, 1, 0, 0));
  const EntityId c = createAt(world, HomVec4::init(0, 0, 1, 0));
  world.getEntity(b)->deactivate();
  // deactivate takes b out of activeCount at once.
  EXPECT_EQ(world.activeCount(), 2u);
  // b's own position: the others are both at π/2, so the oldest of them answers.
  EXPECT_EQ(world.findNearest(HomVec4::init(0, 1, 0, 0)), a);
  // With a gone too, c is the only active entity and answers even though it is at π/2 from the
  // query.
  world.getEntity(a)->deactivate();
  EXPECT_EQ(world.findNearest(HomVec4::init(0, 1, 0, 0)), c);
  world.getEntity(c)->deactivate();
  EXPECT_EQ(world.activeCount(), 0u);
  EXPECT_EQ(world.findNearest(HomVec4::init(0, 1, 0, 0)), std::nullopt);
  // Every non-active state is skipped, not only deactivating.
  for (EntityState state : {EntityState::init, EntityState::inactive, EntityState::destroyed}) {
    // The state is written directly, bypassing deactivate, so the check rests on findNearest
    // skipping each of these states itself.
    world.getEntity(b)->state = state;
    EXPECT_EQ(world.findNearest(HomVec4::init(0, 1, 0, 0)), std::nullopt);
  }
  // Back to active, b is the only active entity and answers a query at (1, 0, 0, 0) even though it
  // lies at π/2 from it.
  world.getEntity(b)->state = EntityState::active;
  EXPECT_EQ(world.findNearest(HomVec4::init(1, 0, 0, 0)), b);
}

TEST_F(WorldTest, ANearZeroQueryReturnsTheOldestActiveEntity) {
  World world = World::init(heap);
  const EntityId a = createAt(world, HomVec4::init(1, 0, 0, 0));
  const EntityId b = createAt(world, HomVec4::init(0, 1, 0, 0));
  createAt(world, HomVec4::init(0, 0, 1, 0));
  // The all-zero query, and one of norm 1e-16, give no direction, so every entity ties and the
  // oldest active one, a, is returned.
  EXPECT_EQ(world.findNearest(HomVec4::zero()), a);
  EXPECT_EQ(world.findNearest(HomVec4::init(1e-16, 0, 0, 0)), a);
  world.getEntity(a)->deactivate();
  // Once a is deactivated, b is the oldest active entity; a norm of 1e-17 again picks no
  // direction.
  EXPECT_EQ(world.findNearest(HomVec4::init(0, 0, 1e-17, 0)), b);
}

TEST_F(WorldTest, ARefusedAllocationIsOutOfMemoryAndLosesOnlyTheIdentifier) {
  heap.allowAllocations(kWorldBlocks);  // the first creation's array, table and log
  World world = World::init(heap);
  // Four entities fit without any allocation beyond the three allowed; createAt normalises each
  // (0, 0, 0, i) to w = 1.
  for (std::uint64_t i = 1; i <= 4; ++i) createAt(world, HomVec4::init(0, 0, 0, static_cast<double>(i)));
  const std::vector<Entity> before(world.entities().begin(), world.entities().end());
  // Recorded to show the refused growth neither moved nor freed the array.
  const Entity* block = orvek_support::firstRecord(world.entities());

  const Result<EntityId> lost = world.createEntity("lost");  // the array is full and cannot grow
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), Error::OutOfMemory);
  // Exactly one request was refused: the creation gives up at its first failure.
  EXPECT_EQ(heap.refusals(), 1u);

  // The stored entities are untouched, in place.
  ASSERT_EQ(world.entities().size(), before.size());
  EXPECT_EQ(orvek_support::firstRecord(world.entities()), block);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(orvek_support::nthEntity(world.entities(), i).id, before[i].id);
    EXPECT_EQ(orvek_support::nthEntity(world.entities(), i).version, before[i].version);
    EXPECT_EQ(orvek_support::nthEntity(world.entities(), i).position.w, before[i].position.w);
  }
  // Number 5 was consumed by the failed creation, yet it names no entity.
  EXPECT_EQ(world.getEntity(EntityId::init(5)), nullptr);

  heap.allowAllAllocations();
  // The counter moved past 5 on the failure, so the next success gets 6.
  EXPECT_EQ(create(world, "next"), EntityId::init(6));
  EXPECT_EQ(world.activeCount(), 5u);
  world.deinit();
  // Both counters at 0 show that the refused growth left no block or byte behind.
  EXPECT_EQ(heap.liveBlocks(), 0u);
  EXPECT_EQ(heap.liveBytes(), 0u);
}

// Refused creations leave gaps in the numbers, which put every later entity before the slot
// `id − first id`; the lookup must still find each stored number, and nothing for the lost
// ones, numbers past the end or 0, exactly as a scan from the oldest entity would.
TEST_F(WorldTest, GetEntityAgreesWithAScanAcrossGapsInTheNumbers) {
  World world = World::init(heap);
  std::vector<std::uint64_t> lost;
  // The array is full at 4, 8, 16 and 32 entities: refuse the growth there (twice at 8).
  while (world.entities().size() < 40) {
    const std::size_t stored = world.entities().size();
    if (stored == 4 || stored == 8 || stored == 16 || stored == 32) {
      // A zero allowance refuses every request, so each attempt below fails when it tries to grow.
      heap.allowAllocations(0);
      for (int refused = 0; refused < (stored == 8 ? 2 : 1); ++refused) {
        // The number is recorded before the attempt because a failure still consumes it.
        lost.push_back(world.nextId());
        EXPECT_FALSE(world.createEntity("lost").has_value());
      }
      heap.allowAllAllocations();
    }
    create(world);
  }
  ASSERT_FALSE(lost.empty());
  // The reference answer: a linear scan in storage order, returning the first match or nullptr.
  const auto scan = [&](std::uint64_t number) -> const Entity* {
    for (const Entity& entity : world.entities()) {
      if (entity.id.id == number) return &entity;
    }
    return nullptr;
  };
  const World& view = world;
  // Covers 0, every issued and lost number, and 70 numbers past nextId, which is 46 here; both the
  // const and the non-const overload are checked.
  for (std::uint64_t number = 0; number < world.nextId() + 70; ++number) {
    EXPECT_EQ(view.getEntity(EntityId::init(number)), scan(number)) << number;
    EXPECT_EQ(world.getEntity(EntityId::init(number)), scan(number)) << number;
  }
  for (const std::uint64_t number : lost) EXPECT_EQ(view.getEntity(EntityId::init(number)), nullptr);
  // The largest representable number must find nothing as well.
  EXPECT_EQ(view.getEntity(EntityId::init(std::numeric_limits<std::uint64_t>::max())), nullptr);
}

TEST_F(WorldTest, AFirstCreationThatFailsLeavesTheWorldEmpty) {
  heap.allowAllocations(0);
  World world = World::init(heap);
  const Result<EntityId> lost = world.createEntity("lost");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), Error::OutOfMemory);
  EXPECT_TRUE(world.entities().empty());
  EXPECT_EQ(world.findNearest(HomVec4::zero()), std::nullopt);
  // The failed first creation still consumed number 1, so nextId is 2 while nothing is stored.
  EXPECT_EQ(world.nextId(), 2u);
  heap.allowAllAllocations();
  EXPECT_EQ(create(world), EntityId::init(2));
}

TEST_F(WorldTest, ManyCreationsGrowTheArrayAndLeakNothing) {
  constexpr std::uint64_t kCount = 5000;
  World world = World::init(heap);
  // ASSERT stops at the first wrong identifier instead of logging thousands of failures.
  for (std::uint64_t i = 1; i <= kCount; ++i) ASSERT_EQ(create(world), EntityId::init(i));
  EXPECT_EQ(world.activeCount(), kCount);
  std::uint64_t expected = 1;
  // Creation order survives every growth: the identifiers run 1 to 5000 without a gap.
  for (const Entity& e : world.entities()) ASSERT_EQ(e.id.id, expected++);
  EXPECT_EQ(expected, kCount + 1);
  EXPECT_EQ(world.getEntity(EntityId::init(kCount))->id.id, kCount);
  // Geometric growth: a handful of blocks, not one per entity.
  EXPECT_LE(heap.allocateCalls(), 20u * kWorldBlocks);
  // Each growth releases the blocks it replaces: after 5000 creations only the three current ones
  // are live.
  EXPECT_EQ(heap.liveBlocks(), kWorldBlocks);
  world.deinit();
  EXPECT_EQ(heap.liveBlocks(), 0u);
  EXPECT_EQ(heap.liveBytes(), 0u);
}

TEST_F(WorldTest, GrowthInPlaceKeepsEveryEntity) {
  // The allocator may now grant in-place resizes, and the test requires at least one to have been
  // used.
  heap.allowResize(true);
  World world = World::init(heap);
  for (std::uint64_t i = 1; i <= 100; ++i) createAt(world, HomVec4::init(static_cast<double>(i), 1, 0, 0));
  EXPECT_GT(heap.resizesGranted(), 0u);
  for (std::uint64_t i = 1; i <= 100; ++i) {
    const Entity* e = world.getEntity(EntityId::init(i));
    ASSERT_NE(e, nullptr);
    // The expected x goes through the same normalize, so the stored bits must match; i = 1 gives
    // 1/√2.
    EXPECT_EQ(e->position.x, HomVec4::init(static_cast<double>(i), 1, 0, 0).normalize().x);
  }
  world.deinit();
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(WorldTest, DeinitThenDestroyReleasesOnce) {
  {
    World world = World::init(heap);
    create(world);
    world.deinit();
    EXPECT_EQ(heap.liveBlocks(), 0u);
  }
  // deinit freed the three blocks and the destructor at the closing brace freed none again: three
  // deallocations in all.
  EXPECT_EQ(heap.deallocateCalls(), kWorldBlocks);
}

TEST_F(WorldTest, TheDestructorReleasesWhatDeinitWouldHave) {
  {
    World world = World::init(heap);
    for (int i = 0; i < 10; ++i) create(world);
    EXPECT_EQ(heap.liveBlocks(), kWorldBlocks);
  }
  // The destructor alone returned all three blocks, with no deinit call.
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(WorldTest, AWorldCanBeUsedAgainAfterDeinit) {
  World world = World::init(heap);
  create(world);
  world.deinit();
  // deinit empties the world but keeps the identifier counter, so the world stays usable.
  EXPECT_TRUE(world.entities().empty());
  EXPECT_EQ(world.getEntity(EntityId::init(1)), nullptr);
  EXPECT_EQ(create(world), EntityId::init(2));  // numbers are still never reused
}

TEST_F(WorldTest, MovingHandsTheEntitiesOver) {
  static_assert(!std::is_copy_constructible_v<World> && !std::is_copy_assignable_v<World>);
  // Moves must be noexcept, which lets standard containers move worlds rather than copy them when
  // they grow.
  static_assert(std::is_nothrow_move_constructible_v<World> && std::is_nothrow_move_assignable_v<World>);

  World source = World::init(heap);
  const EntityId a = create(source);
  create(source);
  // Move construction takes the blocks over: the heap still holds only the three it had.
  World moved(std::move(source));
  EXPECT_EQ(moved.activeCount(), 2u);
  EXPECT_NE(moved.getEntity(a), nullptr);
  EXPECT_EQ(moved.nextId(), 3u);
  EXPECT_TRUE(source.entities().empty());  // the moved-from world holds nothing
  EXPECT_EQ(source.getEntity(a), nullptr);
  EXPECT_EQ(source.activeCount(), 0u);
  EXPECT_EQ(heap.liveBlocks(), kWorldBlocks);

  World target = World::init(heap);
  create(target);
  EXPECT_EQ(heap.liveBlocks(), 2 * kWorldBlocks);
  target = std::move(moved);  // target's own storage is returned first
  // Six live blocks drop to three: target's own were freed and moved's were taken over.
  EXPECT_EQ(heap.liveBlocks(), kWorldBlocks);
  EXPECT_EQ(target.activeCount(), 2u);
  EXPECT_TRUE(moved.entities().empty());

  source.deinit();  // holds nothing: returns nothing
  moved.deinit();
  // moved was emptied by the assignment, so its deinit frees nothing either.
  EXPECT_EQ(heap.liveBlocks(), kWorldBlocks);
  target.deinit();
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// The identity follows the contents: moved along with them, fresh for whatever is left behind.
TEST_F(WorldTest, TheIdentityFollowsTheContents) {
  World a = World::init(heap);
  World b = World::init(heap);
  // Two worlds made one after another get different identities.
  EXPECT_NE(a.identity(), b.identity());
  create(a);
  // The buffer is sized from snapshotSize before writing; the snapshot is restored into moved
  // further down.
  std::vector<std::byte> bytes(a.snapshotSize());
  ASSERT_TRUE(a.writeSnapshot(bytes).has_value());

  const std::uint64_t first = a.identity();
  World moved(std::move(a));
  EXPECT_EQ(moved.identity(), first);
  // The emptied source gets a new identity, different from both live worlds.
  EXPECT_NE(a.identity(), first);
  EXPECT_NE(a.identity(), b.identity());

  const std::uint64_t of_b = b.identity();
  const std::uint64_t left = a.identity();
  // Move assignment gives a b's identity and gives b a new one, different from a's old one and
  // from first.
  a = std::move(b);
  EXPECT_EQ(a.identity(), of_b);
  EXPECT_NE(b.identity(), of_b);
  EXPECT_NE(b.identity(), left);
  EXPECT_NE(b.identity(), first);

  ASSERT_TRUE(moved.restoreSnapshot(bytes).has_value());
  EXPECT_EQ(moved.identity(), first);  // a restore keeps it
  moved.deinit();
  EXPECT_NE(moved.identity(), first);  // deinit takes a fresh one
  EXPECT_NE(moved.identity(), a.identity());
  EXPECT_NE(moved.identity(), b.identity());

  // A world made where a dead one was is another world.
  std::optional<World> slot;
  slot.emplace(World::init(heap));
  const std::uint64_t dead = slot->identity();
  // emplace destroys the old world before building the new one in the same storage, so equal
  // storage must not mean equal identity.
  slot.emplace(World::init(heap));
  EXPECT_NE(slot->identity(), dead);
}

TEST_F(WorldTest, TheBusesAreTheCallersToUse) {
  // seen is static so the capture-less lambda can write to it.
  static std::uint64_t seen = 0;
  World world = World::init(heap);
  world.position_bus.setHandler([](PositionChangedEvent e) { seen = e.entity_id.id; });
  const EntityId id = create(world);
  world.getEntity(id)->setPosition(HomVec4::init(1, 0, 0, 0));
  EXPECT_EQ(seen, 0u);  // the world and the entity dispatch nothing themselves
  // dispatch goes straight to the installed handler, which stores the event's entity number.
  world.position_bus.dispatch(PositionChangedEvent{id, HomVec4::zero(), HomVec4::zero(), 0.0});
  EXPECT_EQ(seen, id.id);
}

TEST_F(WorldTest, TheLastIdentifiersBeforeTheEndOfTheRange) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  World world = World::init(heap);
  // WorldTestAccess sets the counter directly, so the end of the range is reached without billions
  // of creations.
  WorldTestAccess::setNextId(world, kMax - 1);
  // kMax − 1 can still be issued, which leaves nextId at kMax.
  EXPECT_EQ(create(world), EntityId::init(kMax - 1));
  EXPECT_EQ(world.nextId(), kMax);
}

TEST_F(WorldTest, RunningOutOfIdentifiersStops) {
  World world = World::init(heap);
  WorldTestAccess::setNextId(world, std::numeric_limits<std::uint64_t>::max());
  // With the counter at its largest value, the next creation would have to advance past it. The
  // world panics with an integer-overflow message instead, so kMax itself is never handed out.
  EXPECT_DEATH((void)world.createEntity("one too many"), "thread [0-9]+ panic: integer overflow");
}

}  // namespace
}  // namespace orvek_ecs
