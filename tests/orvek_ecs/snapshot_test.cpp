/*
 * Tests a World's binary snapshot: writeSnapshot fills a caller's buffer, restoreSnapshot rebuilds
 * a world from those bytes, and digest() equals the XXH3 checksum kept in the last 8 bytes.
 * Little-endian helpers read and patch header and record fields, and reseal recomputes the trailer
 * so a patched field gets past the checksum to the later checks. SnapshotTest owns the
 * TestAllocator that every world of a test allocates from, checks in TearDown that it recorded no
 * errors, and builds a world full of awkward values. RefusalTest builds a three-entity snapshot
 * and a four-entity target, then requires each damaged input to be refused with the target's
 * digest, counter and entity block unchanged.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bit_equal.hpp"
#include "nth_entity.hpp"
#include "orvek_ecs/world.hpp"
#include "orvek_kernel/transforms.hpp"
#include "test_allocator.hpp"

namespace orvek_ecs {
namespace {

using orvek_ecs::testing::TestAllocator;
using orvek_kernel::HomVec4;
using orvek_kernel::PGL4;
using orvek_kernel::testing::sameBits;

using Bytes = std::vector<std::byte>;

// Offsets of the format that the tests poke at (docs/snapshot.md).
constexpr std::size_t kHeaderBytes = 40;
// The state byte sits at offset 192 of a record and is its last byte, so a record is 193 bytes.
constexpr std::size_t kRecordBytes = 193;
// The 64-bit word at 8 holds the format version in its low 32 bits and the flags in its high 32
// bits; bytes 0 to 7 hold the magic.
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kFlagsAt = 12;
constexpr std::size_t kNextIdAt = 16;
constexpr std::size_t kCountAt = 24;
constexpr std::size_t kNameBytesAt = 32;
// Unlike the header offsets above, this one and kStateAt count from the start of a record.
constexpr std::size_t kNameLengthAt = 8;
constexpr std::size_t kStateAt = 192;

// bit_cast keeps every bit, NaN payload and sign included, where arithmetic might not.
double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

const double kInf = std::numeric_limits<double>::infinity();
const double kNaNWithPayload = fromBits(0x7ff8dead0000beef);
const double kNegativeNaN = fromBits(0xfff0000000000123);  // signalling, negative, with a payload

// Reads 8 bytes little-endian: the byte at `at` is the least significant, so 01 00 00 00 00 00 00
// 00 reads as 1. There is no bounds check; callers keep at + 8 within the buffer.
std::uint64_t load64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{std::to_integer<std::uint8_t>(b[at + i])} << (8 * i);
  return v;
}

// Inverse of load64: writes the low byte first.
void store64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::byte>(v >> (8 * i));
}

// Writes the checksum again after a change, so that the change reaches the later checks.
void reseal(Bytes& b) { store64(b, b.size() - 8, XXH3_64bits(b.data(), b.size() - 8)); }

// Sizes the buffer with snapshotSize and expects the write to fill it exactly; a failed write
// still returns the zero-filled buffer, so the calling test goes on and fails later.
Bytes snapshotOf(const World& world) {
  Bytes bytes(world.snapshotSize());
  const Result<std::size_t> written = world.writeSnapshot(bytes);
  EXPECT_TRUE(written.has_value());
  if (written) {
    EXPECT_EQ(*written, bytes.size());
  }
  return bytes;
}

::testing::AssertionResult sameEntity(const Entity& a, const Entity& b) {
  // Fields are checked in order and the first difference is reported with the entity's identifier.
  if (a.id != b.id) return ::testing::AssertionFailure() << "id " << a.id.id << " vs " << b.id.id;
  if (a.name != b.name) return ::testing::AssertionFailure() << "name of " << a.id.id;
  // Positions and transforms go through sameBits instead of ==, because == on doubles calls NaN
  // unequal to itself and −0.0 equal to 0.0.
  if (auto r = sameBits(a.position, b.position); !r) return r << " (position of " << a.id.id << ")";
  if (auto r = sameBits(a.world_transform, b.world_transform); !r) return r << " (transform of " << a.id.id << ")";
  if (a.parent_id != b.parent_id) return ::testing::AssertionFailure() << "parent of " << a.id.id;
  if (a.version != b.version) return ::testing::AssertionFailure() << "version of " << a.id.id;
  if (a.state != b.state) return ::testing::AssertionFailure() << "state of " << a.id.id;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameWorld(const World& a, const World& b) {
  // Both worlds are walked in their own iteration order, so equal worlds must list their entities
  // in the same order.
  if (a.nextId() != b.nextId())
    return ::testing::AssertionFailure() << "next id " << a.nextId() << " vs " << b.nextId();
  if (a.entities().size() != b.entities().size()) return ::testing::AssertionFailure() << "entity counts differ";
  auto other = b.entities().begin();
  for (const Entity& e : a.entities()) {
    // Advancing `other` cannot run past b's end, because the counts were checked equal above.
    if (auto r = sameEntity(e, *other++); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

// Names the world borrows: they outlive every world of a test.
const std::string kLongName(300, 'n');
// The explicit length keeps both NULs in the view; built from the bare literal it would stop at
// the first NUL.
constexpr std::string_view kNulName("a\0b\0", 4);

class SnapshotTest : public ::testing::Test {
 protected:
  // The streamed message is only evaluated when the check fails, so front() is only called when
  // errors() is not empty.
  void TearDown() override { EXPECT_TRUE(heap.errors().empty()) << heap.errors().front(); }

  // A world with every kind of value a snapshot must keep: every lifecycle state, NaN
  // payloads, −0.0 and infinities in positions and transforms, parents, large versions,
  // empty, NUL-holding and 300-byte names, and gaps in the identifiers.
  World variedWorld() {
    // Identifiers trace as: n = 0 to 3 get 1 to 4, the refused creation burns 5, n = 4 to 7 get 6
    // to 9, the next refusal burns 10, and n = 8 to 11 get 11 to 14, leaving the counter at 15.
    World world = World::init(heap);
    // Twelve creations cycle these seven names by n % 7, so "player", "", kNulName, kLongName and
    // "rock" appear twice.
    const std::string_view names[] = {"player", "", kNulName, kLongName, "rock", "tree", "x"};
    for (std::size_t n = 0; n < 12; ++n) {
      if (n == 4 || n == 8) {  // a refused growth loses the identifier of its creation
        // With no allocation allowed the extra creation must fail; re-allowing allocations
        // straight after lets the next real creation succeed.
        heap.allowAllocations(0);
        EXPECT_FALSE(world.createEntity("lost").has_value());
        heap.allowAllAllocations();
      }
      EXPECT_TRUE(world.createEntity(names[n % std::size(names)]).has_value());
    }
    std::size_t i = 0;
    // entities() yields const entities, so each is fetched again through getEntity to be changed;
    // i counts iteration order, not identifiers.
    for (const Entity& stored : world.entities()) {
      Entity& e = *world.getEntity(stored.id);
      const auto k = static_cast<double>(i);
      // Cases 0, 1 and 3 write raw values straight into the field, while case 2 and the default go
      // through setPosition.
      switch (i % 6) {
        case 0: e.position = HomVec4::init(kNaNWithPayload, -0.0, kInf, -kInf); break;
        case 1: e.position = HomVec4::init(-0.0, -0.0, -0.0, kNegativeNaN); break;
        case 2: e.setPosition(HomVec4::init(k, 1.0 / (k + 1.0), -k, 0.5)); break;
        case 3: e.position = HomVec4::init(fromBits(1), -fromBits(0x000fffffffffffff), 1e308, -1e-308); break;
        default: e.setPosition(HomVec4::init(0.1 * k, -1.0, 0.3, k)); break;
      }
      // Even entities get a translation; when i % 3 == 0 the rotation below then replaces it, so
      // entity 0 ends with the altered rotation.
      if (i % 2 == 0) e.setWorldTransform(orvek_kernel::pglTranslate(k, -k, 0.25));
      if (i % 3 == 0) {
        PGL4 m = orvek_kernel::pglRotateZ(k);
        m.data[3] = kNaNWithPayload;
        m.data[7] = -0.0;
        m.data[11] = -kInf;
        m.data[15] = kNegativeNaN;
        e.world_transform = m;
      }
      // Nonzero parents are 1000 + i, e.g. 1001 for i = 1, identifiers that no entity has, so the
      // snapshot must keep them as plain numbers.
      e.parent_id = EntityId::init(i % 4 == 0 ? 0 : 1000 + i);
      if (i == 5) e.version = std::numeric_limits<std::uint64_t>::max();
      // i % 5 covers the values 0 to 4, and the refusal tests reject 5.
      e.state = static_cast<EntityState>(i % 5);  // every state
      ++i;
    }
    return world;
  }

  // Shared by every world in a test, so allocation counts and refusals cover all of them.
  TestAllocator heap;
};

TEST_F(SnapshotTest, RoundTripKeepsEveryFieldBitForBit) {
  const World original = variedWorld();
  // 15 follows from the twelve creations and the two burned identifiers traced in variedWorld.
  ASSERT_EQ(original.nextId(), 15u);
  const Bytes bytes = snapshotOf(original);

  World restored = World::init(heap);
  const Result<std::size_t> count = restored.restoreSnapshot(bytes);
  ASSERT_TRUE(count.has_value()) << static_cast<int>(count.error());
  EXPECT_EQ(*count, original.entities().size());
  EXPECT_TRUE(sameWorld(restored, original));
  EXPECT_EQ(restored.digest(), original.digest());
  // Writing the restored world must reproduce the input exactly, which also proves the restore
  // kept the header counter.
  EXPECT_EQ(snapshotOf(restored), bytes) << "the restored world writes the same bytes";

  // The names are borrowed from the snapshot's bytes, one after the other.
  const char* const begin = reinterpret_cast<const char*>(bytes.data());
  // The names point into `bytes`, which is declared before `restored` and so outlives it.
  for (const Entity& e : restored.entities()) {
    EXPECT_GE(e.name.data(), begin);
    EXPECT_LE(e.name.data() + e.name.size(), begin + bytes.size() - 8);
  }
  // 5 and 10 are the identifiers burned by the refused creations in variedWorld.
  EXPECT_EQ(restored.getEntity(EntityId::init(5)), nullptr) << "the gaps stay gaps";
  EXPECT_EQ(restored.getEntity(EntityId::init(10)), nullptr);
}

TEST_F(SnapshotTest, TheDigestIsTheChecksumAndXxh3OfTheBytes) {
  const World world = variedWorld();
  const Bytes bytes = snapshotOf(world);
  EXPECT_EQ(load64(bytes, bytes.size() - 8), world.digest());
  EXPECT_EQ(XXH3_64bits(bytes.data(), bytes.size() - 8), world.digest());

  // The header, field by field.
  EXPECT_EQ(std::memcmp(bytes.data(), "ORVKSNAP", 8), 0);
  // The version must be 1 and the flags 0.
  EXPECT_EQ(load64(bytes, kVersionAt) & 0xffffffff, 1u);
  EXPECT_EQ(load64(bytes, kVersionAt) >> 32, 0u) << "flags";
  EXPECT_EQ(load64(bytes, kNextIdAt), world.nextId());
  EXPECT_EQ(load64(bytes, kCountAt), world.entities().size());
  std::size_t names = 0;
  for (const Entity& e : world.entities()) names += e.name.size();
  EXPECT_EQ(load64(bytes, kNameBytesAt), names);
  // For variedWorld the names total 6+0+4+300+4+4+1+6+0+4+300+4 = 633 bytes, so the size is 40 +
  // 12·193 + 633 + 8 = 2997.
  EXPECT_EQ(bytes.size(), kHeaderBytes + world.entities().size() * kRecordBytes + names + 8);
  // The first record starts with the identifier, the position's raw bits follow the name length.
  EXPECT_EQ(load64(bytes, kHeaderBytes), 1u);
  EXPECT_EQ(load64(bytes, kHeaderBytes + 16), std::bit_cast<std::uint64_t>(kNaNWithPayload));
}

// Each change must give a digest unlike every earlier one, not merely the one just before.
TEST_F(SnapshotTest, EveryChangeOfAFieldChangesTheDigest) {
  World world = variedWorld();
  std::vector<std::uint64_t> seen = {world.digest()};
  const auto changed = [&](const char* what) {
    const std::uint64_t d = world.digest();
    for (std::uint64_t s : seen) EXPECT_NE(d, s) << what;
    seen.push_back(d);
  };
  // Identifier 9 is the eighth entity (i = 7), whose position is (−0.0, −0.0, −0.0, kNegativeNaN).
  Entity& e = *world.getEntity(EntityId::init(9));
  // z is −0.0, so negating it flips only the sign bit, which the digest must still see.
  e.position.z = -e.position.z;
  changed("position");
  // Flips the lowest bit of element 15's raw bits.
  e.world_transform.data[15] = fromBits(std::bit_cast<std::uint64_t>(e.world_transform.data[15]) ^ 1);
  changed("a NaN payload bit of the transform");
  // The parent goes from 1007 to 1008.
  e.parent_id = EntityId::init(e.parent_id.id + 1);
  changed("parent");
  ++e.version;
  changed("version");
  // Entity i = 7 holds state value 2; the toggle gives it active or inactive, either way a new
  // state.
  e.state = e.state == EntityState::active ? EntityState::inactive : EntityState::active;
  changed("state");
  // Replaces the name "x" that n = 6 gave this entity.
  e.name = "other";
  changed("name");
  ASSERT_TRUE(world.createEntity("new").has_value());
  changed("a new entity");
}

// The two strings hold equal text at different addresses, so neither the digest nor the bytes may
// depend on where a name lives.
TEST_F(SnapshotTest, EqualWorldsHaveEqualDigestsWhateverTheirNamesAddresses) {
  const std::string a = "same";
  const std::string b = "same";
  World first = World::init(heap);
  World second = World::init(heap);
  ASSERT_TRUE(first.createEntity(a).has_value());
  ASSERT_TRUE(second.createEntity(b).has_value());
  EXPECT_EQ(first.digest(), second.digest());
  EXPECT_EQ(snapshotOf(first), snapshotOf(second));
}

// With no refused creation, entity n gets identifier n + 1; every seventh one is deactivated.
TEST_F(SnapshotTest, TheRestoredWorldGoesOnLikeTheOriginal) {
  World original = World::init(heap);
  for (std::size_t n = 0; n < 200; ++n) {
    ASSERT_TRUE(original.createEntity("e").has_value());
    const auto k = static_cast<double>(n);
    original.getEntity(EntityId::init(n + 1))->setPosition(HomVec4::init(std::sin(k), std::cos(3 * k), k / 100, 1.0));
    if (n % 7 == 0) original.getEntity(EntityId::init(n + 1))->deactivate();
  }
  const Bytes bytes = snapshotOf(original);
  World restored = World::init(heap);
  ASSERT_TRUE(restored.restoreSnapshot(bytes).has_value());

  EXPECT_EQ(restored.activeCount(), original.activeCount());
  for (int q = 0; q < 100; ++q) {
    const auto k = static_cast<double>(q);
    const HomVec4 query = HomVec4::init(std::cos(k), std::sin(2 * k), 0.5, k / 50);
    // Nearest-neighbour answers must agree, so the restored world must index positions and
    // activity as the original does.
    EXPECT_EQ(restored.findNearest(query), original.findNearest(query)) << "query " << q;
  }
  // Both go on the same way: the same next identifiers, moves and digests.
  for (std::size_t n = 0; n < 20; ++n) {
    const Result<EntityId> a = original.createEntity("later");
    const Result<EntityId> b = restored.createEntity("later");
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(*a, *b);
    const HomVec4 to = HomVec4::init(1.0, static_cast<double>(n), 2.0, 0.5);
    original.getEntity(*a)->setPosition(to);
    restored.getEntity(*b)->setPosition(to);
    EXPECT_EQ(restored.digest(), original.digest());
  }
  EXPECT_TRUE(sameWorld(restored, original));
}

// An empty world writes only the 40-byte header and the 8-byte checksum.
TEST_F(SnapshotTest, AnEmptyWorldRoundTripsAndEmptiesAFullOne) {
  const World empty = World::init(heap);
  const Bytes bytes = snapshotOf(empty);
  EXPECT_EQ(bytes.size(), kHeaderBytes + 8);

  World full = variedWorld();
  // Restoring the empty snapshot must drop all twelve entities and set the counter back to 1, an
  // empty world's counter.
  const Result<std::size_t> count = full.restoreSnapshot(bytes);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(full.entities().empty());
  EXPECT_EQ(full.nextId(), 1u);
  EXPECT_EQ(full.digest(), empty.digest());
}

TEST_F(SnapshotTest, WriteRefusesABufferThatIsTooSmall) {
  const World world = variedWorld();
  Bytes bytes(world.snapshotSize() + 5);
  // One byte short is refused, and so is the empty span below.
  const Result<std::size_t> too_small = world.writeSnapshot(std::span(bytes).first(world.snapshotSize() - 1));
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error(), Error::BufferTooSmall);
  EXPECT_FALSE(world.writeSnapshot({}).has_value());
  // A larger buffer is accepted, and the returned count is the snapshot's size, not the buffer's.
  const Result<std::size_t> larger = world.writeSnapshot(bytes);
  ASSERT_TRUE(larger.has_value());
  EXPECT_EQ(*larger, world.snapshotSize());
}

TEST_F(SnapshotTest, RestoreKeepsTheBusesAndReusesALargeEnoughBlock) {
  World source = variedWorld();
  const Bytes bytes = snapshotOf(source);
  World target = World::init(heap);
  // The unary + turns the capture-less lambda into a function pointer, so the handler can be
  // compared after the restore.
  const auto handler = +[](PositionChangedEvent) {};
  target.position_bus.setHandler(handler);
  for (int n = 0; n < 40; ++n) ASSERT_TRUE(target.createEntity("t").has_value());
  const std::size_t allocations = heap.allocateCalls();
  // The first record's address identifies the block, so an unchanged address means the restore
  // wrote into the old storage.
  const Entity* block = orvek_support::firstRecord(target.entities());
  ASSERT_TRUE(target.restoreSnapshot(bytes).has_value());
  EXPECT_EQ(heap.allocateCalls(), allocations) << "40 slots hold the snapshot's 12 entities";
  EXPECT_EQ(orvek_support::firstRecord(target.entities()), block);
  EXPECT_EQ(target.position_bus.handler, handler);
  EXPECT_TRUE(sameWorld(target, source));
}

// Worlds of more than 8 MiB of entities are written and restored past the cache, in whole
// lines of the destination; these round trips go through those paths, to destinations that
// do not start on a line.
TEST_F(SnapshotTest, LargeWorldsRoundTripBitForBitWhereverTheBytesLie) {
  constexpr std::size_t kCount = 50'000;  // 10.4 MB of entities, a 10 MB snapshot
  World original = World::init(heap);
  // An eighth name, "twelve bytes", varies record alignment in the names area further.
  const std::string_view names[] = {"player", "", kNulName, kLongName, "rock", "tree", "x", "twelve bytes"};
  for (std::size_t n = 0; n < kCount; ++n) {
    ASSERT_TRUE(original.createEntity(names[n % std::size(names)]).has_value());
  }
  std::size_t i = 0;
  for (const Entity& stored : original.entities()) {
    Entity& e = *original.getEntity(stored.id);
    const auto k = static_cast<double>(i);
    e.position = i % 3 == 0 ? HomVec4::init(kNaNWithPayload, -0.0, k, kNegativeNaN) : HomVec4::init(k, -k, 0.5, 1.0);
    // Each entity changes one transform element, chosen by i % 16.
    e.world_transform.data[i % 16] = k;
    e.parent_id = EntityId::init(i / 2);
    // The product wraps modulo 2^64 as unsigned arithmetic, giving widely spread versions.
    e.version = i * 0x9e3779b97f4a7c15u;
    e.state = static_cast<EntityState>(i % 5);
    ++i;
  }
  const Bytes bytes = snapshotOf(original);
  EXPECT_EQ(load64(bytes, bytes.size() - 8), XXH3_64bits(bytes.data(), bytes.size() - 8));
  EXPECT_EQ(original.digest(), load64(bytes, bytes.size() - 8));

  // Each write into a shifted subspan must give the same bytes as the write into an aligned
  // buffer.
  for (const std::size_t offset : std::array<std::size_t, 4>{1, 3, 40, 63}) {
    SCOPED_TRACE("written at offset " + std::to_string(offset));
    Bytes shifted(offset + bytes.size());
    const Result<std::size_t> written = original.writeSnapshot(std::span(shifted).subspan(offset));
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset)));
  }

  World restored = World::init(heap);
  ASSERT_TRUE(restored.restoreSnapshot(bytes).has_value());  // into a new block
  EXPECT_TRUE(sameWorld(restored, original));
  ASSERT_TRUE(restored.restoreSnapshot(bytes).has_value());  // over the entities it holds
  EXPECT_TRUE(sameWorld(restored, original));
  EXPECT_EQ(restored.digest(), original.digest());
  EXPECT_EQ(snapshotOf(restored), bytes);
}

// The target's single entity cannot hold the snapshot's twelve, so the restore needs an
// allocation, which is refused.
TEST_F(SnapshotTest, AllocationFailureLeavesTheWorldAsItWas) {
  const World source = variedWorld();
  const Bytes bytes = snapshotOf(source);
  World target = World::init(heap);
  ASSERT_TRUE(target.createEntity("only").has_value());
  const std::uint64_t before = target.digest();
  heap.allowAllocations(0);
  const Result<std::size_t> refused = target.restoreSnapshot(bytes);
  heap.allowAllAllocations();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::OutOfMemory);
  EXPECT_EQ(target.digest(), before);
  // Its name must still be "only", so the failed restore changed no entity.
  EXPECT_EQ(orvek_support::nthEntity(target.entities(), 0).name, "only");
}

// ---- Refusals: the world is untouched by every one ----

class RefusalTest : public SnapshotTest {
 protected:
  // Names alpha, "" and gamma give 10 name bytes, so `small` is 40 + 3·193 + 10 + 8 = 637 bytes;
  // the target's four entities leave its counter at 5.
  void SetUp() override {
    World source = World::init(heap);
    for (std::string_view name : {"alpha", "", "gamma"}) ASSERT_TRUE(source.createEntity(name).has_value());
    source.getEntity(EntityId::init(2))->setPosition(HomVec4::init(1, 2, 3, 4));
    small = snapshotOf(source);
    for (std::string_view name : {"kept", "as", "it", "was"}) ASSERT_TRUE(target.createEntity(name).has_value());
    target_digest = target.digest();
    target_next_id = target.nextId();
    target_block = orvek_support::firstRecord(target.entities());
  }

  // Restores `bytes` into the target and checks that it is refused with the target untouched.
  std::optional<Error> refusedWithWorldUntouched(const Bytes& bytes) {
    const Result<std::size_t> r = target.restoreSnapshot(bytes);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(target.digest(), target_digest);
    EXPECT_EQ(target.nextId(), target_next_id);
    EXPECT_EQ(orvek_support::firstRecord(target.entities()), target_block);
    if (r.has_value()) return std::nullopt;
    return r.error();
  }

  Bytes small;
  // Built from `heap`, a base-class member constructed before this one.
  World target = World::init(heap);
  std::uint64_t target_digest = 0;
  std::uint64_t target_next_id = 0;
  const Entity* target_block = nullptr;
};

// Bytes 12 to 23 (flags and counter) are reached only by the checksum, which is checked before the
// world rules.
TEST_F(RefusalTest, EverySingleByteChangeIsRefused) {
  for (std::size_t at = 0; at < small.size(); ++at) {
    for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xff}}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      Bytes changed = small;
      changed[at] ^= static_cast<std::byte>(flip);
      const std::optional<Error> error = refusedWithWorldUntouched(changed);
      if (!error) continue;
      if (at < 8) {
        EXPECT_EQ(*error, Error::SnapshotBadMagic);
      } else if (at < 12) {
        EXPECT_EQ(*error, Error::SnapshotVersion);
      } else if (at >= kCountAt && at < kNameBytesAt + 8) {
        // The counts decide the length first.
        EXPECT_TRUE(*error == Error::SnapshotTruncated || *error == Error::SnapshotTooLong ||
                    *error == Error::SnapshotChecksum);
      } else {
        EXPECT_EQ(*error, Error::SnapshotChecksum);
      }
    }
    // HasFailure counts every failure so far, so the loop stops after the first bad byte instead
    // of reporting hundreds.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(RefusalTest, EveryTruncationAndEveryExtraByteIsRefused) {
  // Every proper prefix, the empty one included, must be refused as truncated.
  for (std::size_t size = 0; size < small.size(); ++size) {
    SCOPED_TRACE("first " + std::to_string(size) + " bytes");
    const Bytes cut(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(size));
    const std::optional<Error> error = refusedWithWorldUntouched(cut);
    if (error) {
      EXPECT_EQ(*error, Error::SnapshotTruncated);
    }
  }
  for (const std::size_t extra : {std::size_t{1}, std::size_t{7}, std::size_t{200}}) {
    Bytes longer = small;
    longer.resize(small.size() + extra);
    EXPECT_EQ(refusedWithWorldUntouched(longer), Error::SnapshotTooLong);
  }
}

TEST_F(RefusalTest, WorldRulesAreCheckedBehindAValidChecksum) {
  const std::size_t first = kHeaderBytes;
  const std::size_t second = kHeaderBytes + kRecordBytes;
  const std::size_t third = kHeaderBytes + 2 * kRecordBytes;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    Error error;
  };
  // In `small` the identifiers are 1, 2, 3 with counter 4 and name lengths 5, 0, 5. A third length
  // of 6 needs 11 name bytes out of 10, while 4 leaves one byte unused. A count of 4 asks for
  // another 193-byte record, and 2^61 records times 193 bytes exceed 64 bits, which must still
  // read as truncated.
  const Case cases[] = {
      {"identifiers not ascending", [&](Bytes& b) { store64(b, second, 3); }, Error::SnapshotCorrupt},
      {"a repeated identifier", [&](Bytes& b) { store64(b, second, 1); }, Error::SnapshotCorrupt},
      {"identifier 0", [&](Bytes& b) { store64(b, first, 0); }, Error::SnapshotCorrupt},
      {"an identifier at the counter", [&](Bytes& b) { store64(b, third, 4); }, Error::SnapshotCorrupt},
      {"a counter below the identifiers", [&](Bytes& b) { store64(b, kNextIdAt, 3); }, Error::SnapshotCorrupt},
      {"counter 0", [&](Bytes& b) { store64(b, kNextIdAt, 0); }, Error::SnapshotCorrupt},
      {"state 5", [&](Bytes& b) { b[second + kStateAt] = std::byte{5}; }, Error::SnapshotCorrupt},
      {"state 255", [&](Bytes& b) { b[first + kStateAt] = std::byte{255}; }, Error::SnapshotCorrupt},
      {"flags set", [&](Bytes& b) { b[kFlagsAt] = std::byte{1}; }, Error::SnapshotCorrupt},
      {"a name running past the names", [&](Bytes& b) { store64(b, third + kNameLengthAt, 6); },
       Error::SnapshotCorrupt},
      {"a huge name length", [&](Bytes& b) { store64(b, first + kNameLengthAt, ~std::uint64_t{0}); },
       Error::SnapshotCorrupt},
      {"name bytes that belong to no entity", [&](Bytes& b) { store64(b, third + kNameLengthAt, 4); },
       Error::SnapshotCorrupt},
      {"an unknown version", [&](Bytes& b) { b[kVersionAt] = std::byte{2}; }, Error::SnapshotVersion},
      {"a count beyond the bytes", [&](Bytes& b) { store64(b, kCountAt, 4); }, Error::SnapshotTruncated},
      {"a count of 2^61", [&](Bytes& b) { store64(b, kCountAt, std::uint64_t{1} << 61); }, Error::SnapshotTruncated},
      {"a count of 2^64 - 1", [&](Bytes& b) { store64(b, kCountAt, ~std::uint64_t{0}); }, Error::SnapshotTruncated},
      {"name bytes beyond the bytes", [&](Bytes& b) { store64(b, kNameBytesAt, 11); }, Error::SnapshotTruncated},
      {"fewer name bytes than there are", [&](Bytes& b) { store64(b, kNameBytesAt, 9); }, Error::SnapshotTooLong},
  };
  // alpha and gamma give 5 + 5 name bytes, the empty name none.
  ASSERT_EQ(load64(small, kNameBytesAt), 10u) << "alpha and gamma";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = small;
    c.change(changed);
    // Resealing makes the checksum pass, so the refusal must come from the rule behind it.
    reseal(changed);
    const std::size_t allocations = heap.allocateCalls();
    EXPECT_EQ(refusedWithWorldUntouched(changed), c.error);
    // Refusal must be decided before any storage is requested.
    EXPECT_EQ(heap.allocateCalls(), allocations) << "nothing is allocated for a refused snapshot";
  }
  // The unchanged snapshot still restores, so the refusals above came from the damage, not from
  // the target.
  EXPECT_TRUE(target.restoreSnapshot(small).has_value()) << "the unchanged snapshot is accepted";
}

}  // namespace
}  // namespace orvek_ecs
