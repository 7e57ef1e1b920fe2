// SpatialIndex: its lifetime, the build from scratch and the incremental refresh.
#include "orvek_ecs/spatial_index.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "spatial_store.hpp"

namespace orvek_ecs {

using detail::Block;
using detail::IdRun;
using detail::kLeafFill;
using detail::kLeafRoom;
using detail::kNotIndexed;
using detail::kSideBit;
using detail::Node;
using detail::SpatialStore;
using orvek_kernel::HomVec4;

namespace {

// Slots and pool positions are 32-bit, with the top bit of a position marking the side list.
inline constexpr std::size_t kMaxSlots = kSideBit - 1;

struct BuildItem {
  double u[4];
  std::uint32_t slot;
};

// Room in the side list beyond what a build needs, for moved entities whose leaf is full.
std::size_t looseRoom(std::size_t placed) noexcept { return 64 + placed / 256; }

// Builds the subtree of node `index` over items [b, e): boxes around the representatives, leaves
// of kLeafFill entries (one may have fewer), splits on the widest axis.
class TreeBuilder {
 public:
  TreeBuilder(SpatialStore& store, BuildItem* items) noexcept : s_(store), items_(items) {}

  void build(std::size_t index, std::size_t b, std::size_t e) noexcept {
    double lo[4];
    double hi[4];
    for (std::size_t a = 0; a < 4; ++a) lo[a] = hi[a] = items_[b].u[a];
    for (std::size_t i = b + 1; i < e; ++i) {
      for (std::size_t a = 0; a < 4; ++a) {
        lo[a] = std::min(lo[a], items_[i].u[a]);
        hi[a] = std::max(hi[a], items_[i].u[a]);
      }
    }
    Node& node = s_.nodes[index];
    for (std::size_t a = 0; a < 4; ++a) {
      node.lo[a] = detail::floatDown(lo[a]);
      node.hi[a] = detail::floatUp(hi[a]);
    }
    const std::size_t n = e - b;
    if (n <= kLeafFill) {
      const std::size_t leaf = s_.leaf_count++;
      node.leaf = true;
      node.first = static_cast<std::uint32_t>(leaf);  // leaf numbers stay below kMaxSlots
      node.axis = 0;
      node.split = 0.0f;
      const std::size_t base = leaf * kLeafRoom;
      for (std::size_t i = 0; i < n; ++i) place(base + i, items_[b + i].slot);
      // Queries read a leaf's room four entries at a time: the room past its entries holds zeros.
      for (std::size_t i = base + n; i < base + kLeafRoom; ++i) s_.px[i] = s_.py[i] = s_.pz[i] = s_.pw[i] = 0.0;
      s_.leaf_size[leaf] = static_cast<std::uint32_t>(n);
      return;
    }
    std::size_t axis = 0;
    for (std::size_t a = 1; a < 4; ++a) {
      if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
    }
    // The left part is a whole number of full leaves, so only one leaf of the tree is partial.
    const std::size_t k = b + (n / 2 + kLeafFill - 1) / kLeafFill * kLeafFill;
    std::nth_element(items_ + b, items_ + k, items_ + e,
                     [axis](const BuildItem& x, const BuildItem& y) { return x.u[axis] < y.u[axis]; });
    const std::size_t first = s_.node_count;
    s_.node_count += 2;
    node.leaf = false;
    node.first = static_cast<std::uint32_t>(first);  // fewer nodes than 2·leaves, below kMaxSlots·2
    node.axis = static_cast<std::uint8_t>(axis);
    node.split = static_cast<float>(items_[k].u[axis]);
    build(first, b, k);
    build(first + 1, k, e);
  }

  // Pending positions of the slots being built, read by place().
  const HomVec4* positions = nullptr;

 private:
  void place(std::size_t entry, std::uint32_t slot) noexcept {
    const HomVec4 p = positions[slot];
    s_.px[entry] = p.x;
    s_.py[entry] = p.y;
    s_.pz[entry] = p.z;
    s_.pw[entry] = p.w;
    s_.pool_slot[entry] = slot;
    s_.where[slot] = static_cast<std::uint32_t>(entry);
  }

  SpatialStore& s_;
  BuildItem* items_;
};

// Identifier runs of `items`: how many, and (when `runs` is given) where they start.
std::size_t idRuns(std::span<const Entity> items, std::size_t from, std::uint64_t predicted, bool have_prediction,
                   IdRun* runs) noexcept {
  std::size_t count = 0;
  for (std::size_t i = from; i < items.size(); ++i) {
    const std::uint64_t id = items[i].id.id;
    if (!have_prediction || id != predicted) {
      if (runs != nullptr) runs[count] = IdRun{i, id};
      ++count;
    }
    predicted = id + 1;
    have_prediction = true;
  }
  return count;
}

// A fresh store of `items`; false (everything taken given back) when memory is refused.
bool buildStore(Allocator& allocator, std::span<const Entity> items, SpatialStore& s) noexcept {
  const std::size_t n = items.size();
  std::size_t placeable = 0;
  std::size_t unplaceable = 0;
  for (const Entity& entity : items) {
    if (!entity.isActive()) continue;
    if (detail::placeable(entity.position)) {
      ++placeable;
    } else {
      ++unplaceable;
    }
  }
  const std::size_t leaves = (placeable + kLeafFill - 1) / kLeafFill;
  const std::size_t run_count = idRuns(items, 0, 0, false, nullptr);
  const std::size_t side_room = unplaceable + looseRoom(placeable);

  Block<BuildItem> scratch;
  Block<HomVec4> positions;
  s = SpatialStore{};
  const bool got = s.version.allocate(allocator, n) && s.where.allocate(allocator, n) &&
                   s.runs.allocate(allocator, run_count) && s.nodes.allocate(allocator, leaves * 2) &&
                   s.leaf_size.allocate(allocator, leaves) && s.px.allocate(allocator, leaves * kLeafRoom) &&
                   s.py.allocate(allocator, leaves * kLeafRoom) && s.pz.allocate(allocator, leaves * kLeafRoom) &&
                   s.pw.allocate(allocator, leaves * kLeafRoom) &&
                   s.pool_slot.allocate(allocator, leaves * kLeafRoom) && s.side_pos.allocate(allocator, side_room) &&
                   s.side_slot.allocate(allocator, side_room) && scratch.allocate(allocator, placeable) &&
                   positions.allocate(allocator, n);
  if (!got) {
    scratch.release(allocator);
    positions.release(allocator);
    s.release(allocator);
    return false;
  }

  s.first_id = n == 0 ? 0 : items[0].id.id;
  s.slots = n;
  s.run_count = idRuns(items, 0, 0, false, s.runs.data);
  std::size_t next_item = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Entity& entity = items[i];
    s.version[i] = entity.version;
    s.where[i] = kNotIndexed;
    positions[i] = entity.position;
    if (!entity.isActive()) continue;
    ++s.active;
    const auto slot = static_cast<std::uint32_t>(i);  // n ≤ kMaxSlots
    if (detail::placeable(entity.position)) {
      BuildItem& item = scratch[next_item++];
      detail::representative(entity.position, item.u);
      item.slot = slot;
    } else {
      s.side_pos[s.side_count] = entity.position;
      s.side_slot[s.side_count] = slot;
      s.where[i] = kSideBit | static_cast<std::uint32_t>(s.side_count);
      ++s.side_count;
    }
  }
  if (placeable != 0) {
    TreeBuilder builder(s, scratch.data);
    builder.positions = positions.data;
    s.node_count = 1;
    builder.build(0, 0, placeable);
  }
  scratch.release(allocator);
  positions.release(allocator);
  return true;
}

// Takes the entity at `slot` out of the index, if it is in.
void removeEntry(SpatialStore& s, std::uint32_t slot) noexcept {
  const std::uint32_t w = s.where[slot];
  if (w == kNotIndexed) return;
  s.where[slot] = kNotIndexed;
  --s.active;
  if ((w & kSideBit) != 0) {
    const std::uint32_t i = w & ~kSideBit;
    if (detail::placeable(s.side_pos[i])) --s.loose_count;
    const std::size_t last = --s.side_count;
    if (i != last) {
      s.side_pos[i] = s.side_pos[last];
      s.side_slot[i] = s.side_slot[last];
      s.where[s.side_slot[i]] = kSideBit | i;
    }
    return;
  }
  const std::size_t leaf = w / kLeafRoom;
  const std::size_t last = leaf * kLeafRoom + --s.leaf_size[leaf];
  if (w != last) {
    s.px[w] = s.px[last];
    s.py[w] = s.py[last];
    s.pz[w] = s.pz[last];
    s.pw[w] = s.pw[last];
    s.pool_slot[w] = s.pool_slot[last];
    s.where[s.pool_slot[w]] = w;
  }
}

void addToSide(SpatialStore& s, std::uint32_t slot, HomVec4 p) noexcept {
  s.side_pos[s.side_count] = p;
  s.side_slot[s.side_count] = slot;
  s.where[slot] = kSideBit | static_cast<std::uint32_t>(s.side_count);
  ++s.side_count;
}

// Puts the entity at `slot` with position p into the index: into the leaf its representative
// leads to, widening the boxes on the way, or into the side list when that leaf is full.
// The side list has room (reserved by the caller).
void insertEntry(SpatialStore& s, std::uint32_t slot, HomVec4 p) noexcept {
  ++s.active;
  if (!detail::placeable(p)) {
    addToSide(s, slot, p);
    return;
  }
  if (s.node_count == 0) {
    ++s.loose_count;
    addToSide(s, slot, p);
    return;
  }
  double u[4];
  detail::representative(p, u);
  std::size_t index = 0;
  for (;;) {
    Node& node = s.nodes[index];
    for (std::size_t a = 0; a < 4; ++a) {
      node.lo[a] = std::min(node.lo[a], detail::floatDown(u[a]));
      node.hi[a] = std::max(node.hi[a], detail::floatUp(u[a]));
    }
    if (node.leaf) break;
    index = node.first + (u[node.axis] < static_cast<double>(node.split) ? 0u : 1u);
  }
  const std::size_t leaf = s.nodes[index].first;
  if (s.leaf_size[leaf] == kLeafRoom) {
    ++s.loose_count;
    addToSide(s, slot, p);
    return;
  }
  const std::size_t e = leaf * kLeafRoom + s.leaf_size[leaf]++;
  s.px[e] = p.x;
  s.py[e] = p.y;
  s.pz[e] = p.z;
  s.pw[e] = p.w;
  s.pool_slot[e] = static_cast<std::uint32_t>(slot);
  s.where[slot] = static_cast<std::uint32_t>(e);
}

// Replaces `block` by one of `capacity` elements holding its first `keep`; false when refused.
template <class T>
bool regrow(Allocator& allocator, Block<T>& block, std::size_t keep, std::size_t capacity) noexcept {
  Block<T> grown;
  if (!grown.allocate(allocator, capacity)) return false;
  std::copy_n(block.data, keep, grown.data);
  block.release(allocator);
  block = grown;
  return true;
}

// The capacity a block that must hold `need` grows to.
std::size_t grownTo(std::size_t capacity, std::size_t need) noexcept { return std::max(need, capacity * 2); }

}  // namespace

SpatialIndex& SpatialIndex::operator=(SpatialIndex&& other) noexcept {
  if (this != &other) {
    deinit();
    allocator_ = other.allocator_;
    store_ = std::exchange(other.store_, nullptr);
  }
  return *this;
}

void SpatialIndex::deinit() noexcept {
  if (store_ == nullptr) return;
  store_->release(*allocator_);
  allocator_->deallocate(store_, sizeof(SpatialStore), alignof(SpatialStore));
  store_ = nullptr;
}

std::size_t SpatialIndex::size() const noexcept { return store_ == nullptr ? 0 : store_->active; }

std::size_t SpatialIndex::memoryBytes() const noexcept { return store_ == nullptr ? 0 : store_->bytes(); }

Result<std::size_t> SpatialIndex::refresh(const World& world) noexcept {
  Allocator& allocator = *allocator_;
  const std::span<const Entity> items = world.entities();
  const std::size_t n = items.size();
  if (n > kMaxSlots) return Error::OutOfMemory;

  SpatialStore* s = store_;
  const bool same_world =
      s != nullptr && s->world_identity == world.identity() && s->world_restores == world.restores_ && n >= s->slots &&
      (s->slots == 0 || (items[0].id.id == s->first_id && items[s->slots - 1].id.id == s->idAt(s->slots - 1)));

  // The slots whose version moved on since the last refresh.
  Block<std::uint32_t> changed;
  std::size_t changed_count = 0;
  bool rebuild = !same_world;
  if (same_world) {
    for (std::size_t i = 0; i < s->slots && !rebuild; ++i) {
      if (items[i].version == s->version[i]) continue;
      if (changed_count == changed.capacity &&
          !regrow(allocator, changed, changed_count, grownTo(changed.capacity, 64))) {
        changed.release(allocator);
        return Error::OutOfMemory;
      }
      changed[changed_count++] = static_cast<std::uint32_t>(i);
      // Past a quarter of the index, a build costs less than moving entries one by one.
      if (changed_count > 64 + s->active / 4) rebuild = true;
    }
    const std::size_t total = changed_count + (n - s->slots);
    if (total > 64 + s->active / 4 || s->loose_count > looseRoom(s->active)) rebuild = true;
  }

  if (rebuild) {
    changed.release(allocator);
    void* fresh_memory = nullptr;
    if (s == nullptr) {
      fresh_memory = allocator.allocate(sizeof(SpatialStore), alignof(SpatialStore));
      if (fresh_memory == nullptr) return Error::OutOfMemory;
    }
    SpatialStore fresh;
    if (!buildStore(allocator, items, fresh)) {
      if (fresh_memory != nullptr) allocator.deallocate(fresh_memory, sizeof(SpatialStore), alignof(SpatialStore));
      return Error::OutOfMemory;
    }
    fresh.world_identity = world.identity();
    fresh.world_restores = world.restores_;
    if (s == nullptr) {
      store_ = ::new (fresh_memory) SpatialStore(fresh);
    } else {
      s->release(allocator);
      *s = fresh;
    }
    return store_->active;
  }

  // Everything the changes may need is taken first, so a refusal changes nothing.
  const std::size_t added = n - s->slots;
  const std::size_t total = changed_count + added;
  const std::size_t new_runs = s->slots == 0 ? idRuns(items, 0, 0, false, nullptr)
                                             : idRuns(items, s->slots, s->idAt(s->slots - 1) + 1, true, nullptr);
  Block<std::uint64_t> new_version;
  Block<std::uint32_t> new_where;
  Block<IdRun> new_runs_block;
  Block<HomVec4> new_side_pos;
  Block<std::uint32_t> new_side_slot;
  bool ok = true;
  if (n > s->version.capacity) {
    const std::size_t cap = std::min(grownTo(s->version.capacity, n), kMaxSlots);
    ok = new_version.allocate(allocator, cap) && new_where.allocate(allocator, cap);
  }
  if (ok && s->run_count + new_runs > s->runs.capacity) {
    ok = new_runs_block.allocate(allocator, grownTo(s->runs.capacity, s->run_count + new_runs));
  }
  if (ok && s->side_count + total > s->side_pos.capacity) {
    const std::size_t cap = grownTo(s->side_pos.capacity, s->side_count + total);
    ok = new_side_pos.allocate(allocator, cap) && new_side_slot.allocate(allocator, cap);
  }
  if (!ok) {
    new_version.release(allocator);
    new_where.release(allocator);
    new_runs_block.release(allocator);
    new_side_pos.release(allocator);
    new_side_slot.release(allocator);
    changed.release(allocator);
    return Error::OutOfMemory;
  }
  const auto adopt = [&allocator](auto& current, auto& grown, std::size_t keep) {
    if (grown.data == nullptr) return;
    std::copy_n(current.data, keep, grown.data);
    current.release(allocator);
    current = grown;
  };
  adopt(s->version, new_version, s->slots);
  adopt(s->where, new_where, s->slots);
  adopt(s->runs, new_runs_block, s->run_count);
  adopt(s->side_pos, new_side_pos, s->side_count);
  adopt(s->side_slot, new_side_slot, s->side_count);

  for (std::size_t c = 0; c < changed_count; ++c) {
    const std::uint32_t slot = changed[c];
    const Entity& entity = items[slot];
    removeEntry(*s, slot);
    if (entity.isActive()) insertEntry(*s, slot, entity.position);
    s->version[slot] = entity.version;
  }
  changed.release(allocator);
  if (added != 0) {
    s->run_count += s->slots == 0
                        ? idRuns(items, 0, 0, false, s->runs.data + s->run_count)
                        : idRuns(items, s->slots, s->idAt(s->slots - 1) + 1, true, s->runs.data + s->run_count);
    if (s->slots == 0) s->first_id = items[0].id.id;
    for (std::size_t i = s->slots; i < n; ++i) {
      const auto slot = static_cast<std::uint32_t>(i);  // n ≤ kMaxSlots
      s->where[i] = kNotIndexed;
      s->version[i] = items[i].version;
      if (items[i].isActive()) insertEntry(*s, slot, items[i].position);
    }
    s->slots = n;
  }
  return total;
}

}  // namespace orvek_ecs
