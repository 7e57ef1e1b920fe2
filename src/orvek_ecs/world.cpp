#include "orvek_ecs/world.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <span>
#include <utility>

#include "orvek_kernel/checked.hpp"
#include "orvek_kernel/detail/fs_cosine.hpp"
#include "orvek_kernel/detail/lanes.hpp"

namespace orvek_ecs {

using orvek_kernel::checkedAdd;
using orvek_kernel::checkedIncrement;
namespace {

using orvek_kernel::HomVec4;
using orvek_kernel::ZERO_NORM;
using orvek_kernel::detail::laneBits;
using orvek_kernel::detail::LaneMask;
using orvek_kernel::detail::Lanes;

// One entity per lane.
inline constexpr std::size_t kBlock = orvek_kernel::detail::kNativeLanes;

ORVEK_ALWAYS_INLINE Lanes splat(double s) noexcept { return orvek_kernel::detail::splat<Lanes>(s); }

// The query of a scan: its vector and norm (at least ZERO_NORM), and fsDistance's cosine of it
// with an entity's position, one entity or one block of entities at a time.
class NearestQuery {
 public:
  NearestQuery(HomVec4 q, double norm) noexcept : q_(q), na_(norm) {}

  double cosine(HomVec4 p) const noexcept { return orvek_kernel::detail::fsCosineWithNorm(q_, na_, p); }

  // dot(p, p) and dot(q, p) for the positions p of the kBlock entities at `e`, one per lane.
  using Dots = orvek_kernel::detail::LaneDots<>;
  ORVEK_ALWAYS_INLINE Dots dots(const Entity* e) const noexcept {
    Lanes px = {}, py = {}, pz = {}, pw = {};
    for (std::size_t k = 0; k < kBlock; ++k) {
      px[k] = e[k].position.x;
      py[k] = e[k].position.y;
      pz[k] = e[k].position.z;
      pw[k] = e[k].position.w;
    }
    return orvek_kernel::detail::laneDots(q_, px, py, pz, pw);
  }

  // cosine() lane by lane, except in the lanes set in `overflowed` (see fsCosines).
  ORVEK_ALWAYS_INLINE Lanes cosines(Dots dots, LaneMask& overflowed) const noexcept {
    return orvek_kernel::detail::fsCosines(dots.qp, dots.pp, na_, overflowed);
  }

  double norm() const noexcept { return na_; }

 private:
  HomVec4 q_;
  double na_;
};

// All bits set in lane i when entity e[i] is active.
ORVEK_ALWAYS_INLINE LaneMask activeLanes(const Entity* e) noexcept {
  LaneMask active = {};
  for (std::size_t k = 0; k < kBlock; ++k) active[k] = -static_cast<long long>(e[k].isActive());
  return active;
}

// The nearest-entity scan over the blocks of kBlock entities, then the rest one by one.
//
// The arccosine is taken only for an entity that can win: acos is non-increasing, so a cosine
// not above the best one's cannot give a strictly smaller distance. A larger cosine may still
// give an equal distance, so its distance is computed and compared strictly, as in the plain
// scan. Once the best distance is 0 no later entity can win and the scan ends.
class NearestScan {
 public:
  NearestScan(HomVec4 q, double norm) noexcept : query_(q, norm) {}

  // Scans the whole blocks of `items`; true when the scan is over.
  bool blocks(std::span<const Entity> items) noexcept {
    const std::size_t end = items.size() / kBlock * kBlock;
    for (; next_ < end; next_ += kBlock) {
      const Entity* block = &items[next_];
      const NearestQuery::Dots dots = query_.dots(block);
      const LaneMask active = activeLanes(block);
      if (laneBits(active & ~surelyNotNearer(dots)) == 0) continue;
      LaneMask overflowed;
      const Lanes cosines = query_.cosines(dots, overflowed);
      // Where a norm overflowed the lane is not the cosine; those entities take the scalar path.
      const unsigned rescued = laneBits(active & overflowed);
      const unsigned candidates = laneBits(active & (cosines > splat(best_cosine_))) & ~rescued;
      for (std::size_t lane = 0; lane < kBlock; ++lane) {
        if ((rescued >> lane & 1u) != 0 && consider(block[lane], query_.cosine(block[lane].position))) return true;
        if ((candidates >> lane & 1u) != 0 && consider(block[lane], cosines[lane])) return true;
      }
    }
    return false;
  }

  // Scans the entities after the whole blocks.
  void tail(std::span<const Entity> items) noexcept {
    for (; next_ < items.size(); ++next_) {
      const Entity& entity = items[next_];
      if (entity.isActive() && consider(entity, query_.cosine(entity.position))) return;
    }
  }

  std::optional<EntityId> best() const noexcept { return best_; }

 private:
  // Lanes whose cosine is certainly not above the best cosine b, told without the square root
  // and the division: dot(q, p)² < (b·‖q‖)²·dot(p, p)·(1 − 1e-12). The cosine is
  // |dot(q, p)| / (‖q‖·‖p‖) up to four roundings (the root, the product, the quotient, and
  // dot(q, p)² and the bound here add a few more), each a relative 2⁻⁵³ at most, far inside the
  // margin of 1e-12. The test only counts where every value is a normal number with room to
  // spare: a dot(p, p) below 1e-28 (the cosine of a norm below 1e-15 is 1), above 1e280 or not a
  // number, or a bound below 2⁻¹⁰⁰⁰, fails it, and those lanes get their exact cosine.
  ORVEK_ALWAYS_INLINE LaneMask surelyNotNearer(NearestQuery::Dots dots) const noexcept {
    const Lanes bound = splat(not_nearer_scale_) * dots.pp;
    return ((dots.qp * dots.qp < bound) & (bound >= splat(0x1p-1000))) &
           ((dots.pp >= splat(1e-28)) & (dots.pp <= splat(1e280)));
  }

  // Takes `entity` as the best when its distance is strictly smaller; true when nothing after
  // it can be nearer (its distance is 0).
  bool consider(const Entity& entity, double cosine) noexcept {
    if (!(cosine > best_cosine_)) return false;
    const double d = std::acos(cosine);
    if (d < best_distance_) {
      best_distance_ = d;
      best_cosine_ = cosine;
      best_ = entity.id;
      updateNotNearerScale();
    }
    return best_distance_ == 0.0;
  }

  // (b·‖q‖)²·(1 − 1e-12) for surelyNotNearer, or 0 (which no lane passes) unless every factor
  // is a normal number in a safe range.
  void updateNotNearerScale() noexcept {
    const double bb = best_cosine_ * best_cosine_;
    const double aa = query_.norm() * query_.norm();
    const double scale = (bb * aa) * (1.0 - 1e-12);
    const bool safe = bb >= 0x1p-1000 && aa >= 0x1p-1000 && aa <= 1e280 && scale >= 0x1p-1000;
    not_nearer_scale_ = safe ? scale : 0.0;
  }

  NearestQuery query_;
  std::size_t next_ = 0;
  std::optional<EntityId> best_;
  double best_distance_ = std::numbers::pi;
  double best_cosine_ = -1.0;  // below every cosine, so the first active entity is taken
  double not_nearer_scale_ = 0.0;
};

}  // namespace

std::uint64_t World::freshIdentity() noexcept {
  // Relaxed is enough: only the uniqueness of the numbers matters, not their order.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

World::World(World&& other) noexcept
    : entities_(std::move(other.entities_)),
      table_(std::move(other.table_)),
      changes_(std::move(other.changes_)),
      removed_(std::exchange(other.removed_, 0)),
      next_id_(other.next_id_),
      identity_(std::exchange(other.identity_, freshIdentity())),
      restores_(other.restores_),
      position_bus(other.position_bus),
      transform_bus(other.transform_bus) {}

World& World::operator=(World&& other) noexcept {
  if (this != &other) {
    releaseLookups();
    entities_ = std::move(other.entities_);
    table_ = std::move(other.table_);
    changes_ = std::move(other.changes_);
    removed_ = std::exchange(other.removed_, 0);
    next_id_ = other.next_id_;
    identity_ = std::exchange(other.identity_, freshIdentity());
    restores_ = other.restores_;
    position_bus = other.position_bus;
    transform_bus = other.transform_bus;
  }
  return *this;
}

void World::deinit() noexcept {
  entities_.release();
  releaseLookups();
  removed_ = 0;
  identity_ = freshIdentity();
}

void World::releaseLookups() noexcept {
  table_.release(entities_.allocator());
  changes_.release(entities_.allocator());
}

Result<EntityId> World::createEntity(std::string_view name) noexcept {
  // The number is taken before the entity is stored: a failed creation leaves a gap.
  const std::uint64_t id = next_id_;
  next_id_ = checkedAdd(next_id_, std::uint64_t{1});
  // Room first, everywhere: the array, the table at most half full, and a log that holds at
  // least two epochs of marks. A refusal leaves every stored entity as it was.
  if (!entities_.reserveOne()) return Error::OutOfMemory;
  Allocator& allocator = entities_.allocator();
  const std::size_t room = entities_.capacity();
  if (table_.capacity() < 2 * room && !table_.refill(allocator, entities_.items(), room, false)) {
    return Error::OutOfMemory;
  }
  if (changes_.capacity() < 2 * room && !changes_.reserve(allocator, 2 * room)) return Error::OutOfMemory;
  // Built and activated in its slot at the end of the array, which is what appending a copy
  // of the activated entity stores, without the copy.
  Entity* slot = entities_.appendSlot();
  Entity* entity = ::new (static_cast<void*>(slot)) Entity(Entity::init(id, name));
  entity->activate();
  table_.insert(id, entities_.size() - 1);
  changes_.append(id);
  changes_.endEpoch();
  return EntityId::init(id);
}

bool World::destroyEntity(EntityId id) noexcept {
  detail::EntityTable::Entry* entry = table_.find(id.id);
  if (entry == nullptr) return false;
  Entity& entity = entities_.items()[static_cast<std::size_t>(entry->slot)];
  if (entity.id != id) return false;
  // The record stays as a hole, skipped by every reader, until it is reclaimed: no number,
  // no name, never active.
  entity.id = EntityId::invalid();
  entity.name = {};
  entity.state = EntityState::destroyed;
  ++removed_;
  changes_.append(id.id);
  changes_.endEpoch();
  if (removed_ > entities_.size() - removed_ + 64) reclaim();
  return true;
}

void World::reclaim() noexcept {
  const std::span<Entity> items = entities_.items();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id.id == 0) continue;
    if (kept != i) items[kept] = items[i];
    ++kept;
  }
  entities_.truncate(kept);
  removed_ = 0;
  if (kept < entities_.capacity() / 4) entities_.shrinkTo(kept * 2);
  // The table never needs a larger block here, so this cannot fail.
  (void)table_.refill(entities_.allocator(), entities_.items(), entities_.capacity(), true);
}

std::optional<EntityId> World::findNearest(HomVec4 position) const noexcept {
  const std::span<const Entity> items = entities_.items();
  const double na = position.norm();
  // A query whose norm is below 1e-15, or NaN, is at distance 0 from every entity; so the
  // oldest active entity is the answer and no later one can be strictly nearer.
  if (!(na >= ZERO_NORM)) {
    for (const Entity& entity : items) {
      if (entity.isActive()) return entity.id;
    }
    return std::nullopt;
  }

  // The scan is the one fsDistance would make, entity by entity in creation order, keeping a
  // distance only when it is strictly smaller than the best so far (see NearestScan).
  NearestScan scan(position, na);
  if (!scan.blocks(items)) scan.tail(items);
  return scan.best();
}

std::uint32_t World::activeCount() const noexcept {
  std::uint32_t count = 0;
  for (const Entity& entity : entities_.items()) {
    if (entity.isActive()) checkedIncrement(count);
  }
  return count;
}

}  // namespace orvek_ecs
