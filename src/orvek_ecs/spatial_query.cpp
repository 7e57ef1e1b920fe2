// SpatialIndex queries: nearest, k nearest and within a radius, exact to the scan's answers
// (how the tree may prune without losing an answer: spatial_search.hpp).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "orvek_ecs/spatial_index.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "radix_sort.hpp"
#include "spatial_search.hpp"
#include "spatial_store.hpp"

namespace orvek_ecs {

using detail::Bounds;
using detail::kCosineTie;
using detail::kInfinity;
using detail::kNotIndexed;
using detail::Query;
using detail::SpatialStore;
using detail::walkTree;
using orvek_kernel::fsDistance;
using orvek_kernel::HomVec4;

namespace {

// Orders by distance, then identifier (creation order): true when a comes first.
bool before(const Neighbor& a, const Neighbor& b) noexcept {
  return a.distance < b.distance || (a.distance == b.distance && a.id.id < b.id.id);
}

// The k best (distance, identifier) so far at distance ≤ limit, as a max-heap in the caller's span.
class KBest {
 public:
  KBest(const SpatialStore& s, const Query& query, std::span<Neighbor> out, double limit) noexcept
      : s_(s), query_(query), heap_(out.data()), k_(out.size()), limit_(limit), bounds_(Bounds::forDistance(limit)) {}

  void consider(std::uint32_t slot, HomVec4 p) noexcept { considerAt(slot, query_.distanceTo(p)); }

  void considerAt(std::uint32_t slot, double d) noexcept {
    if (!(d <= limit_)) return;  // beyond the bound, or NaN: never reported
    if (n_ == k_ && d > heap_[0].distance) return;
    const Neighbor candidate{EntityId::init(s_.idAt(slot)), d};
    if (!detail::offerBest(heap_, n_, k_, candidate, before)) return;
    if (n_ == k_) bounds_ = Bounds::forDistance(heap_[0].distance);
  }

  // True when no entity at a later slot can enter: k found, the worst of them at distance 0.
  bool settled() const noexcept { return n_ == k_ && heap_[0].distance == 0.0; }

  const Bounds& bounds() const noexcept { return bounds_; }

  std::span<Neighbor> sorted() noexcept {
    std::sort_heap(heap_, heap_ + n_, before);
    return {heap_, n_};
  }

 private:
  const SpatialStore& s_;
  const Query& query_;
  Neighbor* heap_;
  std::size_t k_;
  std::size_t n_ = 0;
  double limit_;
  Bounds bounds_;
};

// The k nearest in cosine space, for small k: every entry whose computed cosine is within
// kCosineTie of the k-th largest so far, sorted by cosine (largest first), then identifier. An
// entry is dropped from the end once k others are surely nearer or as near and older: those
// more than kCosineTie above it, and those of the same cosine before it. An entry's place is
// counted and the ones after it moved up a register at a time over the whole list, so that the
// work depends on the list's length alone, not on where the entry goes.
class CosineBest {
 public:
  static constexpr std::size_t kMaxK = 32;

  // For the k nearest at distance ≤ limit (limit ≥ 0): no entry below the limit's cosine bound enters.
  CosineBest(const SpatialStore& s, std::size_t k, double limit) noexcept
      : s_(s), k_(k), limit_(limit), floor_(Bounds::forDistance(limit)), bounds_(floor_) {
    admit_ = floor_.leaf_cos;
    cos_[kPad - 1] = 0.0;
    id_[kPad - 1] = 0;
  }

  void consider(std::uint32_t slot, double c) noexcept {
    if (c < admit_) return;
    if (n_ == kRoom) {
      full_ = true;  // too many near ties to keep: the caller asks the exact search instead
      bounds_ = Bounds{kInfinity, -1.0, kInfinity};
      admit_ = kInfinity;
      return;
    }
    insert(c, s_.idAt(slot));
    if (n_ < k_) return;
    while (n_ > k_ && surelyBeaten(n_ - 1)) --n_;
    const double admit = std::max(cos_[kPad + k_ - 1] - kCosineTie, floor_.leaf_cos);
    if (admit != admit_) {
      admit_ = admit;
      bounds_ = Bounds::forCosine(admit);
    }
  }

  bool full() const noexcept { return full_; }
  const Bounds& bounds() const noexcept { return bounds_; }

  // The answers in `out` (room for k), by distance then identifier; without `distances`, a
  // single answer within an infinite limit carries no distance (there is nothing to rank).
  std::span<Neighbor> finish(std::span<Neighbor> out, bool distances) const noexcept {
    if (!distances && n_ == 1 && limit_ == kInfinity) {
      out[0] = Neighbor{EntityId::init(id_[kPad]), 0.0};
      return out.first(1);
    }
    Neighbor ranked[kRoom];
    for (std::size_t i = 0; i < n_; ++i) ranked[i] = Neighbor{EntityId::init(id_[kPad + i]), std::acos(cos_[kPad + i])};
    // In order but for near ties: insertion.
    for (std::size_t i = 1; i < n_; ++i) {
      const Neighbor h = ranked[i];
      std::size_t j = i;
      for (; j > 0 && before(h, ranked[j - 1]); --j) ranked[j] = ranked[j - 1];
      ranked[j] = h;
    }
    std::size_t found = std::min(n_, k_);
    while (found > 0 && !(ranked[found - 1].distance <= limit_)) --found;
    std::copy_n(ranked, found, out.data());
    return out.first(found);
  }

 private:
  using Quad = orvek_kernel::detail::Quad;
  using QuadMask = orvek_kernel::detail::QuadMask;
  static constexpr std::size_t kLanes = detail::kLeafLanes;
  static constexpr std::size_t kRoom = kMaxK + 32;
  // The lists start kPad elements in, so that a register can be read one element before any.
  static constexpr std::size_t kPad = kLanes;
  static constexpr std::size_t kSize = kPad + kRoom + kLanes;

  // Inserts (c, id) at its place among the n_ sorted entries.
  ORVEK_ALWAYS_INLINE void insert(double c, std::uint64_t id) noexcept {
    namespace k = orvek_kernel::detail;
    if (n_ < kLanes) {
      // A short list (as a nearest query keeps): one by one from the end.
      std::size_t at = n_;
      for (; at > 0 && (cos_[kPad + at - 1] < c || (cos_[kPad + at - 1] == c && id_[kPad + at - 1] > id)); --at) {
        cos_[kPad + at] = cos_[kPad + at - 1];
        id_[kPad + at] = id_[kPad + at - 1];
      }
      cos_[kPad + at] = c;
      id_[kPad + at] = id;
      ++n_;
      return;
    }
    if (n_ % kLanes == 0) {
      // The register past the list is read from here on: it must hold values, any values.
      k::store(&cos_[kPad + n_], Quad{});
      std::memset(&id_[kPad + n_], 0, kLanes * sizeof id_[0]);
    }
    const Quad cv = k::splat<Quad>(c);
    const Quad step = k::splat<Quad>(static_cast<double>(kLanes));
    const Quad count = k::splat<Quad>(static_cast<double>(n_));
    // Its place: the number of entries of a larger cosine (ties, rare, by identifier below),
    // counted in the lanes (−1 each) with no mask leaving the registers.
    Quad index{0.0, 1.0, 2.0, 3.0};
    QuadMask larger{};
    QuadMask equal{};
    for (std::size_t b = 0; b < n_; b += kLanes, index += step) {
      const Quad v = k::load<Quad>(&cos_[kPad + b]);
      const QuadMask valid = index < count;
      larger += valid & (v > cv);
      equal |= valid & (v == cv);
    }
    std::size_t at = static_cast<std::size_t>(-((larger[0] + larger[1]) + (larger[2] + larger[3])));
    if (((equal[0] | equal[1]) | (equal[2] | equal[3])) != 0) [[unlikely]] {
      for (std::size_t j = 0; j < n_; ++j) at += cos_[kPad + j] == c && id_[kPad + j] < id ? 1 : 0;
    }
    // Entries [at, n_) move up one: every register of the list takes its lanes past `at` from
    // one element before, and the lane at `at` takes the new entry, from the top down.
    const Quad place = k::splat<Quad>(static_cast<double>(at));
    const auto id_lane = static_cast<long long>(id);
    const QuadMask idv{id_lane, id_lane, id_lane, id_lane};
    const std::size_t top = n_ - n_ % kLanes;  // the register holding element n_
    index = Quad{0.0, 1.0, 2.0, 3.0} + k::splat<Quad>(static_cast<double>(top));
    for (std::size_t b = top + kLanes; b != 0; index -= step) {
      b -= kLanes;
      const QuadMask after = index > place;
      const QuadMask here = index == place;
      const Quad c_up = k::load<Quad>(&cos_[kPad + b - 1]);
      const Quad c_at = k::load<Quad>(&cos_[kPad + b]);
      k::store(&cos_[kPad + b], k::select<Quad>(after, c_up, k::select<Quad>(here, cv, c_at)));
      const QuadMask i_up =
          reinterpret_cast<QuadMask>(k::load<Quad>(reinterpret_cast<const double*>(&id_[kPad + b - 1])));
      const QuadMask i_at = reinterpret_cast<QuadMask>(k::load<Quad>(reinterpret_cast<const double*>(&id_[kPad + b])));
      const QuadMask ids = (after & i_up) | (~after & ((here & idv) | (~here & i_at)));
      k::store(reinterpret_cast<double*>(&id_[kPad + b]), reinterpret_cast<Quad>(ids));
    }
    ++n_;
  }

  // True when at least k entries before entry i are surely nearer than it or as near and older.
  bool surelyBeaten(std::size_t i) const noexcept {
    const double c = cos_[kPad + i];
    std::size_t unsure = 0;
    for (std::size_t j = i; j > 0 && cos_[kPad + j - 1] <= c + kCosineTie; --j) {
      if (cos_[kPad + j - 1] != c) ++unsure;
    }
    return i - unsure >= k_;
  }

  const SpatialStore& s_;
  std::size_t k_;
  double limit_;
  Bounds floor_;  // the limit's bounds
  Bounds bounds_;
  std::size_t n_ = 0;
  double admit_;
  bool full_ = false;
  // Entries [0, n_): cos_[kPad + i], id_[kPad + i]. The element before them and the register
  // past them are read, never used, and set before they are.
  alignas(32) double cos_[kSize];
  alignas(32) std::uint64_t id_[kSize];
};

// The exact search of kNearest in cosine space; false when it kept too many near ties.
ORVEK_ALWAYS_INLINE bool kNearestByCosine(const SpatialStore& s, const Query& query, std::span<Neighbor> out,
                                          double limit, bool distances, std::span<Neighbor>& found) noexcept {
  CosineBest best(s, out.size(), limit);
  const auto current = [&best]() -> const Bounds& { return best.bounds(); };
  for (std::size_t i = 0; i < s.side_count; ++i) {
    best.consider(s.side_slot[i], orvek_kernel::detail::fsCosineWithNorm(query.q, query.norm, s.side_pos[i]));
  }
  walkTree(s, query, current, [&](std::size_t first, std::size_t count) {
    query.scanLeaf(s, first, count, out.size() == 1, current,
                   [&](std::size_t e, double c) { best.consider(s.pool_slot[e], c); });
  });
  if (best.full()) return false;
  found = best.finish(out, distances);
  return true;
}

// The k = out.size() nearest at distance ≤ limit (limit ≥ 0). Without `distances` the caller
// reads the identifiers alone, and an answer's distance may be left out.
ORVEK_DISPATCH std::span<Neighbor> kNearest(const SpatialStore& s, HomVec4 q, std::span<Neighbor> out, double limit,
                                            bool distances) noexcept {
  const Query query(q);
  if (query.tree && out.size() <= CosineBest::kMaxK) {
    std::span<Neighbor> found;
    if (kNearestByCosine(s, query, out, limit, distances, found)) return found;
  }
  KBest best(s, query, out, limit);
  if (!query.tree) {
    // Oldest first, so that once k entities at distance 0 are in, nothing later can enter.
    for (std::size_t slot = 0; slot < s.slots && !best.settled(); ++slot) {
      const std::uint32_t w = s.where[slot];
      if (w != kNotIndexed) best.consider(static_cast<std::uint32_t>(slot), s.positionOf(w));
    }
    return best.sorted();
  }
  for (std::size_t i = 0; i < s.side_count; ++i) best.consider(s.side_slot[i], s.side_pos[i]);
  const auto current = [&best]() -> const Bounds& { return best.bounds(); };
  walkTree(s, query, current, [&](std::size_t first, std::size_t count) {
    query.scanLeaf(s, first, count, false, current,
                   [&](std::size_t e, double c) { best.considerAt(s.pool_slot[e], std::acos(c)); });
  });
  return best.sorted();
}

// A match of a radius query.
struct Hit {
  std::uint32_t slot;
  double distance;
};

// Sorts hits[0, n) by slot (slots are distinct and below `slots`): up to 16 by counting each
// one's place, up to 32 by insertion, longer runs by radix; scratch has room for n.
void sortBySlot(Hit* hits, Hit* scratch, std::size_t n, std::size_t slots) noexcept {
  if (n <= 16) {
    // Each hit's place is the number of smaller slots: no branch on the data, where an
    // insertion sort mispredicts about once per hit.
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t place = 0;
      for (std::size_t j = 0; j < n; ++j) place += hits[j].slot < hits[i].slot ? 1 : 0;
      scratch[place] = hits[i];
    }
    std::copy_n(scratch, n, hits);
    return;
  }
  if (n <= 32) {
    for (std::size_t i = 1; i < n; ++i) {
      const Hit h = hits[i];
      std::size_t j = i;
      for (; j > 0 && hits[j - 1].slot > h.slot; --j) hits[j] = hits[j - 1];
      hits[j] = h;
    }
    return;
  }
  detail::radixSort(hits, scratch, n, detail::slotBits(slots), {0}, [](const Hit& h) { return std::uint64_t{h.slot}; });
}

enum WithinMode : std::uint32_t { kWithinNone = 0, kWithinScan = 1, kWithinTree = 2 };

// Tree passes a radius query makes (each collecting a batch) before it reads the rest in slot order.
inline constexpr std::uint32_t kTreePasses = 4;

}  // namespace

std::optional<EntityId> SpatialIndex::findNearest(HomVec4 q) const noexcept {
  if (store_ == nullptr) return std::nullopt;
  Neighbor best[1];
  const std::span<Neighbor> found = kNearest(*store_, q, best, kInfinity, false);
  if (found.empty()) return std::nullopt;
  return found[0].id;
}

std::span<Neighbor> SpatialIndex::findKNearest(HomVec4 q, std::span<Neighbor> out) const noexcept {
  if (store_ == nullptr || out.empty()) return out.first(0);
  return kNearest(*store_, q, out, kInfinity, true);
}

std::span<Neighbor> SpatialIndex::findKNearestWithin(HomVec4 q, std::span<Neighbor> out,
                                                     double max_distance) const noexcept {
  if (store_ == nullptr || out.empty() || !(max_distance >= 0.0)) return out.first(0);
  return kNearest(*store_, q, out, max_distance, true);
}

ORVEK_DISPATCH std::size_t SpatialIndex::countWithin(HomVec4 q, double radius) const noexcept {
  if (store_ == nullptr || store_->active == 0 || !(radius >= 0.0)) return 0;
  const SpatialStore& s = *store_;
  const Query query(q);
  const Bounds bounds = Bounds::forDistance(radius);
  std::size_t count = 0;
  if (!query.tree || bounds.box_chord2 == kInfinity) {
    for (std::size_t slot = 0; slot < s.slots; ++slot) {
      const std::uint32_t w = s.where[slot];
      if (w != kNotIndexed && fsDistance(q, s.positionOf(w)) <= radius) ++count;
    }
    return count;
  }
  for (std::size_t i = 0; i < s.side_count; ++i) {
    if (query.distanceTo(s.side_pos[i]) <= radius) ++count;
  }
  // A cosine this far above the radius's is inside it whatever the arccosine's rounding: the
  // arccosine falls at least as fast as the cosine rises, and cos and acos are within an ulp.
  const double sure_cos = bounds.leaf_cos + 2e-12;
  const auto fixed = [&bounds]() -> const Bounds& { return bounds; };
  walkTree(s, query, fixed, [&](std::size_t first, std::size_t leaf_count) {
    query.scanLeaf(s, first, leaf_count, false, fixed, [&](std::size_t, double c) {
      if (c >= sure_cos || std::acos(c) <= radius) ++count;
    });
  });
  return count;
}

SpatialIndex::WithinCursor SpatialIndex::startWithin(HomVec4 q, double radius) const noexcept {
  WithinCursor cursor;
  cursor.q = q;
  cursor.radius = radius;
  cursor.passes = 0;
  cursor.next_slot = 0;
  cursor.done = false;
  cursor.mode = kWithinTree;
  if (store_ == nullptr || store_->active == 0 || !(radius >= 0.0)) {
    cursor.mode = kWithinNone;
    cursor.done = true;
  } else if (!detail::placeable(q) || (!(radius < 1.5) && Bounds::forDistance(radius).box_chord2 == kInfinity)) {
    // (Below 1.5 rad the radius's cosine is far above the least that prunes: no need to take it.)
    cursor.mode = kWithinScan;  // nothing to prune: read every entity in creation order
  }
  return cursor;
}

ORVEK_DISPATCH std::size_t SpatialIndex::nextWithin(WithinCursor& cursor) const noexcept {
  if (cursor.done) return 0;
  const SpatialStore& s = *store_;
  constexpr std::size_t kBatch = WithinCursor::kBatch;
  std::size_t found = 0;

  if (cursor.mode == kWithinScan) {
    for (std::size_t slot = cursor.next_slot; slot < s.slots; ++slot) {
      const std::uint32_t w = s.where[slot];
      if (w == kNotIndexed) continue;
      const double d = fsDistance(cursor.q, s.positionOf(w));
      if (!(d <= cursor.radius)) continue;
      cursor.hits[found++] = Neighbor{EntityId::init(s.idAt(slot)), d};
      if (found == kBatch) {
        cursor.next_slot = slot + 1;
        return found;
      }
    }
    cursor.done = true;
    return found;
  }

  // One pass over the tree: the kBatch matches with the smallest slots from next_slot on.
  // Matches are appended; when the buffer fills, only its kBatch smallest slots are kept and
  // later matches beyond them are turned away.
  constexpr std::size_t kRoom = 2 * kBatch;
  Hit hits[kRoom];
  std::size_t count = 0;
  std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max();  // no later slot can enter
  const auto earlier = [](const Hit& a, const Hit& b) { return a.slot < b.slot; };
  const Query query(cursor.q);
  const Bounds bounds = Bounds::forDistance(cursor.radius);
  const auto considerAt = [&](std::uint32_t slot, double d) {
    if (slot < cursor.next_slot || slot > cutoff) return;
    if (!(d <= cursor.radius)) return;
    if (count == kRoom) {
      std::nth_element(hits, hits + (kBatch - 1), hits + kRoom, earlier);
      count = kBatch;
      cutoff = hits[kBatch - 1].slot;
      if (slot > cutoff) return;
    }
    hits[count++] = Hit{slot, d};
  };
  const auto consider = [&](std::uint32_t slot, HomVec4 p) { considerAt(slot, query.distanceTo(p)); };
  for (std::size_t i = 0; i < s.side_count; ++i) consider(s.side_slot[i], s.side_pos[i]);
  const auto fixed = [&bounds]() -> const Bounds& { return bounds; };
  walkTree(s, query, fixed, [&](std::size_t first, std::size_t leaf_count) {
    query.scanLeaf(s, first, leaf_count, false, fixed, [&](std::size_t e, double c) {
      const std::uint32_t slot = s.pool_slot[e];
      if (slot >= cursor.next_slot && slot <= cutoff) considerAt(slot, std::acos(c));  // before the acos
    });
  });
  Hit scratch[kRoom];
  sortBySlot(hits, scratch, count, s.slots);
  found = std::min(count, kBatch);
  for (std::size_t i = 0; i < found; ++i) {
    cursor.hits[i] = Neighbor{EntityId::init(s.idAt(hits[i].slot)), hits[i].distance};
  }
  if (found < kBatch) {
    cursor.done = true;
  } else {
    cursor.next_slot = std::uint64_t{hits[found - 1].slot} + 1;
    if (++cursor.passes == kTreePasses) cursor.mode = kWithinScan;
  }
  return found;
}

}  // namespace orvek_ecs
