#include "orvek_ecs/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

namespace orvek_ecs {
namespace {

// Every enumerator with the name programs and the Python package see.
constexpr std::pair<Error, std::string_view> kNames[] = {
    {Error::OutOfMemory, "OutOfMemory"},
    {Error::BufferTooSmall, "BufferTooSmall"},
    {Error::SnapshotTruncated, "SnapshotTruncated"},
    {Error::SnapshotTooLong, "SnapshotTooLong"},
    {Error::SnapshotBadMagic, "SnapshotBadMagic"},
    {Error::SnapshotVersion, "SnapshotVersion"},
    {Error::SnapshotChecksum, "SnapshotChecksum"},
    {Error::SnapshotCorrupt, "SnapshotCorrupt"},
};

TEST(ErrorName, EachEnumeratorHasItsOwnName) {
  for (const auto& [error, name] : kNames) EXPECT_EQ(errorName(error), name);
  static_assert(errorName(Error::SnapshotChecksum) == "SnapshotChecksum");
}

TEST(ErrorName, EveryValueUpToTheLastHasADistinctNameAndNoneAfter) {
  // Values are appended, so 0 … n − 1 are the enumerators; every other byte is outside.
  std::set<std::string_view> seen;
  for (unsigned value = 0; value <= UINT8_MAX; ++value) {
    const std::string_view name = errorName(static_cast<Error>(value));
    if (value < std::size(kNames)) {
      EXPECT_NE(name, "unknown") << value;
      EXPECT_TRUE(seen.insert(name).second) << name;
    } else {
      EXPECT_EQ(name, "unknown") << value;
    }
  }
}

}  // namespace
}  // namespace orvek_ecs
