/*
 * Checks that a world call can go ahead before it changes anything. entitiesOf resolves ids to
 * entity pointers, throwing ValueError at the first unknown id. requireVersionRoom and
 * requireIdRoom throw OverflowError when entity versions or next_id would pass 2**64 - 1.
 * activeCountOf returns the active count as 32 bits, counting by hand only when more entities are
 * stored than that type can count.
 */
#include "py_world.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "errors.hpp"

namespace orvek_python {

namespace py = pybind11;

using orvek_ecs::EntityId;

namespace {
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
}  // namespace

std::vector<orvek_ecs::Entity*> entitiesOf(orvek_ecs::World& world, std::span<const std::uint64_t> ids) {
  std::vector<orvek_ecs::Entity*> found;
  found.reserve(ids.size());
  for (const std::uint64_t id : ids) {
    orvek_ecs::Entity* entity = world.getEntity(EntityId::init(id));
    // The error is thrown before any entity changes, so a bad id leaves the world untouched.
    if (entity == nullptr) throw py::value_error("unknown id " + std::to_string(id));
    found.push_back(entity);
  }
  return found;
}

void requireVersionRoom(std::span<orvek_ecs::Entity* const> changed, const char* call, VersionSteps steps) {
  const std::uint64_t most = changed.size();
  // Versions far below the limit (all but crafted snapshots') need no count per entity.
  if (std::none_of(changed.begin(), changed.end(),
                   [most](const orvek_ecs::Entity* e) { return e->version > kMaxU64 - most; })) {
    return;
  }
  // Example: an entity listed twice at version 2**64 - 2 adds 2 under OncePerListing and raises;
  // under the other setting it adds 1 and passes.
  std::unordered_map<const orvek_ecs::Entity*, std::uint64_t> adds;
  for (const orvek_ecs::Entity* e : changed) {
    if (steps == VersionSteps::OncePerListing) {
      ++adds[e];
    } else {
      adds[e] = 1;
    }
  }
  for (const auto& [entity, count] : adds) {
    if (entity->version > kMaxU64 - count) {
      raiseOverflow(std::string(call) + ": the version of entity " + std::to_string(entity->id.id) + " (" +
                    std::to_string(entity->version) + ") would pass 2**64 - 1");
    }
  }
}

void requireIdRoom(const orvek_ecs::World& world, std::uint64_t count) {
  // The comparison is written as a subtraction so that nextId + count is never computed and cannot
  // wrap.
  if (count > kMaxU64 - world.nextId()) {
    raiseOverflow("create: " + std::to_string(count) + " entities would take next_id (" +
                  std::to_string(world.nextId()) + ") past 2**64 - 1");
  }
}

std::uint32_t activeCountOf(const orvek_ecs::World& world) {
  // Fewer stored entities than the limit cannot have more active ones.
  if (world.entities().size() <= std::numeric_limits<std::uint32_t>::max()) return world.activeCount();
  // The active entities are counted directly, so the check does not rely on the 32-bit
  // activeCount.
  const std::uint64_t active = activeEntities(world);
  if (active > std::numeric_limits<std::uint32_t>::max()) {
    raiseOverflow("active_count: " + std::to_string(active) + " active entities, more than 2**32 - 1");
  }
  return world.activeCount();
}

std::uint64_t activeEntities(const orvek_ecs::World& world) noexcept {
  const auto entities = world.entities();
  return static_cast<std::uint64_t>(
      std::count_if(entities.begin(), entities.end(), [](const orvek_ecs::Entity& e) { return e.isActive(); }));
}

}  // namespace orvek_python
