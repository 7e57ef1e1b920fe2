// SpatialIndex: its lifetime, the build from scratch and the incremental refresh.
#include "orvek_ecs/spatial_index.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "spatial_store.hpp"

namespace orvek_ecs {

using detail::Block;
using detail::kLeafFill;
using detail::kLeafRoom;
using detail::kMaxDepth;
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
    Node& node = s_.nodes[index];
    const std::size_t axis = detail::boxItems(node, items_, b, e);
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
    const std::size_t k = detail::splitAtLeaves(items_, b, e, axis);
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

// A fresh store of `items`; false (everything taken given back) when memory is refused.
bool buildStore(Allocator& allocator, EntityView items, SpatialStore& s) noexcept {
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
  const std::size_t side_room = unplaceable + looseRoom(placeable);

  Block<BuildItem> scratch;
  Block<HomVec4> positions;
  s = SpatialStore{};
  const bool got = s.version.allocate(allocator, n) && s.where.allocate(allocator, n) && s.ids.allocate(allocator, n) &&
                   s.nodes.allocate(allocator, leaves * 2) && s.leaf_size.allocate(allocator, leaves) &&
                   s.px.allocate(allocator, leaves * kLeafRoom) && s.py.allocate(allocator, leaves * kLeafRoom) &&
                   s.pz.allocate(allocator, leaves * kLeafRoom) && s.pw.allocate(allocator, leaves * kLeafRoom) &&
                   s.pool_slot.allocate(allocator, leaves * kLeafRoom) && s.side_pos.allocate(allocator, side_room) &&
                   s.side_slot.allocate(allocator, side_room) && scratch.allocate(allocator, placeable) &&
                   positions.allocate(allocator, n);
  if (!got) {
    scratch.release(allocator);
    positions.release(allocator);
    s.release(allocator);
    return false;
  }

  s.slots = n;
  std::size_t next_item = 0;
  std::size_t i = 0;
  for (const Entity& entity : items) {
    s.version[i] = entity.version;
    s.ids[i] = entity.id.id;
    s.where[i] = kNotIndexed;
    positions[i] = entity.position;
    s.last_id = entity.id.id;
    const auto slot = static_cast<std::uint32_t>(i++);  // n ≤ kMaxSlots
    if (!entity.isActive()) continue;
    ++s.active;
    if (detail::placeable(entity.position)) {
      BuildItem& item = scratch[next_item++];
      detail::representative(entity.position, item.u);
      item.slot = slot;
    } else {
      s.side_pos[s.side_count] = entity.position;
      s.side_slot[s.side_count] = slot;
      s.where[slot] = kSideBit | static_cast<std::uint32_t>(s.side_count);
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

// Writes the entity at `slot` with position p to pool entry e.
void placeAt(SpatialStore& s, std::size_t e, std::uint32_t slot, HomVec4 p) noexcept {
  s.px[e] = p.x;
  s.py[e] = p.y;
  s.pz[e] = p.z;
  s.pw[e] = p.w;
  s.pool_slot[e] = slot;
  s.where[slot] = static_cast<std::uint32_t>(e);
}

// Splits the full leaf `node` in two, with the entity at `slot` (position p) added: the leaf's
// entries and p sorted along the axis of widest spread, the lower half staying in its leaf,
// the upper half in a new one. The node becomes their parent; its box already holds both.
// The caller has made room for two nodes and one leaf.
void splitLeaf(SpatialStore& s, std::size_t node_index, std::uint32_t slot, HomVec4 p) noexcept {
  struct Item {
    double u[4];
    HomVec4 p;
    std::uint32_t slot;
  };
  constexpr std::size_t kCount = kLeafRoom + 1;
  Item items[kCount];
  const std::size_t leaf = s.nodes[node_index].first;
  const std::size_t base = leaf * kLeafRoom;
  for (std::size_t i = 0; i < kLeafRoom; ++i) {
    items[i].p = s.poolPosition(base + i);
    items[i].slot = s.pool_slot[base + i];
  }
  items[kLeafRoom].p = p;
  items[kLeafRoom].slot = slot;
  double lo[4] = {2.0, 2.0, 2.0, 2.0};
  double hi[4] = {-2.0, -2.0, -2.0, -2.0};
  for (Item& item : items) {
    detail::representative(item.p, item.u);
    for (std::size_t a = 0; a < 4; ++a) {
      lo[a] = std::min(lo[a], item.u[a]);
      hi[a] = std::max(hi[a], item.u[a]);
    }
  }
  std::size_t axis = 0;
  for (std::size_t a = 1; a < 4; ++a) {
    if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
  }
  std::sort(items, items + kCount, [axis](const Item& x, const Item& y) { return x.u[axis] < y.u[axis]; });
  constexpr std::size_t kLower = kCount / 2;

  const std::size_t first = s.node_count;
  s.node_count += 2;
  const std::size_t new_leaf = s.leaf_count++;
  const std::size_t halves[2][3] = {{0, kLower, leaf}, {kLower, kCount, new_leaf}};
  for (std::size_t h = 0; h < 2; ++h) {
    const std::size_t b = halves[h][0];
    const std::size_t e = halves[h][1];
    const std::size_t l = halves[h][2];
    Node& child = s.nodes[first + h];
    for (std::size_t a = 0; a < 4; ++a) {
      double clo = items[b].u[a];
      double chi = items[b].u[a];
      for (std::size_t i = b + 1; i < e; ++i) {
        clo = std::min(clo, items[i].u[a]);
        chi = std::max(chi, items[i].u[a]);
      }
      child.lo[a] = detail::floatDown(clo);
      child.hi[a] = detail::floatUp(chi);
    }
    child.leaf = true;
    child.first = static_cast<std::uint32_t>(l);  // leaf numbers stay below kMaxSlots
    child.axis = 0;
    child.split = 0.0f;
    const std::size_t pool = l * kLeafRoom;
    for (std::size_t i = b; i < e; ++i) placeAt(s, pool + (i - b), items[i].slot, items[i].p);
    // Queries read a leaf's room four entries at a time: the room past its entries holds zeros.
    for (std::size_t i = pool + (e - b); i < pool + kLeafRoom; ++i) s.px[i] = s.py[i] = s.pz[i] = s.pw[i] = 0.0;
    s.leaf_size[l] = static_cast<std::uint32_t>(e - b);
  }
  Node& node = s.nodes[node_index];
  node.leaf = false;
  node.first = static_cast<std::uint32_t>(first);
  node.axis = static_cast<std::uint8_t>(axis);
  node.split = static_cast<float>(items[kLower].u[axis]);
}

// Puts the entity at `slot` with position p into the index: into the leaf its representative
// leads to, widening the boxes on the way; a full leaf splits in two when there is room for
// that (made by the caller) and the tree is not too deep there, else the entity goes to the
// side list. The side list has room (reserved by the caller).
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
  std::size_t depth = 0;
  for (;; ++depth) {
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
    const bool room = s.node_count + 2 <= s.nodes.capacity && s.leaf_count < s.leaf_size.capacity &&
                      (s.leaf_count + 1) * kLeafRoom <= s.px.capacity;
    if (room && depth < kMaxDepth) {
      splitLeaf(s, index, slot, p);
      return;
    }
    ++s.loose_count;
    addToSide(s, slot, p);
    return;
  }
  placeAt(s, leaf * kLeafRoom + s.leaf_size[leaf]++, slot, p);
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

namespace {

// Grows `block` to hold at least `need`, keeping its first `keep`; false when refused.
template <class T>
bool reserveBlock(Allocator& allocator, Block<T>& block, std::size_t keep, std::size_t need) noexcept {
  return need <= block.capacity || regrow(allocator, block, keep, grownTo(block.capacity, need));
}

// Bit-for-bit equality of two positions.
bool samePosition(HomVec4 a, HomVec4 b) noexcept {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
         std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z) &&
         std::bit_cast<std::uint64_t>(a.w) == std::bit_cast<std::uint64_t>(b.w);
}

// Renumbers the slots without the dead ones, keeping their order.
void packSlots(SpatialStore& s) noexcept {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.slots; ++i) {
    if (s.version[i] == detail::kDeadVersion && s.where[i] == kNotIndexed) continue;
    const std::uint32_t w = s.where[i];
    s.version[kept] = s.version[i];
    s.ids[kept] = s.ids[i];
    s.where[kept] = w;
    const auto slot = static_cast<std::uint32_t>(kept);
    if ((w & kSideBit) != 0 && w != kNotIndexed) {
      s.side_slot[w & ~kSideBit] = slot;
    } else if (w != kNotIndexed) {
      s.pool_slot[w] = slot;
    }
    ++kept;
  }
  s.slots = kept;
  s.dead = 0;
}

}  // namespace

Result<std::size_t> SpatialIndex::refresh(const World& world) noexcept {
  Allocator& allocator = *allocator_;
  const EntityView items = world.entities();
  const detail::ChangeLog& log = world.changes_;

  // The changes since the last refresh are read from the world's log when the index saw this
  // world last and the log still holds them all; else, or when they are many, the index is
  // built afresh.
  SpatialStore* s = store_;
  const std::uint64_t log_end = log.end();
  bool rebuild = s == nullptr || s->world_identity != world.identity() || s->log_from < log.begin() ||
                 s->log_from > log_end || s->loose_count > looseRoom(s->active);
  std::size_t logged = 0;
  if (!rebuild) {
    logged = static_cast<std::size_t>(log_end - s->log_from);
    rebuild = s->slots + logged > kMaxSlots;
  }
  Block<std::uint64_t> changed;
  std::size_t total = 0;
  if (!rebuild) {
    const bool compare_contents = s->world_restores != world.restores_;
    if (!compare_contents && logged > 64 + s->slots / 8) {
      // A long log (many entities handed out since the epoch of the last refresh began): one
      // pass over the world's entities and the slots side by side, in the order of identifiers,
      // comparing versions, costs less than looking each logged one up.
      const std::size_t room = s->slots + items.size();  // every slot gone, every entity new
      if (!changed.allocate(allocator, room)) return Error::OutOfMemory;
      auto it = items.begin();
      const auto end = items.end();
      std::size_t j = 0;
      while (room != 0 && !rebuild && (it != end || j < s->slots)) {
        if (j < s->slots && (it == end || s->ids[j] < it->id.id)) {
          if (s->version[j] != detail::kDeadVersion) changed[total++] = s->ids[j];  // removed
          ++j;
        } else if (j == s->slots || it->id.id < s->ids[j]) {
          // New; a number below the last one the index saw comes back only with a restore.
          rebuild = it->id.id <= s->last_id;
          changed[total++] = it->id.id;
          ++it;
        } else {
          rebuild = s->version[j] == detail::kDeadVersion;
          if (s->version[j] != it->version) changed[total++] = it->id.id;
          ++it;
          ++j;
        }
      }
    } else {
      // The logged numbers, each once and in ascending order (so new entities get their slots
      // in creation order), kept where the entity differs from what the index holds. After a
      // restore versions may repeat, so positions and activity are compared instead of versions.
      if (!changed.allocate(allocator, logged)) return Error::OutOfMemory;
      for (std::size_t i = 0; i < logged; ++i) changed[i] = log.at(s->log_from + i);
      std::sort(changed.data, changed.data + logged);
      const std::size_t distinct =
          static_cast<std::size_t>(std::unique(changed.data, changed.data + logged) - changed.data);
      for (std::size_t i = 0; i < distinct && !rebuild; ++i) {
        const std::uint64_t id = changed[i];
        const Entity* entity = world.getEntity(EntityId::init(id));
        bool differs = false;
        if (id > s->last_id) {
          differs = entity != nullptr;
        } else {
          const std::uint32_t slot = s->slotOf(id);
          if (slot == kNotIndexed || s->version[slot] == detail::kDeadVersion) {
            // Never seen, or seen removed: only a restore brings such a number back, and only a
            // build can put it in its place among the slots.
            rebuild = entity != nullptr;
          } else if (entity == nullptr) {
            differs = true;
          } else if (compare_contents) {
            const std::uint32_t w = s->where[slot];
            differs = w == kNotIndexed ? entity->isActive()
                                       : !entity->isActive() || !samePosition(s->positionOf(w), entity->position);
            s->version[slot] = entity->version;  // the index holds this entity as it is now
          } else {
            differs = s->version[slot] != entity->version;
          }
        }
        if (differs) changed[total++] = id;
      }
    }
    // Past a quarter of the index, a build costs less than moving entries one by one.
    if (total > 64 + s->active / 4) rebuild = true;
  }
  if (!rebuild) {
    // Everything the changes may need is taken first, so a refusal changes nothing: a slot, a
    // side entry, two nodes and a leaf for each change at most.
    const std::size_t slots = s->slots + total;
    const std::size_t leaves = s->leaf_count + total;
    bool ok = reserveBlock(allocator, s->version, s->slots, slots) &&
              reserveBlock(allocator, s->where, s->slots, slots) && reserveBlock(allocator, s->ids, s->slots, slots) &&
              reserveBlock(allocator, s->side_pos, s->side_count, s->side_count + total) &&
              reserveBlock(allocator, s->side_slot, s->side_count, s->side_count + total);
    if (ok && s->node_count != 0) {
      const std::size_t pool = s->leaf_count * kLeafRoom;
      ok = reserveBlock(allocator, s->nodes, s->node_count, s->node_count + 2 * total) &&
           reserveBlock(allocator, s->leaf_size, s->leaf_count, leaves) &&
           reserveBlock(allocator, s->px, pool, leaves * kLeafRoom) &&
           reserveBlock(allocator, s->py, pool, leaves * kLeafRoom) &&
           reserveBlock(allocator, s->pz, pool, leaves * kLeafRoom) &&
           reserveBlock(allocator, s->pw, pool, leaves * kLeafRoom) &&
           reserveBlock(allocator, s->pool_slot, pool, leaves * kLeafRoom);
    }
    if (!ok) {
      changed.release(allocator);
      return Error::OutOfMemory;
    }
    for (std::size_t i = 0; i < total; ++i) {
      const std::uint64_t id = changed[i];
      const Entity* entity = world.getEntity(EntityId::init(id));
      if (id > s->last_id) {
        const auto slot = static_cast<std::uint32_t>(s->slots++);
        s->ids[slot] = id;
        s->last_id = id;
        s->version[slot] = entity->version;
        s->where[slot] = kNotIndexed;
        if (entity->isActive()) insertEntry(*s, slot, entity->position);
        continue;
      }
      const std::uint32_t slot = s->slotOf(id);
      removeEntry(*s, slot);
      if (entity == nullptr) {
        s->version[slot] = detail::kDeadVersion;
        ++s->dead;
        continue;
      }
      s->version[slot] = entity->version;
      if (entity->isActive()) insertEntry(*s, slot, entity->position);
    }
    changed.release(allocator);
    s->world_restores = world.restores_;
    s->log_from = log.epochStart();
    if (s->dead > 64 + (s->slots - s->dead)) packSlots(*s);
    return total;
  }
  changed.release(allocator);

  if (items.size() > kMaxSlots) return Error::OutOfMemory;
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
  fresh.log_from = log.epochStart();
  if (s == nullptr) {
    store_ = ::new (fresh_memory) SpatialStore(fresh);
  } else {
    s->release(allocator);
    *s = fresh;
  }
  return store_->active;
}

}  // namespace orvek_ecs
