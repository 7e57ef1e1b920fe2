// A world in which entities are born, move and are removed: what a tick costs (orvek's refresh
// and queries against nanoflann rebuilt each tick and nanoflann's dynamic index), what a refresh
// costs against the build in the same run, a long churn run (written as CSV for the plot), the
// growth to 4M entities, getEntity after removals and the cost of a removal.
//
//   orvek_living_bench [section...]   sections: refresh tick churn growth lookup removal (default all)
//
// Every figure is a median of repetitions made in this run, beside its baseline of this run.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 at -O3 takes a member of nanoflann's dynamic index for uninitialised (in its header).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <nanoflann.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "orvek_ecs/world.hpp"

namespace {

using orvek_ecs::Entity;
using orvek_ecs::EntityId;
using orvek_ecs::Neighbor;
using orvek_ecs::SpatialIndex;
using orvek_ecs::World;
using orvek_kernel::HomVec4;
using Clock = std::chrono::steady_clock;

// Milliseconds elapsed on the steady clock, as a double so that sub-millisecond times keep their
// fraction.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its argument by value and sorts the copy. For an even count it returns the upper of the
// two middle values, for example index 2 of 4, and an empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Four standard normal coordinates, normalized, give a point uniform on the unit sphere S³.
HomVec4 randomUnit(std::mt19937_64& g) {
  std::normal_distribution<double> n(0.0, 1.0);
  return HomVec4::init(n(g), n(g), n(g), n(g)).normalize();
}

// Adds independent N(0, spread) noise to each coordinate and renormalizes, so with spread 0.01 a
// point moves a short step across the sphere.
HomVec4 near(HomVec4 c, double spread, std::mt19937_64& g) {
  std::normal_distribution<double> n(0.0, spread);
  return HomVec4::init(c.x + n(g), c.y + n(g), c.z + n(g), c.w + n(g)).normalize();
}

// Positions are drawn from g in creation order, so the same seed yields the same world.
std::unique_ptr<World> makeWorld(std::size_t n, std::mt19937_64& g) {
  auto world = std::make_unique<World>(World::init(orvek_ecs::heapAllocator()));
  for (std::size_t i = 0; i < n; ++i) world->getEntity(world->createEntity("e").value())->setPosition(randomUnit(g));
  return world;
}

// Ids in the order that entities() lists them.
std::vector<EntityId> idsOf(const World& world) {
  std::vector<EntityId> ids;
  for (const Entity& e : world.entities()) ids.push_back(e.id);
  return ids;
}

// ---- nanoflann: the unit points p and −p of every entity, chord distance ----

struct Cloud {
  // Coordinates packed four per point: point i occupies indices 4i to 4i + 3.
  std::vector<double> xyzw;
  std::size_t kdtree_get_point_count() const { return xyzw.size() / 4; }
  double kdtree_get_pt(std::size_t i, std::size_t d) const { return xyzw[i * 4 + d]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    // Returning false makes nanoflann compute the bounding box itself.
    return false;
  }
  // Appends one point and returns its index, for example 0 for the first point and 1 for the
  // second.
  std::size_t add(HomVec4 p) {
    for (const double c : {p.x, p.y, p.z, p.w}) xyzw.push_back(c);
    return xyzw.size() / 4 - 1;
  }
};
using Metric = nanoflann::L2_Simple_Adaptor<double, Cloud>;
using StaticTree = nanoflann::KDTreeSingleIndexAdaptor<Metric, Cloud, 4, std::uint32_t>;
using DynamicTree = nanoflann::KDTreeSingleIndexDynamicAdaptor<Metric, Cloud, 4, std::uint32_t>;

// ---- refresh against the build ----

void refreshSection(std::size_t n) {
  std::printf("\n## Refresh at %zu entities, against the first refresh (the build) in the same run\n\n", n);
  // A fixed seed, so every run compares the same world and the same moves.
  std::mt19937_64 g(18);
  auto world = makeWorld(n, g);
  const std::vector<EntityId> ids = idsOf(*world);
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  std::vector<double> build;
  // Three fresh indexes, each refreshed once. That first refresh is the build, and its median is
  // the baseline of every ratio below.
  for (int r = 0; r < 3; ++r) {
    SpatialIndex fresh = SpatialIndex::init(orvek_ecs::heapAllocator());
    const auto t = Clock::now();
    (void)fresh.refresh(*world).value();
    build.push_back(msSince(t));
  }
  SpatialIndex index = SpatialIndex::init(orvek_ecs::heapAllocator());
  (void)index.refresh(*world).value();
  // Moves count entities picked at random, so the same entity can be picked twice; each move is a
  // small step of spread 0.01.
  const auto move = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      Entity* e = world->getEntity(ids[pick(g)]);
      e->setPosition(near(e->position, 0.01, g));
    }
  };
  std::vector<double> nothing, permille, percent, restore;
  std::size_t restore_placed = 0;
  // The two snapshots of a rollback: the world now, and 1 % of it moved.
  std::vector<std::byte> at_a(world->snapshotSize());
  (void)world->writeSnapshot(at_a).value();
  // at_b differs from at_a by these moves, and the index is then refreshed to match at_b before
  // timing starts.
  move(n / 100);
  std::vector<std::byte> at_b(world->snapshotSize());
  (void)world->writeSnapshot(at_b).value();
  (void)index.refresh(*world).value();
  // Each repetition times four refreshes: with nothing changed, after n/1000 moves (100 at 100 000
  // entities), after n/100 moves, and after a restore. The moves accumulate across repetitions.
  for (int r = 0; r < 7; ++r) {
    auto t = Clock::now();
    (void)index.refresh(*world).value();
    nothing.push_back(msSince(t));
    move(n / 1000);
    t = Clock::now();
    (void)index.refresh(*world).value();
    permille.push_back(msSince(t));
    move(n / 100);
    t = Clock::now();
    (void)index.refresh(*world).value();
    percent.push_back(msSince(t));
    (void)world->restoreSnapshot(r % 2 == 0 ? at_a : at_b).value();
    (void)index.refresh(*world).value();
    (void)world->restoreSnapshot(r % 2 == 0 ? at_b : at_a).value();  // 1 % away from the indexed world
    // The world was restored to one snapshot and the index refreshed to it, and then the other
    // snapshot, 1 % away, was restored; only this last refresh is timed. Odd and even repetitions
    // swap the two snapshots.
    t = Clock::now();
    // refresh reports a count, and the one from the last repetition is printed in the table.
    restore_placed = index.refresh(*world).value();
    restore.push_back(msSince(t));
  }
  // Every figure is divided by the median build time, so 0.5 ms against a 50 ms build prints
  // 0.0100×.
  const double b = median(build);
  std::printf("| Refresh after | ms (median) | against the build (%.1f ms) |\n|---|---:|---:|\n", b);
  std::printf("| nothing changed | %.3f | %.4f× |\n", median(nothing), median(nothing) / b);
  std::printf("| 0.1 %% moved | %.3f | %.4f× |\n", median(permille), median(permille) / b);
  std::printf("| 1 %% moved | %.3f | %.4f× |\n", median(percent), median(percent) / b);
  std::printf("| `restoreSnapshot` of a snapshot 1 %% away (%zu re-placed) | %.3f | %.4f× |\n", restore_placed,
              median(restore), median(restore) / b);
}

// ---- a tick: move, refresh, the moved entities' nearest others ----

void tickSection(std::size_t n, int ticks) {
  std::printf("\n## A tick at %zu entities: refresh and the moved entities' nearest others (ms, median of %d)\n\n", n,
              ticks);
  std::printf("| moved per tick | orvek | nanoflann rebuilt | nanoflann dynamic |\n|---|---:|---:|---:|\n");
  // Each fraction starts from a new world with seed 7, so every row begins from the same
  // positions.
  for (const double fraction : {0.0, 0.001, 0.01, 0.1}) {
    std::mt19937_64 g(7);
    auto world = makeWorld(n, g);
    const std::vector<EntityId> ids = idsOf(*world);
    SpatialIndex index = SpatialIndex::init(orvek_ecs::heapAllocator());
    (void)index.refresh(*world).value();
    // nanoflann's dynamic index: a moved entity's two points are removed and added anew.
    Cloud dynamic_cloud;
    // nanoflann measures Euclidean distance in R⁴, while p and −p are the same point, so every
    // entity is stored as both. point_of[i] is the index of p, and −p follows at point_of[i] + 1.
    std::vector<std::size_t> point_of(n);  // the first of an entity's two points
    const World& reader = *world;          // reads through the const overload note nothing
    for (std::size_t i = 0; i < n; ++i) {
      const HomVec4 u = reader.getEntity(ids[i])->position;
      point_of[i] = dynamic_cloud.add(u);
      dynamic_cloud.add(HomVec4::init(-u.x, -u.y, -u.z, -u.w));
    }
    // Built once from the initial 2n points; later moves update it in place instead of rebuilding
    // it.
    DynamicTree dynamic(4, dynamic_cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16), 4 * n + 64);
    // Entities moved per tick, for example 1000 for 100 000 entities at 0.01.
    const std::size_t moved = static_cast<std::size_t>(static_cast<double>(n) * fraction);
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    std::vector<double> ours, rebuilt, dyn;
    std::uint64_t sink = 0;
    for (int t = 0; t < ticks; ++t) {
      // Drawn fresh each tick, with repeats possible; all three contestants serve the same list.
      std::vector<std::size_t> which(moved);
      for (std::size_t& w : which) w = pick(g);
      for (const std::size_t w : which) {
        Entity* e = world->getEntity(ids[w]);
        e->setPosition(near(e->position, 0.01, g));
      }
      // orvek
      auto start = Clock::now();
      (void)index.refresh(*world).value();
      // Two neighbours, because the query is the entity's own position, which comes back first;
      // the second is its nearest other entity.
      for (const std::size_t w : which) {
        Neighbor two[2];
        sink += index.findKNearest(world->getEntity(ids[w])->position, two).size();
      }
      ours.push_back(msSince(start));
      // nanoflann rebuilt from the world's positions
      start = Clock::now();
      // The rebuild is timed whole: copying every position and its negation, then building the
      // tree.
      Cloud cloud;
      // Room for 2n points of four doubles each.
      cloud.xyzw.reserve(8 * n);
      for (const Entity& e : world->entities()) cloud.add(e.position);
      for (const Entity& e : world->entities())
        cloud.add(HomVec4::init(-e.position.x, -e.position.y, -e.position.z, -e.position.w));
      StaticTree tree(4, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
      for (const std::size_t w : which) {
        const HomVec4 p = world->getEntity(ids[w])->position;
        const double q[4] = {p.x, p.y, p.z, p.w};
        std::uint32_t found[2];
        double d2[2];
        // knnSearch returns the number of neighbours found, which is summed into sink.
        sink += tree.knnSearch(q, 2, found, d2);
      }
      rebuilt.push_back(msSince(start));
      // nanoflann dynamic
      start = Clock::now();
      for (const std::size_t w : which) {
        // The entity's old pair is removed from the tree but stays in dynamic_cloud; the new pair
        // is appended, and point_of moves to it.
        dynamic.removePoint(point_of[w]);
        dynamic.removePoint(point_of[w] + 1);
        const HomVec4 u = world->getEntity(ids[w])->position;
        point_of[w] = dynamic_cloud.add(u);
        dynamic_cloud.add(HomVec4::init(-u.x, -u.y, -u.z, -u.w));
        // addPoints takes an inclusive range, so this inserts both the point and its negation.
        dynamic.addPoints(static_cast<std::uint32_t>(point_of[w]), static_cast<std::uint32_t>(point_of[w] + 1));
      }
      for (const std::size_t w : which) {
        const HomVec4 p = world->getEntity(ids[w])->position;
        const double q[4] = {p.x, p.y, p.z, p.w};
        std::uint32_t found[2];
        double d2[2];
        nanoflann::KNNResultSet<double, std::uint32_t> result(2);
        result.init(found, d2);
        // The same two-nearest query as the other contestants, made through nanoflann's result
        // set.
        dynamic.findNeighbors(result, q, nanoflann::SearchParams());
        sink += result.size();
      }
      dyn.push_back(msSince(start));
    }
    std::printf("| %.1f %% (%zu) | %.3f | %.1f | %.3f |\n", fraction * 100.0, moved, median(ours), median(rebuilt),
                median(dyn));
    // Makes the query results observable, so their loops cannot be dropped as dead code.
    if (sink == 1) std::printf(" ");
  }
}

// ---- churn ----

void churnSection(const char* csv_path) {
  // 100 000 live entities, with 1000 removed and 1000 created every tick, so the live count is the
  // same at the end of each tick.
  constexpr std::size_t kLive = 100'000;
  constexpr std::size_t kTicks = 1000;
  constexpr std::size_t kChurn = kLive / 100;
  std::printf("\n## Churn: %zu live, 1 %% removed and 1 %% created per tick, %zu ticks\n\n", kLive, kTicks);
  std::mt19937_64 g(99);
  auto world = makeWorld(kLive, g);
  std::vector<EntityId> live = idsOf(*world);
  SpatialIndex index = SpatialIndex::init(orvek_ecs::heapAllocator());
  (void)index.refresh(*world).value();
  std::vector<HomVec4> queries;
  for (int i = 0; i < 2000; ++i) queries.push_back(randomUnit(g));
  // Microseconds per findNearest: the median of five passes over the 2000 queries, each pass's
  // milliseconds × 1000 / 2000.
  const auto nearestCost = [&]() {
    std::vector<double> reps;
    for (int r = 0; r < 5; ++r) {
      const auto t = Clock::now();
      std::uint64_t sink = 0;
      // The world never empties, so findNearest always has a result to dereference.
      for (const HomVec4& q : queries) sink += index.findNearest(q)->id;
      reps.push_back(msSince(t) * 1000.0 / static_cast<double>(queries.size()));
      if (sink == 1) std::printf(" ");
    }
    return median(reps);
  };
  const double nearest_after_build = nearestCost();
  // nearest stays 0 on ticks where it is not measured, and the CSV writes those zeros.
  std::vector<double> removal(kTicks), creation(kTicks), refresh(kTicks), total(kTicks), nearest(kTicks, 0.0);
  std::size_t snapshot_at_10 = 0;
  std::size_t snapshot_at_999 = 0;
  double nearest_worst = 0.0;
  for (std::size_t t = 0; t < kTicks; ++t) {
    auto start = Clock::now();
    for (std::size_t i = 0; i < kChurn; ++i) {
      // Removes a random live id by moving the last id into its slot, so live keeps exactly the
      // living ids without shifting the rest.
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(g);
      (void)world->destroyEntity(live[at]);
      live[at] = live.back();
      live.pop_back();
    }
    removal[t] = msSince(start);
    auto mid = Clock::now();
    for (std::size_t i = 0; i < kChurn; ++i) {
      const EntityId id = world->createEntity("e").value();
      world->getEntity(id)->setPosition(randomUnit(g));
      live.push_back(id);
    }
    creation[t] = msSince(mid);
    mid = Clock::now();
    (void)index.refresh(*world).value();
    refresh[t] = msSince(mid);
    total[t] = msSince(start);
    // Query cost is sampled every 50 ticks and on the last tick, not on every tick.
    if (t % 50 == 0 || t == kTicks - 1) {
      nearest[t] = nearestCost();
      nearest_worst = std::max(nearest_worst, nearest[t]);
    }
    // Comparing the snapshot size early with the size at the end shows whether repeated removal
    // and creation make the stored state grow.
    if (t == 10) snapshot_at_10 = world->snapshotSize();
    if (t == kTicks - 1) snapshot_at_999 = world->snapshotSize();
  }
  // Median of the 11 ticks from at − 5 to at + 5, for example ticks 10 to 20 for at = 15; at must
  // lie in [5, kTicks − 6].
  const auto window = [&](const std::vector<double>& v, std::size_t at) {
    return median(std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(at - 5),
                                      v.begin() + static_cast<std::ptrdiff_t>(at + 6)));
  };
  const double early = window(total, 15);
  const double late = window(total, 990);
  const double refresh_median = median(refresh);
  const double refresh_worst = *std::max_element(refresh.begin(), refresh.end());
  std::printf("| Measure | Value | Target |\n|---|---:|---|\n");
  std::printf("| tick ~990 / tick ~15 (medians of 11 ticks: %.3f / %.3f ms) | %.2f× | ≤ 1.5× |\n", late, early,
              late / early);
  std::printf("| slowest refresh / median refresh (%.3f / %.3f ms) | %.2f× | ≤ 10× |\n", refresh_worst, refresh_median,
              refresh_worst / refresh_median);
  std::printf("| slowest findNearest / right after the build (%.3f / %.3f µs) | %.2f× | ≤ 1.5× |\n", nearest_worst,
              nearest_after_build, nearest_worst / nearest_after_build);
  std::printf("| snapshot at tick 999 / tick 10 (%zu / %zu bytes) | %.4f× | ≤ 1.05× |\n", snapshot_at_999,
              snapshot_at_10, static_cast<double>(snapshot_at_999) / static_cast<double>(snapshot_at_10));
  std::printf("| median tick: removals, creations, refresh (ms) | %.3f, %.3f, %.3f | |\n", median(removal),
              median(creation), refresh_median);
  // One row per tick: the removal, creation, refresh and whole-tick times, and the sampled query
  // cost.
  std::ofstream csv(csv_path);
  csv << "tick,removals_ms,creations_ms,refresh_ms,tick_ms,nearest_us\n";
  for (std::size_t t = 0; t < kTicks; ++t) {
    csv << t << ',' << removal[t] << ',' << creation[t] << ',' << refresh[t] << ',' << total[t] << ',' << nearest[t]
        << '\n';
  }
  std::printf("\n(per-tick figures in %s)\n", csv_path);
}

// ---- growth to 4M with heapAllocator() ----

void growthSection() {
  // 4 << 20 = 4 194 304 entities.
  constexpr std::size_t kCount = std::size_t{4} << 20;
  std::printf("\n## Growth to %zu entities with heapAllocator()\n\n", kCount);
  World world = World::init(orvek_ecs::heapAllocator());
  double worst = 0.0;
  std::size_t worst_at = 0;
  const auto all = Clock::now();
  // Each creation is timed on its own to catch the slowest one; worst_at counts from 1.
  for (std::size_t i = 1; i <= kCount; ++i) {
    const auto t = Clock::now();
    (void)world.createEntity("e").value();
    const double ms = msSince(t);
    if (ms > worst) {
      worst = ms;
      worst_at = i;
    }
  }
  const double total = msSince(all);
  // The yardstick: copying the array once, into fresh memory and into memory touched before.
  const std::size_t bytes = kCount * sizeof(Entity);
  std::vector<double> fresh_copy, warm_copy;
  // A plain copy of the records, used as the memcpy source for the yardstick.
  std::vector<Entity> staged(world.entities().begin(), world.entities().end());
  for (int r = 0; r < 3; ++r) {
    auto t = Clock::now();
    // A new buffer each repetition: the first memcpy also pays for touching fresh pages, and the
    // second writes the same pages again.
    std::unique_ptr<unsigned char[]> out(new unsigned char[bytes]);
    std::memcpy(out.get(), staged.data(), bytes);
    fresh_copy.push_back(msSince(t));
    t = Clock::now();
    std::memcpy(out.get(), staged.data(), bytes);
    warm_copy.push_back(msSince(t));
  }
  std::printf("| Measure | ms |\n|---|---:|\n");
  std::printf("| slowest single createEntity (the %zu-th) | %.2f |\n", worst_at, worst);
  std::printf("| copying the array once (%zu MB) into fresh memory | %.1f |\n", bytes >> 20, median(fresh_copy));
  std::printf("| copying the array once into memory touched before | %.1f |\n", median(warm_copy));
  std::printf("| all %zu creations | %.0f |\n", kCount, total);
  world.deinit();
}

// ---- getEntity after removals, against indexing an array ----

void lookupSection() {
  constexpr std::size_t kCount = std::size_t{1} << 20;
  std::printf("\n## getEntity at %zu entities after half of them, chosen at random, were removed\n\n", kCount);
  std::mt19937_64 g(3);
  auto world = makeWorld(kCount, g);
  std::vector<EntityId> ids = idsOf(*world);
  // Shuffling and then removing the first half removes a random half and leaves the survivors in
  // random order for the lookups.
  std::shuffle(ids.begin(), ids.end(), g);
  for (std::size_t i = 0; i < kCount / 2; ++i) (void)world->destroyEntity(ids[i]);
  ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kCount / 2));
  // A plain copy of the surviving records. slots holds a shuffled permutation of 0 to ids.size() −
  // 1, so direct indexing is also done in random order.
  std::vector<Entity> array(world->entities().begin(), world->entities().end());
  std::vector<std::size_t> slots(ids.size());
  std::iota(slots.begin(), slots.end(), std::size_t{0});
  std::shuffle(slots.begin(), slots.end(), g);
  std::vector<double> ours, ours_const, direct;
  std::uint64_t sink = 0;
  for (int r = 0; r < 7; ++r) {
    auto t = Clock::now();
    for (const EntityId id : ids) sink += world->getEntity(id)->version;
    // Nanoseconds per lookup: ms × 1e6 / number of lookups.
    ours.push_back(msSince(t) * 1e6 / static_cast<double>(ids.size()));
    t = Clock::now();
    // Calls through a const reference select the const overload of getEntity.
    const World& view = *world;
    for (const EntityId id : ids) sink += view.getEntity(id)->version;
    ours_const.push_back(msSince(t) * 1e6 / static_cast<double>(ids.size()));
    t = Clock::now();
    for (const std::size_t s : slots) sink += array[s].version;
    direct.push_back(msSince(t) * 1e6 / static_cast<double>(ids.size()));
  }
  std::printf("| Lookup, random order | ns | against the array |\n|---|---:|---:|\n");
  std::printf("| array indexed directly | %.1f | 1× |\n", median(direct));
  std::printf("| `getEntity` (const) | %.1f | %.2f× |\n", median(ours_const), median(ours_const) / median(direct));
  std::printf("| `getEntity` (non-const, notes the entity) | %.1f | %.2f× |\n", median(ours),
              median(ours) / median(direct));
  if (sink == 1) std::printf(" ");
}

// ---- a removal against a creation ----

void removalSection() {
  constexpr std::size_t kCount = std::size_t{1} << 20;
  std::printf("\n## Creating and removing %zu entities (ns per entity, median of 3)\n\n", kCount);
  std::vector<double> create, remove_random, remove_oldest;
  for (int r = 0; r < 3; ++r) {
    // Each repetition builds a fresh world for each removal order, so both orders destroy the same
    // number of entities.
    for (const bool random : {true, false}) {
      World world = World::init(orvek_ecs::heapAllocator());
      auto t = Clock::now();
      for (std::size_t i = 0; i < kCount; ++i) (void)world.createEntity("e").value();
      create.push_back(msSince(t) * 1e6 / static_cast<double>(kCount));
      // Ids in the order that entities() lists them; the table reports this unshuffled order as
      // oldest first.
      std::vector<EntityId> ids = idsOf(world);
      // Seeded by the repetition number, so each repetition's order differs but a rerun repeats
      // it.
      if (random) std::shuffle(ids.begin(), ids.end(), std::mt19937_64(static_cast<std::uint64_t>(r)));
      t = Clock::now();
      for (const EntityId id : ids) (void)world.destroyEntity(id);
      (random ? remove_random : remove_oldest).push_back(msSince(t) * 1e6 / static_cast<double>(kCount));
      world.deinit();
    }
  }
  std::printf("| Operation | ns | against a creation |\n|---|---:|---:|\n");
  std::printf("| createEntity | %.1f | 1× |\n", median(create));
  std::printf("| destroyEntity, random order | %.1f | %.2f× |\n", median(remove_random),
              median(remove_random) / median(create));
  std::printf("| destroyEntity, oldest first | %.1f | %.2f× |\n", median(remove_oldest),
              median(remove_oldest) / median(create));
}

}  // namespace

int main(int argc, char** argv) {
  // Each argument names a section; with no arguments, wanted accepts every section.
  std::vector<std::string_view> sections(argv + 1, argv + argc);
  const auto wanted = [&](std::string_view s) {
    return sections.empty() || std::find(sections.begin(), sections.end(), s) != sections.end();
  };
  if (wanted("refresh")) {
    refreshSection(100'000);
    refreshSection(1'000'000);
  }
  if (wanted("tick")) {
    // Fewer ticks at 1M entities than at 100 000.
    tickSection(100'000, 15);
    tickSection(1'000'000, 5);
  }
  if (wanted("churn")) churnSection("churn.csv");
  if (wanted("growth")) growthSection();
  if (wanted("lookup")) lookupSection();
  if (wanted("removal")) removalSection();
  return 0;
}
