#include "orvek_ecs/spatial_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bit_equal.hpp"
#include "nth_entity.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "plain_find_nearest.hpp"
#include "scan_neighbors.hpp"
#include "test_allocator.hpp"

namespace orvek_ecs {
namespace {

using orvek_ecs::testing::TestAllocator;
using orvek_kernel::fsDistance;
using orvek_kernel::HomVec4;
using orvek_kernel::testing::sameBits;
using orvek_support::scanByDistance;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string show(HomVec4 q) {
  return "(" + std::to_string(q.x) + ", " + std::to_string(q.y) + ", " + std::to_string(q.z) + ", " +
         std::to_string(q.w) + ")";
}

// Checks every query of the index against the scan of `world` at q.
void expectExact(const SpatialIndex& index, const World& world, HomVec4 q) {
  SCOPED_TRACE("query " + show(q));
  const std::vector<Neighbor> expected = scanByDistance(world.entities(), q);
  EXPECT_EQ(index.size(), world.activeCount());
  EXPECT_EQ(index.findNearest(q), world.findNearest(q));
  EXPECT_EQ(index.findNearest(q), orvek_support::plainFindNearest(world.entities(), q));

  for (const std::size_t k :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{16}, std::size_t{32}, expected.size() + 2}) {
    std::vector<Neighbor> out(k, Neighbor{EntityId::invalid(), -1.0});
    const std::span<Neighbor> got = index.findKNearest(q, out);
    const std::size_t want = std::min(k, expected.size());
    ASSERT_EQ(got.size(), want) << "k " << k;
    EXPECT_EQ(got.data(), out.data());
    for (std::size_t i = 0; i < want; ++i) {
      EXPECT_EQ(got[i].id, expected[i].id) << "k " << k << " rank " << i;
      EXPECT_TRUE(sameBits(got[i].distance, expected[i].distance)) << "k " << k << " rank " << i;
    }
  }

  std::vector<double> radii = {-1.0, kNaN, 0.0, 1e-9, 0.02, 0.3, std::numbers::pi / 2, kInf};
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{40}}) {
    if (i < expected.size()) radii.push_back(expected[i].distance);  // radii exactly at a distance
  }
  for (const double radius : radii) {
    const std::vector<Neighbor> want = orvek_support::scanWithin(world.entities(), q, radius);
    std::vector<Neighbor> got;
    index.forEachWithin(q, radius, [&got](const Neighbor& n) { got.push_back(n); });
    ASSERT_EQ(got.size(), want.size()) << "radius " << radius;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].id, want[i].id) << "radius " << radius << " hit " << i;
      EXPECT_TRUE(sameBits(got[i].distance, want[i].distance)) << "radius " << radius << " hit " << i;
    }
    EXPECT_EQ(index.countWithin(q, radius), want.size()) << "radius " << radius;

    // The k nearest within the radius: the scan's order, cut at the radius.
    std::size_t inside = 0;
    while (inside < expected.size() && expected[inside].distance <= radius) ++inside;
    for (const std::size_t k : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
      std::vector<Neighbor> out(k, Neighbor{EntityId::invalid(), -1.0});
      const std::span<Neighbor> bounded = index.findKNearestWithin(q, out, radius);
      ASSERT_EQ(bounded.size(), std::min(k, inside)) << "k " << k << " radius " << radius;
      for (std::size_t i = 0; i < bounded.size(); ++i) {
        EXPECT_EQ(bounded[i].id, expected[i].id) << "k " << k << " radius " << radius << " rank " << i;
        EXPECT_TRUE(sameBits(bounded[i].distance, expected[i].distance)) << "k " << k << " rank " << i;
      }
    }
  }
}

// Checks the batch queries for `queries` on 1, 2, 3 and 7 threads, and the pair query, against
// the scan of `world`.
void expectBulkExact(const SpatialIndex& index, const World& world, const std::vector<HomVec4>& queries) {
  constexpr std::size_t kK = 5;
  std::vector<std::vector<Neighbor>> expected;
  for (const HomVec4 q : queries) expected.push_back(scanByDistance(world.entities(), q));
  for (const unsigned threads : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<EntityId> nearest(queries.size() + 1, EntityId::init(99));
    const std::span<EntityId> got = index.findNearestMany(queries, nearest, threads);
    ASSERT_EQ(got.data(), nearest.data());
    ASSERT_EQ(got.size(), queries.size());
    EXPECT_EQ(nearest.back(), EntityId::init(99));  // past the answers, untouched
    std::vector<Neighbor> rows(queries.size() * kK);
    ASSERT_EQ(index.findKNearestMany(queries, kK, rows, threads).size(), rows.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const std::vector<Neighbor>& want = expected[i];
      ASSERT_EQ(got[i], want.empty() ? EntityId::invalid() : want[0].id) << "query " << show(queries[i]);
      for (std::size_t j = 0; j < kK; ++j) {
        const Neighbor& n = rows[i * kK + j];
        if (j < want.size()) {
          ASSERT_EQ(n.id, want[j].id) << "query " << show(queries[i]) << " rank " << j;
          ASSERT_TRUE(sameBits(n.distance, want[j].distance)) << "query " << show(queries[i]) << " rank " << j;
        } else {
          ASSERT_EQ(n.id, EntityId::invalid());
          ASSERT_EQ(n.distance, kInf);
        }
      }
    }
  }
  const std::vector<NeighborPair> all = orvek_support::scanPairs(world.entities(), kInf);
  for (const double radius : {-1.0, kNaN, 0.0, 1e-3, 0.05, 0.4, std::numbers::pi / 2, kInf}) {
    std::vector<NeighborPair> want;
    for (const NeighborPair& p : all) {
      if (p.distance <= radius) want.push_back(p);
    }
    std::vector<NeighborPair> got;
    index.forEachPairWithin(radius, [&got](const NeighborPair& pair) { got.push_back(pair); });
    ASSERT_EQ(got.size(), want.size()) << "radius " << radius;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].a, want[i].a) << "radius " << radius << " pair " << i;
      ASSERT_EQ(got[i].b, want[i].b) << "radius " << radius << " pair " << i;
      ASSERT_TRUE(sameBits(got[i].distance, want[i].distance)) << "radius " << radius << " pair " << i;
    }
  }
}

HomVec4 scaled(HomVec4 p, double s) { return HomVec4::init(p.x * s, p.y * s, p.z * s, p.w * s); }
HomVec4 oneUlpAway(HomVec4 p, int coordinate) {
  double c[4] = {p.x, p.y, p.z, p.w};
  c[coordinate] = std::nextafter(c[coordinate], kInf);
  return HomVec4::init(c[0], c[1], c[2], c[3]);
}

// Worlds built to trip up pruning and tie-breaking, and queries aimed at their weak points.
class Adversary {
 public:
  explicit Adversary(std::uint64_t seed) : g_(seed) {}

  HomVec4 unit() {
    std::normal_distribution<double> n(0.0, 1.0);
    return HomVec4::init(n(g_), n(g_), n(g_), n(g_)).normalize();
  }

  // A position as a caller might write into a record: mostly unit, some anything.
  HomVec4 position(const World& world) {
    const auto items = world.entities();
    const auto pick = [&]() -> HomVec4 {
      return items.empty()
                 ? unit()
                 : orvek_support::nthEntity(items, std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(g_))
                       .position;
    };
    switch (std::uniform_int_distribution<int>(0, 19)(g_)) {
      case 0: return pick();                // an exact duplicate
      case 1: return scaled(pick(), -1.0);  // its antipode: the same point
      case 2: return scaled(pick(), 3.75);  // not unit
      case 3: return oneUlpAway(pick(), std::uniform_int_distribution<int>(0, 3)(g_));
      case 4: return HomVec4::init(0, 0, 0, 0);
      case 5: return HomVec4::init(kNaN, 0, 1, 0);
      case 6: return HomVec4::init(kInf, 1, 0, 0);
      case 7: return scaled(pick(), 1e-20);               // below the zero norm
      case 8: return scaled(pick(), 1e200);               // a norm that overflows
      case 9: return scaled(pick(), 1e-15);               // about the zero norm
      case 10: return HomVec4::init(0.5, 0.5, 0.5, 0.5);  // on every chart border
      case 11: return HomVec4::init(1, 1, 0, 0);
      case 12:
      case 13: {  // a cluster around an earlier entity
        const HomVec4 c = pick();
        std::normal_distribution<double> n(0.0, 1e-3);
        return HomVec4::init(c.x + n(g_), c.y + n(g_), c.z + n(g_), c.w + n(g_));
      }
      default: return unit();
    }
  }

  HomVec4 query(const World& world) {
    const auto items = world.entities();
    const HomVec4 at = items.empty() ? unit()
                                     : orvek_support::nthEntity(
                                           items, std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(g_))
                                           .position;
    switch (std::uniform_int_distribution<int>(0, 11)(g_)) {
      case 0: return at;
      case 1: return scaled(at, -1.0);
      case 2: return scaled(at, 1e-3);
      case 3: return oneUlpAway(at, 0);
      case 4: return HomVec4::init(0, 0, 0, 0);
      case 5: return HomVec4::init(0, kNaN, 0, 0);
      case 6: return HomVec4::init(1e-16, 0, 0, 0);
      case 7: return scaled(unit(), 1e300);
      case 8: return HomVec4::init(0.5, -0.5, 0.5, -0.5);
      default: return unit();
    }
  }

  // A change a caller might make: move, write a raw position, deactivate, or touch the transform.
  void change(World& world, Entity& entity) {
    switch (std::uniform_int_distribution<int>(0, 5)(g_)) {
      case 0: entity.setPosition(unit()); break;
      case 1: entity.setPosition(position(world)); break;
      case 2:  // a raw write, made visible by a change that raises the version
        entity.position = position(world);
        entity.setWorldTransform(entity.world_transform);
        break;
      case 3: entity.deactivate(); break;
      case 4: entity.setWorldTransform(entity.world_transform); break;
      default: entity.setPosition(scaled(entity.position, -1.0)); break;
    }
  }

  std::mt19937_64& g() { return g_; }

 private:
  std::mt19937_64 g_;
};

class SpatialIndexTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(heap.errors().empty()) << heap.errors().front(); }

  static void createAt(World& world, HomVec4 p) {
    const Result<EntityId> id = world.createEntity("e");
    ASSERT_TRUE(id.has_value());
    world.getEntity(*id)->position = p;  // raw: the version stays at 1
  }

  TestAllocator heap;
};

TEST_F(SpatialIndexTest, AnEmptyIndexTakesNoMemoryAndFindsNothing) {
  SpatialIndex index = SpatialIndex::init(heap);
  EXPECT_EQ(heap.allocateCalls(), 0u);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.findNearest(HomVec4::init(1, 0, 0, 0)), std::nullopt);
  Neighbor out[3];
  EXPECT_TRUE(index.findKNearest(HomVec4::init(1, 0, 0, 0), out).empty());
  EXPECT_TRUE(index.findKNearestWithin(HomVec4::init(1, 0, 0, 0), out, kInf).empty());
  int visits = 0;
  index.forEachWithin(HomVec4::init(1, 0, 0, 0), kInf, [&visits](const Neighbor&) { ++visits; });
  index.forEachPairWithin(kInf, [&visits](const NeighborPair&) { ++visits; });
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(index.countWithin(HomVec4::init(1, 0, 0, 0), kInf), 0u);
  const HomVec4 queries[2] = {HomVec4::init(1, 0, 0, 0), HomVec4::init(0, 1, 0, 0)};
  EntityId nearest[2] = {EntityId::init(5), EntityId::init(6)};
  EXPECT_EQ(index.findNearestMany(queries, nearest, 0).size(), 2u);
  EXPECT_EQ(nearest[1], EntityId::invalid());
  Neighbor rows[6];
  EXPECT_EQ(index.findKNearestMany(queries, 3, rows, 0).size(), 6u);
  EXPECT_EQ(rows[5].id, EntityId::invalid());
  EXPECT_EQ(rows[5].distance, kInf);

  World world = World::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  EXPECT_EQ(index.findNearest(HomVec4::init(1, 0, 0, 0)), std::nullopt);
  index.deinit();
  world.deinit();
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Exact ties everywhere: the oldest entity must win, k-nearest must keep creation order.
TEST_F(SpatialIndexTest, TiesDuplicatesAndAntipodesComeOutInCreationOrder) {
  World world = World::init(heap);
  const HomVec4 p = HomVec4::init(0.1, 0.2, 0.3, 0.9).normalize();
  for (int i = 0; i < 40; ++i) {
    createAt(world, i % 4 == 0 ? p : i % 4 == 1 ? scaled(p, -1.0) : i % 4 == 2 ? scaled(p, 2.0) : oneUlpAway(p, 3));
  }
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  for (const HomVec4 q : {p, scaled(p, -1.0), oneUlpAway(p, 0), HomVec4::init(0, 0, 0, 0), HomVec4::init(1, 0, 0, 0)}) {
    expectExact(index, world, q);
  }
}

// Random adversarial worlds, refreshed after rounds of moves, raw writes, deactivations and
// creations; every answer checked against the scan before and after each refresh.
TEST_F(SpatialIndexTest, AnswersEqualTheScanBeforeAndAfterRefreshes) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{60}, std::size_t{700}}) {
    SCOPED_TRACE("world of " + std::to_string(size));
    Adversary adversary(size);
    World world = World::init(heap);
    for (std::size_t i = 0; i < size; ++i) createAt(world, adversary.position(world));
    SpatialIndex index = SpatialIndex::init(heap);
    ASSERT_TRUE(index.refresh(world).has_value());
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (int i = 0; i < 12; ++i) expectExact(index, world, adversary.query(world));
      if (round == 0 || round == 4) {  // before any change, and after rounds of both kinds
        std::vector<HomVec4> batch;    // enough to share out over 7 threads
        for (int i = 0; i < 500; ++i) batch.push_back(adversary.query(world));
        expectBulkExact(index, world, batch);
      }
      // Few changes take the incremental path, many a rebuild.
      const std::size_t changes = round % 3 == 2 ? size : 1 + size / 20;
      for (std::size_t c = 0; c < changes; ++c) {
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, world.entities().size() - 1)(adversary.g());
        adversary.change(world, *world.getEntity(orvek_support::nthEntity(world.entities(), at).id));
      }
      for (std::size_t c = 0; c < 1 + size / 50; ++c) createAt(world, adversary.position(world));
      ASSERT_TRUE(index.refresh(world).has_value());
    }
    index.deinit();
    world.deinit();
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Entities crowded about a chart border, where x and −y are the largest coordinates alike: about
// half of them are stored with their sign flipped, so an answer may sit on the far side of the
// query's own sign in the tree.
TEST_F(SpatialIndexTest, QueriesOnAChartBorderFindEntitiesStoredWithTheOtherSign) {
  Adversary adversary(31);
  std::normal_distribution<double> n(0.0, 1.0);
  const auto near = [&](double spread) {
    const double s = spread * n(adversary.g());
    return HomVec4::init(0.8 + spread * n(adversary.g()), -0.8 + s, 0.3 + spread * n(adversary.g()),
                         -0.2 + spread * n(adversary.g()));
  };
  World world = World::init(heap);
  for (int i = 0; i < 1500; ++i) createAt(world, near(i % 3 == 0 ? 1e-3 : 0.03));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  std::vector<HomVec4> queries;
  for (int i = 0; i < 40; ++i) queries.push_back(near(i % 2 == 0 ? 1e-3 : 0.03));
  for (int i = 0; i < 10; ++i) queries.push_back(scaled(near(0.01), -2.0));
  for (const HomVec4 q : queries) expectExact(index, world, q);
  expectBulkExact(index, world, queries);
  index.deinit();
  world.deinit();
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// A radius holding thousands of entities: matches come in batches, more than a batch room
// fills up between trims, and past a number of tree passes the rest is read in slot order.
TEST_F(SpatialIndexTest, RadiusQueriesWithThousandsOfMatchesKeepCreationOrder) {
  std::mt19937_64 g(7);
  std::normal_distribution<double> spread(0.0, 0.02);
  World world = World::init(heap);
  for (int i = 0; i < 5000; ++i) {
    // A cap around (1, 0, 0, 0), on both signs, with every tenth entity elsewhere.
    const double sign = i % 3 == 0 ? -1.0 : 1.0;
    const HomVec4 p = i % 10 == 9 ? HomVec4::init(spread(g), 1.0, spread(g), spread(g))
                                  : HomVec4::init(sign, spread(g), spread(g), spread(g));
    createAt(world, p);
  }
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  const HomVec4 q = HomVec4::init(1.0, 0.001, 0.0, 0.0);
  for (const double radius : {0.01, 0.03, 0.1, 0.5}) {
    const std::vector<Neighbor> want = orvek_support::scanWithin(world.entities(), q, radius);
    std::vector<Neighbor> got;
    index.forEachWithin(q, radius, [&got](const Neighbor& n) { got.push_back(n); });
    ASSERT_EQ(got.size(), want.size()) << "radius " << radius;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].id, want[i].id) << "radius " << radius << " hit " << i;
      ASSERT_TRUE(sameBits(got[i].distance, want[i].distance)) << "radius " << radius << " hit " << i;
    }
  }
  index.deinit();
  world.deinit();
}

// Radii past π/2 take in every entity with a distance: the cosine of such a radius is no bound
// (past π it turns back up), so nothing may be pruned by it.
TEST_F(SpatialIndexTest, RadiiPastAQuarterTurnVisitEveryone) {
  Adversary adversary(489);
  World world = World::init(heap);
  for (int i = 0; i < 300; ++i) createAt(world, adversary.unit());
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  for (const double radius : {std::numbers::pi / 2, 2.0, std::numbers::pi, 4.0, 489.4375, 1e300, kInf}) {
    std::size_t visits = 0;
    index.forEachWithin(HomVec4::init(0x1p-1022, -56, 538, 0), radius, [&visits](const Neighbor&) { ++visits; });
    EXPECT_EQ(visits, 300u) << "radius " << radius;
  }
  index.deinit();
  world.deinit();
}

// A world written to a snapshot and restored elsewhere gives an index the same answers, bit for
// bit, as the original does: nothing the index reads is lost on the way.
TEST_F(SpatialIndexTest, ARestoredWorldGivesTheSameAnswers) {
  Adversary adversary(2026);
  World original = World::init(heap);
  for (int i = 0; i < 900; ++i) createAt(original, adversary.position(original));
  for (int i = 0; i < 300; ++i) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, original.entities().size() - 1)(adversary.g());
    adversary.change(original, *original.getEntity(orvek_support::nthEntity(original.entities(), at).id));
  }
  std::vector<std::byte> bytes(original.snapshotSize());
  ASSERT_TRUE(original.writeSnapshot(bytes).has_value());
  World restored = World::init(heap);
  ASSERT_TRUE(restored.restoreSnapshot(bytes).has_value());
  ASSERT_EQ(restored.digest(), original.digest());

  SpatialIndex a = SpatialIndex::init(heap);
  SpatialIndex b = SpatialIndex::init(heap);
  ASSERT_TRUE(a.refresh(original).has_value());
  ASSERT_TRUE(b.refresh(restored).has_value());
  for (int q = 0; q < 200; ++q) {
    const HomVec4 query = adversary.query(original);
    SCOPED_TRACE("query " + show(query));
    EXPECT_EQ(a.findNearest(query), b.findNearest(query));
    Neighbor found_a[16];
    Neighbor found_b[16];
    const std::span<Neighbor> ka = a.findKNearest(query, found_a);
    const std::span<Neighbor> kb = b.findKNearest(query, found_b);
    ASSERT_EQ(ka.size(), kb.size());
    for (std::size_t i = 0; i < ka.size(); ++i) {
      EXPECT_EQ(ka[i].id, kb[i].id);
      EXPECT_TRUE(sameBits(ka[i].distance, kb[i].distance));
    }
    std::vector<Neighbor> within_a;
    std::vector<Neighbor> within_b;
    a.forEachWithin(query, 0.2, [&](const Neighbor& n) { within_a.push_back(n); });
    b.forEachWithin(query, 0.2, [&](const Neighbor& n) { within_b.push_back(n); });
    ASSERT_EQ(within_a.size(), within_b.size());
    for (std::size_t i = 0; i < within_a.size(); ++i) EXPECT_EQ(within_a[i].id, within_b[i].id);
  }
  a.deinit();
  b.deinit();
  original.deinit();
  restored.deinit();
}

// A snapshot restored into the very world the index was refreshed from, with the same
// identifiers and versions but other positions, is a new set of entities: the index must not
// take it for the old one. The same for a world move-assigned in place.
TEST_F(SpatialIndexTest, AWorldReplacedInPlaceIsIndexedAfresh) {
  World world = World::init(heap);
  for (int i = 0; i < 50; ++i) createAt(world, HomVec4::init(1, 0.01 * i, 0, 0));
  std::vector<std::byte> before(world.snapshotSize());
  ASSERT_TRUE(world.writeSnapshot(before).has_value());
  for (const Entity& e : world.entities())
    world.getEntity(e.id)->position = HomVec4::init(0, 0, 1, 0.01 * static_cast<double>(e.id.id));
  std::vector<std::byte> after(world.snapshotSize());
  ASSERT_TRUE(world.writeSnapshot(after).has_value());  // same identifiers and versions

  ASSERT_TRUE(world.restoreSnapshot(before).has_value());
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  ASSERT_TRUE(world.restoreSnapshot(after).has_value());
  ASSERT_TRUE(index.refresh(world).has_value());
  expectExact(index, world, HomVec4::init(0, 0, 1, 0.2));

  World other = World::init(heap);
  for (int i = 0; i < 50; ++i) createAt(other, HomVec4::init(0, 1, 0, 0.01 * i));
  world = std::move(other);
  ASSERT_TRUE(index.refresh(world).has_value());
  expectExact(index, world, HomVec4::init(0, 1, 0, 0.3));
  index.deinit();
  world.deinit();
}

// A world destroyed and another made at the same address, with the same identifiers and versions
// but other positions, is another world: the index answers for the new one.
TEST_F(SpatialIndexTest, AWorldMadeWhereADeadOneWasIsAnotherWorld) {
  std::optional<World> slot;
  SpatialIndex index = SpatialIndex::init(heap);
  for (int round = 0; round < 3; ++round) {
    slot.emplace(World::init(heap));
    for (int i = 0; i < 40; ++i) {
      const double t = 0.01 * i;
      createAt(*slot, round % 2 == 0 ? HomVec4::init(1, t, 0, 0) : HomVec4::init(0, 0, 1, t));
    }
    ASSERT_TRUE(index.refresh(*slot).has_value());
    expectExact(index, *slot, HomVec4::init(1, 0.1, 0, 0));
    expectExact(index, *slot, HomVec4::init(0, 0, 1, 0.25));
  }
  // Worlds declared in a loop body, one after the other at one address.
  for (int round = 0; round < 3; ++round) {
    World world = World::init(heap);
    for (int i = 0; i < 40; ++i) createAt(world, HomVec4::init(0, 1, 0.01 * (i + 7 * round), 0));
    ASSERT_TRUE(index.refresh(world).has_value());
    expectExact(index, world, HomVec4::init(0, 1, 0.1 * round, 0));
  }
  index.deinit();
  slot.reset();
}

// Moving a world along keeps the index's work: the world moved into is the one indexed.
TEST_F(SpatialIndexTest, AMovedWorldCostsItsIndexNothing) {
  std::vector<World> worlds;
  worlds.push_back(World::init(heap));
  for (int i = 0; i < 300; ++i) createAt(worlds[0], HomVec4::init(1, 0.01 * i, 0.5, 0));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_EQ(*index.refresh(worlds[0]), 300u);
  worlds.reserve(worlds.capacity() + 8);  // moves the world
  EXPECT_EQ(*index.refresh(worlds[0]), 0u);
  World moved = World::init(heap);
  moved = std::move(worlds[0]);
  EXPECT_EQ(*index.refresh(moved), 0u);
  expectExact(index, moved, HomVec4::init(1, 0.5, 0.5, 0));
  EXPECT_EQ(*index.refresh(worlds[0]), 0u);  // the moved-from world is empty and another world
  EXPECT_EQ(index.size(), 0u);
  index.deinit();
  moved.deinit();
}

// Many moved entities land in the same leaves, which fill; the overflow must still be found.
TEST_F(SpatialIndexTest, EntitiesMovedIntoOneCrowdedPlaceAreAllFound) {
  Adversary adversary(99);
  World world = World::init(heap);
  for (int i = 0; i < 2000; ++i) createAt(world, adversary.unit());
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  const HomVec4 spot = HomVec4::init(0.3, -0.4, 0.5, 0.7).normalize();
  std::normal_distribution<double> n(0.0, 1e-4);
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 60; ++i) {
      Entity& entity =
          *world.getEntity(orvek_support::nthEntity(world.entities(), static_cast<std::size_t>(round * 60 + i) * 7).id);
      entity.setPosition(HomVec4::init(spot.x + n(adversary.g()), spot.y + n(adversary.g()), spot.z + n(adversary.g()),
                                       spot.w + n(adversary.g())));
    }
    const Result<std::size_t> placed = index.refresh(world);
    ASSERT_TRUE(placed.has_value());
    // Incremental (only the moved ones) until the overflow of full leaves calls for a rebuild.
    if (round == 0) {
      EXPECT_EQ(*placed, 60u);
    }
    EXPECT_TRUE(*placed == 60u || *placed == world.activeCount()) << *placed;
    expectExact(index, world, spot);
    expectExact(index, world, scaled(spot, -1.0));
  }
}

// A change that does not raise the version is not seen until one that does.
TEST_F(SpatialIndexTest, ARawWriteIsSeenOnlyOnceTheVersionMoves) {
  World world = World::init(heap);
  createAt(world, HomVec4::init(1, 0, 0, 0));
  createAt(world, HomVec4::init(0, 1, 0, 0));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  Entity& second = *world.getEntity(EntityId::init(2));
  second.position = HomVec4::init(0, 0, 1, 0);
  ASSERT_TRUE(index.refresh(world).has_value());
  EXPECT_EQ(index.findNearest(HomVec4::init(0, 1, 0, 0)), EntityId::init(2));  // stale, as documented
  second.setWorldTransform(second.world_transform);
  EXPECT_EQ(*index.refresh(world), 1u);
  EXPECT_EQ(index.findNearest(HomVec4::init(0, 1, 0, 0)), EntityId::init(1));
  expectExact(index, world, HomVec4::init(0, 0, 1, 0));
}

// The index answers for the world as of its refresh, even after the world has changed or gone.
TEST_F(SpatialIndexTest, AnswersStayThoseOfTheLastRefresh) {
  World world = World::init(heap);
  createAt(world, HomVec4::init(1, 0, 0, 0));
  createAt(world, HomVec4::init(0, 1, 0, 0));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  world.getEntity(EntityId::init(1))->deactivate();
  createAt(world, HomVec4::init(0, 0, 1, 0));
  world.deinit();
  EXPECT_EQ(index.findNearest(HomVec4::init(0.9, 0.1, 0, 0)), EntityId::init(1));
  EXPECT_EQ(index.size(), 2u);
}

// Refreshing from another world is the same as indexing that world afresh.
TEST_F(SpatialIndexTest, RefreshingFromAnotherWorldStartsAfresh) {
  Adversary adversary(5);
  World a = World::init(heap);
  World b = World::init(heap);
  for (int i = 0; i < 300; ++i) createAt(a, adversary.position(a));
  for (int i = 0; i < 250; ++i) createAt(b, adversary.position(b));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(a).has_value());
  ASSERT_TRUE(index.refresh(b).has_value());
  for (int i = 0; i < 10; ++i) expectExact(index, b, adversary.query(b));
  ASSERT_TRUE(index.refresh(a).has_value());
  for (int i = 0; i < 10; ++i) expectExact(index, a, adversary.query(a));
}

TEST_F(SpatialIndexTest, MovingHandsTheIndexOverAndReleasesOnce) {
  World world = World::init(heap);
  for (int i = 0; i < 50; ++i) createAt(world, HomVec4::init(1, static_cast<double>(i), 0, 0));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  EXPECT_GT(index.memoryBytes(), 0u);
  SpatialIndex moved(std::move(index));
  EXPECT_EQ(index.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(moved.size(), 50u);
  SpatialIndex other = SpatialIndex::init(heap);
  ASSERT_TRUE(other.refresh(world).has_value());
  other = std::move(moved);
  EXPECT_EQ(other.findNearest(HomVec4::init(1, 3, 0, 0)), EntityId::init(4));
  other.deinit();
  other.deinit();
  world.deinit();
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Far more pairs than the query's own buffer holds (5,324 and 296,008), clustered, with an entity
// at distance 0 from everyone: the buffer grows on the heap, and the pairs must still come out
// complete and in order.
TEST_F(SpatialIndexTest, PairQueriesWithThousandsOfPairsKeepCreationOrder) {
  std::mt19937_64 g(11);
  std::normal_distribution<double> spread(0.0, 0.02);
  World world = World::init(heap);
  for (int i = 0; i < 3000; ++i) {
    const double sign = i % 3 == 0 ? -1.0 : 1.0;
    const HomVec4 p = i % 10 == 9 ? HomVec4::init(spread(g), 1.0, spread(g), spread(g))
                                  : HomVec4::init(sign, spread(g), spread(g), spread(g));
    createAt(world, p);
  }
  createAt(world, HomVec4::init(kNaN, 0, 0, 0));  // at distance 0 from everyone
  createAt(world, HomVec4::init(1, 0, 0, 0));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  const std::vector<NeighborPair> all = orvek_support::scanPairs(world.entities(), 0.02);
  for (const double radius : {0.005, 0.02}) {
    std::vector<NeighborPair> want;
    for (const NeighborPair& p : all) {
      if (p.distance <= radius) want.push_back(p);
    }
    std::vector<NeighborPair> got;
    index.forEachPairWithin(radius, [&got](const NeighborPair& pair) { got.push_back(pair); });
    ASSERT_EQ(got.size(), want.size()) << "radius " << radius;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].a, want[i].a) << "radius " << radius << " pair " << i;
      ASSERT_EQ(got[i].b, want[i].b) << "radius " << radius << " pair " << i;
      ASSERT_TRUE(sameBits(got[i].distance, want[i].distance)) << "radius " << radius << " pair " << i;
    }
  }
  index.deinit();
  world.deinit();
}

// More pairs than the largest buffer a pair query takes (2^21): the query works in rounds of
// windows of older entities, turning away what does not fit, and still misses nothing.
TEST_F(SpatialIndexTest, PairQueriesBeyondTheirLargestBufferWorkInRounds) {
  std::mt19937_64 g(12);
  std::normal_distribution<double> spread(0.0, 0.01);
  World world = World::init(heap);
  for (int i = 0; i < 2150; ++i) {
    createAt(world, i % 500 == 7 ? HomVec4::init(kNaN, 0, 0, 0)
                                 : HomVec4::init(i % 2 == 0 ? 1.0 : -1.0, spread(g), spread(g), spread(g)));
  }
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  const std::vector<NeighborPair> want = orvek_support::scanPairs(world.entities(), 0.5);
  ASSERT_GT(want.size(), std::size_t{1} << 21);
  std::size_t next = 0;
  bool same = true;
  index.forEachPairWithin(0.5, [&](const NeighborPair& p) {
    same = same && next < want.size() && p.a == want[next].a && p.b == want[next].b &&
           sameBits(p.distance, want[next].distance);
    ++next;
  });
  EXPECT_TRUE(same);
  EXPECT_EQ(next, want.size());
  index.deinit();
  world.deinit();
}

// A thread that cannot be started leaves its range of queries to the calling thread. In a child
// process whose address space is capped below one more thread stack (and whose kept stacks are
// all taken), every start fails; the batches must still answer every query, as on one thread.
TEST_F(SpatialIndexTest, BatchQueriesAnswerOnTheCallingThreadWhenNoThreadStarts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
#endif
  Adversary adversary(31);
  World world = World::init(heap);
  for (int i = 0; i < 300; ++i) createAt(world, adversary.position(world));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  std::vector<HomVec4> queries;
  for (int i = 0; i < 600; ++i) queries.push_back(adversary.query(world));
  std::vector<EntityId> want(queries.size());
  index.findNearestMany(queries, want, 1);
  std::vector<Neighbor> want_rows(queries.size() * 4);
  index.findKNearestMany(queries, 4, want_rows, 1);
  std::vector<EntityId> got(queries.size());
  std::vector<Neighbor> rows(queries.size() * 4);
  const auto capped = [&]() {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // Stacks of threads that ended earlier in this process are kept for reuse: threads that
    // wait hold them until no thread can start any more.
    std::atomic<bool> release{false};
    std::vector<std::thread> holders;
    holders.reserve(64);
    const rlimit cap{static_cast<rlim_t>(pages) * 4096 + (1 << 20), RLIM_INFINITY};
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
    for (;;) {
      try {
        holders.emplace_back([&release] {
          while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
      } catch (const std::system_error&) {
        break;
      }
      if (holders.size() == holders.capacity()) std::_Exit(3);  // threads still start: no cap
    }
    index.findNearestMany(queries, got, 7);
    index.findKNearestMany(queries, 4, rows, 7);
    bool same = got == want;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      same = same && rows[i].id == want_rows[i].id && sameBits(rows[i].distance, want_rows[i].distance);
    }
    release = true;
    for (std::thread& holder : holders) holder.join();
    std::_Exit(same ? 0 : 1);
  };
  EXPECT_EXIT(capped(), ::testing::ExitedWithCode(0), "");
  index.deinit();
  world.deinit();
}

// The batch queries stop the process on an output too short for their answers, as the rest of
// the library does, and on a row count whose product with k overflows.
TEST_F(SpatialIndexTest, BatchQueriesPanicOnAShortOutput) {
  World world = World::init(heap);
  createAt(world, HomVec4::init(1, 0, 0, 0));
  SpatialIndex index = SpatialIndex::init(heap);
  ASSERT_TRUE(index.refresh(world).has_value());
  const std::vector<HomVec4> queries(3, HomVec4::init(1, 0, 0, 0));
  std::vector<EntityId> ids(2);
  std::vector<Neighbor> rows(5);
  EXPECT_DEATH(index.findNearestMany(queries, ids, 1), "index out of bounds");
  EXPECT_DEATH(index.findKNearestMany(queries, 2, rows, 1), "index out of bounds");
  const std::span<const HomVec4> huge(queries.data(), std::size_t{1} << 62);  // never read
  EXPECT_DEATH(index.findKNearestMany(huge, 8, rows, 1), "index out of bounds");
  EXPECT_EQ(index.findKNearestMany(queries, 0, std::span<Neighbor>(), 1).size(), 0u);
  index.deinit();
  world.deinit();
}

}  // namespace
}  // namespace orvek_ecs
