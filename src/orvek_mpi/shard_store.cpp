// The store of a region (edits and builds), the partition of P³ among the ranks, the lifetime of
// the state's blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "shard_state.hpp"

namespace orvek_mpi::detail {

using orvek_ecs::detail::boxItems;
using orvek_ecs::detail::floatDown;
using orvek_ecs::detail::floatUp;
using orvek_ecs::detail::placeable;
using orvek_ecs::detail::representative;
using orvek_ecs::detail::splitAtLeaves;

// Frees the tree and side arrays and zeroes their counts, but leaves the per-rank location blocks
// alone so a rebuild can keep them. Charts are reset to the empty boxes so that later widening by
// min/max starts from nothing.
void Store::releaseEntries(Allocator& allocator) noexcept {
  nodes.release(allocator);
  leaf_size.release(allocator);
  px.release(allocator);
  py.release(allocator);
  pz.release(allocator);
  pw.release(allocator);
  pool_rank.release(allocator);
  pool_handle.release(allocator);
  pool_id.release(allocator);
  side_pos.release(allocator);
  side_rank.release(allocator);
  side_handle.release(allocator);
  side_id.release(allocator);
  node_count = leaf_count = side_count = loose_count = active = 0;
  charts = emptyCharts();
}

void Store::release(Allocator& allocator) noexcept {
  releaseEntries(allocator);
  // Walks every slot up to the capacity, so each slot of `locations` must hold a block (possibly
  // empty) before this runs.
  for (std::size_t r = 0; r < locations.capacity; ++r) locations[r].release(allocator);
  locations.release(allocator);
}

std::size_t Store::bytes() const noexcept {
  std::size_t total = nodes.bytes() + leaf_size.bytes() + px.bytes() + py.bytes() + pz.bytes() + pw.bytes() +
                      pool_rank.bytes() + pool_handle.bytes() + pool_id.bytes() + side_pos.bytes() + side_rank.bytes() +
                      side_handle.bytes() + side_id.bytes() + locations.bytes();
  // The per-source location blocks are counted on top of the outer block that holds them.
  for (std::size_t r = 0; r < locations.capacity; ++r) total += locations[r].bytes();
  return total;
}

void Source::releaseEntities(Allocator& allocator) noexcept {
  ids.release(allocator);
  pos.release(allocator);
  owner.release(allocator);
  handle.release(allocator);
  count = 0;
}

void Source::release(Allocator& allocator) noexcept {
  releaseEntities(allocator);
  for (std::size_t r = 0; r < free.capacity; ++r) free[r].release(allocator);
  free.release(allocator);
  free_count.release(allocator);
  high.release(allocator);
}

std::size_t Source::bytes() const noexcept {
  std::size_t total =
      ids.bytes() + pos.bytes() + owner.bytes() + handle.bytes() + free.bytes() + free_count.bytes() + high.bytes();
  for (std::size_t r = 0; r < free.capacity; ++r) total += free[r].bytes();
  return total;
}

void ShardState::release(Allocator& allocator) noexcept {
  cuts.release(allocator);
  regions.release(allocator);
  store.release(allocator);
  source.release(allocator);
  send_counts.release(allocator);
  send_displs.release(allocator);
  recv_counts.release(allocator);
  recv_displs.release(allocator);
  tally.release(allocator);
  counts_out.release(allocator);
  counts_in.release(allocator);
}

std::size_t ShardState::bytes() const noexcept {
  // `sizeof(ShardState)` already covers the embedded Store and Source, so their `bytes()` add only
  // the blocks they point to.
  return sizeof(ShardState) + cuts.bytes() + regions.bytes() + store.bytes() + source.bytes() + send_counts.bytes() +
         send_displs.bytes() + recv_counts.bytes() + recv_displs.bytes() + tally.bytes() + counts_out.bytes() +
         counts_in.bytes();
}

// Starts at the root cut 0 and descends until it reaches a leaf cut, whose `next` is the rank. A
// coordinate equal to the split goes to the right child, matching `cutRanks`, which puts the
// sample that gives the split at the start of the right range. The cuts must already be built.
std::uint32_t regionOf(const Block<Cut>& cuts, const double u[4]) noexcept {
  std::size_t i = 0;
  while (cuts[i].leaf == 0) i = cuts[i].next + (u[cuts[i].axis] < cuts[i].split ? 0u : 1u);
  return cuts[i].next;
}

std::uint32_t ownerOf(const Block<Cut>& cuts, HomVec4 p) noexcept {
  // A position without a safe representative always belongs to rank 0, which is why only rank 0
  // reports odd entries.
  if (!placeable(p)) return 0;
  double u[4];
  representative(p, u);
  return regionOf(cuts, u);
}

namespace {

// Cuts ranks [first, first + count) over samples [b, e) into cut `index`; `next` is the first
// free cut. Each side gets a share of the samples in proportion to its ranks, split on the
// widest axis of the samples' box.
void cutRanks(Block<Cut>& cuts, std::size_t index, std::size_t& next, std::uint32_t first, std::size_t count,
              double* samples, std::size_t b, std::size_t e) noexcept {
  Cut& cut = cuts[index];
  // The cut starts as a leaf for rank `first`; it stays one only when a single rank is left, and
  // otherwise it is overwritten as an inner cut below.
  cut = Cut{0.0, 0, first, 1, 0};
  if (count == 1) return;
  // With 5 ranks, the left side takes 2 ranks and the right side takes 3.
  const std::size_t left = count / 2;
  std::uint32_t axis = 0;
  double split = 0.0;
  if (e > b) {
    double lo[4];
    double hi[4];
    for (std::size_t a = 0; a < 4; ++a) lo[a] = hi[a] = samples[b * 4 + a];
    for (std::size_t i = b + 1; i < e; ++i) {
      for (std::size_t a = 0; a < 4; ++a) {
        lo[a] = std::min(lo[a], samples[i * 4 + a]);
        hi[a] = std::max(hi[a], samples[i * 4 + a]);
      }
    }
    // On equal extents the lower axis is kept.
    for (std::uint32_t a = 1; a < 4; ++a) {
      if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
    }
    // Sorting the samples by the axis (all four coordinates break ties) puts them in the same
    // order on every rank, so every rank builds the same cuts.
    struct Sample {
      double u[4];
    };
    auto* first_sample = reinterpret_cast<Sample*>(samples + b * 4);
    const std::size_t n = e - b;
    std::sort(first_sample, first_sample + n, [axis](const Sample& x, const Sample& y) {
      if (x.u[axis] != y.u[axis]) return x.u[axis] < y.u[axis];
      return std::lexicographical_compare(x.u, x.u + 4, y.u, y.u + 4);
    });
    // The left side gets samples in proportion to its ranks. For n = 100 samples and count = 3,
    // left = 1 and m = b + 33, so 33 samples go left and 67 go right.
    const std::size_t m = b + n * left / count;
    split = m < e ? samples[m * 4 + axis] : std::numeric_limits<double>::infinity();
    // The two children take the next pair of free cuts, so a tree for `ranks` leaves uses exactly
    // 2·ranks − 1 cuts.
    const std::size_t child = next;
    next += 2;
    cut = Cut{split, axis, static_cast<std::uint32_t>(child), 0, 0};
    cutRanks(cuts, child, next, first, left, samples, b, m);
    cutRanks(cuts, child + 1, next, first + static_cast<std::uint32_t>(left), count - left, samples, m, e);
    return;
  }
  // With no samples left, both children get the empty range, and the split at 0 on axis 0 still
  // gives every rank of the range a leaf.
  const std::size_t child = next;
  next += 2;
  cut = Cut{split, axis, static_cast<std::uint32_t>(child), 0, 0};
  cutRanks(cuts, child, next, first, left, samples, b, e);
  cutRanks(cuts, child + 1, next, first + static_cast<std::uint32_t>(left), count - left, samples, e, e);
}

// Sorting these items moves only the representative and an index; the entries themselves stay in
// place.
struct BuildItem {
  double u[4];
  std::uint32_t entry;
};

// The subtree of node `index` over items [b, e), as orvek_ecs's index builds its tree.
void buildTree(Store& s, const Entry* entries, BuildItem* items, std::size_t index, std::size_t b,
               std::size_t e) noexcept {
  // `boxItems` sets the node's box around the items and returns the axis that the split uses.
  Node& node = s.nodes[index];
  const std::size_t axis = boxItems(node, items, b, e);
  const std::size_t n = e - b;
  // A leaf holds at most kLeafFill entries in a room of kLeafRoom slots, at base leaf·kLeafRoom.
  // The remaining slots take later inserts without a rebuild.
  if (n <= kLeafFill) {
    const std::size_t leaf = s.leaf_count++;
    node.leaf = true;
    node.first = static_cast<std::uint32_t>(leaf);
    node.axis = 0;
    node.split = 0.0f;
    const std::size_t base = leaf * kLeafRoom;
    for (std::size_t i = 0; i < n; ++i) {
      const Entry& entry = entries[items[b + i].entry];
      const std::size_t at = base + i;
      s.px[at] = entry.pos.x;
      s.py[at] = entry.pos.y;
      s.pz[at] = entry.pos.z;
      s.pw[at] = entry.pos.w;
      s.pool_rank[at] = entry.rank;
      s.pool_handle[at] = entry.handle;
      s.pool_id[at] = entry.id;
    }
    // Queries read a leaf's room a register at a time: the room past its entries holds zeros.
    for (std::size_t i = base + n; i < base + kLeafRoom; ++i) s.px[i] = s.py[i] = s.pz[i] = s.pw[i] = 0.0;
    s.leaf_size[leaf] = static_cast<std::uint32_t>(n);
    return;
  }
  // Children are allocated as a consecutive pair, so `first` and `first + 1` are the left and
  // right subtrees, as `insertEntry` assumes when it descends.
  const std::size_t k = splitAtLeaves(items, b, e, axis);
  const std::size_t first = s.node_count;
  s.node_count += 2;
  node.leaf = false;
  node.first = static_cast<std::uint32_t>(first);
  node.axis = static_cast<std::uint8_t>(axis);
  node.split = static_cast<float>(items[k].u[axis]);
  buildTree(s, entries, items, first, b, k);
  buildTree(s, entries, items, first + 1, k, e);
}

// Counts a placeable position into its chart's box.
void widenChart(ChartBoxes& charts, const double u[4]) noexcept {
  // Rounding outward with floatDown and floatUp keeps the float box around the double
  // representative.
  const std::size_t c = chartOf(u);
  ++charts.placed[c];
  for (std::size_t a = 0; a < 4; ++a) {
    charts.lo[c][a] = std::min(charts.lo[c][a], floatDown(u[a]));
    charts.hi[c][a] = std::max(charts.hi[c][a], floatUp(u[a]));
  }
}

// Uses side room that was reserved beforehand, and marks the location with kSideBit so that
// removal knows which array holds the entry.
void addToSide(Store& s, const Entry& entry) noexcept {
  const std::size_t i = s.side_count++;
  s.side_pos[i] = entry.pos;
  s.side_rank[i] = entry.rank;
  s.side_handle[i] = entry.handle;
  s.side_id[i] = entry.id;
  s.locations[entry.rank][entry.handle] = kSideBit | static_cast<std::uint32_t>(i);
}

}  // namespace

ChartBoxes emptyCharts() noexcept {
  // With lo = +∞ and hi = −∞, the first widening makes the box exactly the point; `placed` starts
  // at zero from the value initialisation.
  ChartBoxes charts{};
  for (std::size_t c = 0; c < kCharts; ++c) {
    for (std::size_t a = 0; a < 4; ++a) {
      charts.lo[c][a] = std::numeric_limits<float>::infinity();
      charts.hi[c][a] = -std::numeric_limits<float>::infinity();
    }
  }
  return charts;
}

void buildPartition(Block<Cut>& cuts, std::size_t ranks, double* samples, std::size_t count) noexcept {
  // Cut 0 is the root, so the first free cut is 1.
  std::size_t next = 1;
  cutRanks(cuts, 0, next, 0, ranks, samples, 0, count);
}

void removeEntry(Store& s, std::uint32_t rank, std::uint32_t handle) noexcept {
  std::uint32_t& location = s.locations[rank][handle];
  const std::uint32_t w = location;
  // A handle with no entry, such as one never added or already removed, changes nothing.
  if (w == kNotIndexed) return;
  location = kNotIndexed;
  --s.active;
  // The position is read before any swap overwrites its slot. The chart count drops, but the chart
  // box and node boxes are not shrunk; only a build makes them tight again.
  const HomVec4 p = (w & kSideBit) != 0 ? s.side_pos[w & ~kSideBit] : s.poolPosition(w);
  if (placeable(p)) {
    double u[4];
    representative(p, u);
    --s.charts.placed[chartOf(u)];
  }
  if ((w & kSideBit) != 0) {
    const std::uint32_t i = w & ~kSideBit;
    // Only placeable side entries were counted as loose, so an odd entry leaves `loose_count` as
    // it is.
    if (placeable(s.side_pos[i])) --s.loose_count;
    const std::size_t last = --s.side_count;
    // The last side entry fills the hole, and its location is repointed so the list stays dense.
    if (i != last) {
      s.side_pos[i] = s.side_pos[last];
      s.side_rank[i] = s.side_rank[last];
      s.side_handle[i] = s.side_handle[last];
      s.side_id[i] = s.side_id[last];
      s.locations[s.side_rank[i]][s.side_handle[i]] = kSideBit | i;
    }
    return;
  }
  // A pool slot w lies in leaf w / kLeafRoom. The leaf's last entry moves into w and its location
  // is repointed, which keeps every leaf's entries at the front of its room.
  const std::size_t leaf = w / kLeafRoom;
  const std::size_t last = leaf * kLeafRoom + --s.leaf_size[leaf];
  if (w != last) {
    s.px[w] = s.px[last];
    s.py[w] = s.py[last];
    s.pz[w] = s.pz[last];
    s.pw[w] = s.pw[last];
    s.pool_rank[w] = s.pool_rank[last];
    s.pool_handle[w] = s.pool_handle[last];
    s.pool_id[w] = s.pool_id[last];
    s.locations[s.pool_rank[w]][s.pool_handle[w]] = w;
  }
  // The freed room reads as zeros, as after a build.
  s.px[last] = s.py[last] = s.pz[last] = s.pw[last] = 0.0;
}

void insertEntry(Store& s, const Entry& entry) noexcept {
  ++s.active;
  // An entry without a representative goes to the side list without being counted as loose, so
  // `side_count − loose_count` counts exactly the odd entries.
  if (!placeable(entry.pos)) {
    addToSide(s, entry);
    return;
  }
  double u[4];
  representative(entry.pos, u);
  widenChart(s.charts, u);
  // Before any tree exists, a placeable entry waits in the side list as loose.
  if (s.node_count == 0) {
    ++s.loose_count;
    addToSide(s, entry);
    return;
  }
  std::size_t index = 0;
  for (;;) {
    Node& node = s.nodes[index];
    // Every node box on the path is widened, so each box keeps covering the entries below it.
    for (std::size_t a = 0; a < 4; ++a) {
      node.lo[a] = std::min(node.lo[a], floatDown(u[a]));
      node.hi[a] = std::max(node.hi[a], floatUp(u[a]));
    }
    if (node.leaf) break;
    // Ties go to the right child, the same rule `regionOf` uses for cuts.
    index = node.first + (u[node.axis] < static_cast<double>(node.split) ? 0u : 1u);
  }
  const std::size_t leaf = s.nodes[index].first;
  // A full leaf sends the entry to the side list as loose, and a later refresh rebuilds once too
  // many are loose.
  if (s.leaf_size[leaf] == kLeafRoom) {
    ++s.loose_count;
    addToSide(s, entry);
    return;
  }
  const std::size_t e = leaf * kLeafRoom + s.leaf_size[leaf]++;
  s.px[e] = entry.pos.x;
  s.py[e] = entry.pos.y;
  s.pz[e] = entry.pos.z;
  s.pw[e] = entry.pos.w;
  s.pool_rank[e] = entry.rank;
  s.pool_handle[e] = entry.handle;
  s.pool_id[e] = entry.id;
  s.locations[entry.rank][entry.handle] = static_cast<std::uint32_t>(e);
}

bool buildStore(Allocator& allocator, const Entry* entries, std::size_t count, Store& fresh) noexcept {
  // Placeable entries are counted first so every block gets its exact size: ⌈placed / kLeafFill⌉
  // leaves and twice that many nodes. For count = 10 with placed = 7, the side room is 3 +
  // looseRoom(7) = 3 + 64 = 67.
  std::size_t placed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (placeable(entries[i].pos)) ++placed;
  }
  const std::size_t leaves = (placed + kLeafFill - 1) / kLeafFill;
  const std::size_t room = leaves * kLeafRoom;
  const std::size_t side_room = (count - placed) + looseRoom(placed);
  Block<BuildItem> items;
  Store& s = fresh;
  s.charts = emptyCharts();
  const bool got = s.nodes.allocate(allocator, leaves * 2) && s.leaf_size.allocate(allocator, leaves) &&
                   s.px.allocate(allocator, room) && s.py.allocate(allocator, room) && s.pz.allocate(allocator, room) &&
                   s.pw.allocate(allocator, room) && s.pool_rank.allocate(allocator, room) &&
                   s.pool_handle.allocate(allocator, room) && s.pool_id.allocate(allocator, room) &&
                   s.side_pos.allocate(allocator, side_room) && s.side_rank.allocate(allocator, side_room) &&
                   s.side_handle.allocate(allocator, side_room) && s.side_id.allocate(allocator, side_room) &&
                   items.allocate(allocator, placed);
  // `fresh` held nothing beforehand, so releasing its entries frees only what this call took.
  if (!got) {
    items.release(allocator);
    s.releaseEntries(allocator);
    return false;
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = entries[i];
    if (placeable(entry.pos)) {
      representative(entry.pos, items[next].u);
      widenChart(s.charts, items[next].u);
      items[next++].entry = static_cast<std::uint32_t>(i);
    } else {
      // Unplaceable entries go straight to the side list. Locations and `loose_count` are left for
      // the caller, which sets them once the store is adopted.
      const std::size_t at = s.side_count++;
      s.side_pos[at] = entry.pos;
      s.side_rank[at] = entry.rank;
      s.side_handle[at] = entry.handle;
      s.side_id[at] = entry.id;
    }
  }
  // With nothing placeable, `node_count` stays 0 and later inserts of placeable entries go to the
  // side list as loose.
  if (placed != 0) {
    s.node_count = 1;
    buildTree(s, entries, items.data, 0, 0, placed);
  }
  // `active` counts every entry, side entries included.
  s.active = count;
  items.release(allocator);
  return true;
}

Region regionOf(const Store& s) noexcept {
  Region region{};
  region.boxes = s.charts;
  // Side entries minus loose ones are the entries without a representative: 5 side entries with 2
  // loose give 3 odd.
  region.odd = s.side_count - s.loose_count;
  region.active = s.active;
  return region;
}

}  // namespace orvek_mpi::detail
