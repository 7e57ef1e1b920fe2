// World snapshots: the world's identifier counter and entities as fixed-width little-endian
// bytes, with an XXH3-64 checksum over them; and the digest, which is that checksum. The
// format is laid out byte by byte in docs/snapshot.md.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string_view>

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t by value, on the stack
#include <xxhash.h>

#include "orvek_ecs/world.hpp"
#include "orvek_kernel/checked.hpp"

namespace orvek_ecs {
namespace {

using orvek_kernel::checkedAdd;

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "the counts of a snapshot are 64-bit");

// ---- The layout ----

constexpr std::array<unsigned char, 8> kMagic = {'O', 'R', 'V', 'K', 'S', 'N', 'A', 'P'};
constexpr std::uint32_t kFormatVersion = 1;

// Header: magic, format version (u32), flags (u32, 0), next_id, entity count, name bytes.
constexpr std::size_t kHeaderBytes = 40;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kFlagsAt = 12;
constexpr std::size_t kNextIdAt = 16;
constexpr std::size_t kCountAt = 24;
constexpr std::size_t kNameBytesAt = 32;

// One record per entity, in the order of Entity's fields, the name replaced by its length.
constexpr std::size_t kIdAt = 0;
constexpr std::size_t kNameLengthAt = 8;
constexpr std::size_t kPositionAt = 16;
constexpr std::size_t kTransformAt = 48;
constexpr std::size_t kParentAt = 176;
constexpr std::size_t kEntityVersionAt = 184;
constexpr std::size_t kStateAt = 192;
constexpr std::size_t kRecordBytes = 193;

constexpr std::size_t kChecksumBytes = 8;

constexpr auto kLastState = static_cast<std::uint8_t>(EntityState::destroyed);

// Records per step of the loops that hash what they have just written or checked, so the
// hash reads bytes that are still in the cache.
constexpr std::size_t kRecordsPerStep = 64;
constexpr std::size_t kStepBytes = kRecordsPerStep * kRecordBytes;

// ---- Fixed-width little-endian fields ----

template <typename T>
constexpr T littleEndian(T v) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return v;
  } else if constexpr (sizeof(T) == 8) {
    return __builtin_bswap64(v);
  } else {
    return __builtin_bswap32(v);
  }
}

template <typename T>
void store(std::byte* at, T v) noexcept {
  v = littleEndian(v);
  std::memcpy(at, &v, sizeof v);
}

template <typename T>
T load(const std::byte* at) noexcept {
  T v;
  std::memcpy(&v, at, sizeof v);
  return littleEndian(v);
}

// Doubles travel as their raw bits: NaN payloads, signs of zeros and infinities survive.
void storeF64(std::byte* at, double d) noexcept { store(at, std::bit_cast<std::uint64_t>(d)); }
double loadF64(const std::byte* at) noexcept { return std::bit_cast<double>(load<std::uint64_t>(at)); }

// ---- Writing ----

std::size_t totalNameBytes(std::span<const Entity> entities) noexcept {
  std::size_t total = 0;
  for (const Entity& e : entities) total = checkedAdd(total, e.name.size());
  return total;
}

std::size_t snapshotBytes(std::size_t count, std::size_t name_bytes) noexcept {
  // count entities of sizeof(Entity) > kRecordBytes bytes exist in memory, so the product fits.
  const std::size_t records = count * kRecordBytes;
  return checkedAdd(checkedAdd(kHeaderBytes + kChecksumBytes, records), name_bytes);
}

void encodeHeader(std::byte* at, std::uint64_t next_id, std::size_t count, std::size_t name_bytes) noexcept {
  std::memcpy(at, kMagic.data(), kMagic.size());
  store(at + kVersionAt, kFormatVersion);
  store(at + kFlagsAt, std::uint32_t{0});
  store(at + kNextIdAt, next_id);
  store(at + kCountAt, std::uint64_t{count});
  store(at + kNameBytesAt, std::uint64_t{name_bytes});
}

void encodeRecord(std::byte* at, const Entity& e) noexcept {
  store(at + kIdAt, e.id.id);
  store(at + kNameLengthAt, std::uint64_t{e.name.size()});
  storeF64(at + kPositionAt, e.position.x);
  storeF64(at + kPositionAt + 8, e.position.y);
  storeF64(at + kPositionAt + 16, e.position.z);
  storeF64(at + kPositionAt + 24, e.position.w);
  for (std::size_t i = 0; i < 16; ++i) storeF64(at + kTransformAt + 8 * i, e.world_transform.data[i]);
  store(at + kParentAt, e.parent_id.id);
  store(at + kEntityVersionAt, e.version);
  at[kStateAt] = static_cast<std::byte>(e.state);
}

// XXH3-64 with seed 0, fed piece by piece; the same value as one call over all the pieces.
class Hash {
 public:
  Hash() noexcept { (void)XXH3_64bits_reset(&state_); }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void add(const std::byte* data, std::size_t size) noexcept {
    if (size != 0) (void)XXH3_64bits_update(&state_, data, size);
  }
  std::uint64_t value() const noexcept { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};

// ---- Reading ----

// What the header says, once the length, the checksum and every record have been checked.
struct Layout {
  std::uint64_t next_id;
  std::size_t count;
  std::size_t name_bytes;
};

// Checks all of `s` and reads its header; the world is not touched. Lengths come first,
// against the bytes there are, so no count is trusted before it is known to fit; then the
// checksum over everything before it; then the rules every world keeps. Structure and
// checksum are checked in one pass over the records, a step at a time.
Result<Layout> checkSnapshot(std::span<const std::byte> s) noexcept {
  const std::size_t size = s.size();
  if (size == 0) return Error::SnapshotTruncated;
  const std::byte* const p = s.data();
  if (std::memcmp(p, kMagic.data(), std::min(size, kMagic.size())) != 0) return Error::SnapshotBadMagic;
  if (size < kHeaderBytes + kChecksumBytes) return Error::SnapshotTruncated;
  if (load<std::uint32_t>(p + kVersionAt) != kFormatVersion) return Error::SnapshotVersion;

  const std::uint64_t next_id = load<std::uint64_t>(p + kNextIdAt);
  const std::uint64_t count = load<std::uint64_t>(p + kCountAt);
  const std::uint64_t name_bytes = load<std::uint64_t>(p + kNameBytesAt);
  const std::size_t body = size - kHeaderBytes - kChecksumBytes;
  if (count > body / kRecordBytes) return Error::SnapshotTruncated;
  const std::size_t records_end = kHeaderBytes + count * kRecordBytes;
  const std::size_t room_for_names = body - count * kRecordBytes;
  if (name_bytes > room_for_names) return Error::SnapshotTruncated;
  if (name_bytes < room_for_names) return Error::SnapshotTooLong;

  Hash hash;
  hash.add(p, kHeaderBytes);
  bool sound = load<std::uint32_t>(p + kFlagsAt) == 0 && next_id != 0;
  std::uint64_t previous_id = 0;  // below every valid identifier
  std::uint64_t names_left = name_bytes;
  for (std::size_t first = 0; first < count; first += kRecordsPerStep) {
    const std::size_t n = std::min<std::size_t>(kRecordsPerStep, count - first);
    const std::byte* const step = p + kHeaderBytes + first * kRecordBytes;
    for (std::size_t i = 0; i < n; ++i) {
      const std::byte* const record = step + i * kRecordBytes;
      const std::uint64_t id = load<std::uint64_t>(record + kIdAt);
      const std::uint64_t name_length = load<std::uint64_t>(record + kNameLengthAt);
      const bool name_fits = name_length <= names_left;
      sound = sound && id > previous_id && id < next_id && name_fits &&
              static_cast<std::uint8_t>(record[kStateAt]) <= kLastState;
      previous_id = id;
      names_left -= name_fits ? name_length : 0;
    }
    hash.add(step, n * kRecordBytes);
  }
  sound = sound && names_left == 0;  // every name byte belongs to one entity
  hash.add(p + records_end, name_bytes);

  if (hash.value() != load<std::uint64_t>(p + size - kChecksumBytes)) return Error::SnapshotChecksum;
  if (!sound) return Error::SnapshotCorrupt;
  return Layout{next_id, count, name_bytes};
}

// Builds the entities of a checked snapshot into `out`, whose slots hold no entity yet.
void decodeRecords(const std::byte* p, std::size_t count, Entity* out) noexcept {
  const std::byte* record = p + kHeaderBytes;
  const char* name = reinterpret_cast<const char*>(p + kHeaderBytes + count * kRecordBytes);
  for (std::size_t i = 0; i < count; ++i, record += kRecordBytes) {
    Entity e;
    e.id = EntityId::init(load<std::uint64_t>(record + kIdAt));
    const std::size_t name_length = load<std::uint64_t>(record + kNameLengthAt);
    e.name = std::string_view(name, name_length);
    name += name_length;
    e.position = orvek_kernel::HomVec4::init(loadF64(record + kPositionAt), loadF64(record + kPositionAt + 8),
                                             loadF64(record + kPositionAt + 16), loadF64(record + kPositionAt + 24));
    for (std::size_t k = 0; k < 16; ++k) e.world_transform.data[k] = loadF64(record + kTransformAt + 8 * k);
    e.parent_id = EntityId::init(load<std::uint64_t>(record + kParentAt));
    e.version = load<std::uint64_t>(record + kEntityVersionAt);
    e.state = static_cast<EntityState>(record[kStateAt]);
    ::new (static_cast<void*>(out + i)) Entity(e);
  }
}

}  // namespace

std::size_t World::snapshotSize() const noexcept {
  const std::span<const Entity> items = entities_.items();
  return snapshotBytes(items.size(), totalNameBytes(items));
}

Result<std::size_t> World::writeSnapshot(std::span<std::byte> out) const noexcept {
  const std::span<const Entity> items = entities_.items();
  const std::size_t name_bytes = totalNameBytes(items);
  const std::size_t size = snapshotBytes(items.size(), name_bytes);
  if (out.size() < size) return Error::BufferTooSmall;

  std::byte* const begin = out.data();
  encodeHeader(begin, next_id_, items.size(), name_bytes);
  // One pass over the entities: each record, and its name into the names part behind all the
  // records. The records are hashed a step at a time while they are in the cache; the names
  // follow them in the hash, as in the bytes.
  Hash hash;
  std::byte* record = begin + kHeaderBytes;
  std::byte* const names = record + items.size() * kRecordBytes;
  std::byte* name = names;
  const std::byte* hashed = begin;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Entity& e = items[i];
    encodeRecord(record, e);
    record += kRecordBytes;
    if (!e.name.empty()) std::memcpy(name, e.name.data(), e.name.size());
    name += e.name.size();
    if ((i + 1) % kRecordsPerStep == 0) {
      hash.add(hashed, static_cast<std::size_t>(record - hashed));
      hashed = record;
    }
  }
  hash.add(hashed, static_cast<std::size_t>(name - hashed));
  std::byte* const at = name;
  store(at, hash.value());
  return size;
}

Result<std::size_t> World::restoreSnapshot(std::span<const std::byte> snapshot) noexcept {
  const Result<Layout> layout = checkSnapshot(snapshot);
  if (!layout) return layout.error();
  // The last step that can fail; after it nothing can.
  if (!entities_.resizeForOverwrite(layout->count)) return Error::OutOfMemory;
  decodeRecords(snapshot.data(), layout->count, entities_.items().data());
  next_id_ = layout->next_id;
  return layout->count;
}

std::uint64_t World::digest() const noexcept {
  // The snapshot's bytes are made a step at a time in a buffer and hashed from there, never
  // all at once.
  const std::span<const Entity> items = entities_.items();
  alignas(64) std::array<std::byte, kStepBytes> buffer;
  Hash hash;
  encodeHeader(buffer.data(), next_id_, items.size(), totalNameBytes(items));
  hash.add(buffer.data(), kHeaderBytes);
  for (std::size_t first = 0; first < items.size(); first += kRecordsPerStep) {
    const std::size_t n = std::min(kRecordsPerStep, items.size() - first);
    for (std::size_t i = 0; i < n; ++i) encodeRecord(buffer.data() + i * kRecordBytes, items[first + i]);
    hash.add(buffer.data(), n * kRecordBytes);
  }
  // Short names are gathered in the buffer; one that does not fit is hashed where it lies.
  std::size_t used = 0;
  for (const Entity& e : items) {
    const std::size_t n = e.name.size();
    if (n > buffer.size() - used) {
      hash.add(buffer.data(), used);
      used = 0;
      if (n > buffer.size()) {
        hash.add(reinterpret_cast<const std::byte*>(e.name.data()), n);
        continue;
      }
    }
    if (n != 0) std::memcpy(buffer.data() + used, e.name.data(), n);
    used += n;
  }
  hash.add(buffer.data(), used);
  return hash.value();
}

}  // namespace orvek_ecs
