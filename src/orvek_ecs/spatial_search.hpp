#pragma once
// The search the index's queries share: the query point, how far a distance to beat lets it
// prune, and the walk over the tree. Private to the libraries: orvek_ecs's index and orvek_mpi's
// region stores (a store passed to the templates has the tree of spatial_store.hpp: `nodes`,
// `node_count`, `leaf_size`, the pool coordinates `px`, `py`, `pz`, `pw` with kLeafRoom entries
// per leaf, and `poolPosition(entry)`).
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
//   rounded outward): a box whose squared distance from ±q̂ exceeds (√a + 2e-14)²·(1 + 1e-12),
//   a = 2(1 − C) + 2e-14, holds no such entity. As C > 0, √a < 1.5 and that is below
//   R² = (a + 1e-13)·(1 + 1e-12), which the search takes (no square root per new bound).
// - In a leaf, the computed cosine itself (the value fsDistance takes the arccosine of, four
//   entries at a time) is tested against C, and the arccosine is taken only where c ≥ C.
// - Where C is not above 1e-13 nothing is pruned.
// - Before a leaf entry's cosine is computed (a square root and a division), a cheaper test turns
//   away entries that cannot reach C: with the unit query û, the computed u = û·p is within 1e-15
//   |p| of the true cosine times |p|, so an entry whose computed cosine is ≥ C has
//   |u| ≥ (C − 1e-13)|p|, and its computed u² is ≥ K = (C − 1e-13)²(1 − 1e-13) times its
//   computed p·p (the slack in K covers the roundings of both products).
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
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "orvek_kernel/detail/fs_cosine.hpp"
#include "orvek_kernel/detail/lanes.hpp"
#include "orvek_kernel/hom_vec4.hpp"
#include "spatial_store.hpp"

namespace orvek_ecs::detail {

using orvek_kernel::HomVec4;
using orvek_kernel::detail::load;
using orvek_kernel::detail::maximum;
using orvek_kernel::detail::Quad;
using orvek_kernel::detail::QuadMask;
using orvek_kernel::detail::store;

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Leaves are read four entries at a time, as Quads: one register in code built for AVX2 (a
// -march build, or the AVX2 copy of a dispatched search), two SSE2 registers otherwise, with the
// same operations lane by lane either way.
inline constexpr std::size_t kLeafLanes = 4;
static_assert(kLeafRoom % kLeafLanes == 0);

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
    const double relaxed = c - 1e-13;
    return Bounds{c, ((2.0 * (1.0 - c) + 2e-14) + 1e-13) * (1.0 + 1e-12),
                  relaxed > 0.0 ? relaxed * relaxed * (1.0 - 1e-13) : 0.0};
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
  Quad plus;   // q̂
  Quad minus;  // −q̂
  // Whichever of ±q̂ has its largest-magnitude coordinate positive (the first of equals), as
  // the tree stores points.
  Quad near_side;
  double norm;  // |q|, as fsDistance computes it
  // No stored representative lies within this squared distance of −near_side (see farReach),
  // so a search whose bound is below it measures boxes from near_side alone.
  double far_reach2;
  bool tree;

  explicit Query(HomVec4 point) noexcept
      : q(point), plus{}, minus{}, near_side{}, norm(point.norm()), far_reach2(0.0), tree(detail::placeable(point)) {
    if (!tree) return;
    plus = Quad{point.x, point.y, point.z, point.w} / orvek_kernel::detail::splat<Quad>(norm);
    minus = -plus;
    // detail::representative(point), from the quotients just taken.
    const Quad mag = orvek_kernel::detail::magnitude(plus);
    std::size_t big = mag[1] > mag[0] ? 1 : 0;
    big = mag[2] > mag[big] ? 2 : big;
    big = mag[3] > mag[big] ? 3 : big;
    near_side = plus[big] < 0.0 ? minus : plus;
    const double reach = farReach(near_side) - 1e-12;
    far_reach2 = reach > 0.0 ? reach * reach : 0.0;
  }

  // fsDistance(q, p), bit for bit: the same steps with |q| computed once.
  double distanceTo(HomVec4 p) const noexcept {
    if (norm < orvek_kernel::ZERO_NORM) return std::acos(1.0);
    return std::acos(orvek_kernel::detail::fsCosineWithNorm(q, norm, p));
  }

  // The squared distance from the nearer of q̂ and −q̂ to the box of `node`.
  double boxBound(const Node& node) const noexcept {
    const Box box(node);
    const double sum_p = box.squaredDistance(plus);
    const double sum_m = box.squaredDistance(minus);
    return sum_p < sum_m ? sum_p : sum_m;
  }

  // The squared distance from near_side to the box of `node`: a lower bound of the distance
  // from the box's representatives to the nearer of ±q̂ where it is below far_reach2.
  double boxBoundNear(const Node& node) const noexcept { return Box(node).squaredDistance(near_side); }

  // For pool entries [first, first + count) (count ≤ kLeafRoom): cos[i] = fsCosine(q, p) of
  // entry first + i, bit for bit, kLeafLanes entries at a time with the world's scan's steps.
  // The room past a leaf's entries holds finite values.
  template <class Store>
  void leafCosines(const Store& s, std::size_t first, std::size_t count, double* cos) const noexcept {
    constexpr std::size_t kLanes = kLeafLanes;
    for (std::size_t i = 0; i < count; i += kLanes) {
      const Quad x = load<Quad>(&s.px[first + i]);
      const Quad y = load<Quad>(&s.py[first + i]);
      const Quad z = load<Quad>(&s.pz[first + i]);
      const Quad w = load<Quad>(&s.pw[first + i]);
      const orvek_kernel::detail::LaneDots<Quad> dots = orvek_kernel::detail::laneDots(q, x, y, z, w);
      QuadMask overflowed;
      store(cos + i, orvek_kernel::detail::fsCosines(dots.qp, dots.pp, norm, overflowed));
      // Placed positions and tree queries keep these products finite; any lane that is not
      // takes the scalar route.
      const unsigned redo = orvek_kernel::detail::laneBits(overflowed);
      for (std::size_t k = 0; k < kLanes; ++k) {
        if ((redo >> k & 1u) != 0)
          cos[i + k] = orvek_kernel::detail::fsCosineWithNorm(q, norm, s.poolPosition(first + i + k));
      }
    }
  }

  // Calls visit(entry, cosine) for the pool entries [first, first + count) (count ≤ kLeafRoom)
  // whose cosine fsCosine(q, p) is ≥ bounds().leaf_cos, with that cosine bit for bit, computed
  // kLeafLanes entries at a time with the world's scan's steps. Entries whose computed (û·p)² is
  // below K times their computed p·p (see the top of the file) are never computed. With
  // `best_first` and no bound yet (the first leaf of a nearest query), the entry of the largest
  // (û·p)² / (p·p) is considered before the rest, so that its cosine bounds them at once; later
  // leaves have a bound to filter with already. The room past a leaf's entries holds finite values.
  template <class CurrentBounds, class Visit>
  void scanLeaf(const SpatialStore& s, std::size_t first, std::size_t count, bool best_first, CurrentBounds&& bounds,
                Visit&& visit) const noexcept {
    namespace k = orvek_kernel::detail;
    constexpr std::size_t kLanes = kLeafLanes;
    const Quad u0 = k::splat<Quad>(plus[0]);
    const Quad u1 = k::splat<Quad>(plus[1]);
    const Quad u2 = k::splat<Quad>(plus[2]);
    const Quad u3 = k::splat<Quad>(plus[3]);
    // Entries [e, e + kLanes): their coordinates, p·p and û·p.
    struct Read {
      Quad x, y, z, w, pp, up;
    };
    const auto read = [&](std::size_t e) {
      Read r{load<Quad>(&s.px[e]), load<Quad>(&s.py[e]), load<Quad>(&s.pz[e]), load<Quad>(&s.pw[e]), {}, {}};
      r.pp = ((r.x * r.x + r.y * r.y) + r.z * r.z) + r.w * r.w;
      r.up = ((u0 * r.x + u1 * r.y) + u2 * r.z) + u3 * r.w;
      return r;
    };
    std::size_t done = kLeafRoom;
    if (best_first && count != 0 && bounds().prefilter == 0.0) {
      alignas(32) double ratio[kLeafRoom];
      for (std::size_t i = 0; i < count; i += kLanes) {
        const Read r = read(first + i);
        store(ratio + i, (r.up * r.up) / r.pp);
      }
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
      const Read r = read(first + i);
      const unsigned live = count - i >= kLanes ? (1u << kLanes) - 1u : (1u << (count - i)) - 1u;
      const unsigned skip = done - i < kLanes ? 1u << (done - i) : 0u;
      const unsigned maybe = ~k::laneBits(r.up * r.up < k::splat<Quad>(bounds().prefilter) * r.pp) & live & ~skip;
      if (maybe == 0) continue;
      // The same steps as r.pp: the compiler takes them once.
      const k::LaneDots<Quad> dots = k::laneDots(q, r.x, r.y, r.z, r.w);
      QuadMask overflowed;
      const Quad cosines = k::fsCosines(dots.qp, dots.pp, norm, overflowed);
      // Placed positions and tree queries keep these products finite; any lane that is not
      // takes the scalar route. Lanes below the bound as it stood before this group are out;
      // the rest are tested again as visits raise it.
      const unsigned redo = k::laneBits(overflowed) & maybe;
      unsigned todo = (k::laneBits(cosines >= k::splat<Quad>(bounds().leaf_cos)) & maybe) | redo;
      if (todo == 0) continue;
      alignas(32) double cos[kLanes];
      store(cos, cosines);
      for (; todo != 0; todo &= todo - 1) {
        const unsigned j = static_cast<unsigned>(__builtin_ctz(todo));
        const double c = (redo >> j & 1u) != 0 ? k::fsCosineWithNorm(q, norm, s.poolPosition(first + i + j)) : cos[j];
        if (c >= bounds().leaf_cos) visit(first + i + j, c);
      }
    }
  }

 private:
  typedef float Floats __attribute__((vector_size(16)));

  // A node's float corners, widened to double.
  struct Box {
    Quad lo;
    Quad hi;

    explicit Box(const Node& node) noexcept {
      Floats lo_f;
      Floats hi_f;
      std::memcpy(&lo_f, node.lo, sizeof lo_f);
      std::memcpy(&hi_f, node.hi, sizeof hi_f);
      lo = __builtin_convertvector(lo_f, Quad);
      hi = __builtin_convertvector(hi_f, Quad);
    }

    // The squared distance from v. Each gap is the larger of lo − v and v − hi where that is
    // positive (at most one is), else 0; the squares are nonnegative, so their sum in any order
    // is its exact value within a few ulps, which the bounds allow for.
    double squaredDistance(const Quad& v) const noexcept {
      const Quad gap = positivePart(maximum(lo - v, v - hi));
      const Quad square = gap * gap;
      return (square[0] + square[2]) + (square[1] + square[3]);
    }
  };

  static Quad positivePart(const Quad& v) noexcept { return maximum(v, Quad{}); }

  // A lower bound of the distance from −r to every vector whose largest-magnitude coordinate is
  // nonnegative, as the stored representatives are: such a vector p has some i with p_i ≥ 0 and
  // p_i + p_k ≥ 0 for every k, half-spaces at distances r_i and (r_i + r_k)/√2 from −r.
  static double farReach(const Quad& r) noexcept {
    const Quad others =
        maximum(__builtin_shufflevector(r, r, 1, 2, 3, 0),
                maximum(__builtin_shufflevector(r, r, 2, 3, 0, 1), __builtin_shufflevector(r, r, 3, 0, 1, 2)));
    // The constant is just below 1/√2, and far lanes below 0 only make the reach smaller.
    const Quad far = maximum(r, (r + others) * orvek_kernel::detail::splat<Quad>(0.7071067811865475));
    return std::min(std::min(far[0], far[1]), std::min(far[2], far[3]));
  }
};

// Walks the tree depth first, the child on the query's side of the split first, skipping boxes
// beyond the current bounds; calls `leaf(first, count)` for each leaf's pool entries. `bounds()`
// may shrink as it goes. The walk goes down the near side without measuring internal boxes (a
// child's box lies inside its parent's, so the parent's bound holds for it) and stacks each far
// child with a bound; a stacked child's box is measured when it is taken off the stack.
template <class Store, class CurrentBounds, class Leaf>
void walkTree(const Store& s, const Query& query, CurrentBounds&& bounds, Leaf&& leaf) noexcept {
  if (s.node_count == 0) return;
  struct Pending {
    std::uint32_t node;
    float near_bound;  // a lower bound from near_side alone, on the parent's split axis
    double bound;      // a lower bound for the search's mode when the node was stacked
  };
  // Each level leaves at most one pending sibling (and a push may write one past the top), so
  // the tree's depth limit bounds it.
  Pending stack[kWalkRoom];
  std::size_t top = 0;
  stack[top++] = Pending{0, 0.0f, 0.0};
  const auto measure = [&query](const Node& node, double limit) noexcept {
    return query.far_reach2 > limit ? query.boxBoundNear(node) : query.boxBound(node);
  };
  while (top != 0) {
    const Pending p = stack[--top];
    double limit = bounds().box_chord2;
    if (p.bound > limit) continue;
    // A node stacked before the search had a bound gets its split-axis test now, if one-sided.
    if (static_cast<double>(p.near_bound) > limit && query.far_reach2 > limit) continue;
    std::uint32_t at = p.node;
    // Nothing is pruned before a first bound is known: the descent to the first leaf keeps the
    // parent's bound, which holds for the child's box inside it, and measures nothing.
    double bound = p.bound;
    if (limit != kInfinity) {
      bound = measure(s.nodes[at], limit);
      if (bound > limit) continue;
    }
    // Down the near side: an internal node there keeps its parent's bound (the query is most
    // likely inside its box, and its children are measured anyway); a leaf is measured before
    // its entries are read.
    for (;;) {
      const Node& node = s.nodes[at];
      if (node.leaf) {
        limit = bounds().box_chord2;
        if (at != p.node && limit != kInfinity && measure(node, limit) > limit) break;
        leaf(std::size_t{node.first} * kLeafRoom, std::size_t{s.leaf_size[node.first]});
        break;
      }
      __builtin_prefetch(&s.nodes[node.first]);
      __builtin_prefetch(&s.nodes[node.first + 1]);
      const double a = query.near_side[node.axis];
      const std::uint32_t near = a < static_cast<double>(node.split) ? 0u : 1u;
      const std::uint32_t far = node.first + (1u - near);
      // The far child's box on the split axis alone often rules it out: before it is stacked
      // when the search is one-sided already, else when it comes off the stack.
      limit = bounds().box_chord2;
      const Node& other = s.nodes[far];
      const double gap =
          std::max(static_cast<double>(other.lo[node.axis]) - a, a - static_cast<double>(other.hi[node.axis]));
      const double near_bound = gap > 0.0 ? gap * gap : 0.0;
      if (query.far_reach2 > limit) {
        // Written whether or not it is kept (no branch to mispredict): the slot is free.
        const double far_bound = std::max(bound, near_bound);
        stack[top] = Pending{far, 0.0f, far_bound};
        top += far_bound <= limit ? 1 : 0;
      } else {
        // Scaled down before it is rounded to float, so that the float is not above it (below
        // float's normal range it may be, by 1e-45, but it is then far below every bound).
        stack[top++] = Pending{far, static_cast<float>(near_bound * (1.0 - 0x1p-20)), bound};
      }
      at = node.first + near;
    }
  }
}

// Offers `candidate` to the k best so far, kept as a max-heap of `n` under `before` in `heap`:
// while fewer than k it joins them, else it replaces the last of them if it comes before it.
// Returns whether it was kept.
template <class T, class Before>
bool offerBest(T* heap, std::size_t& n, std::size_t k, const T& candidate, Before before) noexcept {
  if (n < k) {
    heap[n++] = candidate;
    std::push_heap(heap, heap + n, before);
    return true;
  }
  if (!before(candidate, heap[0])) return false;
  std::pop_heap(heap, heap + n, before);
  heap[n - 1] = candidate;
  std::push_heap(heap, heap + n, before);
  return true;
}

}  // namespace orvek_ecs::detail
