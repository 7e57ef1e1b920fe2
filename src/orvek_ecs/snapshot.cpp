// World snapshots: the world's identifier counter and entities as fixed-width little-endian
// bytes, with an XXH3-64 checksum over them; and the digest, which is that checksum. The
// format is laid out byte by byte in docs/snapshot.md.

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the deliberately undefined vectors of its own AVX-512 intrinsics, inlined here
// from XXH3, for uninitialised reads (a false positive reported at the point of inlining).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// XXH3 compiled into this file, with its flags: the widest vector unit the build targets
// (AVX-512 or AVX2 under -march=native) instead of the library's SSE2 build, and the calls
// inlined. The output is the same on every build; only its speed changes.
#define XXH_INLINE_ALL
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

// Records per step of the loops that encode, decode, check and hash: a step's records and
// entities (3 KB each) are worked on in the first-level cache; small steps keep the stores
// of the output spread between the loads of the input.
constexpr std::size_t kRecordsPerStep = 16;
constexpr std::size_t kStepBytes = kRecordsPerStep * kRecordBytes;

// Outputs at least this large are written past the cache (non-temporal stores): they cannot
// stay in it anyway, and streaming spares the read of every destination line before it is
// written. Smaller ones stay in the cache for whatever reads them next.
constexpr std::size_t kStreamingBytes = std::size_t{8} << 20;

// How many entities ahead of the one being read the passes over the world ask for theirs.
constexpr std::size_t kPrefetchEntities = 32;
// The same for the passes that read only the name views, one line of each entity's four.
constexpr std::size_t kPrefetchNames = 64;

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
// Used where records are not copied in blocks (see kRawTail), so unused on most machines.
[[maybe_unused]] void storeF64(std::byte* at, double d) noexcept { store(at, std::bit_cast<std::uint64_t>(d)); }
[[maybe_unused]] double loadF64(const std::byte* at) noexcept { return std::bit_cast<double>(load<std::uint64_t>(at)); }

// ---- Entity <-> record ----

// Where Entity keeps position, transform, parent, version and state one after the other as
// the record does (a little-endian machine, IEEE doubles, no padding between them), a record
// is the identifier, the name length and one block of 177 bytes copied as it is.
static_assert(std::is_standard_layout_v<Entity> && std::is_trivially_copyable_v<Entity>);
constexpr std::size_t kTailBytes = kRecordBytes - kPositionAt;  // position to state
constexpr bool kRawTail =
    std::endian::native == std::endian::little && std::numeric_limits<double>::is_iec559 &&
    sizeof(orvek_kernel::HomVec4) == 32 && offsetof(orvek_kernel::HomVec4, x) == 0 &&
    offsetof(orvek_kernel::HomVec4, y) == 8 && offsetof(orvek_kernel::HomVec4, z) == 16 &&
    offsetof(orvek_kernel::HomVec4, w) == 24 && sizeof(orvek_kernel::PGL4) == 128 && sizeof(EntityId) == 8 &&
    sizeof(EntityState) == 1 &&
    offsetof(Entity, world_transform) == offsetof(Entity, position) + (kTransformAt - kPositionAt) &&
    offsetof(Entity, parent_id) == offsetof(Entity, position) + (kParentAt - kPositionAt) &&
    offsetof(Entity, version) == offsetof(Entity, position) + (kEntityVersionAt - kPositionAt) &&
    offsetof(Entity, state) == offsetof(Entity, position) + (kStateAt - kPositionAt);

void encodeRecord(std::byte* at, const Entity& e) noexcept {
  store(at + kIdAt, e.id.id);
  store(at + kNameLengthAt, std::uint64_t{e.name.size()});
  if constexpr (kRawTail) {
    std::memcpy(at + kPositionAt, reinterpret_cast<const std::byte*>(&e) + offsetof(Entity, position), kTailBytes);
  } else {
    storeF64(at + kPositionAt, e.position.x);
    storeF64(at + kPositionAt + 8, e.position.y);
    storeF64(at + kPositionAt + 16, e.position.z);
    storeF64(at + kPositionAt + 24, e.position.w);
    for (std::size_t i = 0; i < 16; ++i) storeF64(at + kTransformAt + 8 * i, e.world_transform.data[i]);
    store(at + kParentAt, e.parent_id.id);
    store(at + kEntityVersionAt, e.version);
    at[kStateAt] = static_cast<std::byte>(e.state);
  }
}

// Fills `e` from `record`, the name from `name`; `e` is a whole Entity already.
void decodeRecord(const std::byte* record, const char* name, std::size_t name_length, Entity& e) noexcept {
  e.id = EntityId::init(load<std::uint64_t>(record + kIdAt));
  e.name = std::string_view(name, name_length);
  if constexpr (kRawTail) {
    std::memcpy(reinterpret_cast<std::byte*>(&e) + offsetof(Entity, position), record + kPositionAt, kTailBytes);
  } else {
    e.position = orvek_kernel::HomVec4::init(loadF64(record + kPositionAt), loadF64(record + kPositionAt + 8),
                                             loadF64(record + kPositionAt + 16), loadF64(record + kPositionAt + 24));
    for (std::size_t k = 0; k < 16; ++k) e.world_transform.data[k] = loadF64(record + kTransformAt + 8 * k);
    e.parent_id = EntityId::init(load<std::uint64_t>(record + kParentAt));
    e.version = load<std::uint64_t>(record + kEntityVersionAt);
    e.state = static_cast<EntityState>(record[kStateAt]);
  }
}

// ---- Copying ----

// memcpy for the usual short names without a call: two overlapping fixed-size copies.
void copyName(std::byte* to, const char* from, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n != 0) {
    std::memcpy(to, from, n);
  }
}

// Copies `n` bytes from `from` (in the cache) to `to`, past the cache when `streaming`. The
// caller ends with finishStreaming() before anyone may read what was streamed.
void copyOut(std::byte* to, const std::byte* from, std::size_t n, bool streaming) noexcept {
#if defined(__SSE2__)
  if (streaming) {
    // Whole 64-byte lines are streamed; the parts of lines before and after go the usual way.
    const auto misaligned = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(to) % 64);
    const std::size_t head = std::min(n, misaligned == 0 ? 0 : 64 - misaligned);
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    for (; n >= 64; n -= 64, to += 64, from += 64) {
#if defined(__AVX512F__)
      _mm512_stream_si512(reinterpret_cast<__m512i*>(to), _mm512_loadu_si512(from));
#elif defined(__AVX__)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(to + 32),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)));
#else
      for (std::size_t k = 0; k < 64; k += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
      }
#endif
    }
  }
#else
  (void)streaming;
#endif
  std::memcpy(to, from, n);
}

// Orders the streamed stores before every store that follows.
void finishStreaming(bool streaming) noexcept {
#if defined(__SSE2__)
  if (streaming) _mm_sfence();
#else
  (void)streaming;
#endif
}

// A long run of bytes written out a piece at a time through a buffer in the cache. When
// streaming, only whole lines of the destination leave the buffer, past the cache; the bytes
// of a last partial line wait there for the next piece, so that no line is written in parts.
// Pieces of at most `kPieceBytes`.
template <std::size_t kPieceBytes>
class OutStream {
 public:
  OutStream(std::byte* to, bool streaming) noexcept : to_(to), streaming_(streaming) {}
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  // Where the next piece goes.
  std::byte* next() noexcept { return buffer_.data() + held_; }

  // Writes out the piece of `n` bytes put at next(), but for a last partial line.
  void commit(std::size_t n) noexcept {
    held_ += n;
    std::size_t ready = held_;
    if (streaming_) {
      const auto misaligned = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(to_) % 64);
      const std::size_t head = misaligned == 0 ? 0 : std::min(held_, 64 - misaligned);
      ready = head + (held_ - head) / 64 * 64;
    }
    copyOut(to_, buffer_.data(), ready, streaming_);
    to_ += ready;
    held_ -= ready;
    std::memmove(buffer_.data(), buffer_.data() + ready, held_);
  }

  // Writes out the rest; afterwards every byte is where it belongs, for every reader.
  void finish() noexcept {
    std::memcpy(to_, buffer_.data(), held_);
    to_ += held_;
    held_ = 0;
    finishStreaming(streaming_);
  }

 private:
  alignas(64) std::array<std::byte, kPieceBytes + 64> buffer_;
  std::byte* to_;
  std::size_t held_ = 0;  // below 64 between pieces
  bool streaming_;
};

// ---- Writing ----

// Prefetches the lines of entity `i`, if there is one, into the second-level cache (measured
// faster than into the first, where the stores of the output need the line buffers).
void prefetchEntity(std::span<const Entity> entities, std::size_t i) noexcept {
#if defined(__GNUC__)
  if (i < entities.size()) {
    const char* const at = reinterpret_cast<const char*>(&entities[i]);
    for (std::size_t k = 0; k < sizeof(Entity); k += 64) __builtin_prefetch(at + k, 0, 2);
    __builtin_prefetch(at + sizeof(Entity) - 1, 0, 2);
  }
#else
  (void)entities;
  (void)i;
#endif
}

// Prefetches the name view of entity `i`, if there is one.
void prefetchName(std::span<const Entity> entities, std::size_t i) noexcept {
#if defined(__GNUC__)
  if (i < entities.size()) __builtin_prefetch(&entities[i].name);
#else
  (void)entities;
  (void)i;
#endif
}

std::size_t totalNameBytes(std::span<const Entity> entities) noexcept {
  // Only the name views are read, one line of each entity's four, and in four streams at once
  // (a sum does not mind the order): the memory serves several streams of scattered lines
  // faster than one.
  constexpr std::size_t kStreams = 4;
  const std::size_t part = entities.size() / kStreams;
  std::array<std::size_t, kStreams> totals{};
  for (std::size_t i = 0; i < part; ++i) {
    for (std::size_t k = 0; k < kStreams; ++k) {
      prefetchName(entities, k * part + i + kPrefetchNames);
      totals[k] = checkedAdd(totals[k], entities[k * part + i].name.size());
    }
  }
  std::size_t total = 0;
  for (const std::size_t t : totals) total = checkedAdd(total, t);
  for (std::size_t i = kStreams * part; i < entities.size(); ++i) total = checkedAdd(total, entities[i].name.size());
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

// Builds the entities of a checked snapshot into `out`, whose slots hold no entity yet. They
// are made a step at a time in a buffer in the cache and copied out from there, past the cache
// when `streaming`.
void decodeRecords(const std::byte* p, std::size_t count, Entity* out, bool streaming) noexcept {
  alignas(64) std::array<Entity, kRecordsPerStep> step{};  // padding bytes zero, copied as they are
  const char* name = reinterpret_cast<const char*>(p + kHeaderBytes + count * kRecordBytes);
  for (std::size_t first = 0; first < count; first += kRecordsPerStep) {
    const std::size_t n = std::min(kRecordsPerStep, count - first);
    const std::byte* const records = p + kHeaderBytes + first * kRecordBytes;
    for (std::size_t i = 0; i < n; ++i) {
      const std::byte* const record = records + i * kRecordBytes;
      const std::size_t name_length = load<std::uint64_t>(record + kNameLengthAt);
      decodeRecord(record, name, name_length, step[i]);
      name += name_length;
    }
    copyOut(reinterpret_cast<std::byte*>(out + first), reinterpret_cast<const std::byte*>(step.data()),
            n * sizeof(Entity), streaming);
  }
  finishStreaming(streaming);
}

// Encodes the records of the next `n` stored entities from items[cursor] on into `out`, skipping
// the records of removed ones, asking for the entities a little ahead; `cursor` moves past them.
void encodeRecords(std::span<const Entity> items, std::size_t& cursor, std::size_t n, std::byte* out) noexcept {
  for (std::size_t i = 0; i < n; ++cursor) {
    prefetchEntity(items, cursor + kPrefetchEntities);
    if (items[cursor].id.id == 0) continue;  // removed: not in any snapshot
    encodeRecord(out + i * kRecordBytes, items[cursor]);
    ++i;
  }
}

// True when the stored entity `e` and `record` differ where an index looks (position bits,
// state) or in the version, which an index compares.
bool differs(const Entity& e, const std::byte* record) noexcept {
  const double p[4] = {e.position.x, e.position.y, e.position.z, e.position.w};
  for (std::size_t k = 0; k < 4; ++k) {
    if (std::bit_cast<std::uint64_t>(p[k]) != load<std::uint64_t>(record + kPositionAt + 8 * k)) return true;
  }
  return e.version != load<std::uint64_t>(record + kEntityVersionAt) ||
         static_cast<std::uint8_t>(e.state) != static_cast<std::uint8_t>(record[kStateAt]);
}

// Calls `note(id)` for every entity that is stored in `items` or in the checked snapshot at `p`
// with `count` records but not in both, or in both with records that differ. Both lists
// ascend by identifier, so one merge pass finds them.
template <class Note>
void forEachDifference(std::span<const Entity> items, const std::byte* p, std::size_t count, Note&& note) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  const std::byte* const records = p + kHeaderBytes;
  while (true) {
    while (i < items.size() && items[i].id.id == 0) ++i;
    if (i == items.size() || j == count) break;
    const std::byte* const record = records + j * kRecordBytes;
    const std::uint64_t stored = items[i].id.id;
    const std::uint64_t restored = load<std::uint64_t>(record + kIdAt);
    if (stored < restored) {
      note(stored);
      ++i;
    } else if (restored < stored) {
      note(restored);
      ++j;
    } else {
      if (differs(items[i], record)) note(stored);
      ++i;
      ++j;
    }
  }
  for (; i < items.size(); ++i) {
    if (items[i].id.id != 0) note(items[i].id.id);
  }
  for (; j < count; ++j) note(load<std::uint64_t>(records + j * kRecordBytes + kIdAt));
}

}  // namespace

std::size_t World::snapshotSize() const noexcept {
  // A removed entity's record has an empty name: the sum over every record is the same.
  const std::span<const Entity> items = entities_.items();
  return snapshotBytes(items.size() - removed_, totalNameBytes(items));
}

Result<std::size_t> World::writeSnapshot(std::span<std::byte> out) const noexcept {
  const std::span<const Entity> items = entities_.items();
  const std::size_t count = items.size() - removed_;
  // The header, hashed first, holds the names' total length: a first pass over the name views.
  const std::size_t name_bytes = totalNameBytes(items);
  const std::size_t size = snapshotBytes(count, name_bytes);
  if (out.size() < size) return Error::BufferTooSmall;

  std::byte* const begin = out.data();
  std::byte* const records = begin + kHeaderBytes;
  std::byte* const names = records + count * kRecordBytes;
  encodeHeader(begin, next_id_, count, name_bytes);
  Hash hash;
  hash.add(begin, kHeaderBytes);
  // Then one pass over the entities, a step at a time: the step's records are made in a
  // buffer in the cache, hashed there and written out (past the cache when the snapshot is
  // large), and its names copied to the names part behind all the records. The names follow
  // the records in the hash, as in the bytes.
  OutStream<kStepBytes> stream(records, size >= kStreamingBytes);
  std::byte* name = names;
  std::size_t cursor = 0;
  for (std::size_t first = 0; first < count; first += kRecordsPerStep) {
    const std::size_t n = std::min(kRecordsPerStep, count - first);
    std::byte* const step = stream.next();
    const std::size_t step_begin = cursor;
    encodeRecords(items, cursor, n, step);
    hash.add(step, n * kRecordBytes);
    stream.commit(n * kRecordBytes);
    // Removed entities' records have empty names, so they add nothing here.
    for (std::size_t i = step_begin; i < cursor; ++i) {
      const std::string_view s = items[i].name;
      copyName(name, s.data(), s.size());
      name += s.size();
    }
  }
  stream.finish();
  hash.add(names, name_bytes);
  store(names + name_bytes, hash.value());
  return size;
}

Result<std::size_t> World::restoreSnapshot(std::span<const std::byte> snapshot) noexcept {
  const Result<Layout> layout = checkSnapshot(snapshot);
  if (!layout) return layout.error();
  const std::size_t count = layout->count;
  // Room for the lookups first: the table (filled again with the entities stored now) and the
  // log, for the array as large as it will be. A refusal leaves the world as it was.
  Allocator& allocator = entities_.allocator();
  const std::size_t room = std::max(count, entities_.capacity());
  if (room > std::numeric_limits<std::size_t>::max() / 4) return Error::OutOfMemory;
  if (!changes_.reserve(allocator, 2 * room)) return Error::OutOfMemory;
  if (table_.capacity() < 2 * room && !table_.refill(allocator, entities_.items(), room, false)) {
    return Error::OutOfMemory;
  }
  // Every entity that differs between the world and the snapshot is logged, so that an index
  // re-places only those. Logged before the array can be refused: an entry too many changes
  // nothing but the work of an index's next refresh.
  if (changes_.capacity() != 0) {
    forEachDifference(entities_.items(), snapshot.data(), count, [this](std::uint64_t id) { changes_.append(id); });
  }
  // Streaming pays only into memory written before: into pages never touched it measured a
  // third to a half slower than ordinary stores. So only slots that held entities get it.
  const bool streaming = count <= entities_.size() && count >= kStreamingBytes / sizeof(Entity);
  // The last step that can fail; after it nothing can.
  if (!entities_.resizeForOverwrite(count)) return Error::OutOfMemory;
  decodeRecords(snapshot.data(), count, entities_.items().data(), streaming);
  removed_ = 0;
  next_id_ = layout->next_id;
  (void)table_.refill(allocator, entities_.items(), entities_.capacity(), false);  // has room
  changes_.endEpoch();
  ++restores_;
  return count;
}

std::uint64_t World::digest() const noexcept {
  // The snapshot's bytes are made a step at a time in a buffer and hashed from there, never
  // all at once.
  const std::span<const Entity> items = entities_.items();
  const std::size_t count = items.size() - removed_;
  alignas(64) std::array<std::byte, kStepBytes> buffer;
  Hash hash;
  encodeHeader(buffer.data(), next_id_, count, totalNameBytes(items));
  hash.add(buffer.data(), kHeaderBytes);
  std::size_t cursor = 0;
  for (std::size_t first = 0; first < count; first += kRecordsPerStep) {
    const std::size_t n = std::min(kRecordsPerStep, count - first);
    encodeRecords(items, cursor, n, buffer.data());
    hash.add(buffer.data(), n * kRecordBytes);
  }
  // Short names are gathered in the buffer; one that does not fit is hashed where it lies.
  std::size_t used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    prefetchName(items, i + kPrefetchNames);
    const Entity& e = items[i];
    const std::size_t n = e.name.size();
    if (n > buffer.size() - used) {
      hash.add(buffer.data(), used);
      used = 0;
      if (n > buffer.size()) {
        hash.add(reinterpret_cast<const std::byte*>(e.name.data()), n);
        continue;
      }
    }
    copyName(buffer.data() + used, e.name.data(), n);
    used += n;
  }
  hash.add(buffer.data(), used);
  return hash.value();
}

}  // namespace orvek_ecs
