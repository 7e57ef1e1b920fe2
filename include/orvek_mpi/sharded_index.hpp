#pragma once
/// One exact spatial index over the worlds of many processes, sharded by region of P³ over MPI.
///
/// Every process (rank) of a communicator owns its own `World`. A `ShardedIndex` answers each
/// rank's k-nearest queries over the union of all ranks' active entities, exactly: every
/// distance is `fsDistance(query, entity.position)` bit for bit, and a row is ordered by
/// distance, then rank, then creation order, which is what a scan of rank 0's world, then rank
/// 1's, …, stably sorted by distance, gives. P³ is cut into one region per rank; a rank keeps
/// the index entries of its region, whichever world they come from, and a query goes to the
/// owner of its region and to another region only when the k-th distance reaches it
/// (docs/distributed.md).

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/entity_id.hpp"
#include "orvek_ecs/result.hpp"
#include "orvek_ecs/world.hpp"
#include "orvek_kernel/hom_vec4.hpp"

namespace orvek_mpi {

/// An entity of rank `rank`'s world.
struct GlobalId {
  /// The rank, in the index's communicator, whose world holds the entity.
  std::uint32_t rank;
  /// The entity's identifier in that world.
  orvek_ecs::EntityId id;
};

/// An entity of some rank's world and its Fubini–Study distance from a query point, in radians.
struct GlobalNeighbor {
  /// The entity.
  GlobalId id;
  /// `fsDistance(query, entity.position)`, bit for bit.
  double distance;
};

namespace detail {
struct ShardState;
}  // namespace detail

/// A k-nearest index over the active entities of every rank's world, on the caller's allocator.
///
/// `refresh` and `findKNearestMany` are collective: every rank of the communicator calls them,
/// in the same order. The index keeps its own copy of what it needs: it answers for the worlds
/// as they were at the last `refresh`. Its messages travel on a duplicate of the communicator,
/// taken at the first refresh, so they never meet the caller's.
///
/// Owns its memory and the duplicate: movable (the moved-from index is empty), not copyable;
/// the destructor returns whatever `deinit` has not.
class ShardedIndex {
 public:
  /// An empty index over `comm` (borrowed: the caller keeps it alive) on `allocator`, which must
  /// outlive it. Makes no MPI call and cannot fail.
  static ShardedIndex init(MPI_Comm comm, orvek_ecs::Allocator& allocator) noexcept {
    return ShardedIndex(comm, allocator);
  }

  ShardedIndex(const ShardedIndex&) = delete;
  ShardedIndex& operator=(const ShardedIndex&) = delete;

  /// Takes `other`'s contents and duplicate; `other` is left empty.
  ShardedIndex(ShardedIndex&& other) noexcept
      : comm_(other.comm_),
        allocator_(other.allocator_),
        dup_(std::exchange(other.dup_, MPI_COMM_NULL)),
        rank_(other.rank_),
        ranks_(other.ranks_),
        state_(std::exchange(other.state_, nullptr)) {}

  /// Releases this index's memory and duplicate, then takes `other`'s.
  ShardedIndex& operator=(ShardedIndex&& other) noexcept;

  /// Releases the memory if `deinit` has not.
  ~ShardedIndex() { deinit(); }

  /// Returns all memory to the allocator and frees the duplicate communicator (when MPI is
  /// still running); the index is left empty and usable. Once the index was refreshed, every
  /// rank deinits (or destroys) its index, as for any communicator that is freed.
  void deinit() noexcept;

  /// Collective: brings the index up to every rank's world as it is now and returns how many
  /// of this rank's entities it re-placed (sent to their region anew).
  ///
  /// Compares every record of `local` with what it holds (identifier, position bits, whether it
  /// is active): a moved, deactivated, created or removed entity is seen whatever its version
  /// says, and so is a restored world; a world of another `identity()` than the last one is
  /// taken as new (never told apart by address). An error on any rank (`Error::OutOfMemory`)
  /// is the same error on every rank, agreed before anything changes: the index is then as it
  /// was on every rank.
  orvek_ecs::Result<std::size_t> refresh(const orvek_ecs::World& local) noexcept;

  /// Collective: row i of `out` (k entries from `out[i·k]`) becomes the k nearest active
  /// entities over all ranks to `queries[i]`, as of the last refresh, padded with
  /// `{{0, invalid id}, +inf}`; returns the first `queries.size()·k` entries of `out`.
  ///
  /// Each rank passes its own queries (possibly none) and its own k. An `out` shorter than
  /// `queries.size()·k` stops the process with "index out of bounds" on that rank before any
  /// MPI call. `Error::OutOfMemory` on any rank is the error on every rank (`out` is then
  /// unspecified).
  orvek_ecs::Result<std::span<GlobalNeighbor>> findKNearestMany(std::span<const orvek_kernel::HomVec4> queries,
                                                                std::size_t k, std::span<GlobalNeighbor> out) noexcept;

  /// The active entities over all ranks as of the last refresh.
  std::uint64_t size() const noexcept;

  /// The bytes this rank's part of the index holds from its allocator now.
  std::size_t memoryBytes() const noexcept;

 private:
  ShardedIndex(MPI_Comm comm, orvek_ecs::Allocator& allocator) noexcept : comm_(comm), allocator_(&allocator) {}

  MPI_Comm comm_;
  orvek_ecs::Allocator* allocator_;
  MPI_Comm dup_ = MPI_COMM_NULL;  // taken at the first refresh
  int rank_ = 0;
  int ranks_ = 1;
  detail::ShardState* state_ = nullptr;
};

/// Collective: XXH3-64 of every rank's `World::digest()`, each as 8 little-endian bytes, in rank
/// order. The same on every rank, and on every run of the same worlds.
std::uint64_t globalDigest(const orvek_ecs::World& local, MPI_Comm comm) noexcept;

}  // namespace orvek_mpi
