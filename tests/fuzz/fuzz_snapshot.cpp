// fuzz_snapshot: restores the fuzzer's bytes as a world snapshot, into a world that already
// holds entities, and checks that the restore either succeeds with a sound world or fails
// with the world exactly as it was.
//
// The first byte steers: bit 0 writes a valid checksum over the rest (so the checks behind
// the checksum are reached at all), bit 1 stamps the magic and version 1 on the front,
// bit 2 refuses the restore's allocations. Checked for every input: a refusal leaves the
// world's digest, counter and array as they were and nothing leaks; an accepted snapshot is
// exactly the one the restored world writes again (the format has one spelling per world),
// its identifiers ascend below the counter, its names lie inside the input, and the world
// goes on working (createEntity, findNearest, activeCount).

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "orvek_ecs/orvek_ecs.hpp"
#include "test_allocator.hpp"

namespace {

using orvek_ecs::Entity;
using orvek_ecs::EntityId;
using orvek_ecs::World;
using orvek_ecs::testing::TestAllocator;
using orvek_fuzz::require;

constexpr std::size_t kHeaderBytes = 40;
constexpr std::size_t kChecksumBytes = 8;
constexpr unsigned char kMagicAndVersion[12] = {'O', 'R', 'V', 'K', 'S', 'N', 'A', 'P', 1, 0, 0, 0};

void check(std::vector<std::byte>& bytes, bool refuse) {
  TestAllocator heap;
  {
    World world = World::init(heap);
    for (const char* name : {"resident", "", "other"}) require(world.createEntity(name).has_value(), "setup");
    world.getEntity(EntityId::init(2))->setPosition(orvek_kernel::HomVec4::init(1, 2, 3, 4));
    const std::uint64_t digest = world.digest();
    const Entity* block = &world.entities().front();

    if (refuse) heap.allowAllocations(0);
    const orvek_ecs::Result<std::size_t> restored = world.restoreSnapshot(bytes);
    heap.allowAllAllocations();

    if (!restored) {
      require(world.digest() == digest && world.nextId() == 4 && &world.entities().front() == block &&
                  world.entities().size() == 3,
              "a refused snapshot leaves the world as it was");
      require(restored.error() != orvek_ecs::Error::OutOfMemory || refuse, "OutOfMemory only when refused");
    } else {
      require(*restored == world.entities().size(), "restore returns the number of entities");
      std::uint64_t previous = 0;
      const char* const begin = reinterpret_cast<const char*>(bytes.data());
      for (const Entity& e : world.entities()) {
        require(e.id.id > previous && e.id.id < world.nextId(), "identifiers ascend below the counter");
        previous = e.id.id;
        require(static_cast<std::uint8_t>(e.state) <= 4, "states are in the enumeration");
        require(e.name.empty() || (e.name.data() >= begin && e.name.data() + e.name.size() <= begin + bytes.size()),
                "names lie inside the snapshot");
      }
      std::vector<std::byte> again(world.snapshotSize());
      require(world.writeSnapshot(again).has_value(), "the restored world writes a snapshot");
      require(again == bytes, "an accepted snapshot is the one its world writes");
      require(world.digest() == XXH3_64bits(bytes.data(), bytes.size() - kChecksumBytes),
              "the digest is XXH3-64 of the snapshot before its checksum");
      std::uint32_t active = 0;
      for (const Entity& e : world.entities()) active += e.isActive() ? 1 : 0;
      require(world.activeCount() == active, "activeCount equals a recount");
      require(world.findNearest(orvek_kernel::HomVec4::init(1, 0, 0, 0)).has_value() == (active != 0),
              "findNearest finds an entity exactly when one is active");
      if (world.nextId() < UINT64_MAX) {
        const std::uint64_t next = world.nextId();
        const orvek_ecs::Result<EntityId> id = world.createEntity("next");
        require(id.has_value() && id->id == next, "creation goes on from the restored counter");
      }
    }
    world.deinit();
  }
  require(heap.liveBlocks() == 0, "deinit returns every block");
  require(heap.errors().empty(), "every block is returned as it was handed out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  std::vector<std::byte> bytes(size - 1);
  if (!bytes.empty()) std::memcpy(bytes.data(), data + 1, bytes.size());
  if ((steer & 2) != 0 && bytes.size() >= sizeof kMagicAndVersion) {
    std::memcpy(bytes.data(), kMagicAndVersion, sizeof kMagicAndVersion);
  }
  if ((steer & 1) != 0 && bytes.size() >= kHeaderBytes + kChecksumBytes) {
    const std::uint64_t sum = XXH3_64bits(bytes.data(), bytes.size() - kChecksumBytes);
    for (std::size_t i = 0; i < kChecksumBytes; ++i) {
      bytes[bytes.size() - kChecksumBytes + i] = static_cast<std::byte>(sum >> (8 * i));
    }
  }
  check(bytes, (steer & 4) != 0);
  return 0;
}
