// orvek.SpatialIndex: batch queries split over threads, each query answered as on its own.
// find_nearest and k_nearest use the library's own batch calls; the others split here.
#include "bindings.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "arrays.hpp"
#include "errors.hpp"
#include "locks.hpp"
#include "orvek_ecs/spatial_index.hpp"
#include "py_world.hpp"
#include "types.hpp"

namespace orvek_python {

namespace {

using orvek_ecs::Neighbor;
using orvek_kernel::HomVec4;

// Fewer queries than this per thread are not worth starting a thread for.
inline constexpr std::size_t kMinQueriesPerThread = 256;

// The index and the lock that guards it travel together; copying is deleted so each index has
// exactly one mutex.
struct PyIndex {
  PyIndex() = default;
  PyIndex(const PyIndex&) = delete;
  PyIndex& operator=(const PyIndex&) = delete;

  mutable std::shared_mutex mutex;
  // Every new index starts empty, allocating from the heap.
  orvek_ecs::SpatialIndex index = orvek_ecs::SpatialIndex::init(orvek_ecs::heapAllocator());
};

// The queries as contiguous points, and the shape of their leading axes.
struct Queries {
  std::vector<HomVec4> points;
  std::vector<py::ssize_t> shape;
};

// Reads the points with a core of one axis, so the broadcast shape of this single operand is its
// leading shape. It then copies each point into a contiguous HomVec4 at its flat C-order position,
// so that threads can index queries by number.
Queries queriesFrom(py::handle points) {
  Operand op = operand(points, 1, "points");
  Queries q;
  q.shape = broadcast({&op});
  q.points.resize(countOf(q.shape));
  const std::array<const Operand*, 1> reads{&op};
  forEachElement(q.shape, reads,
                 [&](std::size_t flat, const std::array<const char*, 1>& at) { q.points[flat] = op.point(at[0]); });
  return q;
}

// Example: 1000 queries with threads=None on 8 cores gives min(8, 1000 / 256 = 3) = 3 threads.
// Fewer than 512 queries always get one thread, so each range has at least 256 queries whenever
// there are several.
std::size_t threadCount(const OptionalInt& threads, std::size_t queries) {
  std::size_t wanted = std::max(1U, std::thread::hardware_concurrency());
  if (!threads.is_none()) wanted = static_cast<std::size_t>(asInteger(threads, "threads", 1, 1024));  // checked range
  const std::size_t useful = std::max<std::size_t>(1, queries / kMinQueriesPerThread);
  return std::min(wanted, useful);
}

// Calls answer(begin, end) for `count` items split into `threads` fixed, contiguous ranges, the
// first on the calling thread. The split depends on nothing but the two numbers, and each item
// is answered on its own, so the results are those of one query at a time.
template <class Answer>
void splitOver(std::size_t count, std::size_t threads, const Answer& answer) {
  std::vector<std::thread> workers;
  std::vector<std::size_t> inline_ranges;
  // Range t is [count·t/threads, count·(t+1)/threads). Example: count 10 and threads 3 give [0,3),
  // [3,6) and [6,10), covering every item exactly once.
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t begin = count * t / threads;
    const std::size_t end = count * (t + 1) / threads;
    try {
      workers.emplace_back([&answer, begin, end] { answer(begin, end); });
    } catch (const std::system_error&) {
      // When a thread cannot be started, its range is remembered and run here after the first
      // range, so every item is still answered.
      inline_ranges.push_back(t);  // no thread to be had: this range runs here instead
    }
  }
  answer(0, count / threads);
  for (const std::size_t t : inline_ranges) answer(count * t / threads, count * (t + 1) / threads);
  // The workers capture answer by reference, so they are all joined before this function returns.
  for (std::thread& worker : workers) worker.join();
}

// The type is checked before the cast so that a wrong argument raises TypeError rather than a cast
// error.
std::size_t refresh(PyIndex& self, const WorldObject& world_object) {
  if (!py::isinstance<PyWorld>(world_object)) throw py::type_error("world: expected an orvek.World");
  PyWorld& world = world_object.cast<PyWorld&>();
  // The index is locked exclusively, then the world shared, both with the GIL released. Readers of
  // the world may run during a refresh, but no other use of this index may.
  return unlocked<Exclusive>(self.mutex, [&] {
    const Shared world_lock(world.mutex);
    const auto result = self.index.refresh(world.world);
    if (!result) raise(result.error(), "refresh");  // the index is as it was
    return *result;
  });
}

// The thread count for the library's batch calls: 0 (one per core) for None.
unsigned threadLimit(const OptionalInt& threads) {
  if (threads.is_none()) return 0;
  return static_cast<unsigned>(asInteger(threads, "threads", 1, 1024));  // checked range
}

py::array_t<std::uint64_t> findNearest(const PyIndex& self, const ArrayLike& points, const OptionalInt& threads) {
  const Queries q = queriesFrom(points);
  const unsigned limit = threadLimit(threads);
  // EntityId is one 64-bit integer: the array takes the answers over as they were written.
  static_assert(sizeof(orvek_ecs::EntityId) == sizeof(std::uint64_t));
  std::vector<orvek_ecs::EntityId> found(q.points.size());
  // The library's batch call splits the work itself, using limit as its thread count.
  unlocked<Shared>(self.mutex, [&] { self.index.findNearestMany(q.points, found, limit); });
  return adopt<orvek_ecs::EntityId, std::uint64_t>(std::move(found), q.shape);
}

IdsAndDistances kNearest(const PyIndex& self, const ArrayLike& points, const IntLike& k_arg,
                         const FloatLike& max_distance_arg, const OptionalInt& threads) {
  const Queries q = queriesFrom(points);
  // Read with the GIL held, like every argument, before the lock is taken.
  const auto k = static_cast<std::size_t>(asInteger(k_arg, "k", 0, 1 << 20));  // checked range
  const double max_distance = asScalar(max_distance_arg, "max_distance");
  const unsigned limit = threadLimit(threads);
  std::vector<py::ssize_t> shape = q.shape;
  shape.push_back(static_cast<py::ssize_t>(k));
  // The output arrays are made while the GIL is still held; they are filled only after the lock is
  // released.
  py::array_t<std::uint64_t> ids(shape);
  py::array_t<double> distances(shape);
  const std::size_t count = q.points.size();
  // Row i of found holds slots i·k to i·k + k − 1, in the same layout as the (..., k) outputs
  // flattened in C order.
  std::vector<Neighbor> found(count * k);                   // at most 2^20 per point, so no overflow in practice
  const std::size_t workers = threadCount(threads, count);  // with the GIL: it reads a Python object
  unlocked<Shared>(self.mutex, [&] {
    // With no distance bound the library's batch call answers every query. Any finite bound,
    // including a negative one, takes the per-query path below.
    if (max_distance == std::numeric_limits<double>::infinity()) {
      self.index.findKNearestMany(q.points, k, found, limit);
      return;
    }
    splitOver(count, workers, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::span<Neighbor> row = std::span<Neighbor>(found).subspan(i * k, k);
        // findKNearestWithin fills the row from its start; whatever it left unfilled is padded
        // with the invalid id and an infinite distance.
        const std::size_t filled = self.index.findKNearestWithin(q.points[i], row, max_distance).size();
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(filled), row.end(),
                  Neighbor{orvek_ecs::EntityId::invalid(), std::numeric_limits<double>::infinity()});
      }
    });
  });
  // The answers are copied field by field because a Neighbor pairs an id with a distance, while
  // the outputs are two separate arrays.
  std::uint64_t* id_out = ids.mutable_data();
  double* distance_out = distances.mutable_data();
  for (std::size_t i = 0; i < found.size(); ++i) {
    id_out[i] = found[i].id.id;
    distance_out[i] = found[i].distance;
  }
  return IdsAndDistances(py::make_tuple(std::move(ids), std::move(distances)));
}

py::array_t<std::int64_t> countWithin(const PyIndex& self, const ArrayLike& points, const FloatLike& radius_arg,
                                      const OptionalInt& threads) {
  const Queries q = queriesFrom(points);
  const double radius = asScalar(radius_arg, "radius");
  py::array_t<std::int64_t> result(q.shape);
  std::int64_t* out = result.mutable_data();
  const std::size_t count = q.points.size();
  const std::size_t workers = threadCount(threads, count);
  // Each range writes only its own slice of out, so the threads share the result buffer without
  // further locking.
  unlocked<Shared>(self.mutex, [&] {
    splitOver(count, workers, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        out[i] = static_cast<std::int64_t>(self.index.countWithin(q.points[i], radius));
      }
    });
  });
  return result;
}

// The matches of one range of queries, in query order, and where each query's matches end.
struct RangeMatches {
  std::vector<std::uint64_t> ids;
  std::vector<double> distances;
  std::vector<std::size_t> ends;
};

OffsetsIdsAndDistances withinMany(const PyIndex& self, const ArrayLike& points, const FloatLike& radius_arg,
                                  const OptionalInt& threads) {
  const Queries q = queriesFrom(points);
  const double radius = asScalar(radius_arg, "radius");
  const std::size_t count = q.points.size();
  const std::size_t workers = threadCount(threads, count);
  // There is one RangeMatches per range, so threads never append to the same vectors.
  std::vector<RangeMatches> ranges(workers);
  unlocked<Shared>(self.mutex, [&] {
    splitOver(count, workers, [&](std::size_t begin, std::size_t end) {
      std::size_t range = 0;  // the range that starts at begin, cut as splitOver cuts them
      while (count * range / workers != begin) ++range;
      RangeMatches& mine = ranges[range];
      for (std::size_t i = begin; i < end; ++i) {
        self.index.forEachWithin(q.points[i], radius, [&mine](const Neighbor& n) {
          mine.ids.push_back(n.id.id);
          mine.distances.push_back(n.distance);
        });
        // One end is recorded per query, even one with no matches, so offsets gets one entry per
        // point.
        mine.ends.push_back(mine.ids.size());
      }
    });
  });
  // One range's matches may go over as they are; several are joined once.
  if (ranges.size() == 1) {
    // offsets is a leading 0 followed by the ends. Example: ends [2, 5] give offsets [0, 2, 5].
    RangeMatches& only = ranges.front();
    std::vector<std::int64_t> offsets(1, 0);
    offsets.reserve(count + 1);
    for (const std::size_t e : only.ends) offsets.push_back(static_cast<std::int64_t>(e));
    return OffsetsIdsAndDistances(
        py::make_tuple(adopt(std::move(offsets)), adopt(std::move(only.ids)), adopt(std::move(only.distances))));
  }
  std::size_t total = 0;
  for (const RangeMatches& r : ranges) total += r.ids.size();
  std::vector<std::int64_t> offsets;
  std::vector<std::uint64_t> ids;
  std::vector<double> distances;
  offsets.reserve(count + 1);
  ids.reserve(total);
  distances.reserve(total);
  offsets.push_back(0);
  for (const RangeMatches& r : ranges) {
    // Each range's ends are shifted by the number of matches before it. Example: ranges with ends
    // [2, 5] and [1, 4] give offsets [0, 2, 5, 6, 9].
    const auto at = static_cast<std::int64_t>(ids.size());
    ids.insert(ids.end(), r.ids.begin(), r.ids.end());
    distances.insert(distances.end(), r.distances.begin(), r.distances.end());
    for (const std::size_t e : r.ends) offsets.push_back(at + static_cast<std::int64_t>(e));
  }
  return OffsetsIdsAndDistances(
      py::make_tuple(adopt(std::move(offsets)), adopt(std::move(ids)), adopt(std::move(distances))));
}

// Runs on one thread, collecting each reported pair into three parallel arrays in the order the
// library reports them.
PairsAndDistances pairsWithin(const PyIndex& self, const FloatLike& radius_arg) {
  const double radius = asScalar(radius_arg, "radius");
  std::vector<std::uint64_t> a;
  std::vector<std::uint64_t> b;
  std::vector<double> distances;
  unlocked<Shared>(self.mutex, [&] {
    self.index.forEachPairWithin(radius, [&](const orvek_ecs::NeighborPair& p) {
      a.push_back(p.a.id);
      b.push_back(p.b.id);
      distances.push_back(p.distance);
    });
  });
  return PairsAndDistances(py::make_tuple(adopt(std::move(a)), adopt(std::move(b)), adopt(std::move(distances))));
}

// Answers one point, read through readPoint instead of a batch of broadcast operands.
IdsAndDistances within(const PyIndex& self, const ArrayLike& point, const FloatLike& radius_arg) {
  const HomVec4 q = readPoint(point, "point");
  const double radius = asScalar(radius_arg, "radius");
  std::vector<std::uint64_t> ids;
  std::vector<double> distances;
  unlocked<Shared>(self.mutex, [&] {
    self.index.forEachWithin(q, radius, [&](const Neighbor& n) {
      ids.push_back(n.id.id);
      distances.push_back(n.distance);
    });
  });
  return IdsAndDistances(py::make_tuple(adopt(std::move(ids)), adopt(std::move(distances))));
}

std::string repr(const PyIndex& self) {
  // Even this single read takes the shared lock with the GIL released, keeping the module's
  // locking rule.
  const std::size_t size = unlocked<Shared>(self.mutex, [&] { return self.index.size(); });
  return "orvek.SpatialIndex(entities=" + std::to_string(size) + ")";
}

}  // namespace

// threads is keyword-only on every batch method. The default infinite max_distance sends k_nearest
// to the library's batch call.
void bindIndex(py::module_& m) {
  py::class_<PyIndex>(m, "SpatialIndex",
                      "An exact index of a world's active entities, as of its last refresh, for nearest, "
                      "k-nearest and radius queries.")
      .def(py::init<>(), "An empty index.")
      .def("refresh", &refresh, py::arg("world"),
           "Brings the index up to the world as it is now; returns how many entities it (re)placed.")
      .def("find_nearest", &findNearest, py::arg("points"), py::kw_only(), py::arg("threads") = py::none(),
           "The nearest active entity to each point as a uint64 array (0 where there is none); "
           "exactly World.find_nearest as of the last refresh.")
      .def("k_nearest", &kNearest, py::arg("points"), py::arg("k"), py::kw_only(),
           py::arg("max_distance") = std::numeric_limits<double>::infinity(), py::arg("threads") = py::none(),
           "The k nearest active entities to each point at distance ≤ max_distance, by distance then age: "
           "(ids, distances), each of shape (..., k), padded with id 0 and distance inf where there are fewer.")
      .def("within", &within, py::arg("point"), py::arg("radius"),
           "Every active entity at distance ≤ radius from the point, in creation order: (ids, distances).")
      .def("count_within", &countWithin, py::arg("points"), py::arg("radius"), py::kw_only(),
           py::arg("threads") = py::none(),
           "How many active entities lie at distance ≤ radius from each point, as an int64 array of the "
           "points' leading shape.")
      .def("within_many", &withinMany, py::arg("points"), py::arg("radius"), py::kw_only(),
           py::arg("threads") = py::none(),
           "within for every point, as (offsets, ids, distances) in compressed rows: the matches of point i "
           "(the points' leading axes flattened in C order) are ids[offsets[i]:offsets[i + 1]], in creation "
           "order; offsets is int64 of length n + 1.")
      .def("pairs_within", &pairsWithin, py::arg("radius"),
           "Every pair of active entities at distance ≤ radius as (a, b, distances), a created before b, "
           "ordered by a's creation, then b's.")
      .def("__len__",
           [](const PyIndex& self) { return unlocked<Shared>(self.mutex, [&] { return self.index.size(); }); })
      .def("__repr__", &repr);
}

}  // namespace orvek_python
