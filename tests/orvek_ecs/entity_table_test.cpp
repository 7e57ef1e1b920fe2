#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/detail/entity_table.hpp"

namespace {

using orvek_ecs::heapAllocator;
using orvek_ecs::detail::ChangeLog;

// Logs ids 100, 101, ... until the ring has overwritten its two oldest entries.
std::uint64_t overfill(ChangeLog& log) {
  const std::uint64_t count = log.capacity() + 2;
  for (std::uint64_t i = 0; i < count; ++i) log.append(100 + i);
  return count;
}

// A ring that overwrote its oldest entries and then grew must not claim those positions again:
// an index reading the log from there would miss the changes they held.
TEST(ChangeLog, AGrownRingHoldsOnlyWhatTheSmallerOneHeld) {
  ChangeLog log;
  ASSERT_TRUE(log.reserve(heapAllocator(), 1));
  const std::uint64_t logged = overfill(log);
  EXPECT_EQ(log.begin(), 2u);
  EXPECT_EQ(log.end(), logged);

  ASSERT_TRUE(log.reserve(heapAllocator(), 4 * log.capacity()));
  EXPECT_EQ(log.begin(), 2u);
  for (std::uint64_t p = log.begin(); p != log.end(); ++p) EXPECT_EQ(log.at(p), 100 + p) << "position " << p;

  // Filling past the grown capacity moves the start as before.
  const std::uint64_t more = log.capacity();
  for (std::uint64_t i = 0; i < more; ++i) log.append(100 + logged + i);
  EXPECT_EQ(log.begin(), log.end() - log.capacity());
  EXPECT_EQ(log.at(log.begin()), 100 + log.begin());
  log.release(heapAllocator());
}

TEST(ChangeLog, AMovedRingKeepsItsStart) {
  ChangeLog log;
  ASSERT_TRUE(log.reserve(heapAllocator(), 1));
  overfill(log);
  ASSERT_TRUE(log.reserve(heapAllocator(), 4 * log.capacity()));
  ChangeLog moved(std::move(log));
  EXPECT_EQ(moved.begin(), 2u);
  ChangeLog assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.begin(), 2u);
  EXPECT_EQ(assigned.at(2), 102u);
  assigned.release(heapAllocator());
}

}  // namespace
