#pragma once
// Positional reads of a world's view of its entities, for tests: the view has no index, since
// removed records lie between the stored ones.

#include <cstddef>
#include <iterator>

#include "orvek_ecs/world.hpp"

namespace orvek_support {

/// The i-th stored entity in creation order (a walk of i steps); i below the view's size.
inline const orvek_ecs::Entity& nthEntity(const orvek_ecs::EntityView& view, std::size_t i) {
  auto at = view.begin();
  std::advance(at, static_cast<std::ptrdiff_t>(i));
  return *at;
}

/// The address of the oldest stored entity's record, or nullptr when none is stored: where the
/// world's array is, for tests that check whether it moved.
inline const orvek_ecs::Entity* firstRecord(const orvek_ecs::EntityView& view) {
  return view.empty() ? nullptr : &view.front();
}

}  // namespace orvek_support
