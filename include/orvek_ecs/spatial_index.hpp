#pragma once
/// An exact spatial index over a world's active entities: nearest, k nearest, radius and pair
/// queries, one at a time or in batches over threads.
///
/// The index answers as the world's own scan would, bit for bit: every distance it reports is
/// `fsDistance(query, entity.position)`, equal distances are ordered by creation (older first),
/// and `findNearest` is exactly `World::findNearest` of the world as of the last `refresh`.
/// It keeps its own copy of what it needs, so it answers for the world as it was at the last
/// `refresh`, however the world changed since (or whether it still exists).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>

#include "orvek_ecs/allocator.hpp"
#include "orvek_ecs/entity_id.hpp"
#include "orvek_ecs/result.hpp"
#include "orvek_ecs/world.hpp"
#include "orvek_kernel/hom_vec4.hpp"

namespace orvek_ecs {

/// An entity and its Fubini–Study distance from a query point, in radians.
struct Neighbor {
  /// The entity's identifier.
  EntityId id;
  /// `fsDistance(query, entity.position)`, bit for bit.
  double distance;
};

/// Two active entities within a distance of each other, the older first.
struct NeighborPair {
  /// The entity created first.
  EntityId a;
  /// The entity created later.
  EntityId b;
  /// `fsDistance(a.position, b.position)`, bit for bit.
  double distance;
};

namespace detail {
struct SpatialStore;
}  // namespace detail

/// A kd-tree over the active entities of a world, on the caller's allocator.
///
/// `refresh` brings it up to the world: it finds changed entities by their `version` and new ones
/// at the end, and re-places only those. A change that does not raise `version` (a field written
/// directly) is not seen until a refresh from scratch. Queries are `const` and keep all their
/// state on the caller's stack: any number of threads may query one index at once, as long as
/// none refreshes, moves or deinits it meanwhile.
///
/// Owns its memory: movable (the moved-from index is empty), not copyable; the destructor
/// returns whatever `deinit` has not.
class SpatialIndex {
 public:
  /// An empty index on `allocator`, which must outlive it; takes no memory.
  static SpatialIndex init(Allocator& allocator) noexcept { return SpatialIndex(allocator); }

  SpatialIndex(const SpatialIndex&) = delete;
  SpatialIndex& operator=(const SpatialIndex&) = delete;

  /// Takes `other`'s contents; `other` is left empty.
  SpatialIndex(SpatialIndex&& other) noexcept
      : allocator_(other.allocator_), store_(std::exchange(other.store_, nullptr)) {}

  /// Releases this index's memory, then takes `other`'s contents.
  SpatialIndex& operator=(SpatialIndex&& other) noexcept;

  /// Releases the memory if `deinit` has not.
  ~SpatialIndex() { deinit(); }

  /// Returns all memory to the allocator; the index is left empty and usable.
  void deinit() noexcept;

  /// Brings the index up to `world` as it is now and returns how many entities it re-placed
  /// (every active one when it rebuilt, else the changed and the new ones).
  ///
  /// Reads every entity's version once; the rest of the work grows with what changed. A world
  /// other than the last one (another `World::identity()`), or the same one after a
  /// `restoreSnapshot`, is indexed from scratch. `Error::OutOfMemory` leaves the index exactly as it was before the
  /// call.
  Result<std::size_t> refresh(const World& world) noexcept;

  /// Exactly `world.findNearest(q)` of the world as of the last refresh.
  std::optional<EntityId> findNearest(orvek_kernel::HomVec4 q) const noexcept;

  /// The `out.size()` nearest active entities (all of them when there are fewer), ordered by
  /// distance, then creation (older first), written to `out`; returns the filled prefix.
  std::span<Neighbor> findKNearest(orvek_kernel::HomVec4 q, std::span<Neighbor> out) const noexcept;

  /// As `findKNearest`, but only entities at distance ≤ `max_distance`; a NaN or negative
  /// bound finds nothing.
  std::span<Neighbor> findKNearestWithin(orvek_kernel::HomVec4 q, std::span<Neighbor> out,
                                         double max_distance) const noexcept;

  /// `out[i]` = `findNearest(queries[i])`, the invalid identifier where there is none, on up to
  /// `threads` threads (0: one per core); returns `out.first(queries.size())`.
  ///
  /// Every thread count gives the same answers: the queries are cut into fixed, contiguous
  /// ranges and each is answered on its own. Threads come from `std::thread`; the call uses
  /// fewer when there are too few queries to share or a thread cannot be started (its range is
  /// then answered on the calling thread), and never fails. An `out` shorter than `queries`
  /// panics with "index out of bounds".
  std::span<EntityId> findNearestMany(std::span<const orvek_kernel::HomVec4> queries, std::span<EntityId> out,
                                      unsigned threads) const noexcept;

  /// Row i of `out` (`out[i·k, i·k + k)`) = `findKNearest(queries[i])` of k, padded with
  /// `{invalid identifier, +inf}`; returns `out.first(queries.size() · k)`.
  ///
  /// Threads as `findNearestMany`. An `out` shorter than `queries.size() · k`, or a product that
  /// overflows, panics with "index out of bounds".
  std::span<Neighbor> findKNearestMany(std::span<const orvek_kernel::HomVec4> queries, std::size_t k,
                                       std::span<Neighbor> out, unsigned threads) const noexcept;

  /// How many entities `forEachWithin(q, radius, ...)` would visit.
  std::size_t countWithin(orvek_kernel::HomVec4 q, double radius) const noexcept;

  /// Calls `visit(const Neighbor&)` once for every active entity at distance ≤ `radius`, in
  /// creation order. A NaN or negative radius visits nothing.
  template <class Visit>
  void forEachWithin(orvek_kernel::HomVec4 q, double radius, Visit&& visit) const {
    WithinCursor cursor = startWithin(q, radius);
    for (;;) {
      const std::size_t found = nextWithin(cursor);
      for (std::size_t i = 0; i < found; ++i) {
        const Neighbor& hit = cursor.hits[i];
        visit(hit);
      }
      if (cursor.done) return;
    }
  }

  /// Calls `visit(const NeighborPair&)` once for every pair of active entities at distance ≤
  /// `radius`, ordered by the creation of `a`, then of `b`. A NaN or negative radius visits
  /// nothing.
  template <class Visit>
  void forEachPairWithin(double radius, Visit&& visit) const {
    PairCursor cursor;
    startPairs(cursor, radius);
    for (;;) {
      const std::size_t found = nextPairs(cursor);
      for (std::size_t i = 0; i < found; ++i) {
        const NeighborPair pair = pairAt(cursor.batch[i]);
        visit(pair);
      }
      if (cursor.done) return;
    }
  }

  /// The active entities as of the last refresh (`activeCount()` then).
  std::size_t size() const noexcept;

  /// The bytes the index holds from its allocator now.
  std::size_t memoryBytes() const noexcept;

  /// The state of a radius query between batches; lives on the caller's stack.
  struct WithinCursor {
    /// Matches come in batches of this many, each batch in creation order.
    static constexpr std::size_t kBatch = 1024;
    orvek_kernel::HomVec4 q;  ///< the query point
    double radius;            ///< the query radius
    std::uint32_t mode;       ///< which search runs (see spatial_index.cpp)
    std::uint32_t passes;     ///< tree passes made so far
    std::uint64_t next_slot;  ///< the first slot not yet reported
    bool done;                ///< no match is left to report
    Neighbor hits[kBatch];    ///< the matches of the last batch
  };

  /// The state of a pair query between batches; lives on the caller's stack, and holds the
  /// buffer it took from the process heap (if any) until it goes.
  struct PairCursor {
    /// Room for the pairs of one batch in the cursor itself.
    static constexpr std::size_t kRoom = 4096;
    /// A pair as the world's slots of its two entities.
    struct Hit {
      std::uint32_t a;  ///< the older entity's slot
      std::uint32_t b;  ///< the younger entity's slot
      double distance;  ///< their Fubini–Study distance
    };
    PairCursor() noexcept = default;
    PairCursor(const PairCursor&) = delete;
    PairCursor& operator=(const PairCursor&) = delete;
    ~PairCursor() { std::free(grown); }

    double radius = 0.0;         ///< the query radius
    std::uint32_t mode = 0;      ///< which search runs (see spatial_pairs.cpp)
    std::uint64_t next = 0;      ///< the first (a, b) slot pair not yet reported, as a << 32 | b
    std::uint64_t window = 0;    ///< how many slots of a the next tree search takes in
    bool done = true;            ///< no pair is left to report
    const Hit* batch = nullptr;  ///< the pairs of the last batch: in `hits` or in `grown`
    Hit* grown = nullptr;        ///< a larger buffer from malloc, once `hits` was too small
    std::size_t grown_room = 0;  ///< the pairs `grown` has room for
    Hit hits[kRoom];             ///< room for one batch in the cursor itself
  };

 private:
  explicit SpatialIndex(Allocator& allocator) noexcept : allocator_(&allocator) {}

  WithinCursor startWithin(orvek_kernel::HomVec4 q, double radius) const noexcept;
  // Fills cursor.hits with the next batch in creation order; sets cursor.done after the last.
  std::size_t nextWithin(WithinCursor& cursor) const noexcept;

  void startPairs(PairCursor& cursor, double radius) const noexcept;
  // Fills cursor.hits with the next pairs in (a, b) order; sets cursor.done after the last.
  std::size_t nextPairs(PairCursor& cursor) const noexcept;
  NeighborPair pairAt(const PairCursor::Hit& hit) const noexcept;

  Allocator* allocator_;
  detail::SpatialStore* store_ = nullptr;
};

}  // namespace orvek_ecs
