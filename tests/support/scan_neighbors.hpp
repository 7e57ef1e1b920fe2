#pragma once
// The spatial queries as plainly written, over a world's entities: the references that the
// SpatialIndex is compared with in the tests and the fuzz target.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "orvek_ecs/entity.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "orvek_kernel/fs_metric.hpp"

namespace orvek_support {

/// Every active entity with its distance from q, stably sorted by distance (equal distances keep
/// creation order); NaN distances left out.
template <class Entities>  // any range of entities: a span, a world's view
inline std::vector<orvek_ecs::Neighbor> scanByDistance(const Entities& entities, orvek_kernel::HomVec4 q) {
  std::vector<orvek_ecs::Neighbor> all;
  for (const orvek_ecs::Entity& entity : entities) {
    if (!entity.isActive()) continue;
    const double d = orvek_kernel::fsDistance(q, entity.position);
    if (d == d) all.push_back(orvek_ecs::Neighbor{entity.id, d});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const orvek_ecs::Neighbor& a, const orvek_ecs::Neighbor& b) { return a.distance < b.distance; });
  return all;
}

/// Every active entity at distance ≤ radius from q, in creation order.
template <class Entities>  // any range of entities: a span, a world's view
inline std::vector<orvek_ecs::Neighbor> scanWithin(const Entities& entities, orvek_kernel::HomVec4 q, double radius) {
  std::vector<orvek_ecs::Neighbor> within;
  for (const orvek_ecs::Entity& entity : entities) {
    if (!entity.isActive()) continue;
    const double d = orvek_kernel::fsDistance(q, entity.position);
    if (d <= radius) within.push_back(orvek_ecs::Neighbor{entity.id, d});
  }
  return within;
}

/// Every pair of active entities at distance ≤ radius, the older first, ordered by the older's
/// creation, then the younger's.
template <class Entities>  // any range of entities: a span, a world's view
inline std::vector<orvek_ecs::NeighborPair> scanPairs(const Entities& range, double radius) {
  const std::vector<orvek_ecs::Entity> entities(range.begin(), range.end());
  std::vector<orvek_ecs::NeighborPair> pairs;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (!entities[i].isActive()) continue;
    for (std::size_t j = i + 1; j < entities.size(); ++j) {
      if (!entities[j].isActive()) continue;
      const double d = orvek_kernel::fsDistance(entities[i].position, entities[j].position);
      if (d <= radius) pairs.push_back(orvek_ecs::NeighborPair{entities[i].id, entities[j].id, d});
    }
  }
  return pairs;
}

}  // namespace orvek_support
