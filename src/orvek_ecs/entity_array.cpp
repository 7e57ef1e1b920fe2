/*
 * Keeps entities in one contiguous block taken from the array's allocator, with size_ and
 * capacity_ counted in elements. Growth asks grownCapacity for the new capacity, then tries to
 * resize the block in place, and otherwise allocates a new block, copies the live entities and
 * frees the old one. shrinkTo and resizeForOverwrite follow the same order. Every deallocation
 * passes capacity_ times sizeof(Entity) as the block's size, so capacity_ must always match the
 * block held.
 */
#include "orvek_ecs/detail/entity_array.hpp"

#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvek_ecs::detail {

// Entities are copied into raw blocks and never destroyed one by one.
static_assert(std::is_trivially_copyable_v<Entity> && std::is_trivially_destructible_v<Entity>);

namespace {

// The smallest capacity a growth produces, and the floor below which shrinkTo never goes.
inline constexpr std::size_t kFirstCapacity = 4;

}  // namespace

// Returns the next capacity in elements, kept so that capacity times element_bytes fits in
// std::size_t. For example, 0 to 3 becomes 4, 4 becomes 8 and 8 becomes 16; near the limit the
// result is clamped to it, and once the limit is reached the result is nullopt. A zero element
// size counts as 1 so that the division stays defined.
std::optional<std::size_t> grownCapacity(std::size_t capacity, std::size_t element_bytes) noexcept {
  const std::size_t element = element_bytes == 0 ? 1 : element_bytes;
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / element;
  if (capacity >= limit) return std::nullopt;
  if (capacity < kFirstCapacity) return kFirstCapacity < limit ? kFirstCapacity : limit;
  return capacity <= limit / 2 ? capacity * 2 : limit;
}

// The source is left empty but keeps its allocator pointer, so it can still grow or be released
// afterwards.
EntityArray::EntityArray(EntityArray&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      allocator_(other.allocator_) {}

EntityArray& EntityArray::operator=(EntityArray&& other) noexcept {
  if (this != &other) {
    // The block held now goes back to this array's allocator before the other array's allocator is
    // adopted.
    release();
    items_ = std::exchange(other.items_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    allocator_ = other.allocator_;
  }
  return *this;
}

bool EntityArray::append(const Entity& entity) noexcept {
  // Copied before the slot is made: `entity` may be one of the stored entities, which a
  // growth moves.
  const Entity copy = entity;
  Entity* slot = appendSlot();
  // A null slot means no room could be made, and nothing is stored.
  if (slot == nullptr) return false;
  ::new (static_cast<void*>(slot)) Entity(copy);
  return true;
}

bool EntityArray::resizeForOverwrite(std::size_t count) noexcept {
  // Within capacity only the size changes; slots past the old size keep whatever bytes they held.
  if (count <= capacity_) {
    size_ = count;
    return true;
  }
  // Rejects counts whose byte size would overflow before any multiplication.
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(Entity)) return false;
  const std::size_t new_bytes = count * sizeof(Entity);
  const std::size_t old_bytes = capacity_ * sizeof(Entity);
  if (items_ != nullptr && allocator_->resize(items_, old_bytes, new_bytes, alignof(Entity))) {
    capacity_ = count;
    size_ = count;
    return true;
  }
  // The in-place resize was refused, so a fresh block is tried; if that fails, the old block, size
  // and capacity are left untouched.
  void* block = allocator_->allocate(new_bytes, alignof(Entity));
  if (block == nullptr) return false;
  // Nothing is copied: the caller overwrites every slot.
  if (items_ != nullptr) allocator_->deallocate(items_, old_bytes, alignof(Entity));
  items_ = static_cast<Entity*>(block);
  capacity_ = count;
  size_ = count;
  return true;
}

void EntityArray::shrinkTo(std::size_t capacity) noexcept {
  const std::size_t target = capacity < kFirstCapacity ? kFirstCapacity : capacity;
  // Does nothing when the target would cut off live entities or would free nothing.
  if (target < size_ || target >= capacity_) return;
  const std::size_t old_bytes = capacity_ * sizeof(Entity);
  const std::size_t new_bytes = target * sizeof(Entity);
  if (allocator_->resize(items_, old_bytes, new_bytes, alignof(Entity))) {
    capacity_ = target;
    return;
  }
  void* block = allocator_->allocate(new_bytes, alignof(Entity));
  if (block == nullptr) return;  // the larger block stays
  Entity* moved = static_cast<Entity*>(block);
  // Only the size_ live entities are copied into the smaller block.
  std::uninitialized_copy_n(items_, size_, moved);
  allocator_->deallocate(items_, old_bytes, alignof(Entity));
  items_ = moved;
  capacity_ = target;
}

void EntityArray::release() noexcept {
  if (items_ != nullptr) allocator_->deallocate(items_, capacity_ * sizeof(Entity), alignof(Entity));
  items_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool EntityArray::grow() noexcept {
  const std::optional<std::size_t> new_capacity = grownCapacity(capacity_, sizeof(Entity));
  if (!new_capacity) return false;
  // grownCapacity keeps the product within std::size_t.
  const std::size_t new_bytes = *new_capacity * sizeof(Entity);
  const std::size_t old_bytes = capacity_ * sizeof(Entity);
  if (items_ != nullptr && allocator_->resize(items_, old_bytes, new_bytes, alignof(Entity))) {
    capacity_ = *new_capacity;
    return true;
  }
  void* block = allocator_->allocate(new_bytes, alignof(Entity));
  if (block == nullptr) return false;
  Entity* moved = static_cast<Entity*>(block);
  std::uninitialized_copy_n(items_, size_, moved);
  if (items_ != nullptr) allocator_->deallocate(items_, old_bytes, alignof(Entity));
  items_ = moved;
  capacity_ = *new_capacity;
  return true;
}

}  // namespace orvek_ecs::detail
