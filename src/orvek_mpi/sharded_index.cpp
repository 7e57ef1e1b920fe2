// ShardedIndex: its lifetime and the collective refresh.
//
// A refresh runs in four steps, each ending in an exchange that every rank takes part in:
//   1. plan: this rank compares its world with what it sent last time and lists the changes
//      (remove, update, add) per region owner; every rank learns the total (a new partition
//      is made when it is large, or a region outgrew the partition);
//   2. counts: each owner learns how many changes come from each rank, and takes every block
//      it will need (the agreement: one refusal anywhere and every rank returns OutOfMemory);
//   3. changes: the records travel; an owner that rebuilds its tree builds it aside (agreed
//      again), then every rank applies what it received and commits its plan;
//   4. regions: every rank learns every region's box and counts.
// Nothing the index answers from changes before the last agreement.
#include "orvek_mpi/sharded_index.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>

#include "exchange.hpp"
#include "orvek_ecs/entity.hpp"
#include "shard_state.hpp"

namespace orvek_mpi {

using detail::agree;
using detail::Block;
using detail::Cut;
using detail::Entry;
using detail::kLeafRoom;
using detail::kNoOwner;
using detail::kNotIndexed;
using detail::kSideBit;
using detail::Region;
using detail::ShardState;
using detail::Source;
using detail::Store;
using orvek_ecs::Allocator;
using orvek_ecs::Entity;
using orvek_ecs::Error;
using orvek_ecs::Result;
using orvek_kernel::HomVec4;

namespace {

// The stored entities of a world by position in creation order. The world's view has no index
// (records of removed entities may lie between the stored ones), so a refresh gathers their
// addresses once; they stay valid while it runs.
class Items {
 public:
  class iterator {
   public:
    explicit iterator(const Entity* const* at) noexcept : at_(at) {}
    const Entity& operator*() const noexcept { return **at_; }
    iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }

   private:
    const Entity* const* at_;
  };

  Items(Allocator& allocator, const orvek_ecs::World& world) noexcept : allocator_(allocator) {
    const orvek_ecs::EntityView view = world.entities();
    if (view.empty() || view.size() > std::numeric_limits<std::size_t>::max() / sizeof(const Entity*)) return;
    at_ = static_cast<const Entity**>(allocator.allocate(view.size() * sizeof(const Entity*), alignof(const Entity*)));
    if (at_ == nullptr) return;
    for (const Entity& e : view) at_[count_++] = &e;
  }
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  ~Items() {
    if (at_ != nullptr) allocator_.deallocate(at_, count_ * sizeof(const Entity*), alignof(const Entity*));
  }

  // False when the world has entities whose addresses could not be kept.
  bool complete(const orvek_ecs::World& world) const noexcept { return count_ == world.entities().size(); }

  const Entity& operator[](std::size_t i) const noexcept { return *at_[i]; }
  std::size_t size() const noexcept { return count_; }
  iterator begin() const noexcept { return iterator(at_); }
  iterator end() const noexcept { return iterator(at_ + count_); }

 private:
  Allocator& allocator_;
  const Entity** at_ = nullptr;
  std::size_t count_ = 0;
};

enum Kind : std::uint32_t { kRemove = 0, kUpdate = 1, kAdd = 2 };

// A change as it travels to the region's owner; every byte is a field (no padding).
struct Change {
  double pos[4];
  std::uint64_t id;
  std::uint32_t handle;
  std::uint32_t kind;
};
static_assert(sizeof(Change) == 48);

// What an owner learns from each rank before the changes travel.
struct Counts {
  std::uint64_t removes;
  std::uint64_t updates;
  std::uint64_t adds;
  std::uint64_t handle_limit;  // every handle the rank uses at this owner is below it
};
static_assert(sizeof(Counts) == 32);

// A planned change of this rank's world: `item` is the world slot (kGone for an entity no longer
// in the world).
struct Action {
  std::uint64_t item;
  std::uint32_t dest;
  std::uint32_t handle;
  std::uint32_t kind;
  std::uint32_t unused;
};
inline constexpr std::uint64_t kGone = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Per-destination tallies of a plan, kTallies per rank in ShardState::tally.
enum Tally : std::size_t { kRemoves, kUpdates, kAdds, kTaken, kFresh, kFreed, kTallies };

// Representatives sampled over all ranks to place the cuts of a new partition.
inline constexpr std::size_t kSamples = 4096;

// The same bits in every coordinate (a NaN equal to itself, −0 unequal to +0).
bool samePosition(HomVec4 a, HomVec4 b) noexcept {
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) && bits(a.w) == bits(b.w);
}

template <class T>
bool regrow(Allocator& allocator, Block<T>& block, std::size_t keep, std::size_t capacity) noexcept {
  Block<T> grown;
  if (!grown.allocate(allocator, capacity)) return false;
  std::copy_n(block.data, keep, grown.data);
  block.release(allocator);
  block = grown;
  return true;
}

// Visits the world's entities and the held ones side by side in identifier order:
// visit(i, j) with i a world slot and j a held index, either kNone when the other side has no
// entity of that identifier. A world of another identity shares nothing with what is held: every
// held entity is visited as gone, then every entity of the world as new.
template <class Visit>
void mergeWalk(const Source& src, const orvek_ecs::World& world, const Items& items, Visit&& visit) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  const std::size_t n = items.size();
  const std::size_t m = src.count;
  if (world.identity() != src.identity) {
    for (; j < m; ++j) visit(kNone, j);
    for (; i < n; ++i) visit(i, kNone);
    return;
  }
  while (i < n || j < m) {
    if (j < m && (i == n || src.ids[j] < items[i].id.id)) {
      visit(kNone, j++);
    } else if (i < n && (j == m || items[i].id.id < src.ids[j])) {
      visit(i++, kNone);
    } else {
      visit(i++, j++);
    }
  }
}

// The changes of one refresh on this rank, and the blocks taken for them.
struct Plan {
  Block<Action> actions;
  std::size_t count = 0;
  bool same_layout = true;  // the held identifiers are the world's first ones, in place
  bool rebuild = false;     // a new partition: every active entity is added afresh
  Block<Cut> cuts;          // the new partition
  // Taken at the counts step.
  Block<Change> send;
  Block<Change> recv;
  Block<Block<std::uint32_t>> locations;  // grown location blocks, per source
  Block<HomVec4> side_pos;
  Block<std::uint32_t> side_rank, side_handle;
  Block<std::uint64_t> side_id;
  bool rebuild_local = false;
  Block<std::uint8_t> marks;  // old entries removed or updated (local rebuild)
  Block<Entry> entries;       // the entries of the rebuilt tree
  Store fresh;                // the rebuilt tree
  // Source side.
  Block<std::uint64_t> ids;
  Block<HomVec4> pos;
  Block<std::uint32_t> owner, handle;
  Block<Block<std::uint32_t>> free;  // grown free lists, per owner

  void release(Allocator& allocator) noexcept {
    actions.release(allocator);
    cuts.release(allocator);
    send.release(allocator);
    recv.release(allocator);
    for (std::size_t r = 0; r < locations.capacity; ++r) locations[r].release(allocator);
    locations.release(allocator);
    side_pos.release(allocator);
    side_rank.release(allocator);
    side_handle.release(allocator);
    side_id.release(allocator);
    marks.release(allocator);
    entries.release(allocator);
    fresh.releaseEntries(allocator);
    ids.release(allocator);
    pos.release(allocator);
    owner.release(allocator);
    handle.release(allocator);
    for (std::size_t r = 0; r < free.capacity; ++r) free[r].release(allocator);
    free.release(allocator);
  }
};

// What rank r sent this owner at the counts step.
Counts countsFrom(const ShardState& st, std::size_t r) noexcept {
  Counts counts;
  std::memcpy(&counts, st.counts_in.data + r * 4, sizeof counts);
  return counts;
}

bool push(Allocator& allocator, Plan& plan, const Action& action) noexcept {
  if (plan.count == plan.actions.capacity &&
      !regrow(allocator, plan.actions, plan.count, std::max<std::size_t>(64, plan.actions.capacity * 2))) {
    return false;
  }
  plan.actions[plan.count++] = action;
  return true;
}

// A handle at owner `o` for a new entry: a given-back one first, else the next never used.
std::uint32_t takeHandle(const ShardState& st, std::uint64_t* tally, std::uint32_t o) noexcept {
  const Source& src = st.source;
  std::uint64_t* t = tally + std::size_t{o} * kTallies;
  if (t[kTaken] < src.free_count[o]) return src.free[o][src.free_count[o] - 1 - t[kTaken]++];
  return static_cast<std::uint32_t>(src.high[o] + t[kFresh]++);
}

// The changes since the last refresh, under the current partition.
bool planChanges(Allocator& allocator, ShardState& st, const orvek_ecs::World& world, const Items& items,
                 Plan& plan) noexcept {
  const Source& src = st.source;
  std::uint64_t* tally = st.tally.data;
  std::fill_n(tally, st.ranks * kTallies, 0);
  bool ok = true;
  mergeWalk(src, world, items, [&](std::size_t i, std::size_t j) {
    if (!ok) return;
    if (i != j) plan.same_layout = plan.same_layout && j == kNone && i >= src.count;
    const std::uint32_t o = j == kNone ? kNoOwner : src.owner[j];
    const std::uint32_t h = j == kNone ? 0 : src.handle[j];
    if (i == kNone) {
      if (o != kNoOwner) {
        ++tally[o * kTallies + kRemoves];
        ++tally[o * kTallies + kFreed];
        ok = push(allocator, plan, Action{kGone, o, h, kRemove, 0});
      }
      return;
    }
    const Entity& entity = items[i];
    const bool active = entity.isActive();
    if (o == kNoOwner && !active) return;
    if (o != kNoOwner && active && samePosition(src.pos[j], entity.position)) return;
    const std::uint32_t o2 = active ? detail::ownerOf(st.cuts, entity.position) : kNoOwner;
    if (o != kNoOwner && o2 == o) {
      ++tally[o * kTallies + kUpdates];
      ok = push(allocator, plan, Action{i, o, h, kUpdate, 0});
      return;
    }
    if (o != kNoOwner) {
      ++tally[o * kTallies + kRemoves];
      ++tally[o * kTallies + kFreed];
      ok = push(allocator, plan, Action{i, o, h, kRemove, 0});
    }
    if (ok && o2 != kNoOwner) {
      ++tally[o2 * kTallies + kAdds];
      ok = push(allocator, plan, Action{i, o2, takeHandle(st, tally, o2), kAdd, 0});
    }
  });
  return ok;
}

// Every active entity added afresh under the partition `plan.cuts`.
bool planAll(Allocator& allocator, ShardState& st, const Items& items, Plan& plan) noexcept {
  std::uint64_t* tally = st.tally.data;
  std::fill_n(tally, st.ranks * kTallies, 0);
  plan.count = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].isActive()) continue;
    const std::uint32_t o = detail::ownerOf(plan.cuts, items[i].position);
    ++tally[o * kTallies + kAdds];
    const auto h = static_cast<std::uint32_t>(tally[o * kTallies + kFresh]++);
    if (!push(allocator, plan, Action{i, o, h, kAdd, 0})) return false;
  }
  return true;
}

// A new partition from representatives sampled on every rank, into plan.cuts; false on every
// rank when memory was refused on any.
bool samplePartition(Allocator& allocator, MPI_Comm comm, ShardState& st, const Items& items, Plan& plan) noexcept {
  const std::size_t ranks = st.ranks;
  std::uint64_t* placed = st.tally.data;  // ranks entries
  std::uint64_t mine = 0;
  for (const Entity& entity : items) {
    if (entity.isActive() && orvek_ecs::detail::placeable(entity.position)) ++mine;
  }
  MPI_Allgather(&mine, 1, MPI_UINT64_T, placed, 1, MPI_UINT64_T, comm);
  std::uint64_t total = 0;
  for (std::size_t r = 0; r < ranks; ++r) total += placed[r];
  // Each rank samples in proportion to what it holds, so the cuts balance entities.
  int* counts = st.recv_counts.data;
  int* displs = st.recv_displs.data;
  std::size_t all = 0;
  int me = 0;
  MPI_Comm_rank(comm, &me);
  for (std::size_t r = 0; r < ranks; ++r) {
    const std::uint64_t share = total == 0 ? 0 : (kSamples * placed[r] + total - 1) / total;
    counts[r] = detail::messageCount(4 * static_cast<std::size_t>(std::min(share, placed[r])));
    displs[r] = detail::messageCount(all);
    all += static_cast<std::size_t>(counts[r]);
  }
  const std::size_t own = static_cast<std::size_t>(counts[me]) / 4;
  Block<double> sample;
  Block<double> samples;
  bool ok = sample.allocate(allocator, own * 4) && samples.allocate(allocator, all) &&
            plan.cuts.allocate(allocator, 2 * ranks - 1);
  if (!agree(comm, ok)) {
    sample.release(allocator);
    samples.release(allocator);
    return false;
  }
  std::size_t seen = 0;
  std::size_t taken = 0;
  for (const Entity& entity : items) {
    if (taken == own) break;
    if (!entity.isActive() || !orvek_ecs::detail::placeable(entity.position)) continue;
    // The t-th of `own` picks is the ⌊t·mine/own⌋-th placeable entity: spread over the world.
    if (seen++ == taken * mine / own) orvek_ecs::detail::representative(entity.position, sample.data + 4 * taken++);
  }
  MPI_Allgatherv(sample.data, counts[me], MPI_DOUBLE, samples.data, counts, displs, MPI_DOUBLE, comm);
  detail::buildPartition(plan.cuts, ranks, samples.data, all / 4);
  sample.release(allocator);
  samples.release(allocator);
  return true;
}

// The first refresh's state: the scratch of one entry per rank and the per-rank blocks.
ShardState* newState(Allocator& allocator, std::size_t ranks) noexcept {
  void* memory = allocator.allocate(sizeof(ShardState), alignof(ShardState));
  if (memory == nullptr) return nullptr;
  auto* st = ::new (memory) ShardState{};
  st->ranks = ranks;
  st->store.charts = detail::emptyCharts();
  const bool ok = st->regions.allocate(allocator, ranks) && st->store.locations.allocate(allocator, ranks) &&
                  st->source.free.allocate(allocator, ranks) && st->source.free_count.allocate(allocator, ranks) &&
                  st->source.high.allocate(allocator, ranks) && st->send_counts.allocate(allocator, ranks) &&
                  st->send_displs.allocate(allocator, ranks) && st->recv_counts.allocate(allocator, ranks) &&
                  st->recv_displs.allocate(allocator, ranks) && st->tally.allocate(allocator, ranks * kTallies) &&
                  st->counts_out.allocate(allocator, ranks * 4) && st->counts_in.allocate(allocator, ranks * 4);
  if (ok) {
    for (std::size_t r = 0; r < ranks; ++r) {
      st->store.locations[r] = Block<std::uint32_t>{};
      st->source.free[r] = Block<std::uint32_t>{};
      st->source.free_count[r] = 0;
      st->source.high[r] = 0;
    }
    return st;
  }
  // Blocks of blocks not yet filled must not be walked by release.
  st->store.locations.release(allocator);
  st->source.free.release(allocator);
  st->release(allocator);
  allocator.deallocate(st, sizeof(ShardState), alignof(ShardState));
  return nullptr;
}

void deleteState(Allocator& allocator, ShardState* st) noexcept {
  st->release(allocator);
  allocator.deallocate(st, sizeof(ShardState), alignof(ShardState));
}

// The send buffer of the plan's changes, grouped by destination, and the counts per owner.
bool packChanges(Allocator& allocator, ShardState& st, const Items& items, Plan& plan) noexcept {
  const std::size_t ranks = st.ranks;
  if (!plan.send.allocate(allocator, plan.count)) return false;
  std::fill_n(st.counts_out.data, ranks * 4, 0);
  int* offset = st.send_displs.data;
  std::size_t at = 0;
  for (std::size_t o = 0; o < ranks; ++o) {
    const std::uint64_t* t = st.tally.data + o * kTallies;
    const std::uint64_t sent = t[kRemoves] + t[kUpdates] + t[kAdds];
    st.send_counts[o] = detail::messageCount(sent);
    offset[o] = detail::messageCount(at);
    at += sent;
    const std::uint64_t high = plan.rebuild ? 0 : st.source.high[o];
    const Counts counts{t[kRemoves], t[kUpdates], t[kAdds], high + t[kFresh]};
    std::memcpy(st.counts_out.data + o * 4, &counts, sizeof counts);
  }
  int* next = st.recv_displs.data;  // a cursor per destination while packing
  std::copy_n(offset, ranks, next);
  for (std::size_t a = 0; a < plan.count; ++a) {
    const Action& action = plan.actions[a];
    Change change{};  // value-initialised: nothing of the stack goes out
    change.handle = action.handle;
    change.kind = action.kind;
    if (action.kind != kRemove) {
      const Entity& entity = items[action.item];
      change.pos[0] = entity.position.x;
      change.pos[1] = entity.position.y;
      change.pos[2] = entity.position.z;
      change.pos[3] = entity.position.w;
      change.id = entity.id.id;
    }
    plan.send[static_cast<std::size_t>(next[action.dest]++)] = change;
  }
  return true;
}

// The owner's and the source's blocks for the incoming changes and the commit.
bool reserve(Allocator& allocator, const ShardState& st, std::size_t n_items, Plan& plan) noexcept {
  const std::size_t ranks = st.ranks;
  const Store& s = st.store;
  const Source& src = st.source;
  std::uint64_t incoming = 0;
  std::uint64_t placing = 0;
  std::uint64_t adds = 0;
  for (std::size_t r = 0; r < ranks; ++r) {
    const Counts c = countsFrom(st, r);
    incoming += c.removes + c.updates + c.adds;
    placing += c.updates + c.adds;
    adds += c.adds;
  }
  if (!plan.recv.allocate(allocator, static_cast<std::size_t>(incoming))) return false;
  if (!plan.locations.allocate(allocator, ranks)) return false;
  for (std::size_t r = 0; r < ranks; ++r) plan.locations[r] = Block<std::uint32_t>{};
  for (std::size_t r = 0; r < ranks; ++r) {
    const std::size_t need = static_cast<std::size_t>(countsFrom(st, r).handle_limit);
    const std::size_t cap = s.locations[r].capacity;
    if (need > cap && !plan.locations[r].allocate(allocator, std::max(need, cap * 2))) return false;
  }
  // Past a quarter of the region, a build costs less than placing entries one by one.
  plan.rebuild_local = plan.rebuild || placing > 64 + s.active / 4 || s.loose_count > detail::looseRoom(s.active);
  if (plan.rebuild_local) {
    const std::size_t old = plan.rebuild ? 0 : s.active;
    if (!plan.rebuild && !plan.marks.allocate(allocator, s.leaf_count * kLeafRoom + s.side_count)) return false;
    if (!plan.entries.allocate(allocator, old + static_cast<std::size_t>(adds))) return false;
  } else if (s.side_count + placing > s.side_pos.capacity) {
    const std::size_t cap = std::max(static_cast<std::size_t>(s.side_count + placing), s.side_pos.capacity * 2);
    if (!plan.side_pos.allocate(allocator, cap) || !plan.side_rank.allocate(allocator, cap) ||
        !plan.side_handle.allocate(allocator, cap) || !plan.side_id.allocate(allocator, cap)) {
      return false;
    }
  }
  // Source side: new arrays unless the world only grew at its end within the capacity.
  if (plan.rebuild || !plan.same_layout || n_items > src.ids.capacity) {
    const std::size_t cap = plan.same_layout && !plan.rebuild ? std::max(n_items, src.ids.capacity * 2) : n_items;
    if (!plan.ids.allocate(allocator, cap) || !plan.pos.allocate(allocator, cap) ||
        !plan.owner.allocate(allocator, cap) || !plan.handle.allocate(allocator, cap)) {
      return false;
    }
  }
  if (!plan.rebuild) {
    if (!plan.free.allocate(allocator, ranks)) return false;
    for (std::size_t r = 0; r < ranks; ++r) plan.free[r] = Block<std::uint32_t>{};
    for (std::size_t o = 0; o < ranks; ++o) {
      const std::uint64_t* t = st.tally.data + o * kTallies;
      const std::size_t need = static_cast<std::size_t>(src.free_count[o] - t[kTaken] + t[kFreed]);
      if (need > src.free[o].capacity && !plan.free[o].allocate(allocator, std::max(need, src.free[o].capacity * 2))) {
        return false;
      }
    }
  }
  return true;
}

// The entries of the rebuilt region tree, built aside into plan.fresh.
bool buildAside(Allocator& allocator, const ShardState& st, Plan& plan) noexcept {
  const Store& s = st.store;
  std::size_t n = 0;
  const auto changes = [&](auto&& visit) {
    for (std::size_t r = 0; r < st.ranks; ++r) {
      const std::size_t first = static_cast<std::size_t>(st.recv_displs[r]);
      const std::size_t count = static_cast<std::size_t>(st.recv_counts[r]);
      for (std::size_t c = first; c < first + count; ++c) visit(static_cast<std::uint32_t>(r), plan.recv[c]);
    }
  };
  if (!plan.rebuild) {
    std::fill_n(plan.marks.data, plan.marks.capacity, std::uint8_t{0});
    changes([&](std::uint32_t r, const Change& change) {
      if (change.kind == kAdd) return;
      const std::uint32_t w = s.locations[r][change.handle];
      if (w == kNotIndexed) return;
      plan.marks[(w & kSideBit) != 0 ? s.leaf_count * kLeafRoom + (w & ~kSideBit) : w] = 1;
    });
    for (std::size_t l = 0; l < s.leaf_count; ++l) {
      for (std::size_t e = l * kLeafRoom; e < l * kLeafRoom + s.leaf_size[l]; ++e) {
        if (plan.marks[e] == 0)
          plan.entries[n++] = Entry{s.poolPosition(e), s.pool_id[e], s.pool_rank[e], s.pool_handle[e]};
      }
    }
    for (std::size_t i = 0; i < s.side_count; ++i) {
      if (plan.marks[s.leaf_count * kLeafRoom + i] == 0)
        plan.entries[n++] = Entry{s.side_pos[i], s.side_id[i], s.side_rank[i], s.side_handle[i]};
    }
  }
  changes([&](std::uint32_t r, const Change& change) {
    if (change.kind == kRemove) return;
    plan.entries[n++] =
        Entry{HomVec4::init(change.pos[0], change.pos[1], change.pos[2], change.pos[3]), change.id, r, change.handle};
  });
  return detail::buildStore(allocator, plan.entries.data, n, plan.fresh);
}

// Applies the received changes to this rank's region; everything it needs was reserved.
void applyChanges(Allocator& allocator, ShardState& st, Plan& plan) noexcept {
  Store& s = st.store;
  for (std::size_t r = 0; r < st.ranks; ++r) {
    Block<std::uint32_t>& grown = plan.locations[r];
    if (grown.data != nullptr) {
      std::copy_n(s.locations[r].data, s.locations[r].capacity, grown.data);
      std::fill(grown.data + s.locations[r].capacity, grown.data + grown.capacity, kNotIndexed);
      s.locations[r].release(allocator);
      s.locations[r] = grown;
      grown = Block<std::uint32_t>{};
    }
  }
  if (plan.rebuild_local) {
    s.releaseEntries(allocator);
    Block<Block<std::uint32_t>> locations = s.locations;
    s = plan.fresh;
    s.locations = locations;
    plan.fresh = Store{};
    for (std::size_t r = 0; r < st.ranks; ++r) {
      std::fill_n(s.locations[r].data, s.locations[r].capacity, kNotIndexed);
    }
    for (std::size_t l = 0; l < s.leaf_count; ++l) {
      for (std::size_t e = l * kLeafRoom; e < l * kLeafRoom + s.leaf_size[l]; ++e) {
        s.locations[s.pool_rank[e]][s.pool_handle[e]] = static_cast<std::uint32_t>(e);
      }
    }
    for (std::size_t i = 0; i < s.side_count; ++i) {
      s.locations[s.side_rank[i]][s.side_handle[i]] = kSideBit | static_cast<std::uint32_t>(i);
      if (orvek_ecs::detail::placeable(s.side_pos[i])) ++s.loose_count;
    }
    return;
  }
  if (plan.side_pos.data != nullptr) {
    const auto adopt = [&](auto& current, auto& grown) {
      std::copy_n(current.data, s.side_count, grown.data);
      current.release(allocator);
      current = grown;
      grown = {};
    };
    adopt(s.side_pos, plan.side_pos);
    adopt(s.side_rank, plan.side_rank);
    adopt(s.side_handle, plan.side_handle);
    adopt(s.side_id, plan.side_id);
  }
  for (const std::uint32_t pass : {kRemove, kUpdate, kAdd}) {
    for (std::size_t r = 0; r < st.ranks; ++r) {
      const std::size_t first = static_cast<std::size_t>(st.recv_displs[r]);
      const std::size_t count = static_cast<std::size_t>(st.recv_counts[r]);
      for (std::size_t c = first; c < first + count; ++c) {
        const Change& change = plan.recv[c];
        if (change.kind != pass) continue;
        const auto rank = static_cast<std::uint32_t>(r);
        if (pass != kAdd) detail::removeEntry(s, rank, change.handle);
        if (pass != kRemove) {
          detail::insertEntry(s, Entry{HomVec4::init(change.pos[0], change.pos[1], change.pos[2], change.pos[3]),
                                       change.id, rank, change.handle});
        }
      }
    }
  }
}

// Records this rank's world as sent: where each entity went, the handles in use.
void commitSource(Allocator& allocator, ShardState& st, const orvek_ecs::World& world, const Items& items,
                  Plan& plan) noexcept {
  Source& src = st.source;
  const std::size_t n = items.size();
  const bool fresh = plan.ids.data != nullptr;
  if (fresh) {
    // Fresh arrays: what was held, moved to the world's slots.
    if (plan.rebuild) {
      for (std::size_t i = 0; i < n; ++i) plan.owner[i] = kNoOwner;
    } else {
      mergeWalk(src, world, items, [&](std::size_t i, std::size_t j) {
        if (i == kNone) return;
        plan.pos[i] = j == kNone ? items[i].position : src.pos[j];
        plan.owner[i] = j == kNone ? kNoOwner : src.owner[j];
        plan.handle[i] = j == kNone ? 0 : src.handle[j];
      });
    }
    src.releaseEntities(allocator);
    src.ids = plan.ids;
    src.pos = plan.pos;
    src.owner = plan.owner;
    src.handle = plan.handle;
    plan.ids = Block<std::uint64_t>{};
    plan.pos = Block<HomVec4>{};
    plan.owner = Block<std::uint32_t>{};
    plan.handle = Block<std::uint32_t>{};
  } else {
    for (std::size_t i = src.count; i < n; ++i) {
      src.owner[i] = kNoOwner;
      src.handle[i] = 0;
    }
  }
  // In place, the identifiers held are the world's already, up to the new ones at its end.
  for (std::size_t i = fresh ? 0 : src.count; i < n; ++i) src.ids[i] = items[i].id.id;
  if (plan.rebuild) {
    for (std::size_t i = 0; i < n; ++i) src.pos[i] = items[i].position;
  } else {
    for (std::size_t i = src.count; i < n && plan.same_layout; ++i) src.pos[i] = items[i].position;
  }
  src.count = n;
  src.identity = world.identity();
  const std::size_t ranks = st.ranks;
  const std::uint64_t* tally = st.tally.data;
  for (std::size_t o = 0; o < ranks; ++o) {
    const std::uint64_t* t = tally + o * kTallies;
    if (plan.rebuild) {
      src.free_count[o] = 0;
      src.high[o] = static_cast<std::uint32_t>(t[kFresh]);
      continue;
    }
    src.free_count[o] -= t[kTaken];
    src.high[o] = static_cast<std::uint32_t>(src.high[o] + t[kFresh]);
    Block<std::uint32_t>& grown = plan.free[o];
    if (grown.data != nullptr) {
      std::copy_n(src.free[o].data, src.free_count[o], grown.data);
      src.free[o].release(allocator);
      src.free[o] = grown;
      grown = Block<std::uint32_t>{};
    }
  }
  for (std::size_t a = 0; a < plan.count; ++a) {
    const Action& action = plan.actions[a];
    if (action.kind == kRemove) {
      src.free[action.dest][src.free_count[action.dest]++] = action.handle;
      if (action.item != kGone) src.owner[action.item] = kNoOwner;
    } else {
      src.owner[action.item] = action.dest;
      src.handle[action.item] = action.handle;
      src.pos[action.item] = items[action.item].position;
    }
  }
}

}  // namespace

ShardedIndex& ShardedIndex::operator=(ShardedIndex&& other) noexcept {
  if (this != &other) {
    deinit();
    comm_ = other.comm_;
    allocator_ = other.allocator_;
    dup_ = std::exchange(other.dup_, MPI_COMM_NULL);
    rank_ = other.rank_;
    ranks_ = other.ranks_;
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

void ShardedIndex::deinit() noexcept {
  if (state_ != nullptr) {
    deleteState(*allocator_, state_);
    state_ = nullptr;
  }
  if (dup_ != MPI_COMM_NULL) {
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (finalized == 0) MPI_Comm_free(&dup_);
    dup_ = MPI_COMM_NULL;
  }
}

std::uint64_t ShardedIndex::size() const noexcept { return state_ == nullptr ? 0 : state_->global_active; }

std::size_t ShardedIndex::memoryBytes() const noexcept { return state_ == nullptr ? 0 : state_->bytes(); }

Result<std::size_t> ShardedIndex::refresh(const orvek_ecs::World& local) noexcept {
  Allocator& allocator = *allocator_;
  if (dup_ == MPI_COMM_NULL) {
    MPI_Comm_dup(comm_, &dup_);
    MPI_Comm_rank(dup_, &rank_);
    MPI_Comm_size(dup_, &ranks_);
  }
  const MPI_Comm comm = dup_;
  const auto ranks = static_cast<std::size_t>(ranks_);
  const Items items(allocator, local);

  // 1. Plan.
  ShardState* st = state_;
  const bool created = st == nullptr;
  if (created) st = newState(allocator, ranks);
  Plan plan;
  bool ok = st != nullptr && items.complete(local) && items.size() < kNotIndexed;
  if (ok && st->cuts.data != nullptr) ok = planChanges(allocator, *st, local, items, plan);
  std::uint64_t mine[2] = {ok ? 0u : 1u, plan.count};
  std::uint64_t all[2] = {0, 0};
  MPI_Allreduce(mine, all, 2, MPI_UINT64_T, MPI_SUM, comm);
  const auto fail = [&]() -> Result<std::size_t> {
    plan.release(allocator);
    if (created && st != nullptr) deleteState(allocator, st);
    return Error::OutOfMemory;
  };
  if (all[0] != 0) return fail();
  plan.rebuild = st->cuts.data == nullptr || st->unbalanced || all[1] > 64 + st->global_active / 4;
  if (plan.rebuild) {
    plan.actions.release(allocator);
    plan.count = 0;
    plan.same_layout = true;
    if (!samplePartition(allocator, comm, *st, items, plan)) return fail();
    if (!agree(comm, planAll(allocator, *st, items, plan))) return fail();
  }

  // 2. Counts, and every block the changes need.
  ok = packChanges(allocator, *st, items, plan);
  MPI_Alltoall(st->counts_out.data, 4, MPI_UINT64_T, st->counts_in.data, 4, MPI_UINT64_T, comm);
  if (!agree(comm, ok)) return fail();
  for (std::size_t r = 0; r < ranks; ++r) {
    const Counts c = countsFrom(*st, r);
    st->recv_counts[r] = detail::messageCount(static_cast<std::size_t>(c.removes + c.updates + c.adds));
  }
  detail::displacements(st->recv_counts.data, st->recv_displs.data, ranks);
  if (!agree(comm, reserve(allocator, *st, items.size(), plan))) return fail();

  // 3. The changes travel; a rebuilt region tree is built aside and agreed on.
  detail::exchangeRecords(comm, plan.send.data, st->send_counts.data, st->send_displs.data, plan.recv.data,
                          st->recv_counts.data, st->recv_displs.data);
  if (!agree(comm, !plan.rebuild_local || buildAside(allocator, *st, plan))) return fail();
  if (plan.rebuild) {
    st->cuts.release(allocator);
    st->cuts = plan.cuts;
    plan.cuts = Block<Cut>{};
  }
  applyChanges(allocator, *st, plan);
  commitSource(allocator, *st, local, items, plan);
  std::size_t placed = 0;
  for (std::size_t a = 0; a < plan.count; ++a) {
    if (plan.actions[a].kind != kRemove) ++placed;
  }
  plan.release(allocator);
  state_ = st;

  // 4. Every region's box and counts.
  const Region region = detail::regionOf(st->store);
  MPI_Allgather(&region, static_cast<int>(sizeof(Region)), MPI_BYTE, st->regions.data, static_cast<int>(sizeof(Region)),
                MPI_BYTE, comm);
  std::uint64_t total = 0;
  std::uint64_t largest = 0;
  for (std::size_t r = 0; r < ranks; ++r) {
    total += st->regions[r].active;
    largest = std::max(largest, st->regions[r].active);
  }
  st->global_active = total;
  st->odd = st->regions[0].odd;
  if (plan.rebuild) st->rebuilt_max = largest;
  // Half as large again as the largest region right after the partition (or as the mean, if
  // more): the entities went elsewhere, and the next refresh cuts P³ anew.
  const std::uint64_t par = std::max(st->rebuilt_max, total / ranks);
  st->unbalanced = ranks > 1 && largest > par + par / 2 + 64;
  return placed;
}

}  // namespace orvek_mpi
