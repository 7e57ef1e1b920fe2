/*
 * Maps entity identifiers to their slots in the world's entity array through an open-addressed
 * table with linear probing. It also holds ChangeLog, a power-of-two ring of identifiers addressed
 * by positions that only grow. The table is never updated piecemeal here: refill sizes it from the
 * room asked for and rebuilds every entry from the records, with id 0 marking both an empty entry
 * and a removed record. Both types use the allocator passed in by the caller, which must be the
 * same one that allocated the block being released.
 */
#include "orvek_ecs/detail/entity_table.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace orvek_ecs::detail {

static_assert(std::is_trivially_copyable_v<EntityTable::Entry>);

namespace {

// The power of two at or above `n` (at least 8), or 0 when there is none.
std::size_t powerOfTwoAtLeast(std::size_t n) noexcept {
  // For example, 3 gives 8 and 10 gives 16.
  if (n <= 8) return 8;
  // Above 2^63 std::bit_ceil has no representable result, so 0 reports the failure.
  if (n > (std::numeric_limits<std::size_t>::max() >> 1) + 1) return 0;
  return std::bit_ceil(n);
}

}  // namespace

EntityTable::EntityTable(EntityTable&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)),
      mask_(std::exchange(other.mask_, 0)),
      shift_(std::exchange(other.shift_, 1u)) {}

EntityTable& EntityTable::operator=(EntityTable&& other) noexcept {
  // The world returns its own block before it takes another's.
  entries_ = std::exchange(other.entries_, nullptr);
  mask_ = std::exchange(other.mask_, 0);
  shift_ = std::exchange(other.shift_, 1u);
  return *this;
}

bool EntityTable::refill(Allocator& allocator, std::span<const Entity> records, std::size_t room,
                         bool shrink) noexcept {
  // The table gets at least twice as many entries as room, so it stays at most half full and
  // insert always finds a free entry. For example, room 5 gives 2 * 5 = 10, which becomes 16
  // entries.
  const std::size_t want = room > std::numeric_limits<std::size_t>::max() / 2 ? 0 : powerOfTwoAtLeast(2 * room);
  if (want == 0 || want > std::numeric_limits<std::size_t>::max() / sizeof(Entry)) return false;
  const std::size_t have = capacity();
  // A new block is needed when the current one is too small, or, on shrink, when it holds more
  // than twice the entries wanted.
  if (have < want || (shrink && have > 2 * want)) {
    void* block = allocator.allocate(want * sizeof(Entry), alignof(Entry));
    if (block == nullptr) {
      if (have >= want) {
        // Shrinking was refused: the block in hand is large enough.
        return refill(allocator, records, room, false);
      }
      return false;
    }
    // The old block is freed only once the new one is in hand, so a failed allocation leaves the
    // table usable.
    release(allocator);
    entries_ = static_cast<Entry*>(block);
    mask_ = want - 1;
    shift_ = static_cast<unsigned>(std::countr_zero(want));
  }
  // Zeroing marks every entry empty before the rebuild.
  std::memset(static_cast<void*>(entries_), 0, capacity() * sizeof(Entry));
  for (std::size_t slot = 0; slot < records.size(); ++slot) {
    // Each entry keeps the record's index in records as its slot.
    if (records[slot].id.id != 0) insert(records[slot].id.id, slot);
  }
  return true;
}

void EntityTable::insert(std::uint64_t id, std::uint64_t slot) noexcept {
  std::size_t at = home(id);
  while (entries_[at].id != 0) at = (at + 1) & mask_;
  entries_[at] = Entry{id, slot, 0};
}

void EntityTable::release(Allocator& allocator) noexcept {
  if (entries_ != nullptr) allocator.deallocate(entries_, capacity() * sizeof(Entry), alignof(Entry));
  entries_ = nullptr;
  mask_ = 0;
  shift_ = 1;
}

ChangeLog::ChangeLog(ChangeLog&& other) noexcept
    : ring_(std::exchange(other.ring_, nullptr)),
      mask_(std::exchange(other.mask_, 0)),
      end_(std::exchange(other.end_, 0)),
      epoch_start_(std::exchange(other.epoch_start_, 0)),
      first_(std::exchange(other.first_, 0)) {}

ChangeLog& ChangeLog::operator=(ChangeLog&& other) noexcept {
  ring_ = std::exchange(other.ring_, nullptr);
  mask_ = std::exchange(other.mask_, 0);
  end_ = std::exchange(other.end_, 0);
  epoch_start_ = std::exchange(other.epoch_start_, 0);
  first_ = std::exchange(other.first_, 0);
  return *this;
}

bool ChangeLog::reserve(Allocator& allocator, std::size_t room) noexcept {
  if (capacity() >= room) return true;
  const std::size_t want = powerOfTwoAtLeast(room);
  if (want == 0 || want > std::numeric_limits<std::size_t>::max() / sizeof(std::uint64_t)) return false;
  void* block = allocator.allocate(want * sizeof(std::uint64_t), alignof(std::uint64_t));
  if (block == nullptr) return false;
  auto* ring = static_cast<std::uint64_t*>(block);
  first_ = begin();  // positions before it were overwritten in the smaller ring
  // Positions are absolute counts, so masking them with the new size places each kept identifier
  // in the larger ring.
  for (std::uint64_t p = first_; p != end_; ++p) ring[p & (want - 1)] = at(p);
  // capacity() still reads the old mask here, so the old ring is freed with the size it was
  // allocated with; mask_ is changed only afterwards.
  if (ring_ != nullptr) allocator.deallocate(ring_, capacity() * sizeof(std::uint64_t), alignof(std::uint64_t));
  ring_ = ring;
  mask_ = want - 1;
  return true;
}

void ChangeLog::release(Allocator& allocator) noexcept {
  if (ring_ != nullptr) allocator.deallocate(ring_, capacity() * sizeof(std::uint64_t), alignof(std::uint64_t));
  ring_ = nullptr;
  mask_ = 0;
}

}  // namespace orvek_ecs::detail
