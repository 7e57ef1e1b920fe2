// SpatialIndex queries: nearest, k nearest and within a radius, exact to the scan's answers.
//
// Every reported distance is fsDistance(q, position) of a stored position. The tree only decides
// which entities need that call, and it never leaves out one that could win or tie:
//
// - Let D be the distance to beat (the k-th best so far, or the radius). An entity whose
//   fsDistance is at most D has a computed cosine c ≥ cos(D) − 4e-16 (acos and cos are within an
//   ulp, and |d acos| ≥ |d c|), so c ≥ C = cos(D) − 1e-12.
// - That computed cosine is within 1e-14 of the true |q·p| / (|q||p|) (each rounding is relative
//   to |q||p|, by Cauchy–Schwarz), so the true chord between the unit points (nearer sign) is at
//   most √(2(1 − C) + 2e-14). The stored representatives and the normalised query are within
//   1e-14 of the true unit vectors, and a box holds every representative below it (float corners
//   rounded outward): a box whose squared distance from ±q̂ exceeds
//   R² = (√(2(1 − C) + 2e-14) + 2e-14)²·(1 + 1e-12) holds no such entity.
// - In a leaf, the computed cosine itself (the value fsDistance takes the arccosine of, four
//   entries at a time) is tested against C, and the arccosine is taken only where c ≥ C.
// - Where C is not above 1e-13 nothing is pruned.
// - Before a leaf entry's cosine is computed (a square root and a division), a cheaper test turns
//   away entries that cannot reach C: with the unit query û, the computed u = û·p is within 1e-15
//   |p| of the true cosine times |p|, so an entry whose computed cosine is ≥ C has
//   |u| ≥ (C − 1e-13)|p|, and its computed ratio u²/(p·p) is ≥ K = (C − 1e-13)²(1 − 1e-13).
// - The k-nearest queries for small k (the nearest included) rank in cosine space and take the
//   arccosine only of their answers: two computed cosines more than kCosineTie = 1e-14 apart have
//   arccosines in the opposite order and never equal (|d acos| ≥ |d c|, each arccosine within an
//   ulp of the true one, ulps below 2.3e-16 in [0, π/2]). So an entry more than kCosineTie below
//   the k-th largest cosine is farther than k others and never an answer, and D's C above is that
//   k-th cosine less kCosineTie; the entries kept are ranked by their distances at the end.
// Boxes are visited when their bound is ≤ R² and leaf entries tested with ≥, so ties are seen.
// Queries and positions outside the range where these error bounds hold (not finite, or a
// squared norm outside [1e-28, 1e280]) are never pruned: such positions sit in the side list,
// which every query checks entry by entry, and such queries scan every entity.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "orvek_ecs/spatial_index.hpp"
#include "orvek_kernel/detail/fs_cosine.hpp"
#include "orvek_kernel/detail/lanes.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "spatial_store.hpp"

namespace orvek_ecs {

using detail::kLeafRoom;
using detail::kNotIndexed;
using detail::Node;
using detail::SpatialStore;
using orvek_kernel::fsDistance;
using orvek_kernel::HomVec4;
using orvek_kernel::detail::LaneMask;
using orvek_kernel::detail::Lanes;
using orvek_kernel::detail::load;
using orvek_kernel::detail::Quad;
using orvek_kernel::detail::select;
using orvek_kernel::detail::store;

namespace {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Computed cosines further apart than this have distances in the opposite order (see the top).
inline constexpr double kCosineTie = 1e-14;

// How far the search may prune for a distance D to beat (see the top of the file).
struct Bounds {
  double leaf_cos;    // a leaf entry is a candidate when its computed cosine is ≥ leaf_cos
  double box_chord2;  // a box is visited when its squared distance is ≤ box_chord2
  double prefilter;   // K: a leaf entry p with (û·p)² < K·(p·p) is no candidate

  static Bounds none() noexcept { return Bounds{-kInfinity, kInfinity, 0.0}; }

  // For entries whose computed cosine must be at least c.
  static Bounds forCosine(double c) noexcept {
    if (!(c > 1e-13)) return none();
    const double chord = std::sqrt(2.0 * (1.0 - c) + 2e-14) + 2e-14;
    const double relaxed = c - 1e-13;
    return Bounds{c, chord * chord * (1.0 + 1e-12), relaxed > 0.0 ? relaxed * relaxed * (1.0 - 1e-13) : 0.0};
  }

  static Bounds forDistance(double d) noexcept {
    // Past π/2 every distance qualifies, and past π the cosine turns back up: no pruning.
    if (!(d < 1.5707963267948966)) return none();
    return forCosine(std::cos(d) - 1e-12);
  }
};

// The query point, and its unit vector when the tree may be used for it.
struct Query {
  HomVec4 q;
  double u[4];
  Quad plus;      // q̂
  Quad minus;     // −q̂
  double rep[4];  // q̂ with its largest-magnitude coordinate positive, as the tree stores points
  double norm;    // |q|, as fsDistance computes it
  bool tree;

  explicit Query(HomVec4 point) noexcept
      : q(point),
        u{0.0, 0.0, 0.0, 0.0},
        plus{},
        minus{},
        rep{0.0, 0.0, 0.0, 0.0},
        norm(point.norm()),
        tree(detail::placeable(point)) {
    if (!tree) return;
    const double n = norm;
    u[0] = point.x / n;
    u[1] = point.y / n;
    u[2] = point.z / n;
    u[3] = point.w / n;
    plus = Quad{u[0], u[1], u[2], u[3]};
    minus = -plus;
    // detail::representative(point), from the quotients just taken.
    std::size_t big = 0;
    for (std::size_t i = 1; i < 4; ++i) {
      if (std::fabs(plus[i]) > std::fabs(plus[big])) big = i;
    }
    const double sign = plus[big] < 0.0 ? -1.0 : 1.0;
    for (std::size_t i = 0; i < 4; ++i) rep[i] = sign * u[i];
  }

  // fsDistance(q, p), bit for bit: the same steps with |q| computed once.
  double distanceTo(HomVec4 p) const noexcept {
    if (norm < orvek_kernel::ZERO_NORM) return std::acos(1.0);
    return std::acos(orvek_kernel::detail::fsCosineWithNorm(q, norm, p));
  }

  // Calls visit(entry, cosine) for the pool entries [first, first + count) (count ≤ kLeafRoom)
  // whose cosine fsCosine(q, p) is ≥ bounds().leaf_cos, with that cosine bit for bit, computed a
  // register of entries at a time as the world's scan does it. A first pass takes every entry's
  // r = (û·p)² / (p·p); entries with r < K (see the top of the file) are never computed. With
  // `best_first`, the entry of the largest r is considered before the rest, so that its cosine
  // bounds them at once. The room past a leaf's entries holds finite values (zeros, whose ratio
  // is NaN: they are never read as entries).
  template <class CurrentBounds, class Visit>
  void scanLeaf(const SpatialStore& s, std::size_t first, std::size_t count, bool best_first, CurrentBounds&& bounds,
                Visit&& visit) const noexcept {
    namespace k = orvek_kernel::detail;
    constexpr std::size_t kLanes = k::kNativeLanes;
    const Lanes u0 = k::splat<Lanes>(u[0]);
    const Lanes u1 = k::splat<Lanes>(u[1]);
    const Lanes u2 = k::splat<Lanes>(u[2]);
    const Lanes u3 = k::splat<Lanes>(u[3]);
    alignas(32) double ratio[kLeafRoom];
    for (std::size_t i = 0; i < count; i += kLanes) {
      const Lanes x = load<Lanes>(&s.px[first + i]);
      const Lanes y = load<Lanes>(&s.py[first + i]);
      const Lanes z = load<Lanes>(&s.pz[first + i]);
      const Lanes w = load<Lanes>(&s.pw[first + i]);
      const Lanes pp = ((x * x + y * y) + z * z) + w * w;
      const Lanes up = ((u0 * x + u1 * y) + u2 * z) + u3 * w;
      store(ratio + i, (up * up) / pp);
    }
    std::size_t done = kLeafRoom;
    if (best_first && count != 0) {
      done = 0;
      for (std::size_t i = 1; i < count; ++i) {
        if (ratio[i] > ratio[done]) done = i;
      }
      if (!(ratio[done] < bounds().prefilter)) {
        const double c = k::fsCosineWithNorm(q, norm, s.poolPosition(first + done));
        if (c >= bounds().leaf_cos) visit(first + done, c);
      }
    }
    for (std::size_t i = 0; i < count; i += kLanes) {
      const Lanes prefilter = k::splat<Lanes>(bounds().prefilter);
      const unsigned live = count - i >= kLanes ? (1u << kLanes) - 1u : (1u << (count - i)) - 1u;
      const unsigned skip = done - i < kLanes ? 1u << (done - i) : 0u;
      const unsigned maybe = ~k::laneBits(load<Lanes>(ratio + i) < prefilter) & live & ~skip;
      if (maybe == 0) continue;
      const Lanes x = load<Lanes>(&s.px[first + i]);
      const Lanes y = load<Lanes>(&s.py[first + i]);
      const Lanes z = load<Lanes>(&s.pz[first + i]);
      const Lanes w = load<Lanes>(&s.pw[first + i]);
      const k::LaneDots dots = k::laneDots(q, x, y, z, w);
      LaneMask overflowed;
      alignas(32) double cos[kLanes];
      store(cos, k::fsCosines(dots.qp, dots.pp, norm, overflowed));
      // Placed positions and tree queries keep these products finite; any lane that is not
      // takes the scalar route.
      const unsigned redo = k::laneBits(overflowed);
      for (std::size_t j = 0; j < kLanes; ++j) {
        if ((maybe >> j & 1u) == 0) continue;
        const double c = (redo >> j & 1u) != 0 ? k::fsCosineWithNorm(q, norm, s.poolPosition(first + i + j)) : cos[j];
        if (c >= bounds().leaf_cos) visit(first + i + j, c);
      }
    }
  }
};

// The squared distance from the nearer of q̂ and −q̂ to the box of `node`. Each gap is the
// larger of lo − u and u − hi where that is positive (at most one is), else 0; the squares are
// nonnegative, so their sum in any order is its exact value within a few ulps, which the bounds
// allow for.
inline double boxBound(const Node& node, const Query& query) noexcept {
  typedef float Floats __attribute__((vector_size(16)));
  Floats lo_f;
  Floats hi_f;
  std::memcpy(&lo_f, node.lo, sizeof lo_f);
  std::memcpy(&hi_f, node.hi, sizeof hi_f);
  const Quad lo = __builtin_convertvector(lo_f, Quad);
  const Quad hi = __builtin_convertvector(hi_f, Quad);
  const Quad zero{};
  const Quad gp = orvek_kernel::detail::maximum(orvek_kernel::detail::maximum(lo - query.plus, query.plus - hi), zero);
  const Quad gm =
      orvek_kernel::detail::maximum(orvek_kernel::detail::maximum(lo - query.minus, query.minus - hi), zero);
  const Quad p2 = gp * gp;
  const Quad m2 = gm * gm;
  const double sum_p = (p2[0] + p2[2]) + (p2[1] + p2[3]);
  const double sum_m = (m2[0] + m2[2]) + (m2[1] + m2[3]);
  return sum_p < sum_m ? sum_p : sum_m;
}

// Walks the tree depth first, the child on the query's side of the split first, skipping boxes
// beyond the current bounds; calls `leaf(first, count)` for each leaf's pool entries. `bounds()`
// may shrink as it goes. A child is pushed with its parent's bound (its box lies inside the
// parent's) and its own box is measured only when it is taken off the stack.
template <class CurrentBounds, class Leaf>
void walkTree(const SpatialStore& s, const Query& query, CurrentBounds&& bounds, Leaf&& leaf) noexcept {
  if (s.node_count == 0) return;
  struct Pending {
    std::uint32_t node;
    double bound;
  };
  // The tree is balanced at build (depth ≤ 32 for 2^31 entries) and never deepens; each level
  // leaves at most one pending sibling.
  Pending stack[96];
  std::size_t top = 0;
  stack[top++] = Pending{0, 0.0};
  while (top != 0) {
    const Pending p = stack[--top];
    if (p.bound > bounds().box_chord2) continue;
    const Node& node = s.nodes[p.node];
    const double bound = boxBound(node, query);
    if (bound > bounds().box_chord2) continue;
    if (node.leaf) {
      leaf(std::size_t{node.first} * kLeafRoom, std::size_t{s.leaf_size[node.first]});
      continue;
    }
    // The children sit side by side: start loading both while this one's sibling is walked.
    __builtin_prefetch(&s.nodes[node.first]);
    __builtin_prefetch(&s.nodes[node.first + 1]);
    const std::uint32_t near = query.rep[node.axis] < static_cast<double>(node.split) ? 0u : 1u;
    stack[top++] = Pending{node.first + (1u - near), bound};
    stack[top++] = Pending{node.first + near, bound};
  }
}

// Orders by distance, then identifier (creation order): true when a comes first.
bool before(const Neighbor& a, const Neighbor& b) noexcept {
  return a.distance < b.distance || (a.distance == b.distance && a.id.id < b.id.id);
}

// The k best (distance, identifier) so far, as a max-heap in the caller's span.
class KBest {
 public:
  KBest(const SpatialStore& s, const Query& query, std::span<Neighbor> out) noexcept
      : s_(s), query_(query), heap_(out.data()), k_(out.size()) {}

  void consider(std::uint32_t slot, HomVec4 p) noexcept { considerAt(slot, query_.distanceTo(p)); }

  void considerAt(std::uint32_t slot, double d) noexcept {
    if (d != d) return;  // never reported
    if (n_ == k_ && d > heap_[0].distance) return;
    const Neighbor candidate{EntityId::init(s_.idAt(slot)), d};
    if (n_ < k_) {
      heap_[n_++] = candidate;
      std::push_heap(heap_, heap_ + n_, before);
    } else if (before(candidate, heap_[0])) {
      std::pop_heap(heap_, heap_ + n_, before);
      heap_[n_ - 1] = candidate;
      std::push_heap(heap_, heap_ + n_, before);
    } else {
      return;
    }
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
  Bounds bounds_ = Bounds::none();
};

// The k nearest in cosine space, for small k: every entry whose computed cosine is within
// kCosineTie of the k-th largest so far, sorted by cosine (largest first), then identifier. An
// entry is dropped from the end once k others are surely nearer or as near and older: those
// more than kCosineTie above it, and those of the same cosine before it.
class CosineBest {
 public:
  static constexpr std::size_t kMaxK = 32;

  CosineBest(const SpatialStore& s, std::size_t k) noexcept : s_(s), k_(k) {}

  void consider(std::uint32_t slot, double c) noexcept {
    if (c < admit_) return;
    if (n_ == kRoom) {
      full_ = true;  // too many near ties to keep: the caller asks the exact search instead
      bounds_ = Bounds{kInfinity, -1.0, kInfinity};
      admit_ = kInfinity;
      return;
    }
    const Entry e{c, s_.idAt(slot)};
    std::size_t at = n_++;
    for (; at > 0 && first(e, entries_[at - 1]); --at) entries_[at] = entries_[at - 1];
    entries_[at] = e;
    if (n_ < k_) return;
    while (n_ > k_ && surelyBeaten(n_ - 1)) --n_;
    const double admit = entries_[k_ - 1].cos - kCosineTie;
    if (admit != admit_) {
      admit_ = admit;
      bounds_ = Bounds::forCosine(admit);
    }
  }

  bool full() const noexcept { return full_; }
  const Bounds& bounds() const noexcept { return bounds_; }

  // The answers in `out` (room for k), by distance then identifier.
  std::span<Neighbor> finish(std::span<Neighbor> out) const noexcept {
    Neighbor ranked[kRoom];
    for (std::size_t i = 0; i < n_; ++i)
      ranked[i] = Neighbor{EntityId::init(entries_[i].id), std::acos(entries_[i].cos)};
    // Already in order but for near ties: insertion.
    for (std::size_t i = 1; i < n_; ++i) {
      const Neighbor h = ranked[i];
      std::size_t j = i;
      for (; j > 0 && before(h, ranked[j - 1]); --j) ranked[j] = ranked[j - 1];
      ranked[j] = h;
    }
    const std::size_t found = std::min(n_, k_);
    std::copy_n(ranked, found, out.data());
    return out.first(found);
  }

 private:
  static constexpr std::size_t kRoom = kMaxK + 32;
  struct Entry {
    double cos;
    std::uint64_t id;
  };
  static bool first(const Entry& a, const Entry& b) noexcept {
    return a.cos > b.cos || (a.cos == b.cos && a.id < b.id);
  }

  // True when at least k entries before entry i are surely nearer than it or as near and older.
  bool surelyBeaten(std::size_t i) const noexcept {
    const double c = entries_[i].cos;
    std::size_t unsure = 0;
    for (std::size_t j = i; j > 0 && entries_[j - 1].cos <= c + kCosineTie; --j) {
      if (entries_[j - 1].cos != c) ++unsure;
    }
    return i - unsure >= k_;
  }

  const SpatialStore& s_;
  std::size_t k_;
  std::size_t n_ = 0;
  double admit_ = -kInfinity;
  bool full_ = false;
  Bounds bounds_ = Bounds::none();
  Entry entries_[kRoom];
};

// The exact search of kNearest in cosine space; false when it kept too many near ties.
bool kNearestByCosine(const SpatialStore& s, const Query& query, std::span<Neighbor> out,
                      std::span<Neighbor>& found) noexcept {
  CosineBest best(s, out.size());
  for (std::size_t i = 0; i < s.side_count; ++i) {
    best.consider(s.side_slot[i], orvek_kernel::detail::fsCosineWithNorm(query.q, query.norm, s.side_pos[i]));
  }
  walkTree(
      s, query, [&best]() -> const Bounds& { return best.bounds(); },
      [&](std::size_t first, std::size_t count) {
        query.scanLeaf(
            s, first, count, out.size() == 1, [&best]() -> const Bounds& { return best.bounds(); },
            [&](std::size_t e, double c) { best.consider(s.pool_slot[e], c); });
      });
  if (best.full()) return false;
  found = best.finish(out);
  return true;
}

std::span<Neighbor> kNearest(const SpatialStore& s, HomVec4 q, std::span<Neighbor> out) noexcept {
  const Query query(q);
  if (query.tree && out.size() <= CosineBest::kMaxK) {
    std::span<Neighbor> found;
    if (kNearestByCosine(s, query, out, found)) return found;
  }
  KBest best(s, query, out);
  if (!query.tree) {
    // Oldest first, so that once k entities at distance 0 are in, nothing later can enter.
    for (std::size_t slot = 0; slot < s.slots && !best.settled(); ++slot) {
      const std::uint32_t w = s.where[slot];
      if (w != kNotIndexed) best.consider(static_cast<std::uint32_t>(slot), s.positionOf(w));
    }
    return best.sorted();
  }
  for (std::size_t i = 0; i < s.side_count; ++i) best.consider(s.side_slot[i], s.side_pos[i]);
  walkTree(
      s, query, [&best]() -> const Bounds& { return best.bounds(); },
      [&](std::size_t first, std::size_t count) {
        query.scanLeaf(
            s, first, count, false, [&best]() -> const Bounds& { return best.bounds(); },
            [&](std::size_t e, double c) { best.considerAt(s.pool_slot[e], std::acos(c)); });
      });
  return best.sorted();
}

// A match of a radius query.
struct Hit {
  std::uint32_t slot;
  double distance;
};

// Sorts hits[0, n) by slot (slots are distinct and below `slots`). Short runs by insertion;
// longer ones by radix, in as few passes of at most 11 bits as the slot range needs (fewer
// passes and wider digits keep the counters of one pass from queueing on each other), skipping
// a pass where every slot has the same digit; scratch has room for n.
void sortBySlot(Hit* hits, Hit* scratch, std::size_t n, std::size_t slots) noexcept {
  if (n < 2) return;
  if (n <= 32) {
    for (std::size_t i = 1; i < n; ++i) {
      const Hit h = hits[i];
      std::size_t j = i;
      for (; j > 0 && hits[j - 1].slot > h.slot; --j) hits[j] = hits[j - 1];
      hits[j] = h;
    }
    return;
  }
  const std::uint64_t top = std::min<std::uint64_t>(slots - 1, std::numeric_limits<std::uint32_t>::max());
  const std::uint32_t bits = std::max(1u, static_cast<std::uint32_t>(std::bit_width(top)));
  const std::uint32_t passes = (bits + 10) / 11;
  const std::uint32_t width = (bits + passes - 1) / passes;
  const std::uint32_t mask = (1u << width) - 1u;
  const std::size_t buckets = std::size_t{1} << width;
  std::uint32_t count[2048];
  Hit* from = hits;
  Hit* to = scratch;
  for (std::uint32_t p = 0; p < passes; ++p) {
    const std::uint32_t shift = p * width;
    std::fill_n(count, buckets, 0u);
    for (std::size_t i = 0; i < n; ++i) ++count[(from[i].slot >> shift) & mask];
    if (count[(from[0].slot >> shift) & mask] == n) continue;
    std::uint32_t start = 0;
    for (std::size_t d = 0; d < buckets; ++d) {
      const std::uint32_t c = count[d];
      count[d] = start;
      start += c;
    }
    for (std::size_t i = 0; i < n; ++i) to[count[(from[i].slot >> shift) & mask]++] = from[i];
    std::swap(from, to);
  }
  if (from != hits) std::copy_n(from, n, hits);
}

enum WithinMode : std::uint32_t { kWithinNone = 0, kWithinScan = 1, kWithinTree = 2 };

// Tree passes a radius query makes (each collecting a batch) before it reads the rest in slot order.
inline constexpr std::uint32_t kTreePasses = 4;

}  // namespace

std::optional<EntityId> SpatialIndex::findNearest(HomVec4 q) const noexcept {
  if (store_ == nullptr) return std::nullopt;
  Neighbor best[1];
  const std::span<Neighbor> found = kNearest(*store_, q, best);
  if (found.empty()) return std::nullopt;
  return found[0].id;
}

std::span<Neighbor> SpatialIndex::findKNearest(HomVec4 q, std::span<Neighbor> out) const noexcept {
  if (store_ == nullptr || out.empty()) return out.first(0);
  return kNearest(*store_, q, out);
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
  } else if (!Query(q).tree || Bounds::forDistance(radius).box_chord2 == kInfinity) {
    cursor.mode = kWithinScan;  // nothing to prune: read every entity in creation order
  }
  return cursor;
}

std::size_t SpatialIndex::nextWithin(WithinCursor& cursor) const noexcept {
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
  walkTree(
      s, query, [&bounds]() -> const Bounds& { return bounds; },
      [&](std::size_t first, std::size_t leaf_count) {
        query.scanLeaf(
            s, first, leaf_count, false, [&bounds]() -> const Bounds& { return bounds; },
            [&](std::size_t e, double c) {
              const std::uint32_t slot = s.pool_slot[e];
              if (slot >= cursor.next_slot && slot <= cutoff) considerAt(slot, std::acos(c));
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
