#pragma once
// Inputs shared by orvek's benchmarks and the anchors': the same pseudo-random values, made
// once with a fixed seed, so every library works on the same numbers.

#include <array>
#include <cstddef>
#include <new>
#include <span>
#include <vector>

#include "orvek_ecs/world.hpp"

namespace orvek_bench {

/// Pool size of every input table; a power of two so the index wraps with a mask.
inline constexpr std::size_t kPool = 256;
inline constexpr std::size_t kPoolMask = kPool - 1;

/// `kPool` matrices of entries uniform in [−1, 1], column-major (entry (r, c) at c*4 + r).
const std::vector<std::array<double, 16>>& matrixInputs();

/// `kPool` 4-vectors of coordinates uniform in [−1, 1].
const std::vector<std::array<double, 4>>& vectorInputs();

/// An allocator on cache-line boundaries. Every library's input pool uses it, so that none of
/// them reads a matrix or vector across a line where another does not: Eigen's own allocation
/// is aligned for its vectors, a plain std::vector of 16 doubles only to 16 bytes.
template <class T>
struct CacheAligned {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  CacheAligned() = default;
  template <class U>
  CacheAligned(const CacheAligned<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlign); }
  template <class U>
  bool operator==(const CacheAligned<U>&) const noexcept {
    return true;
  }
};

/// A pool of benchmark inputs, on cache-line boundaries.
template <class T>
using Pool = std::vector<T, CacheAligned<T>>;

/// diag(2, 3, 4, 1), column-major.
inline constexpr std::array<double, 16> kDiag2341 = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};

/// The translation by (1, 2, 3), column-major.
inline constexpr std::array<double, 16> kTranslate123 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};

/// The records of a world that never removed an entity, as the one array they are then.
inline std::span<const orvek_ecs::Entity> recordsOf(const orvek_ecs::World& world) {
  const orvek_ecs::EntityView view = world.entities();
  return view.empty() ? std::span<const orvek_ecs::Entity>() : std::span(&view.front(), view.size());
}

}  // namespace orvek_bench
