// SpatialIndex pair query: every pair of entities within a radius, ordered by the older entity's
// slot, then the younger's.
//
// Pairs come out in rounds, each one search over the tree. A round takes the pairs whose older
// entity's slot lies in a window, from the first pair not yet reported on (the first round takes
// every slot). They go in the cursor's buffer of PairCursor::kRoom, then, when that fills, in
// buffers from malloc of twice the size each time, up to kMaxGrown pairs; only when a buffer
// cannot grow does the round keep the half with the smallest (older, younger) slots and turn away
// every later pair beyond them. The round then reports what it kept, sorted, and the next window
// is sized from how many pairs this one found, so that most rounds fill about half the buffer.
// Usually the first round is the only one: the tree is searched once.
//
// In a round, each leaf holding an entity of the window walks the tree once, with its box: a leaf
// whose box is farther from it (nearer sign) than the radius allows holds no partner of any of its
// entities (the bound of spatial_search.hpp, box to box). Each entity of the leaf then checks the
// leaves reached, skipping those beyond its own point bound, with the leaf scan of
// spatial_search.hpp (a cheap screen, then exact cosines), and takes the arccosine only for
// candidates; a pair of leaves is read once, not from both ends. Pairs with an entity of the side
// list are found from that entity: a walk of its own when its position is placeable, else a read
// of every slot that can pair with it in the window. A pair of two side entries is found from the
// older of them.
//
// Every distance is fsDistance of the two stored positions (which is symmetric, bit for bit).
// A radius that prunes nothing reads every pair of slots in order instead.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "orvek_ecs/spatial_index.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "radix_sort.hpp"
#include "spatial_search.hpp"
#include "spatial_store.hpp"

namespace orvek_ecs {

using detail::Bounds;
using detail::kInfinity;
using detail::kLeafRoom;
using detail::kNotIndexed;
using detail::kSideBit;
using detail::kWalkRoom;
using detail::Node;
using detail::Query;
using detail::SpatialStore;
using detail::walkTree;
using orvek_kernel::fsDistance;
using orvek_kernel::HomVec4;

namespace {

using Hit = SpatialIndex::PairCursor::Hit;
inline constexpr std::size_t kRoom = SpatialIndex::PairCursor::kRoom;
// The most pairs a round collects in a buffer from malloc (32 MB).
inline constexpr std::size_t kMaxGrown = std::size_t{1} << 21;
inline constexpr std::uint64_t kNoCutoff = std::numeric_limits<std::uint64_t>::max();

enum PairMode : std::uint32_t { kPairsNone = 0, kPairsScan = 1, kPairsTree = 2 };

std::uint64_t keyOf(std::uint32_t older, std::uint32_t younger) noexcept {
  return std::uint64_t{older} << 32 | younger;
}
std::uint64_t keyOf(const Hit& hit) noexcept { return keyOf(hit.a, hit.b); }
// A function object, not a function, so that the sorts inline the comparison.
inline constexpr auto byKey = [](const Hit& x, const Hit& y) noexcept { return keyOf(x) < keyOf(y); };

// The squared distance between the boxes of x and y, the nearer of y's two signs. Each gap is one
// of y.lo − x.hi and x.lo − y.hi where that is positive, else 0; −y's box is [−y.hi, −y.lo].
double boxToBox(const Node& x, const Node& y) noexcept {
  double plus = 0.0;
  double minus = 0.0;
  for (std::size_t a = 0; a < 4; ++a) {
    const double xl = x.lo[a];
    const double xh = x.hi[a];
    const double yl = y.lo[a];
    const double yh = y.hi[a];
    const double gp = std::max({0.0, yl - xh, xl - yh});
    const double gm = std::max({0.0, -yh - xh, xl + yl});
    plus += gp * gp;
    minus += gm * gm;
  }
  return plus < minus ? plus : minus;
}

// Sorts hits[0, n) by (older, younger) slot. Beyond the cursor's own room, by radix where malloc
// gives a scratch buffer of n (the younger slot's digits, then the older's); else, and for the
// few, by comparison.
void sortByKey(Hit* hits, std::size_t n, std::size_t slots) noexcept {
  Hit* scratch = n > kRoom ? static_cast<Hit*>(std::malloc(n * sizeof(Hit))) : nullptr;
  if (scratch == nullptr) {
    std::sort(hits, hits + n, byKey);
    return;
  }
  detail::radixSort(hits, scratch, n, detail::slotBits(slots), {0, 32}, [](const Hit& h) { return keyOf(h); });
  std::free(scratch);
}

// Walks the tree from the root to every leaf whose box is within box_chord2 of `home`'s box;
// calls leaf(node) for each.
template <class Leaf>
void walkNear(const SpatialStore& s, const Node& home, double box_chord2, Leaf&& leaf) noexcept {
  std::uint32_t stack[kWalkRoom];  // as walkTree: at most one pending sibling per level
  std::size_t top = 0;
  stack[top++] = 0;
  while (top != 0) {
    const Node& node = s.nodes[stack[--top]];
    if (boxToBox(home, node) > box_chord2) continue;
    if (node.leaf) {
      leaf(node);
      continue;
    }
    stack[top++] = node.first + 1;
    stack[top++] = node.first;
  }
}

// The pairs of one round: those from `from` on whose older slot is below `end`, as many as the
// buffer keeps (see the top of the file). The buffer is the cursor's own at first; when it is full
// the round moves to one twice the size from malloc (up to kMaxGrown pairs), and only when that is
// refused or too large does it keep half and turn the rest away.
class PairSet {
 public:
  PairSet(SpatialIndex::PairCursor& cursor, std::uint64_t from, std::uint64_t end) noexcept
      : cursor_(cursor),
        hits_(cursor.grown != nullptr ? cursor.grown : cursor.hits),
        room_(cursor.grown != nullptr ? cursor.grown_room : kRoom),
        from_(from),
        end_(end),
        radius_(cursor.radius) {}

  // Whether the entity at `slot` may be the older of a pair this round still takes.
  bool mayLead(std::uint32_t slot) const noexcept {
    return slot >= (from_ >> 32) && slot < end_ && slot <= (cutoff_ >> 32);
  }

  // Whether the pair of the distinct slots x and y may still enter, before its distance is known.
  bool wanted(std::uint32_t x, std::uint32_t y) const noexcept {
    const std::uint32_t older = x < y ? x : y;
    const std::uint64_t key = keyOf(older, x < y ? y : x);
    return older < end_ && key >= from_ && key <= cutoff_;
  }

  // Takes the wanted pair of x and y at distance d when d ≤ radius.
  void add(std::uint32_t x, std::uint32_t y, double d) noexcept {
    if (!(d <= radius_)) return;
    const Hit hit{x < y ? x : y, x < y ? y : x, d};
    if (count_ == room_ && !grow()) {
      const std::size_t keep = room_ / 2;
      std::nth_element(hits_, hits_ + (keep - 1), hits_ + room_, byKey);
      count_ = keep;
      cutoff_ = keyOf(hits_[keep - 1]);
      if (keyOf(hit) > cutoff_) return;
    }
    hits_[count_++] = hit;
  }

  std::uint32_t firstOlder() const noexcept { return static_cast<std::uint32_t>(from_ >> 32); }
  std::size_t end() const noexcept { return end_; }
  std::size_t count() const noexcept { return count_; }
  std::size_t room() const noexcept { return room_; }
  Hit* hits() const noexcept { return hits_; }
  // The last pair the round may report, or kNoCutoff when nothing was turned away.
  std::uint64_t cutoff() const noexcept { return cutoff_; }

 private:
  // Moves the pairs to a buffer twice the size; false (nothing changed) when there is none.
  bool grow() noexcept {
    if (room_ >= kMaxGrown) return false;
    const std::size_t room = std::max(room_, kRoom) * 2;  // room_ is at least kRoom already
    auto* bigger = static_cast<Hit*>(std::malloc(room * sizeof(Hit)));
    if (bigger == nullptr) return false;
    std::copy_n(hits_, count_, bigger);
    std::free(cursor_.grown);  // the cursor's own `hits` are not freed, only a malloc'd buffer
    cursor_.grown = bigger;
    cursor_.grown_room = room;
    hits_ = bigger;
    room_ = room;
    return true;
  }

  SpatialIndex::PairCursor& cursor_;
  Hit* hits_;
  std::size_t room_;
  std::uint64_t from_;
  std::uint64_t end_;
  double radius_;
  std::size_t count_ = 0;
  std::uint64_t cutoff_ = kNoCutoff;
};

// Whether the leaf at `node` holds an entity whose slot lies in the round's window.
bool holdsWindowEntity(const SpatialStore& s, const Node& node, const PairSet& set) noexcept {
  const std::size_t first = std::size_t{node.first} * kLeafRoom;
  for (std::size_t i = 0; i < s.leaf_size[node.first]; ++i) {
    const std::uint32_t slot = s.pool_slot[first + i];
    if (slot >= set.firstOlder() && slot < set.end()) return true;
  }
  return false;
}

// The pairs of two entities in the tree. Every pair the round takes has its older entity in the
// window, so a leaf pair matters only when one of its two leaves holds a window entity; each such
// pair of leaves is read once, from the first of the two (in node order) that holds one: that leaf
// walks the tree with its box, and each of its entities checks every leaf reached.
void treePairs(const SpatialStore& s, const Bounds& bounds, PairSet& set) noexcept {
  const auto fixed = [&bounds]() -> const Bounds& { return bounds; };
  for (std::size_t n = 0; n < s.node_count; ++n) {
    const Node& home = s.nodes[n];
    if (!home.leaf || !holdsWindowEntity(s, home, set)) continue;
    const std::size_t first = std::size_t{home.first} * kLeafRoom;
    const std::size_t size = s.leaf_size[home.first];
    std::optional<Query> points[kLeafRoom];
    for (std::size_t i = 0; i < size; ++i) points[i].emplace(s.poolPosition(first + i));
    walkNear(s, home, bounds.box_chord2, [&](const Node& near) {
      const auto at = static_cast<std::size_t>(&near - &s.nodes[0]);
      if (at < n && holdsWindowEntity(s, near, set)) return;  // read from that leaf
      const std::size_t near_first = std::size_t{near.first} * kLeafRoom;
      const std::size_t near_size = s.leaf_size[near.first];
      for (std::size_t i = 0; i < size; ++i) {
        const Query& point = *points[i];
        if (point.boxBound(near) > bounds.box_chord2) continue;
        const std::uint32_t slot = s.pool_slot[first + i];
        point.scanLeaf(s, near_first, near_size, false, fixed, [&](std::size_t entry, double c) {
          const std::uint32_t other = s.pool_slot[entry];
          // Within one leaf each pair comes up twice: it is taken from its older entity.
          if ((at != n || other > slot) && set.wanted(slot, other)) set.add(slot, other, std::acos(c));
        });
      }
    });
  }
}

// The pairs with an entity of the side list, each found from that entity (from the older one
// when both are side entries).
void sidePairs(const SpatialStore& s, const Bounds& bounds, PairSet& set) noexcept {
  const auto fixed = [&bounds]() -> const Bounds& { return bounds; };
  for (std::size_t i = 0; i < s.side_count; ++i) {
    const std::uint32_t slot = s.side_slot[i];
    if (slot < set.firstOlder()) continue;  // any pair of it has an older slot than the round takes
    const HomVec4 p = s.side_pos[i];
    if (!detail::placeable(p)) {
      // Read every slot that may pair with this one: from the round's first older slot on, to
      // the window's end or, where this one may lead a pair, to the last slot.
      const std::size_t last = set.mayLead(slot) ? s.slots : set.end();
      for (std::size_t y = set.firstOlder(); y < last; ++y) {
        const std::uint32_t w = s.where[y];
        const auto other = static_cast<std::uint32_t>(y);
        if (w == kNotIndexed || other == slot) continue;
        if ((w & kSideBit) != 0 && other < slot) continue;  // the older side entry reports it
        if (set.wanted(slot, other)) set.add(slot, other, fsDistance(p, s.positionOf(w)));
      }
      continue;
    }
    const Query query(p);
    for (std::size_t j = 0; j < s.side_count; ++j) {
      const std::uint32_t other = s.side_slot[j];
      if (other > slot && set.wanted(slot, other)) set.add(slot, other, query.distanceTo(s.side_pos[j]));
    }
    walkTree(s, query, fixed, [&](std::size_t first, std::size_t count) {
      query.scanLeaf(s, first, count, false, fixed, [&](std::size_t entry, double c) {
        const std::uint32_t other = s.pool_slot[entry];
        if (set.wanted(slot, other)) set.add(slot, other, std::acos(c));
      });
    });
  }
}

}  // namespace

void SpatialIndex::startPairs(PairCursor& cursor, double radius) const noexcept {
  cursor.radius = radius;
  cursor.next = 0;
  cursor.done = false;
  cursor.mode = kPairsTree;
  cursor.window = store_ == nullptr ? 0 : store_->slots;  // the first round takes every slot
  if (store_ == nullptr || store_->active < 2 || !(radius >= 0.0)) {
    cursor.mode = kPairsNone;
    cursor.done = true;
  } else if (Bounds::forDistance(radius).box_chord2 == kInfinity || store_->node_count == 0) {
    cursor.mode = kPairsScan;  // nothing to prune: read every pair of slots in order
  }
}

std::size_t SpatialIndex::nextPairs(PairCursor& cursor) const noexcept {
  if (cursor.done) return 0;
  const SpatialStore& s = *store_;

  if (cursor.mode == kPairsScan) {
    cursor.batch = cursor.hits;
    std::size_t found = 0;
    std::size_t younger = cursor.next & 0xffffffffu;
    for (std::size_t older = cursor.next >> 32; older < s.slots; ++older, younger = 0) {
      const std::uint32_t w = s.where[older];
      if (w == kNotIndexed) continue;
      const HomVec4 p = s.positionOf(w);
      for (younger = std::max(younger, older + 1); younger < s.slots; ++younger) {
        const std::uint32_t other = s.where[younger];
        if (other == kNotIndexed) continue;
        const double d = fsDistance(p, s.positionOf(other));
        if (!(d <= cursor.radius)) continue;
        cursor.hits[found++] = Hit{static_cast<std::uint32_t>(older), static_cast<std::uint32_t>(younger), d};
        if (found == kRoom) {
          cursor.next = keyOf(static_cast<std::uint32_t>(older), static_cast<std::uint32_t>(younger + 1));
          return found;
        }
      }
    }
    cursor.done = true;
    return found;
  }

  const Bounds bounds = Bounds::forDistance(cursor.radius);
  for (;;) {
    const std::uint64_t from = cursor.next;
    const std::uint64_t start = from >> 32;
    const std::uint64_t end = std::min<std::uint64_t>(s.slots, start + std::max<std::uint64_t>(cursor.window, 1));
    PairSet set(cursor, from, end);
    sidePairs(s, bounds, set);
    treePairs(s, bounds, set);
    const std::size_t found = set.count();
    sortByKey(set.hits(), found, s.slots);
    cursor.batch = set.hits();
    if (set.cutoff() != kNoCutoff) {
      cursor.next = set.cutoff() + 1;  // younger slots stay below 2^31: no carry into the older
      cursor.window = (set.cutoff() >> 32) - start + 1;
    } else {
      cursor.next = end << 32;
      // About half a buffer of pairs in the next window, at this window's rate.
      const std::uint64_t span = end - start;
      cursor.window = found == 0 ? span * 4 : std::max<std::uint64_t>(1, span * (set.room() / 2) / found);
      if (end >= s.slots) cursor.done = true;
    }
    if (found != 0 || cursor.done) return found;
  }
}

NeighborPair SpatialIndex::pairAt(const PairCursor::Hit& hit) const noexcept {
  return NeighborPair{EntityId::init(store_->idAt(hit.a)), EntityId::init(store_->idAt(hit.b)), hit.distance};
}

}  // namespace orvek_ecs
