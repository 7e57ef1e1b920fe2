// _orvek_testing: what the tests and the benchmarks need beside the shipped module, built with
// the tests into build/<preset>/python (not part of the package orvek).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvek_kernel/fs_metric.hpp"
#include "orvek_kernel/hom_vec4.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace py = pybind11;

namespace {

using orvek_kernel::HomVec4;

// The benchmarks' yardstick: the plainest C++ loop of fsDistance over two arrays of n points,
// built with the module's own flags, and the seconds it took.
py::tuple fsDistanceLoop(const py::handle& a, const py::handle& b) {
  using Points = py::array_t<double, py::array::c_style | py::array::forcecast>;
  const Points pa = Points::ensure(a);
  const Points pb = Points::ensure(b);
  if (!pa || !pb || pa.ndim() != 2 || pb.ndim() != 2 || pa.shape(1) != 4 || pb.shape(1) != 4 ||
      pa.shape(0) != pb.shape(0)) {
    throw py::value_error("expected two float64 arrays of shape (n, 4)");
  }
  const auto n = static_cast<std::size_t>(pa.shape(0));
  std::vector<HomVec4> left(n);
  std::vector<HomVec4> right(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double* p = pa.data() + 4 * i;
    const double* q = pb.data() + 4 * i;
    left[i] = HomVec4::init(p[0], p[1], p[2], p[3]);
    right[i] = HomVec4::init(q[0], q[1], q[2], q[3]);
  }
  py::array_t<double> result(static_cast<py::ssize_t>(n));
  double* out = result.mutable_data();
  double seconds = 0.0;
  {
    const py::gil_scoped_release nogil;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) out[i] = orvek_kernel::fsDistance(left[i], right[i]);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return py::make_tuple(std::move(result), seconds);
}

// `data` with its last 8 bytes replaced by XXH3-64 of the others, little-endian: a snapshot
// edited field by field passes the checksum again and meets the checks behind it.
py::bytes reseal(const py::bytes& data) {
  std::string bytes = data;
  if (bytes.size() < 8) throw py::value_error("reseal: fewer than 8 bytes");
  std::uint64_t sum = XXH3_64bits(bytes.data(), bytes.size() - 8);
  for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(sum & 0xFFU);
    sum >>= 8U;
  }
  return py::bytes(bytes);
}

}  // namespace

PYBIND11_MODULE(_orvek_testing, m) {
  m.doc() = "Helpers for orvek's tests and benchmarks; not part of the package.";
  m.def("fs_distance_loop", &fsDistanceLoop, py::arg("a"), py::arg("b"),
        "A plain C++ loop of fsDistance over (n, 4) arrays; returns (distances, seconds).");
  m.def("reseal", &reseal, py::arg("data"), "The snapshot bytes with their checksum made right again.");
}
