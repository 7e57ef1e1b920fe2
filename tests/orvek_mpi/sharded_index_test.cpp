// Run on every rank of MPI_COMM_WORLD (CTest starts it on 1, 2 and 3 ranks). Every answer is held
// to a brute-force scan of all ranks' entities, gathered to every rank: rank 0's world, then
// rank 1's, …, stably sorted by distance.
#include "orvek_mpi/sharded_index.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bit_equal.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "refusing_allocator.hpp"
#include "test_allocator.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace orvek_mpi {
namespace {

using orvek_ecs::EntityId;
using orvek_ecs::World;
using orvek_ecs::testing::Refusal;
using orvek_ecs::testing::RefusingAllocator;
using orvek_ecs::testing::TestAllocator;
using orvek_kernel::HomVec4;
using orvek_kernel::testing::sameBits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int ranks() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// True when `ok` holds on every rank.
bool everywhere(bool ok) {
  int mine = ok ? 1 : 0;
  int all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  return all != 0;
}

// One entity of some rank's world, as gathered.
struct Record {
  double pos[4];
  std::uint64_t id;
  std::uint32_t rank;
  std::uint32_t active;
};

// Every rank's entities, rank 0's first, each world in its own order.
std::vector<Record> gatherWorlds(const World& world) {
  std::vector<Record> mine;
  for (const orvek_ecs::Entity& e : world.entities()) {
    mine.push_back(Record{{e.position.x, e.position.y, e.position.z, e.position.w},
                          e.id.id,
                          static_cast<std::uint32_t>(rank()),
                          e.isActive() ? 1u : 0u});
  }
  const int bytes = static_cast<int>(mine.size() * sizeof(Record));
  std::vector<int> counts(static_cast<std::size_t>(ranks()));
  MPI_Allgather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> displs(counts.size());
  int total = 0;
  for (std::size_t r = 0; r < counts.size(); ++r) {
    displs[r] = total;
    total += counts[r];
  }
  std::vector<Record> all(static_cast<std::size_t>(total) / sizeof(Record));
  MPI_Allgatherv(mine.data(), bytes, MPI_BYTE, all.data(), counts.data(), displs.data(), MPI_BYTE, MPI_COMM_WORLD);
  return all;
}

// Row of the brute-force scan: k entries, padded.
std::vector<GlobalNeighbor> scanRow(const std::vector<Record>& all, HomVec4 q, std::size_t k) {
  std::vector<GlobalNeighbor> row;
  for (const Record& r : all) {
    if (r.active == 0) continue;
    const double d = orvek_kernel::fsDistance(q, HomVec4::init(r.pos[0], r.pos[1], r.pos[2], r.pos[3]));
    if (d == d) row.push_back(GlobalNeighbor{GlobalId{r.rank, EntityId::init(r.id)}, d});
  }
  std::stable_sort(row.begin(), row.end(),
                   [](const GlobalNeighbor& a, const GlobalNeighbor& b) { return a.distance < b.distance; });
  row.resize(std::min(row.size(), k));
  row.resize(k, GlobalNeighbor{GlobalId{0, EntityId::invalid()}, kInf});
  return row;
}

// Runs the collective query and holds every row to the scan; true when all rows match.
bool answersAsScan(ShardedIndex& index, const std::vector<Record>& all, const std::vector<HomVec4>& queries,
                   std::size_t k) {
  std::vector<GlobalNeighbor> out(queries.size() * k + 3);
  const auto found = index.findKNearestMany(queries, k, out);
  if (!found.has_value()) {
    ADD_FAILURE() << "findKNearestMany failed";
    return false;
  }
  EXPECT_EQ(found->size(), queries.size() * k);
  bool ok = true;
  for (std::size_t i = 0; i < queries.size() && ok; ++i) {
    const std::vector<GlobalNeighbor> want = scanRow(all, queries[i], k);
    for (std::size_t j = 0; j < k; ++j) {
      const GlobalNeighbor& got = (*found)[i * k + j];
      const bool same =
          got.id.rank == want[j].id.rank && got.id.id == want[j].id.id && sameBits(got.distance, want[j].distance);
      if (!same) {
        ADD_FAILURE() << "rank " << rank() << ", query " << i << ", entry " << j << ": got {" << got.id.rank << ", "
                      << got.id.id.id << ", " << got.distance << "}, scan says {" << want[j].id.rank << ", "
                      << want[j].id.id.id << ", " << want[j].distance << "}";
        ok = false;
        break;
      }
    }
  }
  return ok;
}

HomVec4 randomPoint(std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  return HomVec4::init(g(rng), g(rng), g(rng), g(rng)).normalize();
}

// A world of `count` entities at random points, on this rank's own seed.
void populate(World& world, std::size_t count, std::mt19937_64& rng) {
  for (std::size_t i = 0; i < count; ++i) {
    const EntityId id = world.createEntity("e").value();
    world.getEntity(id)->setPosition(randomPoint(rng));
  }
}

// Queries: random points, points near entities of the gathered worlds, and entity positions.
std::vector<HomVec4> someQueries(const std::vector<Record>& all, std::size_t count, std::mt19937_64& rng) {
  std::vector<HomVec4> queries;
  std::uniform_int_distribution<std::size_t> pick(0, all.empty() ? 0 : all.size() - 1);
  std::normal_distribution<double> jitter(0.0, 1e-3);
  for (std::size_t i = 0; i < count; ++i) {
    if (all.empty() || i % 3 == 0) {
      queries.push_back(randomPoint(rng));
      continue;
    }
    const Record& r = all[pick(rng)];
    const HomVec4 p = HomVec4::init(r.pos[0], r.pos[1], r.pos[2], r.pos[3]);
    queries.push_back(i % 3 == 1 ? p : HomVec4::init(p.x + jitter(rng), p.y + jitter(rng), p.z + jitter(rng), p.w));
  }
  return queries;
}

std::mt19937_64 rankRng(std::uint64_t seed) {
  return std::mt19937_64(seed * 7919 + static_cast<std::uint64_t>(rank()));
}

class ShardedIndexTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(allocator.errors().empty()); }

  TestAllocator allocator;
};

TEST_F(ShardedIndexTest, AnswersAsTheGatheredScanForUnevenWorlds) {
  std::mt19937_64 rng = rankRng(1);
  World world = World::init(allocator);
  // Rank r holds 300 + 250·r entities, rank 1 none at all when there are three or more ranks.
  const std::size_t count = ranks() >= 3 && rank() == 1 ? 0 : 300 + 250 * static_cast<std::size_t>(rank());
  populate(world, count, rng);
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  const auto placed = index.refresh(world);
  ASSERT_TRUE(everywhere(placed.has_value()));
  EXPECT_EQ(*placed, count);
  const std::vector<Record> all = gatherWorlds(world);
  EXPECT_EQ(index.size(), all.size());
  EXPECT_GT(index.memoryBytes(), 0u);
  for (const std::size_t k : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    // The last rank asks nothing: it still takes part, and its regions answer the others.
    const std::size_t asked = rank() == ranks() - 1 && ranks() > 1 ? 0 : 60;
    EXPECT_TRUE(answersAsScan(index, all, someQueries(all, asked, rng), k)) << "k = " << k;
  }
  // More than there are: every entity, then padding.
  EXPECT_TRUE(answersAsScan(index, all, someQueries(all, 3, rng), all.size() + 5));
  // Large rows come in several rounds (a call asks for 2^18 answers per round at most), and the
  // ranks have different numbers of rounds of their own.
  EXPECT_TRUE(answersAsScan(index, all, someQueries(all, 150 + 90 * static_cast<std::size_t>(rank()), rng), 2500));
  index.deinit();
  world.deinit();
  EXPECT_EQ(allocator.liveBytes(), 0u);
}

TEST_F(ShardedIndexTest, TiesAcrossRanksGoByRankThenCreation) {
  // Every rank puts entities on the same 12 points, several on each: equal distances cross ranks.
  std::mt19937_64 shared(99);
  std::vector<HomVec4> points;
  for (int i = 0; i < 12; ++i) points.push_back(randomPoint(shared));
  World world = World::init(allocator);
  for (int copy = 0; copy < 4 + rank(); ++copy) {
    for (const HomVec4& p : points) world.getEntity(world.createEntity("c").value())->setPosition(p);
  }
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  const std::vector<Record> all = gatherWorlds(world);
  std::vector<HomVec4> queries = points;
  // The sign and length of a query do not matter; the rows must still tie the same way.
  queries.push_back(HomVec4::init(-2.0 * points[0].x, -2.0 * points[0].y, -2.0 * points[0].z, -2.0 * points[0].w));
  for (const std::size_t k : {std::size_t{3}, std::size_t{10}, std::size_t{30}}) {
    EXPECT_TRUE(answersAsScan(index, all, queries, k));
  }
}

TEST_F(ShardedIndexTest, FollowsMovesDeactivationsCreationsAndRollbacks) {
  std::mt19937_64 rng = rankRng(3);
  World world = World::init(allocator);
  populate(world, 400, rng);
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  std::vector<std::byte> snapshot(world.snapshotSize());
  ASSERT_TRUE(world.writeSnapshot(snapshot).has_value());
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Small rounds (entries move one by one), then a large one (a new partition).
  for (const double moved : {0.02, 0.05, 0.1, 0.6, 0.03}) {
    std::size_t expected = 0;
    for (const orvek_ecs::Entity& e :
         std::vector<orvek_ecs::Entity>(world.entities().begin(), world.entities().end())) {
      orvek_ecs::Entity* entity = world.getEntity(e.id);
      const double roll = unit(rng);
      if (roll < moved) {
        // Anywhere: most moves cross into another region.
        entity->setPosition(randomPoint(rng));
        expected += entity->isActive() ? 1 : 0;
      } else if (roll < moved + 0.02 && entity->isActive()) {
        entity->deactivate();
      } else if (roll < moved + 0.03) {
        entity->activate();
        expected += entity->version == e.version ? 0 : 1;
      }
    }
    for (int i = 0; i < 10; ++i) {
      world.getEntity(world.createEntity("new").value())->setPosition(randomPoint(rng));
      ++expected;
    }
    const auto placed = index.refresh(world);
    ASSERT_TRUE(everywhere(placed.has_value()));
    const std::vector<Record> all = gatherWorlds(world);
    std::uint64_t active = 0;
    for (const Record& r : all) active += r.active;
    EXPECT_EQ(index.size(), active);
    if (moved < 0.5) {
      EXPECT_EQ(*placed, expected) << "moved " << moved;
    }
    EXPECT_TRUE(answersAsScan(index, all, someQueries(all, 40, rng), 9)) << "moved " << moved;
  }
  // A rollback repeats identifiers and versions with other positions; the index follows it.
  ASSERT_TRUE(world.restoreSnapshot(snapshot).has_value());
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  const std::vector<Record> restored = gatherWorlds(world);
  EXPECT_TRUE(answersAsScan(index, restored, someQueries(restored, 40, rng), 9));
  // A world moved along keeps its identity: nothing to send. One made afresh with the same
  // entities has another: all of it is sent again, and the answers stay the same.
  World moved = std::move(world);
  const auto unchanged = index.refresh(moved);
  ASSERT_TRUE(everywhere(unchanged.has_value()));
  EXPECT_EQ(*unchanged, 0u);
  std::vector<std::byte> image(moved.snapshotSize());
  ASSERT_TRUE(moved.writeSnapshot(image).has_value());
  World twin = World::init(allocator);
  ASSERT_TRUE(twin.restoreSnapshot(image).has_value());
  const auto again = index.refresh(twin);
  ASSERT_TRUE(everywhere(again.has_value()));
  EXPECT_EQ(*again, twin.activeCount());
  EXPECT_TRUE(answersAsScan(index, restored, someQueries(restored, 40, rng), 9));
  // Another world in the same index: it answers for that one alone.
  World other = World::init(allocator);
  populate(other, 50 + 10 * static_cast<std::size_t>(rank()), rng);
  ASSERT_TRUE(everywhere(index.refresh(other).has_value()));
  const std::vector<Record> others = gatherWorlds(other);
  EXPECT_EQ(index.size(), others.size());
  EXPECT_TRUE(answersAsScan(index, others, someQueries(others, 40, rng), 5));
}

TEST_F(ShardedIndexTest, EntitiesGatheringInOneRegionBringANewPartition) {
  std::mt19937_64 rng = rankRng(9);
  World world = World::init(allocator);
  populate(world, 800, rng);
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  // Every round, 15 % of every rank's entities move next to one point, a few at a time (too few
  // for a new partition by count): its region swells until the regions are cut anew.
  std::mt19937_64 shared(17);
  const HomVec4 gathering = randomPoint(shared);
  std::normal_distribution<double> near(0.0, 0.05);
  std::uniform_int_distribution<std::size_t> pick(0, 799);
  std::vector<EntityId> ids;
  for (const orvek_ecs::Entity& e : world.entities()) ids.push_back(e.id);
  bool resent = false;
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 120; ++i) {
      orvek_ecs::Entity* entity = world.getEntity(ids[pick(rng)]);
      entity->setPosition(HomVec4::init(gathering.x + near(rng), gathering.y + near(rng), gathering.z + near(rng),
                                        gathering.w + near(rng)));
    }
    const auto placed = index.refresh(world);
    ASSERT_TRUE(everywhere(placed.has_value()));
    resent = resent || *placed == world.activeCount();
    const std::vector<Record> all = gatherWorlds(world);
    std::vector<HomVec4> queries = someQueries(all, 20, rng);
    queries.push_back(gathering);
    EXPECT_TRUE(answersAsScan(index, all, queries, 12)) << "round " << round;
  }
  // One rank has a single region: nothing to cut anew.
  EXPECT_EQ(resent, ranks() > 1);
}

TEST_F(ShardedIndexTest, RemovedEntitiesVanishAfterTheNextRefresh) {
  std::mt19937_64 rng = rankRng(10);
  World world = World::init(allocator);
  populate(world, 300, rng);
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  std::vector<EntityId> ids;
  for (const orvek_ecs::Entity& e : world.entities()) ids.push_back(e.id);
  // Removed from the middle and the ends, some of them moved first; others created after.
  for (std::size_t i = 0; i < ids.size(); i += 7) {
    if (i % 2 == 0) world.getEntity(ids[i])->setPosition(randomPoint(rng));
    ASSERT_TRUE(world.destroyEntity(ids[i]));
  }
  ASSERT_TRUE(world.destroyEntity(ids.back()));
  for (int i = 0; i < 12; ++i) world.getEntity(world.createEntity("late").value())->setPosition(randomPoint(rng));
  const auto placed = index.refresh(world);
  ASSERT_TRUE(everywhere(placed.has_value()));
  EXPECT_EQ(*placed, 12u);
  std::vector<Record> all = gatherWorlds(world);
  EXPECT_EQ(index.size(), all.size());
  EXPECT_TRUE(answersAsScan(index, all, someQueries(all, 40, rng), 8));
  // The removed entities' old places ask for them: the rows hold others.
  ASSERT_TRUE(world.destroyEntity(world.entities().front().id));
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  all = gatherWorlds(world);
  EXPECT_TRUE(answersAsScan(index, all, someQueries(all, 40, rng), 8));
}

TEST_F(ShardedIndexTest, PositionsAndQueriesWithoutARepresentative) {
  std::mt19937_64 rng = rankRng(4);
  World world = World::init(allocator);
  populate(world, 120, rng);
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  // Written directly: a NaN, an infinite and an enormous position, and a zero vector.
  const std::vector<orvek_ecs::Entity> items(world.entities().begin(), world.entities().end());
  world.getEntity(items[3].id)->position = HomVec4::init(kNaN, 0.0, 0.0, 1.0);
  world.getEntity(items[5].id)->position = HomVec4::init(kInf, 1.0, 0.0, 0.0);
  world.getEntity(items[7].id)->position = HomVec4::init(1e200, 3e199, -1e199, 1e198);
  world.getEntity(items[9].id)->position = HomVec4::init(0.0, 0.0, 0.0, 0.0);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  const std::vector<Record> all = gatherWorlds(world);
  std::vector<HomVec4> queries = someQueries(all, 20, rng);
  queries.push_back(HomVec4::init(0.0, 0.0, 0.0, 0.0));   // at distance 0 from everything
  queries.push_back(HomVec4::init(kNaN, 1.0, 0.0, 0.0));  // likewise
  queries.push_back(HomVec4::init(1e300, 1e300, 0.0, 1.0));
  queries.push_back(HomVec4::init(1e-200, 0.0, 1e-200, 0.0));
  EXPECT_TRUE(answersAsScan(index, all, queries, 6));
}

TEST_F(ShardedIndexTest, EmptyUntilRefreshedAndMovable) {
  std::mt19937_64 rng = rankRng(5);
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.memoryBytes(), 0u);
  std::vector<GlobalNeighbor> out(4);
  const std::vector<HomVec4> two = {randomPoint(rng), randomPoint(rng)};
  const auto empty = index.findKNearestMany(two, 2, out);
  ASSERT_TRUE(empty.has_value());
  for (const GlobalNeighbor& n : *empty) {
    EXPECT_EQ(n.id.rank, 0u);
    EXPECT_FALSE(n.id.id.isValid());
    EXPECT_EQ(n.distance, kInf);
  }
  World world = World::init(allocator);
  populate(world, 80, rng);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  ShardedIndex moved = std::move(index);
  EXPECT_EQ(index.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(index.memoryBytes(), 0u);
  const std::vector<Record> all = gatherWorlds(world);
  EXPECT_EQ(moved.size(), all.size());
  EXPECT_TRUE(answersAsScan(moved, all, someQueries(all, 10, rng), 4));
  ShardedIndex assigned = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  assigned = std::move(moved);
  EXPECT_TRUE(answersAsScan(assigned, all, someQueries(all, 10, rng), 4));
  // k = 0 asks nothing and still takes part.
  EXPECT_TRUE(answersAsScan(assigned, all, someQueries(all, 5, rng), 0));
  assigned.deinit();
  EXPECT_EQ(assigned.memoryBytes(), 0u);
}

TEST_F(ShardedIndexTest, RefusedMemoryOnOneRankIsTheErrorOfEveryRank) {
  std::mt19937_64 rng = rankRng(6);
  World world = World::init(allocator);
  populate(world, 200, rng);
  // The last rank refuses its k-th allocation; the others never refuse.
  RefusingAllocator refusing(allocator, Refusal::allocation, 0);
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, refusing);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  const std::vector<Record> before = gatherWorlds(world);
  const std::vector<HomVec4> queries = someQueries(before, 12, rng);
  const std::vector<orvek_ecs::Entity> items(world.entities().begin(), world.entities().end());
  for (std::size_t i = 0; i < 40; ++i) world.getEntity(items[i * 3].id)->setPosition(randomPoint(rng));
  for (int i = 0; i < 5; ++i) world.getEntity(world.createEntity("late").value())->setPosition(randomPoint(rng));
  const bool victim = rank() == ranks() - 1;
  std::size_t refused = 1;
  for (;; ++refused) {
    refusing.restart(victim ? refused : 0);
    const auto result = index.refresh(world);
    int failed = result.has_value() ? 0 : 1;
    int failures = 0;
    MPI_Allreduce(&failed, &failures, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    ASSERT_TRUE(failures == 0 || failures == ranks()) << "an error on some ranks only";
    if (failures == 0) break;
    EXPECT_EQ(result.error(), orvek_ecs::Error::OutOfMemory);
    refusing.restart(0);
    ASSERT_TRUE(answersAsScan(index, before, queries, 5)) << "changed by a refused refresh " << refused;
  }
  EXPECT_GT(refused, 3u);
  refusing.restart(0);
  const std::vector<Record> after = gatherWorlds(world);
  EXPECT_TRUE(answersAsScan(index, after, queries, 5));
  // Queries: the same agreement, and nothing changes.
  for (refused = 1;; ++refused) {
    refusing.restart(victim ? refused : 0);
    std::vector<GlobalNeighbor> out(queries.size() * 5);
    const auto found = index.findKNearestMany(queries, 5, out);
    refusing.restart(0);
    ASSERT_TRUE(everywhere(found.has_value()) || everywhere(!found.has_value())) << "an error on some ranks only";
    if (everywhere(found.has_value())) break;
    EXPECT_TRUE(answersAsScan(index, after, queries, 5));
  }
  EXPECT_GT(refused, 3u);
}

TEST_F(ShardedIndexTest, ShortOutputStopsThatRankBeforeAnyCollective) {
  ShardedIndex index = ShardedIndex::init(MPI_COMM_WORLD, allocator);
  World world = World::init(allocator);
  std::mt19937_64 rng = rankRng(7);
  populate(world, 20, rng);
  ASSERT_TRUE(everywhere(index.refresh(world).has_value()));
  const std::vector<HomVec4> queries = {randomPoint(rng), randomPoint(rng), randomPoint(rng)};
  std::vector<GlobalNeighbor> out(3 * 4 - 1);
  // The child process stops before any MPI call, so the other ranks are never waited for.
  EXPECT_DEATH((void)index.findKNearestMany(queries, 4, out), "index out of bounds");
}

TEST_F(ShardedIndexTest, GlobalDigestIsTheDigestOfEveryRanksDigestInRankOrder) {
  std::mt19937_64 rng = rankRng(8);
  World world = World::init(allocator);
  populate(world, 10 + static_cast<std::size_t>(rank()), rng);
  const std::uint64_t global = globalDigest(world, MPI_COMM_WORLD);
  std::vector<std::uint64_t> digests(static_cast<std::size_t>(ranks()));
  const std::uint64_t mine = world.digest();
  MPI_Allgather(&mine, 1, MPI_UINT64_T, digests.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD);
  std::vector<unsigned char> bytes;
  for (const std::uint64_t d : digests) {
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<unsigned char>(d >> (8 * b)));
  }
  EXPECT_EQ(global, XXH3_64bits(bytes.data(), bytes.size()));
  std::vector<std::uint64_t> everyone(digests.size());
  MPI_Allgather(&global, 1, MPI_UINT64_T, everyone.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD);
  for (const std::uint64_t g : everyone) EXPECT_EQ(g, global);
}

}  // namespace
}  // namespace orvek_mpi
