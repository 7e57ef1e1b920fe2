#pragma once
/// The world: owner of the entities, giver of identifiers, answerer of nearest-entity queries.
///
/// Ownership: a world owns three blocks, the array of its `Entity` records, a lookup table
/// from identifier to slot and a change log that its indexes read, all taken from the allocator
/// given to `init` and returned by `deinit` (or by the destructor). Everything
/// else is borrowed: the allocator must outlive the world, and entity names are views of the
/// caller's bytes, which must stay alive while the world uses that entity.
///
/// Pointer lifetime: a pointer from `getEntity`, like the view from `entities()`, points into
/// that array. It dies at the next `createEntity` (growing may move the array to a larger
/// block), `destroyEntity` (reclaiming slides the records), `restoreSnapshot` and `deinit`,
/// when the world is destroyed and when another world is move-assigned to it. Create and
/// remove first, then take pointers.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/detail/entity_array.hpp"
#include "orvek_ecs/detail/entity_table.hpp"
#include "orvek_ecs/entity.hpp"
#include "orvek_ecs/entity_id.hpp"
#include "orvek_ecs/event_bus.hpp"
#include "orvek_ecs/events.hpp"
#include "orvek_ecs/result.hpp"
#include "orvek_kernel/hom_vec4.hpp"
#include "orvek_kernel/panic.hpp"

namespace orvek_ecs {

/// The stored entities of a world in creation order, removed ones skipped; a view into the
/// world's array that dies like a `getEntity` pointer.
class EntityView {
 public:
  /// Steps over the stored entities, skipping the records of removed ones.
  class iterator {
   public:
    using value_type = Entity;                            ///< what the iterator steps over
    using difference_type = std::ptrdiff_t;               ///< a distance between two iterators
    using reference = const Entity&;                      ///< what `*` gives
    using pointer = const Entity*;                        ///< what `->` gives
    using iterator_category = std::forward_iterator_tag;  ///< forward only

    /// An iterator that points nowhere; only assigned to or compared.
    iterator() noexcept = default;
    /// The first stored entity at or after `at`, stopping at `end`.
    iterator(const Entity* at, const Entity* end) noexcept : at_(at), end_(end) { skip(); }
    /// The entity.
    reference operator*() const noexcept { return *at_; }
    /// The entity's members.
    pointer operator->() const noexcept { return at_; }
    /// Steps to the next stored entity.
    iterator& operator++() noexcept {
      ++at_;
      skip();
      return *this;
    }
    /// Steps to the next stored entity; returns where it was.
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    /// True when both point at the same record.
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    // A removed entity's record carries the invalid identifier until it is reclaimed.
    void skip() noexcept {
      while (at_ != end_ && at_->id.id == 0) ++at_;
    }
    const Entity* at_ = nullptr;
    const Entity* end_ = nullptr;
  };

  /// A view of `records`, of which `count` are stored entities and the rest removed ones.
  EntityView(std::span<const Entity> records, std::size_t count) noexcept : records_(records), count_(count) {}

  /// The oldest stored entity.
  iterator begin() const noexcept { return {records_.data(), records_.data() + records_.size()}; }
  /// Past the youngest stored entity.
  iterator end() const noexcept { return {records_.data() + records_.size(), records_.data() + records_.size()}; }

  /// The number of stored entities.
  std::size_t size() const noexcept { return count_; }

  /// True when no entity is stored.
  bool empty() const noexcept { return count_ == 0; }

  /// The oldest stored entity; an empty view stops the process with "index out of bounds" (its
  /// records may all be removed ones, or none at all).
  const Entity& front() const noexcept {
    if (count_ == 0) orvek_kernel::panicIndexOutOfBounds(0, 0);
    return *begin();
  }

 private:
  std::span<const Entity> records_;
  std::size_t count_;
};

/// A set of entities in creation order, kept in one growable array on the caller's allocator.
///
/// Identifiers are handed out from 1 upwards and never reused, so the stored entities are
/// in ascending order of `id`; entities are added at the end and may be removed anywhere. The world owns its
/// storage: it is movable (the moved-from world holds nothing) but not copyable, and its
/// destructor returns whatever `deinit` has not. Names stay borrowed: the bytes passed to
/// `createEntity` must outlive the world's use of that entity.
///
/// The two buses start without a handler; the world never dispatches on them.
class World {
 public:
  /// A new, empty world on `allocator`, which must outlive it; takes no memory.
  static World init(Allocator& allocator) noexcept { return World(allocator); }

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  /// Takes `other`'s entities, identifier counter, buses and identity; `other` is left holding
  /// no storage, under a fresh identity.
  World(World&& other) noexcept;

  /// Returns this world's storage, then takes `other`'s as the move constructor does.
  World& operator=(World&& other) noexcept;

  /// Returns the storage if `deinit` has not.
  ~World() { releaseLookups(); }

  /// Returns the entity storage to the allocator and takes a fresh identity. The world is left
  /// empty; identifiers already handed out are not handed out again.
  void deinit() noexcept;

  /// A number that no other world in the process has now or had before: taken at `init`,
  /// carried along when the world is moved (the moved-from world takes a fresh one), fresh
  /// again after `deinit`. An index tells worlds apart by it, never by address.
  std::uint64_t identity() const noexcept { return identity_; }

  /// Creates an active entity named `name` (borrowed) at the end of the array and returns
  /// its identifier, or `Error::OutOfMemory` when the array cannot grow. The identifier is
  /// used up either way; on failure the stored entities are untouched.
  ///
  /// Every pointer from `getEntity` dies here, since growing may move the storage. Creating
  /// with `nextId()` at 2^64 − 1 stops the process with "integer overflow".
  Result<EntityId> createEntity(std::string_view name) noexcept;

  /// Removes the stored entity numbered like `id`, whatever its state, and returns true; false,
  /// and nothing changed, when no stored entity has that number (the invalid identifier, one
  /// never handed out, one removed before). Never fails; the number is never handed out again.
  ///
  /// Every pointer from `getEntity` dies here: once removed records outnumber the stored
  /// entities (+ 64), the rest slide together, keeping their order, and a world that shrank
  /// below a quarter of its block moves into a smaller one when the allocator grants it.
  bool destroyEntity(EntityId id) noexcept;

  /// The stored entity numbered like `id`, changeable in place, or nullptr when none is.
  ///
  /// Constant expected time and no allocation. Notes the entity as possibly changed, for the
  /// indexes of this world: every change made through the pointer, for as long as it lives,
  /// is seen by their next refresh. The pointer stays valid until the next `createEntity`,
  /// `destroyEntity`, `restoreSnapshot` or `deinit` of this world, or until the world is
  /// destroyed or move-assigned to. Moving the world hands the array over unchanged, so the
  /// pointer then refers into the world moved to.
  Entity* getEntity(EntityId id) noexcept {
    detail::EntityTable::Entry* entry = table_.find(id.id);
    if (entry == nullptr) return nullptr;
    Entity& entity = entities_.items()[static_cast<std::size_t>(entry->slot)];
    if (entity.id != id) return nullptr;  // removed, not yet reclaimed
    if (entry->mark <= changes_.epochStart()) entry->mark = changes_.append(id.id);
    return &entity;
  }

  /// The stored entity numbered like `id`, or nullptr; valid as for the other overload.
  const Entity* getEntity(EntityId id) const noexcept {
    const detail::EntityTable::Entry* entry = table_.find(id.id);
    if (entry == nullptr) return nullptr;
    const Entity& entity = entities_.items()[static_cast<std::size_t>(entry->slot)];
    return entity.id == id ? &entity : nullptr;
  }

  /// The active entity nearest to `position` by Fubini–Study distance; the oldest wins a
  /// tie. None exactly when no entity is active.
  ///
  /// One linear scan in creation order, keeping a distance only when it is strictly below
  /// the best so far (which starts at π). `position` need not be normalised; one of norm
  /// below `ZERO_NORM` is at distance 0 from every entity, so the oldest active entity wins.
  std::optional<EntityId> findNearest(orvek_kernel::HomVec4 position) const noexcept;

  /// The number of active entities; more than `UINT32_MAX` stops the process with "integer overflow".
  std::uint32_t activeCount() const noexcept;

  /// The stored entities in creation order, never a removed one; the view dies like a
  /// `getEntity` pointer.
  EntityView entities() const noexcept { return {entities_.items(), entities_.size() - removed_}; }

  /// The number that the next created entity receives.
  std::uint64_t nextId() const noexcept { return next_id_; }

  /// The number of bytes `writeSnapshot` needs for the world as it is now.
  ///
  /// A snapshot holds the identifier counter and every field of every stored entity, names
  /// included (docs/snapshot.md gives the format byte by byte); not the buses, their
  /// handlers or the allocator.
  std::size_t snapshotSize() const noexcept;

  /// Writes the world's snapshot to the front of `out` and returns its length, or
  /// `Error::BufferTooSmall` when `out` is shorter than `snapshotSize()` (its bytes are
  /// then unspecified). The world is only read.
  Result<std::size_t> writeSnapshot(std::span<std::byte> out) const noexcept;

  /// Replaces the stored entities and the identifier counter with those of `snapshot` and
  /// returns the number of entities, or an error with the world exactly as before.
  ///
  /// The whole snapshot is checked before anything changes: its length, magic, version,
  /// checksum, and that identifiers are ascending, below the counter, states are valid and
  /// names lie inside it (`Error::Snapshot...`); `Error::OutOfMemory` when the array cannot
  /// be had. The entity names are borrowed from `snapshot`, whose bytes must stay alive and
  /// unchanged while the world uses those entities. The buses and their handlers stay as they
  /// were. Every pointer from `getEntity` dies here.
  Result<std::size_t> restoreSnapshot(std::span<const std::byte> snapshot) noexcept;

  /// A 64-bit digest of everything a snapshot holds: XXH3-64 of the snapshot's bytes before
  /// its checksum, which is the checksum itself. Worlds with the same counter and the same
  /// entities, bit for bit, have the same digest on every build and machine.
  std::uint64_t digest() const noexcept;

 private:
  explicit World(Allocator& allocator) noexcept
      : entities_(allocator),
        identity_(freshIdentity()),
        position_bus(EventBus<PositionChangedEvent>::init()),
        transform_bus(EventBus<TransformChangedEvent>::init()) {}

  // A serial no world has had before, from a process-wide counter.
  static std::uint64_t freshIdentity() noexcept;

  // Slides the stored entities together over the removed records and fills the table again;
  // moves into a smaller block when the world shrank below a quarter of its own.
  void reclaim() noexcept;

  // Returns the table's and the log's blocks to the allocator.
  void releaseLookups() noexcept;

  // Lets the tests place next_id_ at the end of its range, which no real sequence of
  // creations reaches, to check that running past it stops the process.
  friend struct WorldTestAccess;
  // Reads the change log, and `restores_` to learn that every entity may have changed.
  friend class SpatialIndex;

  detail::EntityArray entities_;
  detail::EntityTable table_;
  detail::ChangeLog changes_;
  std::size_t removed_ = 0;  // records of removed entities not yet reclaimed
  std::uint64_t next_id_ = 1;
  std::uint64_t identity_;
  // Counts the restores: after one, every stored entity may differ from what an index saw,
  // versions included (a rollback repeats them).
  std::uint64_t restores_ = 0;

 public:
  /// The bus for position events; callers install handlers and dispatch on it.
  EventBus<PositionChangedEvent> position_bus;

  /// The bus for transform events; callers install handlers and dispatch on it.
  EventBus<TransformChangedEvent> transform_bus;
};

}  // namespace orvek_ecs
