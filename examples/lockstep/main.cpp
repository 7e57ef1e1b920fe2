// Lockstep with snapshots and digests.
//
// A host runs a swarm of entities on S³ tick by tick. At tick kSnapshotTick it writes a
// snapshot, and a peer restores it into a fresh world of its own; from then on both apply
// the same steps and compare world digests after every tick, as two machines in lockstep
// would send each other one 64-bit number per tick. A third world, restored from the same
// snapshot, takes one step that differs in the last bit of one coordinate: the digests must
// catch that desync on the tick it happens.
//
// The program checks all of this and exits 1 when a check fails. The snapshot buffer is
// kept alive for as long as the restored worlds: their entity names point into it.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <vector>

#include "orvek_ecs/orvek_ecs.hpp"
#include "orvek_kernel/orvek_kernel.hpp"

namespace {

using orvek_ecs::Entity;
using orvek_ecs::EntityId;
using orvek_ecs::World;
using orvek_kernel::HomVec4;
using orvek_kernel::PGL4;

constexpr std::size_t kBoids = 64;
constexpr int kTicks = 40;
constexpr int kSnapshotTick = 10;
constexpr int kDesyncTick = 25;  // the third world's one different step
constexpr double kTurn = std::numbers::pi / 90.0;
constexpr const char* kNames[] = {"scout", "drone", "", "carrier"};

// One tick of the simulation, the same on every world: every active entity is turned by
// `step`, every 7th tick one entity retires and a new one joins.
void tick(World& world, const PGL4& step, int t) {
  for (const Entity& stored : world.entities()) {
    Entity* e = world.getEntity(stored.id);
    if (e->isActive()) e->setPosition(step.apply(e->position));
  }
  if (t % 7 == 0) {
    const std::size_t n = world.entities().size();
    auto retiring = world.entities().begin();
    std::advance(retiring, static_cast<std::size_t>(t) % n);
    world.getEntity(retiring->id)->deactivate();
    const orvek_ecs::Result<EntityId> joined = world.createEntity("joiner");
    if (joined) world.getEntity(*joined)->setPosition(HomVec4::init(0.0, 1.0, 0.0, static_cast<double>(t)));
  }
}

int failed(const char* what, int t) {
  std::fprintf(stderr, "lockstep: check failed at tick %d: %s\n", t, what);
  return 1;
}

}  // namespace

int main() {
  const PGL4 step = PGL4::mul(orvek_kernel::pglRotateZ(kTurn), orvek_kernel::pglTranslate(0.0, 0.0, 0.01));
  World host = World::init(orvek_ecs::heapAllocator());
  for (std::size_t i = 0; i < kBoids; ++i) {
    if (!host.createEntity(kNames[i % std::size(kNames)])) return failed("createEntity ran out of memory", 0);
  }
  for (std::size_t i = 0; i < kBoids; ++i) {
    const double a = 0.37 * static_cast<double>(i);
    host.getEntity(EntityId::init(i + 1))->setPosition(HomVec4::init(std::cos(a), std::sin(a), 0.25, 1.0));
  }

  for (int t = 1; t <= kSnapshotTick; ++t) tick(host, step, t);

  // The snapshot: written by the host, read by the peers. It outlives both peers.
  std::vector<std::byte> snapshot(host.snapshotSize());
  if (!host.writeSnapshot(snapshot)) return failed("writeSnapshot", kSnapshotTick);
  World peer = World::init(orvek_ecs::heapAllocator());
  World drifter = World::init(orvek_ecs::heapAllocator());
  const orvek_ecs::Result<std::size_t> restored = peer.restoreSnapshot(snapshot);
  if (!restored || !drifter.restoreSnapshot(snapshot)) return failed("restoreSnapshot", kSnapshotTick);
  if (peer.digest() != host.digest() || peer.nextId() != host.nextId()) {
    return failed("the restored world differs from the host", kSnapshotTick);
  }
  std::printf("tick %2d: snapshot of %zu bytes, %zu entities (%.1f bytes each), digest %016llx\n", kSnapshotTick,
              snapshot.size(), *restored, static_cast<double>(snapshot.size()) / static_cast<double>(*restored),
              static_cast<unsigned long long>(host.digest()));

  std::optional<int> desync_seen;
  for (int t = kSnapshotTick + 1; t <= kTicks; ++t) {
    tick(host, step, t);
    tick(peer, step, t);
    tick(drifter, step, t);
    if (t == kDesyncTick) {
      // One coordinate of one entity off by one unit in the last place.
      Entity* e = drifter.getEntity(EntityId::init(3));
      e->position.x = std::bit_cast<double>(std::bit_cast<std::uint64_t>(e->position.x) ^ 1);
    }
    const std::uint64_t h = host.digest();
    if (peer.digest() != h) return failed("the peer's digest differs from the host's", t);
    if (host.findNearest(HomVec4::init(1, 0, 0, 0)) != peer.findNearest(HomVec4::init(1, 0, 0, 0))) {
      return failed("findNearest differs between host and peer", t);
    }
    if (!desync_seen && drifter.digest() != h) desync_seen = t;
    if (t % 5 == 0)
      std::printf("tick %2d: host and peer agree, digest %016llx\n", t, static_cast<unsigned long long>(h));
  }
  if (desync_seen != kDesyncTick) return failed("the desync was not caught on its tick", kDesyncTick);
  std::printf("desync of one bit at tick %d caught by the digest at tick %d\n", kDesyncTick, *desync_seen);
  std::printf("lockstep: ok (%d ticks, %zu entities, digests agreed on every tick after the snapshot)\n", kTicks,
              host.entities().size());
  return 0;
}
