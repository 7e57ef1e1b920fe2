#pragma once
/// The module's one locking rule: a world's or an index's lock is only ever taken with the GIL
/// released, so the two cannot deadlock.

#include <pybind11/pybind11.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace orvek_python {

/// Held by readers of a world or an index; any number at once.
using Shared = std::shared_lock<std::shared_mutex>;

/// Held by a call that changes a world or an index; alone.
using Exclusive = std::unique_lock<std::shared_mutex>;

/// Runs `fn()` with the GIL released and `Lock` (`Shared` or `Exclusive`) held on `mutex`; the
/// lock is let go before the GIL is taken back, also when `fn` throws.
template <class Lock, class Fn>
decltype(auto) unlocked(std::shared_mutex& mutex, Fn&& fn) {
  const pybind11::gil_scoped_release nogil;
  const Lock lock(mutex);
  return std::forward<Fn>(fn)();
}

/// Runs `fn()` with the GIL taken back, from inside `unlocked`: for making the Python object a
/// result is written into while the lock still holds the world still. Cannot deadlock: nobody
/// waits for one of these locks while holding the GIL.
template <class Fn>
decltype(auto) withGil(Fn&& fn) {
  const pybind11::gil_scoped_acquire gil;
  return std::forward<Fn>(fn)();
}

}  // namespace orvek_python
