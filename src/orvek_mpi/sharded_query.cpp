// ShardedIndex::findKNearestMany: each query goes to the owner of its region, which answers
// from its own tree and forwards the query, with its k-th distance, to each other region whose
// box that distance reaches; every region asked sends its candidates to the asking rank, which
// merges them. Three exchanges in all (queries, forwards, answers).
//
// Exactness: the owner's k-th distance D bounds the k-th distance over all ranks, so only
// entities at distance ≤ D can enter a row, equal distances included (they may win on rank or
// identifier). A region is passed over only when its box, which holds the representative of
// every placeable entity of the region, lies beyond the bound of D that orvek_ecs's index
// prunes its own boxes with (spatial_query.cpp gives the argument); every region that is
// asked reports its k best at distance ≤ D. Positions without a safe representative live on
// rank 0, which every query asks while it holds any; queries without one ask every region.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "exchange.hpp"
#include "orvek_ecs/spatial_search.hpp"
#include "orvek_kernel/checked.hpp"
#include "orvek_kernel/panic.hpp"
#include "orvek_mpi/sharded_index.hpp"
#include "shard_state.hpp"

namespace orvek_mpi {

using detail::agree;
using detail::Block;
using detail::kLeafRoom;
using detail::ShardState;
using detail::Store;
using orvek_ecs::Allocator;
using orvek_ecs::EntityId;
using orvek_ecs::Error;
using orvek_ecs::Result;
using orvek_ecs::detail::Bounds;
using orvek_ecs::detail::offerBest;
using orvek_ecs::detail::Query;
using orvek_kernel::HomVec4;

namespace {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A query on its way to a region: from rank `asker`, its row `index` there; `limit` is the
// distance an answer must not exceed (+inf at the owner). Every byte is a field.
struct Ask {
  double q[4];
  double limit;
  std::uint64_t k;
  std::uint32_t index;
  std::uint32_t asker;
};
static_assert(sizeof(Ask) == 56);

// A candidate for row `index` of the asking rank. Every byte is a field.
struct Found {
  std::uint32_t index;
  std::uint32_t rank;
  std::uint64_t id;
  double distance;
};
static_assert(sizeof(Found) == 24);

// Orders by distance, then rank, then identifier: true when a comes first.
bool before(const GlobalNeighbor& a, const GlobalNeighbor& b) noexcept {
  if (a.distance != b.distance) return a.distance < b.distance;
  if (a.id.rank != b.id.rank) return a.id.rank < b.id.rank;
  return a.id.id.id < b.id.id.id;
}

// The k best (distance, rank, identifier) at distance ≤ limit, as a max-heap in `heap`.
class KBest {
 public:
  KBest(GlobalNeighbor* heap, std::size_t k, double limit) noexcept
      : heap_(heap), k_(k), limit_(limit), bounds_(Bounds::forDistance(limit)) {}

  void consider(std::uint32_t rank, std::uint64_t id, double d) noexcept {
    if (!(d <= limit_)) return;  // NaN is never reported
    if (n_ == k_ && d > heap_[0].distance) return;
    const GlobalNeighbor candidate{GlobalId{rank, EntityId::init(id)}, d};
    if (!offerBest(heap_, n_, k_, candidate, before)) return;
    if (n_ == k_) bounds_ = Bounds::forDistance(heap_[0].distance);
  }

  const Bounds& bounds() const noexcept { return bounds_; }

  std::span<GlobalNeighbor> sorted() noexcept {
    std::sort_heap(heap_, heap_ + n_, before);
    return {heap_, n_};
  }

 private:
  GlobalNeighbor* heap_;
  std::size_t k_;
  std::size_t n_ = 0;
  double limit_;
  Bounds bounds_;
};

// The k best entries of this rank's region for `query` at distance ≤ limit, sorted.
std::span<GlobalNeighbor> regionNearest(const Store& s, const Query& query, std::size_t k, double limit,
                                        GlobalNeighbor* heap) noexcept {
  KBest best(heap, k, limit);
  for (std::size_t i = 0; i < s.side_count; ++i) {
    best.consider(s.side_rank[i], s.side_id[i], query.distanceTo(s.side_pos[i]));
  }
  if (!query.tree) {
    for (std::size_t l = 0; l < s.leaf_count; ++l) {
      for (std::size_t e = l * kLeafRoom; e < l * kLeafRoom + s.leaf_size[l]; ++e) {
        best.consider(s.pool_rank[e], s.pool_id[e], query.distanceTo(s.poolPosition(e)));
      }
    }
    return best.sorted();
  }
  orvek_ecs::detail::walkTree(
      s, query, [&best]() -> const Bounds& { return best.bounds(); },
      [&](std::size_t first, std::size_t count) {
        alignas(32) double cos[kLeafRoom];
        query.leafCosines(s, first, count, cos);
        for (std::size_t i = 0; i < count; ++i) {
          if (cos[i] >= best.bounds().leaf_cos)
            best.consider(s.pool_rank[first + i], s.pool_id[first + i], std::acos(cos[i]));
        }
      });
  return best.sorted();
}

// True when region r may hold an entity at distance ≤ d from the query.
bool reaches(const ShardState& st, std::size_t r, const Query& query, double d) noexcept {
  if (r == 0 && st.odd != 0) return true;
  const detail::ChartBoxes& boxes = st.regions[r].boxes;
  const double chord2 = Bounds::forDistance(d).box_chord2;
  for (std::size_t c = 0; c < detail::kCharts; ++c) {
    if (boxes.placed[c] == 0) continue;
    if (!query.tree) return true;
    orvek_ecs::detail::Node box{};
    std::copy_n(boxes.lo[c], 4, box.lo);
    std::copy_n(boxes.hi[c], 4, box.hi);
    if (query.boxBound(box) <= chord2) return true;
  }
  return false;
}

HomVec4 pointOf(const Ask& ask) noexcept { return HomVec4::init(ask.q[0], ask.q[1], ask.q[2], ask.q[3]); }

// The blocks of one call, grown as its rounds need them and given back together.
struct Batch {
  Block<Ask> asks_out, asks_in, forwards_out, forwards_in;
  Block<double> kth;  // per received ask: the owner's k-th distance (+inf with fewer than k)
  Block<GlobalNeighbor> heap;
  Block<Found> answers_out, answers_in;
  Block<std::size_t> room, cursor, own_start;  // per asking rank: its part of answers_out
  Block<std::size_t> row_start;
  Block<GlobalNeighbor> candidates;

  void release(Allocator& allocator) noexcept {
    asks_out.release(allocator);
    asks_in.release(allocator);
    forwards_out.release(allocator);
    forwards_in.release(allocator);
    kth.release(allocator);
    heap.release(allocator);
    answers_out.release(allocator);
    answers_in.release(allocator);
    room.release(allocator);
    cursor.release(allocator);
    own_start.release(allocator);
    row_start.release(allocator);
    candidates.release(allocator);
  }
};

// Makes room for `need` elements (their contents are not kept); false when refused.
template <class T>
bool grow(Allocator& allocator, Block<T>& block, std::size_t need) noexcept {
  if (need <= block.capacity) return true;
  const std::size_t capacity = std::max(need, block.capacity * 2);
  block.release(allocator);
  return block.allocate(allocator, capacity);
}

// How many answers this region can give an ask: k, or fewer when it holds fewer entries.
std::size_t answerCount(const ShardState& st, const Ask& ask) noexcept {
  return std::min<std::size_t>(static_cast<std::size_t>(ask.k), st.store.active);
}

// Answers `count` received asks from this rank's region, each into its asker's part of `out`
// (cursor[asker] moves on). kth (when given) gets each ask's k-th distance.
void answer(const ShardState& st, const Ask* asks, std::size_t count, GlobalNeighbor* heap, Found* out,
            std::size_t* cursor, double* kth) noexcept {
  for (std::size_t a = 0; a < count; ++a) {
    const Ask& ask = asks[a];
    const Query query(pointOf(ask));
    const std::span<GlobalNeighbor> best = regionNearest(st.store, query, answerCount(st, ask), ask.limit, heap);
    std::size_t& at = cursor[ask.asker];
    for (const GlobalNeighbor& n : best) out[at++] = Found{ask.index, n.id.rank, n.id.id.id, n.distance};
    if (kth == nullptr) continue;
    if (best.size() == static_cast<std::size_t>(ask.k)) {
      kth[a] = best.back().distance;
    } else {
      kth[a] = kInfinity;
    }
  }
}

// Answers a rank asks for in one round: a call's blocks stay a few megabytes however large
// its batch.
inline constexpr std::size_t kRoundAnswers = std::size_t{1} << 18;

// One round: this rank's `queries` (rows first, first + 1, … of `rows`) asked, answered and
// merged. Every rank takes part in every round, with or without queries of its own. False on
// every rank when memory was refused on any.
bool askRound(const ShardState& st, Allocator& allocator, MPI_Comm comm, std::uint32_t me,
              std::span<const HomVec4> queries, std::size_t first, std::size_t k, std::span<GlobalNeighbor> rows,
              Batch& batch) noexcept {
  const std::size_t ranks = st.ranks;
  const std::size_t n = queries.size();
  int* send_counts = st.send_counts.data;
  int* send_displs = st.send_displs.data;
  int* recv_counts = st.recv_counts.data;
  int* recv_displs = st.recv_displs.data;

  // 1. Each query to the owner of its region.
  std::fill_n(send_counts, ranks, 0);
  for (const HomVec4& q : queries) ++send_counts[detail::ownerOf(st.cuts, q)];
  const std::size_t asks_out = detail::displacements(send_counts, send_displs, ranks);
  detail::exchangeCounts(comm, send_counts, recv_counts);
  const std::size_t asks_in = detail::displacements(recv_counts, recv_displs, ranks);
  bool ok = grow(allocator, batch.asks_out, asks_out) && grow(allocator, batch.asks_in, asks_in) &&
            grow(allocator, batch.room, ranks) && grow(allocator, batch.cursor, ranks) &&
            grow(allocator, batch.own_start, ranks);
  if (!agree(comm, ok)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const HomVec4 q = queries[i];
    Ask ask{};  // value-initialised: nothing of the stack goes out
    ask.q[0] = q.x;
    ask.q[1] = q.y;
    ask.q[2] = q.z;
    ask.q[3] = q.w;
    ask.limit = kInfinity;
    ask.k = k;
    ask.index = static_cast<std::uint32_t>(first + i);
    ask.asker = me;
    batch.asks_out[static_cast<std::size_t>(send_displs[detail::ownerOf(st.cuts, q)]++)] = ask;
  }
  detail::displacements(send_counts, send_displs, ranks);  // the cursors moved them on
  detail::exchangeRecords(comm, batch.asks_out.data, send_counts, send_displs, batch.asks_in.data, recv_counts,
                          recv_displs);

  // 2. The owner's k-th distance, and the regions it reaches.
  std::size_t largest = 0;
  for (std::size_t a = 0; a < asks_in; ++a) largest = std::max(largest, answerCount(st, batch.asks_in[a]));
  ok = grow(allocator, batch.kth, asks_in) && grow(allocator, batch.heap, largest);
  if (!agree(comm, ok)) return false;
  // The owner's answers are computed once, into their place: count the room per asker first.
  std::fill_n(batch.room.data, ranks, std::size_t{0});
  for (std::size_t a = 0; a < asks_in; ++a) batch.room[batch.asks_in[a].asker] += answerCount(st, batch.asks_in[a]);
  std::size_t own = 0;
  for (std::size_t r = 0; r < ranks; ++r) own += batch.room[r];
  // Each asker's part of answers_out holds the owner's answers and then the forwarded ones,
  // whose room is known only later: the owner's are computed into answers_in for now.
  ok = grow(allocator, batch.answers_in, own);
  if (!agree(comm, ok)) return false;
  std::size_t at = 0;
  for (std::size_t r = 0; r < ranks; ++r) {
    batch.own_start[r] = batch.cursor[r] = at;
    at += batch.room[r];
  }
  answer(st, batch.asks_in.data, asks_in, batch.heap.data, batch.answers_in.data, batch.cursor.data, batch.kth.data);
  std::fill_n(send_counts, ranks, 0);
  const auto forEachForward = [&](auto&& visit) {
    for (std::size_t a = 0; a < asks_in; ++a) {
      const Ask& ask = batch.asks_in[a];
      const Query query(pointOf(ask));
      for (std::size_t r = 0; r < ranks; ++r) {
        if (r != me && reaches(st, r, query, batch.kth[a])) visit(r, ask, batch.kth[a]);
      }
    }
  };
  forEachForward([&](std::size_t r, const Ask&, double) { ++send_counts[r]; });
  const std::size_t forwards_out = detail::displacements(send_counts, send_displs, ranks);
  detail::exchangeCounts(comm, send_counts, recv_counts);
  const std::size_t forwards_in = detail::displacements(recv_counts, recv_displs, ranks);
  ok = grow(allocator, batch.forwards_out, forwards_out) && grow(allocator, batch.forwards_in, forwards_in);
  if (!agree(comm, ok)) return false;
  forEachForward([&](std::size_t r, const Ask& ask, double limit) {
    Ask forward = ask;
    forward.limit = limit;
    batch.forwards_out[static_cast<std::size_t>(send_displs[r]++)] = forward;
  });
  detail::displacements(send_counts, send_displs, ranks);
  detail::exchangeRecords(comm, batch.forwards_out.data, send_counts, send_displs, batch.forwards_in.data, recv_counts,
                          recv_displs);

  // 3. The regions asked answer; each asker's answers (the owner's, then the forwarded ones)
  // form one part of answers_out, sent with its gaps.
  std::size_t forwarded_largest = 0;
  for (std::size_t a = 0; a < forwards_in; ++a) {
    const std::size_t c = answerCount(st, batch.forwards_in[a]);
    batch.room[batch.forwards_in[a].asker] += c;
    forwarded_largest = std::max(forwarded_largest, c);
  }
  std::size_t total = 0;
  for (std::size_t r = 0; r < ranks; ++r) total += batch.room[r];
  ok = grow(allocator, batch.answers_out, total) && grow(allocator, batch.heap, std::max(largest, forwarded_largest));
  if (!agree(comm, ok)) return false;
  // Asker r's own answers are answers_in[own_start[r], cursor[r]); they open r's part.
  at = 0;
  for (std::size_t r = 0; r < ranks; ++r) {
    const std::size_t written = batch.cursor[r] - batch.own_start[r];
    std::copy_n(batch.answers_in.data + batch.own_start[r], written, batch.answers_out.data + at);
    send_displs[r] = detail::messageCount(at);
    batch.cursor[r] = at + written;
    at += batch.room[r];
  }
  answer(st, batch.forwards_in.data, forwards_in, batch.heap.data, batch.answers_out.data, batch.cursor.data, nullptr);
  for (std::size_t r = 0; r < ranks; ++r) {
    send_counts[r] = detail::messageCount(batch.cursor[r] - static_cast<std::size_t>(send_displs[r]));
  }
  detail::exchangeCounts(comm, send_counts, recv_counts);
  const std::size_t answers_in = detail::displacements(recv_counts, recv_displs, ranks);
  ok = grow(allocator, batch.answers_in, answers_in) && grow(allocator, batch.row_start, n + 1) &&
       grow(allocator, batch.candidates, answers_in);
  if (!agree(comm, ok)) return false;
  detail::exchangeRecords(comm, batch.answers_out.data, send_counts, send_displs, batch.answers_in.data, recv_counts,
                          recv_displs);

  // Each row's candidates together, then the k best of them in order.
  std::size_t* start = batch.row_start.data;
  std::fill_n(start, n + 1, std::size_t{0});
  for (std::size_t a = 0; a < answers_in; ++a) ++start[batch.answers_in[a].index - first + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  for (std::size_t a = 0; a < answers_in; ++a) {
    const Found& f = batch.answers_in[a];
    batch.candidates[start[f.index - first]++] = GlobalNeighbor{GlobalId{f.rank, EntityId::init(f.id)}, f.distance};
  }
  // start[i] now marks the end of row i's candidates (and the start of row i + 1's).
  std::size_t begin = 0;
  for (std::size_t i = 0; i < n; ++i) {
    GlobalNeighbor* row_first = batch.candidates.data + begin;
    GlobalNeighbor* row_last = batch.candidates.data + start[i];
    const std::size_t take = std::min(k, static_cast<std::size_t>(row_last - row_first));
    std::partial_sort(row_first, row_first + take, row_last, before);
    std::copy_n(row_first, take, rows.data() + (first + i) * k);
    begin = start[i];
  }
  return true;
}

}  // namespace

Result<std::span<GlobalNeighbor>> ShardedIndex::findKNearestMany(std::span<const HomVec4> queries, std::size_t k,
                                                                 std::span<GlobalNeighbor> out) noexcept {
  const std::size_t n = queries.size();
  if (k != 0 && n > std::numeric_limits<std::size_t>::max() / k) orvek_kernel::panicIntegerOverflow();
  const std::size_t need = n * k;
  if (out.size() < need) orvek_kernel::panicIndexOutOfBounds(need - 1, out.size());
  const std::span<GlobalNeighbor> rows = out.first(need);
  std::fill(rows.begin(), rows.end(), GlobalNeighbor{GlobalId{0, EntityId::invalid()}, kInfinity});
  // Every rank has seen the same refreshes, so all leave here together.
  if (state_ == nullptr || state_->global_active == 0) return rows;
  if (n > std::numeric_limits<std::uint32_t>::max()) orvek_kernel::panicIntegerOverflow();

  const ShardState& st = *state_;
  Allocator& allocator = *allocator_;
  const MPI_Comm comm = dup_;
  const std::size_t chunk = k == 0 ? 1 : std::max<std::size_t>(1, kRoundAnswers / k);
  const std::uint64_t mine = k == 0 ? 0 : (n + chunk - 1) / chunk;
  std::uint64_t rounds = 0;
  MPI_Allreduce(&mine, &rounds, 1, MPI_UINT64_T, MPI_MAX, comm);
  Batch batch;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    const std::size_t first = std::min(n, static_cast<std::size_t>(round) * chunk);
    const std::size_t count = k == 0 ? 0 : std::min(chunk, n - first);
    if (!askRound(st, allocator, comm, static_cast<std::uint32_t>(rank_), queries.subspan(first, count), first, k, rows,
                  batch)) {
      batch.release(allocator);
      return Error::OutOfMemory;
    }
  }
  batch.release(allocator);
  return rows;
}

}  // namespace orvek_mpi
