// World snapshots: writeSnapshot, restoreSnapshot (its checks included) and digest of a world
// of 1M entities with 8-byte names, against a memcpy of the world's entity array.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "inputs.hpp"
#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/world.hpp"

namespace orvek_bench {
namespace {

using orvek_ecs::Entity;
using orvek_ecs::World;
using orvek_kernel::HomVec4;

constexpr std::size_t kEntities = std::size_t{1} << 20;
constexpr std::size_t kNameBytes = 8;

// The world, its names (8 bytes each, all different), its snapshot and a buffer of the size
// of its entity array; every buffer is written once before any benchmark runs, so no
// benchmark pays for first-touch page faults except where that is what it measures.
struct SnapshotScene {
  std::vector<char> names;
  std::unique_ptr<World> world;
  std::vector<std::byte> snapshot;
  std::vector<std::byte> array_copy;
  std::unique_ptr<World> target;  // restored into again and again: its array is reused
};

SnapshotScene& scene() {
  static SnapshotScene s = [] {
    SnapshotScene r;
    r.names.resize(kEntities * kNameBytes);
    for (std::size_t i = 0; i < kEntities; ++i) {
      std::snprintf(r.names.data() + i * kNameBytes, kNameBytes, "e%06zx", i);  // 7 characters and a NUL
    }
    r.world = std::make_unique<World>(World::init(orvek_ecs::heapAllocator()));
    for (std::size_t i = 0; i < kEntities; ++i) {
      (void)r.world->createEntity(std::string_view(r.names.data() + i * kNameBytes, kNameBytes)).value();
    }
    std::mt19937_64 g(42);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::size_t i = 0;
    for (const Entity& entity : r.world->entities()) {
      Entity& e = const_cast<Entity&>(entity);  // the world's storage; only the view is const
      e.setPosition(HomVec4::init(u(g), u(g), u(g), u(g)));
      if (i % 4 == 0)
        e.setWorldTransform(orvek_kernel::PGL4::init(
            {u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g), u(g)}));
      if (i % 10 == 0) e.deactivate();
      ++i;
    }
    r.snapshot.resize(r.world->snapshotSize());
    (void)r.world->writeSnapshot(r.snapshot).value();
    r.array_copy.resize(orvek_bench::recordsOf(*r.world).size_bytes());
    r.target = std::make_unique<World>(World::init(orvek_ecs::heapAllocator()));
    (void)r.target->restoreSnapshot(r.snapshot).value();
    return r;
  }();
  return s;
}

void counters(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["bytes_per_entity"] =
      static_cast<double>(scene().snapshot.size()) / static_cast<double>(scene().world->entities().size());
}

// The yardstick: one memcpy of the entity array into a buffer of its size.
void memcpyArray(benchmark::State& state) {
  SnapshotScene& s = scene();
  const std::span<const Entity> entities = orvek_bench::recordsOf(*s.world);
  std::byte* out = s.array_copy.data();
  for (auto _ : state) {
    std::memcpy(out, entities.data(), entities.size_bytes());
    benchmark::ClobberMemory();
  }
  counters(state, entities.size_bytes());
}

void writeSnapshot(benchmark::State& state) {
  SnapshotScene& s = scene();
  std::vector<std::byte> out(s.snapshot.size());
  (void)s.world->writeSnapshot(out).value();  // touch every page once
  for (auto _ : state) {
    auto written = s.world->writeSnapshot(out);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  counters(state, s.snapshot.size());
}

// Restores into a world whose array already holds the entities: the checks and the decoding.
void restoreSnapshot(benchmark::State& state) {
  SnapshotScene& s = scene();
  World& target = *s.target;
  for (auto _ : state) {
    auto restored = target.restoreSnapshot(s.snapshot);
    benchmark::DoNotOptimize(restored);
    benchmark::ClobberMemory();
  }
  counters(state, s.snapshot.size());
}

// Restores into a new world every time: the above plus a new array from heapAllocator().
void restoreSnapshotFresh(benchmark::State& state) {
  SnapshotScene& s = scene();
  for (auto _ : state) {
    World target = World::init(orvek_ecs::heapAllocator());
    auto restored = target.restoreSnapshot(s.snapshot);
    benchmark::DoNotOptimize(restored);
    benchmark::ClobberMemory();
  }
  counters(state, s.snapshot.size());
}

void digest(benchmark::State& state) {
  SnapshotScene& s = scene();
  for (auto _ : state) {
    auto d = s.world->digest();
    benchmark::DoNotOptimize(d);
  }
  counters(state, s.snapshot.size());
}

// Few iterations each: one pass is tens of milliseconds.
#define ORVEK_SNAPSHOT_BENCH(f, name) \
  BENCHMARK(f)->Name(name)->Unit(benchmark::kMillisecond)->MinTime(0.2)->UseRealTime()
ORVEK_SNAPSHOT_BENCH(memcpyArray, "snapshot/memcpy/1048576");
ORVEK_SNAPSHOT_BENCH(writeSnapshot, "snapshot/write/1048576");
ORVEK_SNAPSHOT_BENCH(restoreSnapshot, "snapshot/restore/1048576");
ORVEK_SNAPSHOT_BENCH(restoreSnapshotFresh, "snapshot/restoreFresh/1048576");
ORVEK_SNAPSHOT_BENCH(digest, "snapshot/digest/1048576");

}  // namespace
}  // namespace orvek_bench
