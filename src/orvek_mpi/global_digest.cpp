// globalDigest: one digest for the worlds of every rank.
#include <cstddef>
#include <cstdint>

// XXH3 compiled into this file from xxHash's header, as in orvek_ecs: nothing of xxHash is linked,
// and the streaming state lives on this function's stack.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "orvek_mpi/sharded_index.hpp"

namespace orvek_mpi {

namespace {

// Ranks whose digests are gathered in one call into a buffer on the stack.
inline constexpr std::size_t kGathered = 512;

}  // namespace

std::uint64_t globalDigest(const orvek_ecs::World& local, MPI_Comm comm) noexcept {
  int ranks = 1;
  MPI_Comm_size(comm, &ranks);
  const std::uint64_t digest = local.digest();
  unsigned char mine[8];
  for (std::size_t b = 0; b < 8; ++b) mine[b] = static_cast<unsigned char>(digest >> (8 * b));
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  const auto count = static_cast<std::size_t>(ranks);
  if (count <= kGathered) {
    // Rank r's 8 bytes arrive at offset 8·r: rank order, on every rank.
    unsigned char all[8 * kGathered];
    MPI_Allgather(mine, 8, MPI_BYTE, all, 8, MPI_BYTE, comm);
    XXH3_64bits_update(&state, all, 8 * count);
  } else {
    // More ranks than the buffer holds: each rank's bytes in turn, still in rank order.
    for (int root = 0; root < ranks; ++root) {
      unsigned char bytes[8];
      for (std::size_t b = 0; b < 8; ++b) bytes[b] = mine[b];
      MPI_Bcast(bytes, 8, MPI_BYTE, root, comm);
      XXH3_64bits_update(&state, bytes, 8);
    }
  }
  return XXH3_64bits_digest(&state);
}

}  // namespace orvek_mpi
