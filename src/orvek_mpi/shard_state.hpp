#pragma once
// The memory of a ShardedIndex on one rank: the partition of P³ (the same on every rank), the
// store of this rank's region (entries from every rank's world), what this rank's world looked
// like at the last refresh, and the region boxes of every rank. Private to orvek_mpi.

#include <cstddef>
#include <cstdint>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/spatial_store.hpp"
#include "orvek_kernel/hom_vec4.hpp"

namespace orvek_mpi::detail {

using orvek_ecs::Allocator;
using orvek_ecs::detail::Block;
using orvek_ecs::detail::kLeafFill;
using orvek_ecs::detail::kLeafRoom;
using orvek_ecs::detail::kNotIndexed;
using orvek_ecs::detail::kSideBit;
using orvek_ecs::detail::Node;
using orvek_kernel::HomVec4;

// A source entity that no region holds (not active, or gone).
inline constexpr std::uint32_t kNoOwner = 0xffffffffu;

// A cut of the partition, a kd-tree over the representatives with one leaf per rank. An inner
// cut sends u[axis] < split to child `next` and the rest to `next + 1`; a leaf is rank `next`.
struct Cut {
  double split;
  std::uint32_t axis;
  std::uint32_t next;
  std::uint32_t leaf;
  std::uint32_t unused;
};

// Representatives whose largest coordinate is coordinate c form chart c; a box around a whole
// region would span the charts (and hold −q̂ of almost every query q), so regions keep a box per
// chart.
inline constexpr std::size_t kCharts = 4;

// A representative's chart: its first coordinate of largest magnitude.
inline std::size_t chartOf(const double u[4]) noexcept {
  std::size_t c = 0;
  for (std::size_t a = 1; a < 4; ++a) {
    if (u[a] > u[c] || -u[a] > u[c]) c = a;
  }
  return c;
}

// Boxes (float, rounded outward) around the representatives of a region's placeable entries,
// one per chart, and how many entries each chart has.
struct ChartBoxes {
  float lo[kCharts][4];
  float hi[kCharts][4];
  std::uint64_t placed[kCharts];
};

// What a rank tells every other after a refresh: its boxes and counts.
struct Region {
  ChartBoxes boxes;
  std::uint64_t odd;     // entries whose position has no safe representative (held by rank 0)
  std::uint64_t active;  // all entries held
};

// One entry of a region: a position from rank `rank`'s world, known there by `handle`.
struct Entry {
  HomVec4 pos;
  std::uint64_t id;
  std::uint32_t rank;
  std::uint32_t handle;
};

// The entries of this rank's region: a kd-tree with leaf rooms as in orvek_ecs's index, a side
// list (positions the tree cannot hold, and entries whose leaf was full), and per source rank
// the location of each handle.
struct Store {
  Block<Node> nodes;
  std::size_t node_count = 0;
  Block<std::uint32_t> leaf_size;
  std::size_t leaf_count = 0;
  Block<double> px, py, pz, pw;
  Block<std::uint32_t> pool_rank, pool_handle;
  Block<std::uint64_t> pool_id;

  Block<HomVec4> side_pos;
  Block<std::uint32_t> side_rank, side_handle;
  Block<std::uint64_t> side_id;
  std::size_t side_count = 0;
  std::size_t loose_count = 0;  // side entries that have a representative

  std::size_t active = 0;
  // Widened as entries come, counted down as they go; made tight by a build.
  ChartBoxes charts{};

  // locations[r][handle]: pool entry, kSideBit | side index, or kNotIndexed.
  Block<Block<std::uint32_t>> locations;

  HomVec4 poolPosition(std::size_t e) const noexcept { return HomVec4::init(px[e], py[e], pz[e], pw[e]); }

  // The tree and side arrays (not the locations).
  void releaseEntries(Allocator& allocator) noexcept;
  void release(Allocator& allocator) noexcept;
  std::size_t bytes() const noexcept;
};

// This rank's world as the index last saw it, in identifier order, and where each entity went.
struct Source {
  Block<std::uint64_t> ids;
  Block<HomVec4> pos;
  Block<std::uint32_t> owner;   // kNoOwner when not held by any region
  Block<std::uint32_t> handle;  // its handle at the owner
  std::size_t count = 0;
  std::uint64_t identity = 0;  // the world's `identity()` at the last refresh

  // Per owner rank: handles given back (reused first), how many, and the first never used.
  Block<Block<std::uint32_t>> free;
  Block<std::uint64_t> free_count;
  Block<std::uint32_t> high;

  void releaseEntities(Allocator& allocator) noexcept;
  void release(Allocator& allocator) noexcept;
  std::size_t bytes() const noexcept;
};

struct ShardState {
  std::size_t ranks = 0;

  Block<Cut> cuts;  // empty until the first refresh that placed anything
  Block<Region> regions;
  std::uint64_t global_active = 0;
  std::uint64_t odd = 0;          // rank 0's odd entries: every query asks rank 0 while there are any
  std::uint64_t rebuilt_max = 0;  // the largest region right after the partition was made
  bool unbalanced = false;        // a region outgrew the partition: the next refresh makes a new one

  Store store;
  Source source;

  // Scratch of one entry per rank for the exchanges, kept between calls.
  Block<int> send_counts, send_displs, recv_counts, recv_displs;
  Block<std::uint64_t> tally;
  Block<std::uint64_t> counts_out, counts_in;  // four per rank: what a plan sends each owner

  void release(Allocator& allocator) noexcept;
  std::size_t bytes() const noexcept;
};

// The rank whose region holds a placeable position (or query) with representative u.
std::uint32_t regionOf(const Block<Cut>& cuts, const double u[4]) noexcept;

// The rank that holds position p: its region's, or rank 0 for a position without a safe
// representative.
std::uint32_t ownerOf(const Block<Cut>& cuts, HomVec4 p) noexcept;

// Builds the partition of `ranks` regions over `count` sample representatives (4 doubles each,
// reordered) into `cuts` (room for 2·ranks − 1).
void buildPartition(Block<Cut>& cuts, std::size_t ranks, double* samples, std::size_t count) noexcept;

// Store edits; the room they use was reserved beforehand.
void removeEntry(Store& s, std::uint32_t rank, std::uint32_t handle) noexcept;
void insertEntry(Store& s, const Entry& entry) noexcept;

// Room in the side list beyond what a build needs, for entries whose leaf is full.
inline std::size_t looseRoom(std::size_t placed) noexcept { return 64 + placed / 256; }

// A store of `entries` into `fresh` (which holds nothing): false, with nothing taken, when
// memory is refused. The locations are not touched.
bool buildStore(Allocator& allocator, const Entry* entries, std::size_t count, Store& fresh) noexcept;

// This rank's region boxes and counts.
Region regionOf(const Store& s) noexcept;

// Chart boxes holding nothing.
ChartBoxes emptyCharts() noexcept;

}  // namespace orvek_mpi::detail
