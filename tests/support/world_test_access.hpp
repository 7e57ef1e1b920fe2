#pragma once
// The world's one test seam (declared a friend in world.hpp).

#include <cstddef>
#include <cstdint>

#include "orvek_ecs/world.hpp"

namespace orvek_ecs {

struct WorldTestAccess {
  // Puts the identifier counter at the end of its range, which no real run of creations reaches.
  static void setNextId(World& world, std::uint64_t next_id) { world.next_id_ = next_id; }
  // The records the world keeps, removed ones not yet reclaimed included.
  static std::size_t records(const World& world) { return world.entities_.size(); }
};

}  // namespace orvek_ecs
