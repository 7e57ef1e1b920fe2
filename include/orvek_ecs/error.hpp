#pragma once
/// The errors of orvek_ecs.

#include <cstdint>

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

}  // namespace orvek_ecs
