#pragma once
/// The errors of orvek_ecs.

#include <cstdint>
#include <string_view>

namespace orvek_ecs {

/// Why an operation failed: storage ran out, an output buffer was too small, or a snapshot
/// was refused. New values are only ever appended.
enum class Error : std::uint8_t {
  OutOfMemory,        ///< the allocator could not supply a block
  BufferTooSmall,     ///< the output buffer is shorter than `World::snapshotSize()`
  SnapshotTruncated,  ///< fewer bytes than the snapshot's header announces
  SnapshotTooLong,    ///< bytes after the snapshot's checksum
  SnapshotBadMagic,   ///< the bytes do not start with the snapshot magic
  SnapshotVersion,    ///< a format version this library cannot read
  SnapshotChecksum,   ///< the checksum does not match the bytes before it
  SnapshotCorrupt,    ///< the checksum matches, but a field breaks the world's rules
};

/// The enumerator's name as written in the source ("OutOfMemory", "SnapshotChecksum", …), or
/// "unknown" for a value outside the enumeration (one cast from an integer).
///
/// The names are fixed: programs may print, log and compare them, and the Python package
/// reports them as `SnapshotError.reason`.
constexpr std::string_view errorName(Error error) noexcept {
  switch (error) {
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::BufferTooSmall: return "BufferTooSmall";
    case Error::SnapshotTruncated: return "SnapshotTruncated";
    case Error::SnapshotTooLong: return "SnapshotTooLong";
    case Error::SnapshotBadMagic: return "SnapshotBadMagic";
    case Error::SnapshotVersion: return "SnapshotVersion";
    case Error::SnapshotChecksum: return "SnapshotChecksum";
    case Error::SnapshotCorrupt: return "SnapshotCorrupt";
  }
  return "unknown";
}

}  // namespace orvek_ecs
