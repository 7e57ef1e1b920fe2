// SpatialIndex batch queries: many nearest or k-nearest queries shared out over threads.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <thread>

#include "orvek_ecs/spatial_index.hpp"
#include "orvek_kernel/panic.hpp"

namespace orvek_ecs {

using orvek_kernel::HomVec4;

namespace {

// Fewer queries than this per thread are not worth starting a thread for.
inline constexpr std::size_t kMinQueriesPerThread = 64;
// The most threads one call starts, whatever it is asked for.
inline constexpr std::size_t kMaxThreads = 256;

// Calls answer(begin, end) for `count` items cut into at most `threads` (0: one per core)
// contiguous ranges, the first on the calling thread. Where the ranges fall depends only on the
// count of ranges, and each item is answered on its own, so any cut gives the same results.
// A thread that cannot be started leaves its range to the calling thread.
template <class Answer>
void shareOut(std::size_t count, unsigned threads, const Answer& answer) noexcept {
  std::size_t wanted = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  wanted = std::min({wanted, kMaxThreads, std::max<std::size_t>(1, count / kMinQueriesPerThread)});
  const auto begin = [count, wanted](std::size_t t) {
    return count / wanted * t + std::min(t, count % wanted);  // no product to overflow
  };
  std::thread workers[kMaxThreads];
  bool started[kMaxThreads] = {};
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      workers[t] = std::thread([&answer, from = begin(t), to = begin(t + 1)] { answer(from, to); });
      started[t] = true;
    } catch (...) {  // no thread to be had: the range is answered below
    }
  }
  answer(begin(0), begin(1));
  for (std::size_t t = 1; t < wanted; ++t) {
    if (!started[t]) answer(begin(t), begin(t + 1));
  }
  for (std::size_t t = 1; t < wanted; ++t) {
    if (started[t]) workers[t].join();
  }
}

}  // namespace

std::span<EntityId> SpatialIndex::findNearestMany(std::span<const HomVec4> queries, std::span<EntityId> out,
                                                  unsigned threads) const noexcept {
  if (out.size() < queries.size()) orvek_kernel::panicIndexOutOfBounds(queries.size() - 1, out.size());
  shareOut(queries.size(), threads, [&](std::size_t begin, std::size_t end) noexcept {
    for (std::size_t i = begin; i < end; ++i) out[i] = findNearest(queries[i]).value_or(EntityId::invalid());
  });
  return out.first(queries.size());
}

std::span<Neighbor> SpatialIndex::findKNearestMany(std::span<const HomVec4> queries, std::size_t k,
                                                   std::span<Neighbor> out, unsigned threads) const noexcept {
  if (k != 0 && queries.size() > std::numeric_limits<std::size_t>::max() / k) {
    orvek_kernel::panicIndexOutOfBounds(std::numeric_limits<std::size_t>::max(), out.size());
  }
  const std::size_t total = queries.size() * k;
  if (out.size() < total) orvek_kernel::panicIndexOutOfBounds(total - 1, out.size());
  shareOut(k == 0 ? 0 : queries.size(), threads, [&](std::size_t begin, std::size_t end) noexcept {
    for (std::size_t i = begin; i < end; ++i) {
      const std::span<Neighbor> row = out.subspan(i * k, k);
      const std::size_t found = findKNearest(queries[i], row).size();
      std::fill(row.begin() + static_cast<std::ptrdiff_t>(found), row.end(),
                Neighbor{EntityId::invalid(), std::numeric_limits<double>::infinity()});
    }
  });
  return out.first(total);
}

}  // namespace orvek_ecs
