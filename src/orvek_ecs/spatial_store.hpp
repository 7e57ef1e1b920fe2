#pragma once
// The memory of a SpatialIndex: per-slot bookkeeping, the kd-tree, its leaves and the side list.
// Private to orvek_ecs; everything is taken from the index's allocator.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "orvek_ecs/allocator.hpp"
#include "orvek_kernel/hom_vec4.hpp"

namespace orvek_ecs::detail {

// An array of trivially copyable T from an allocator; owns nothing by itself (the store
// releases it), so stores can be built, swapped and dropped without hidden frees.
template <class T>
struct Block {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  T* data = nullptr;
  std::size_t capacity = 0;

  // A fresh block of `count` elements; false (and nothing taken) when refused.
  [[nodiscard]] bool allocate(Allocator& allocator, std::size_t count) noexcept {
    data = nullptr;
    capacity = 0;
    if (count == 0) return true;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
    void* block = allocator.allocate(count * sizeof(T), alignof(T));
    if (block == nullptr) return false;
    data = static_cast<T*>(block);
    capacity = count;
    return true;
  }

  void release(Allocator& allocator) noexcept {
    if (data != nullptr) allocator.deallocate(data, capacity * sizeof(T), alignof(T));
    data = nullptr;
    capacity = 0;
  }

  std::size_t bytes() const noexcept { return capacity * sizeof(T); }
  T& operator[](std::size_t i) noexcept { return data[i]; }
  const T& operator[](std::size_t i) const noexcept { return data[i]; }
};

// A node of the tree: a box (in float, rounded outward) around the sign-normalised unit vectors
// of every entity below it. Internal nodes have their children at `first` and `first + 1` and
// split on `axis` at `split`; a leaf holds the entries of leaf number `first`.
struct Node {
  float lo[4];
  float hi[4];
  float split;
  std::uint32_t first;
  std::uint8_t axis;
  bool leaf;
};

// Entries per leaf when built; a leaf has room for kLeafRoom, so moved entities find a place.
inline constexpr std::size_t kLeafFill = 16;
inline constexpr std::size_t kLeafRoom = 20;

// Below this depth a full leaf splits; at it, an entity for a full leaf goes to the side list.
inline constexpr std::size_t kMaxDepth = 64;
// Room of a depth-first walk's stack: at most one pending node per level and one more.
inline constexpr std::size_t kWalkRoom = 96;
static_assert(kWalkRoom > kMaxDepth + 1);
static_assert(kLeafRoom % 4 == 0, "queries read leaves four entries at a time");

// where[slot]: the entity at that world slot is not indexed, is in the side list (kSideBit |
// position there) or is in the leaf pool (its position there).
inline constexpr std::uint32_t kNotIndexed = 0xffffffffu;
inline constexpr std::uint32_t kSideBit = 0x80000000u;

// version[slot] of a dead slot (whose where[slot] is kNotIndexed).
inline constexpr std::uint64_t kDeadVersion = ~std::uint64_t{0};

struct SpatialStore {
  // What the index was last refreshed from.
  std::uint64_t world_identity = 0;
  std::uint64_t world_restores = 0;  // the world's count of restores then
  std::uint64_t log_from = 0;        // where the world's change log must be read from next time

  // Per slot: one for every entity the index has seen, in creation order (ascending
  // identifiers); a slot whose entity was removed is dead until the slots are packed.
  std::size_t slots = 0;
  std::size_t dead = 0;
  std::uint64_t last_id = 0;  // the identifier of the last slot (0 when there is none)
  Block<std::uint64_t> version;
  Block<std::uint32_t> where;
  Block<std::uint64_t> ids;  // ascending: slots keep creation order

  // The tree.
  Block<Node> nodes;
  std::size_t node_count = 0;
  // Leaf pool: leaf l owns entries [l·kLeafRoom, l·kLeafRoom + leaf_size[l]).
  Block<std::uint32_t> leaf_size;
  std::size_t leaf_count = 0;
  Block<double> px, py, pz, pw;
  Block<std::uint32_t> pool_slot;

  // Entities checked by every query: positions that cannot be placed in the tree (not finite,
  // too short or too long to normalise safely) and moved entities whose leaf was full.
  Block<orvek_kernel::HomVec4> side_pos;
  Block<std::uint32_t> side_slot;
  std::size_t side_count = 0;
  std::size_t loose_count = 0;  // of the side entries, those that could go in the tree

  std::size_t active = 0;

  void release(Allocator& allocator) noexcept {
    version.release(allocator);
    where.release(allocator);
    ids.release(allocator);
    nodes.release(allocator);
    leaf_size.release(allocator);
    px.release(allocator);
    py.release(allocator);
    pz.release(allocator);
    pw.release(allocator);
    pool_slot.release(allocator);
    side_pos.release(allocator);
    side_slot.release(allocator);
  }

  std::size_t bytes() const noexcept {
    return sizeof(SpatialStore) + version.bytes() + where.bytes() + ids.bytes() + nodes.bytes() + leaf_size.bytes() +
           px.bytes() + py.bytes() + pz.bytes() + pw.bytes() + pool_slot.bytes() + side_pos.bytes() + side_slot.bytes();
  }

  // The identifier of the entity at `slot`.
  std::uint64_t idAt(std::size_t slot) const noexcept { return ids[slot]; }

  // The slot of identifier `id`, or kNotIndexed when no slot has it.
  std::uint32_t slotOf(std::uint64_t id) const noexcept {
    const std::uint64_t* end = ids.data + slots;
    const std::uint64_t* at = std::lower_bound(static_cast<const std::uint64_t*>(ids.data), end, id);
    return at != end && *at == id ? static_cast<std::uint32_t>(at - ids.data) : kNotIndexed;
  }

  orvek_kernel::HomVec4 poolPosition(std::size_t e) const noexcept {
    return orvek_kernel::HomVec4::init(px[e], py[e], pz[e], pw[e]);
  }

  // The stored position of an indexed slot.
  orvek_kernel::HomVec4 positionOf(std::uint32_t w) const noexcept {
    return (w & kSideBit) != 0 ? side_pos[w & ~kSideBit] : poolPosition(w);
  }
};

// Positions whose squared norm lies in this range are normalised with a relative error of a few
// units in the last place, far from overflow and underflow, and go in the tree; others in the
// side list. The same range decides which queries may use the tree.
inline constexpr double kSafeNormSquaredMin = 1e-28;
inline constexpr double kSafeNormSquaredMax = 1e280;

inline bool placeable(orvek_kernel::HomVec4 p) noexcept {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.w)) return false;
  const double pp = orvek_kernel::HomVec4::dot(p, p);
  return pp >= kSafeNormSquaredMin && pp <= kSafeNormSquaredMax;
}

// p scaled to unit length with its largest-magnitude coordinate made positive (the first of
// equal magnitudes): one representative of the point of P³, so that nearby points get nearby
// representatives away from the chart borders. Only for placeable p.
inline void representative(orvek_kernel::HomVec4 p, double u[4]) noexcept {
  const double n = p.norm();
  const double c[4] = {p.x, p.y, p.z, p.w};
  std::size_t big = 0;
  for (std::size_t i = 1; i < 4; ++i) {
    if (std::fabs(c[i]) > std::fabs(c[big])) big = i;
  }
  const double s = c[big] < 0.0 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < 4; ++i) u[i] = s * (c[i] / n);
}

// The largest float not above x, and the smallest not below it.
inline float floatDown(double x) noexcept {
  float f = static_cast<float>(x);  // rounded to nearest, then moved down if it went up
  if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
inline float floatUp(double x) noexcept {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Sets `node`'s box around the unit vectors `u` of items [b, e), rounded outward to float, and
// returns the axis of its widest side (the first of equals), the one an internal node splits on.
template <class Item>
std::size_t boxItems(Node& node, const Item* items, std::size_t b, std::size_t e) noexcept {
  double lo[4];
  double hi[4];
  for (std::size_t a = 0; a < 4; ++a) lo[a] = hi[a] = items[b].u[a];
  for (std::size_t i = b + 1; i < e; ++i) {
    for (std::size_t a = 0; a < 4; ++a) {
      lo[a] = std::min(lo[a], items[i].u[a]);
      hi[a] = std::max(hi[a], items[i].u[a]);
    }
  }
  for (std::size_t a = 0; a < 4; ++a) {
    node.lo[a] = floatDown(lo[a]);
    node.hi[a] = floatUp(hi[a]);
  }
  std::size_t axis = 0;
  for (std::size_t a = 1; a < 4; ++a) {
    if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
  }
  return axis;
}

// Splits items [b, e) on `axis` and returns where the right part starts: the left part is a
// whole number of full leaves, so only one leaf of the tree is partial.
template <class Item>
std::size_t splitAtLeaves(Item* items, std::size_t b, std::size_t e, std::size_t axis) noexcept {
  const std::size_t k = b + ((e - b) / 2 + kLeafFill - 1) / kLeafFill * kLeafFill;
  std::nth_element(items + b, items + k, items + e,
                   [axis](const Item& x, const Item& y) { return x.u[axis] < y.u[axis]; });
  return k;
}

}  // namespace orvek_ecs::detail
