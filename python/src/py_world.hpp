#pragma once
/// The state behind a Python `orvek.World`: the world, the bytes its names borrow, a lock.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/world.hpp"

namespace orvek_python {

/// A world on the process heap that owns the bytes its entity names borrow.
///
/// Batch calls run with the GIL released, so another Python thread may call into the same
/// world meanwhile: readers take `mutex` shared, writers exclusive. A lock is only ever taken
/// after the GIL has been released (see `unlocked`), so the two cannot deadlock.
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

/// Runs `fn()` with the GIL released and `lock` (a std::shared_lock or std::unique_lock type)
/// held on `mutex`; the lock is let go before the GIL is taken back.
template <class Lock, class Fn>
decltype(auto) unlocked(std::shared_mutex& mutex, Fn&& fn) {
  pybind11::gil_scoped_release nogil;
  Lock lock(mutex);
  return std::forward<Fn>(fn)();
}

}  // namespace orvek_python
