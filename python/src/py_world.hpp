#pragma once
/// The state behind a Python `orvek.World`: the world, the bytes its names borrow, a lock; and
/// the checks every call that changes entities makes first.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/entity.hpp"
#include "orvek_ecs/world.hpp"

namespace orvek_python {

/// A world on the process heap that owns the bytes its entity names borrow.
///
/// Batch calls run with the GIL released, so another Python thread may call into the same
/// world meanwhile: readers take `mutex` shared, writers exclusive, always through `unlocked`
/// (locks.hpp).
struct PyWorld {
  PyWorld() = default;
  PyWorld(const PyWorld&) = delete;
  PyWorld& operator=(const PyWorld&) = delete;

  /// Readers shared, writers exclusive.
  mutable std::shared_mutex mutex;
  /// The names of entities created from Python, by id; the nodes of a map never move, so the
  /// views the world holds stay valid until the entity is destroyed (which frees its name).
  std::unordered_map<std::uint64_t, std::string> names;
  /// The last restored snapshot's bytes, which the names of its entities point into.
  std::vector<std::byte> snapshot;
  /// Declared last, so it is gone before the bytes its names borrow.
  orvek_ecs::World world = orvek_ecs::World::init(orvek_ecs::heapAllocator());
};

/// The stored entity of each id, in order; an unknown id is a ValueError ("unknown id 7") with
/// nothing changed. Called with the lock held.
std::vector<orvek_ecs::Entity*> entitiesOf(orvek_ecs::World& world, std::span<const std::uint64_t> ids);

/// How often a call changes an entity that its ids list more than once.
enum class VersionSteps {
  OncePerListing,  ///< every time (set_positions)
  OncePerEntity,   ///< the first time only (deactivate)
};

/// An OverflowError, with nothing changed, when adding one to the version of each entity in
/// `changed` (as often as `steps` says) would take a version past 2^64 − 1, which the library
/// stops the process for. `call` names the method in the message.
void requireVersionRoom(std::span<orvek_ecs::Entity* const> changed, const char* call, VersionSteps steps);

/// An OverflowError, with nothing changed, when creating `count` entities would take the
/// identifier counter past 2^64 − 1.
void requireIdRoom(const orvek_ecs::World& world, std::uint64_t count);

/// `World::activeCount()`, or an OverflowError where the library would stop the process: more
/// than 2^32 − 1 active entities.
std::uint32_t activeCountOf(const orvek_ecs::World& world);

/// The number of active entities, however many there are; never fails (for `repr`).
std::uint64_t activeEntities(const orvek_ecs::World& world) noexcept;

}  // namespace orvek_python
