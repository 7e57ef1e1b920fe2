#pragma once
/// The lookup table from identifier to slot of a world's entities, and the world's change log.

#include <cstddef>
#include <cstdint>
#include <span>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/entity.hpp"

namespace orvek_ecs::detail {

/// Where each stored entity lies in the world's array, found by its number in constant expected
/// time: open addressing with linear probing, at most half full.
///
/// Each entry also keeps a mark: the position in the change log just after the entity was last
/// logged there, so that an entity handed out many times between two changes of the array is
/// logged once. A removed entity keeps its entry until the table is filled again; its record,
/// which no longer carries its number, tells it apart.
class EntityTable {
 public:
  struct Entry {
    std::uint64_t id;    // 0: empty
    std::uint64_t slot;  // in the world's array
    std::uint64_t mark;  // 1 + the log position where it was last logged; 0 when never
  };

  EntityTable() noexcept = default;
  EntityTable(const EntityTable&) = delete;
  EntityTable& operator=(const EntityTable&) = delete;
  EntityTable(EntityTable&& other) noexcept;
  EntityTable& operator=(EntityTable&& other) noexcept;
  ~EntityTable() = default;  // the world returns the block through `release`

  /// The entry of `id`, or nullptr; `id` 0 has none.
  Entry* find(std::uint64_t id) const noexcept {
    if (id == 0 || entries_ == nullptr) return nullptr;
    for (std::size_t at = home(id);; at = (at + 1) & mask_) {
      Entry& e = entries_[at];
      if (e.id == id) return &e;
      if (e.id == 0) return nullptr;
    }
  }

  /// Fills the table with the stored entities of `records` (those whose number is not 0), all
  /// marks cleared, in a block of at least 2 × `room` entries: the current block when it is
  /// large enough (and not more than twice as large, when `shrink`), else a new one. False,
  /// and nothing changed, when a new block is refused.
  [[nodiscard]] bool refill(Allocator& allocator, std::span<const Entity> records, std::size_t room,
                            bool shrink) noexcept;

  /// Enters `id` at `slot`; there is room (the table holds fewer than half its entries).
  void insert(std::uint64_t id, std::uint64_t slot) noexcept;

  /// The number of entries the block holds (0 or a power of two).
  std::size_t capacity() const noexcept { return entries_ == nullptr ? 0 : mask_ + 1; }

  std::size_t bytes() const noexcept { return capacity() * sizeof(Entry); }

  void release(Allocator& allocator) noexcept;

 private:
  std::size_t home(std::uint64_t id) const noexcept {
    // Fibonacci hashing: the top bits of the product. Consecutive numbers, which a world hands
    // out, land far apart, so no long run of taken entries builds up where new numbers go.
    return static_cast<std::size_t>((id * 0x9e3779b97f4a7c15u) >> (64 - shift_));
  }

  Entry* entries_ = nullptr;
  std::size_t mask_ = 0;
  unsigned shift_ = 1;
};

/// The numbers of the entities that may have changed, in the order they were logged: a ring
/// that keeps the latest `capacity()` of them, each at its position counted from the world's
/// first change.
///
/// An epoch lasts from one change of the array (a creation, a removal, a restore) to the next:
/// pointers from `getEntity` live at most that long, so an entity logged once in an epoch
/// needs no second entry in it.
class ChangeLog {
 public:
  ChangeLog() noexcept = default;
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;
  ChangeLog(ChangeLog&& other) noexcept;
  ChangeLog& operator=(ChangeLog&& other) noexcept;
  ~ChangeLog() = default;  // the world returns the block through `release`

  /// Logs `id` and returns 1 + its position. Needs a block (capacity() > 0).
  std::uint64_t append(std::uint64_t id) noexcept {
    ring_[end_ & mask_] = id;
    return ++end_;
  }

  /// The position the next entry takes.
  std::uint64_t end() const noexcept { return end_; }

  /// The first position still held: the ring's oldest, or, after the ring grew, the oldest it held
  /// then (a grown ring has room for older positions, but they were overwritten before).
  std::uint64_t begin() const noexcept {
    const std::uint64_t oldest = end_ - (end_ < capacity() ? end_ : capacity());
    return oldest > first_ ? oldest : first_;
  }

  /// The entry at `position`, between begin() and end().
  std::uint64_t at(std::uint64_t position) const noexcept { return ring_[position & mask_]; }

  /// The position where the current epoch began.
  std::uint64_t epochStart() const noexcept { return epoch_start_; }

  /// Ends the epoch: every pointer handed out before is dead.
  void endEpoch() noexcept { epoch_start_ = end_; }

  /// Grows the ring to at least `room` entries, keeping the latest; false (unchanged) when refused.
  [[nodiscard]] bool reserve(Allocator& allocator, std::size_t room) noexcept;

  std::size_t capacity() const noexcept { return ring_ == nullptr ? 0 : mask_ + 1; }

  std::size_t bytes() const noexcept { return capacity() * sizeof(std::uint64_t); }

  void release(Allocator& allocator) noexcept;

 private:
  std::uint64_t* ring_ = nullptr;
  std::size_t mask_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t epoch_start_ = 0;
  std::uint64_t first_ = 0;  // no position below it is held, whatever the capacity
};

}  // namespace orvek_ecs::detail
