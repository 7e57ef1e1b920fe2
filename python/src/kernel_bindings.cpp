// The kernel's functions over numpy arrays: each element is the C++ function's result, bit for bit.
#include <chrono>
#include <cstdint>
#include <vector>

#include "arrays.hpp"
#include "bindings.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "orvek_kernel/hom_vec4.hpp"
#include "orvek_kernel/pgl4.hpp"
#include "orvek_kernel/transforms.hpp"

namespace orvek_python {

namespace {

using orvek_kernel::HomVec4;
using orvek_kernel::PGL4;

// Applies `fn` to every element of the broadcast operands with the GIL released; `fn` gets
// the operands' element addresses and writes `out_core`-shaped results at the given place.
template <std::size_t N, class Fn>
py::object elementwise(std::array<Operand, N>& ops, int out_core, Fn&& fn) {
  std::vector<Operand*> pointers;
  std::array<const Operand*, N> reads{};
  for (std::size_t k = 0; k < N; ++k) {
    pointers.push_back(&ops[k]);
    reads[k] = &ops[k];
  }
  const std::vector<py::ssize_t> shape = broadcast(pointers);
  py::array_t<double> result(withCore(shape, out_core));
  double* out = result.mutable_data();
  std::size_t width = 1;
  for (int i = 0; i < out_core; ++i) width *= static_cast<std::size_t>(kSide);
  {
    py::gil_scoped_release nogil;
    forEachElement(shape, reads,
                   [&](std::size_t flat, const std::array<const char*, N>& at) { fn(at, out + flat * width); });
  }
  return scalarOrArray(std::move(result));
}

py::object fsDistance(py::handle a, py::handle b) {
  std::array<Operand, 2> ops{operand(a, 1, "a"), operand(b, 1, "b")};
  return elementwise(ops, 0, [&ops](const std::array<const char*, 2>& at, double* out) {
    *out = orvek_kernel::fsDistance(ops[0].point(at[0]), ops[1].point(at[1]));
  });
}

py::object normalize(py::handle a) {
  std::array<Operand, 1> ops{operand(a, 1, "a")};
  return elementwise(ops, 1, [&ops](const std::array<const char*, 1>& at, double* out) {
    storePoint(ops[0].point(at[0]).normalize(), out);
  });
}

py::object mul(py::handle a, py::handle b) {
  std::array<Operand, 2> ops{operand(a, 2, "a"), operand(b, 2, "b")};
  return elementwise(ops, 2, [&ops](const std::array<const char*, 2>& at, double* out) {
    storeMatrix(PGL4::mul(ops[0].matrix(at[0]), ops[1].matrix(at[1])), out);
  });
}

py::object apply(py::handle m, py::handle points) {
  std::array<Operand, 2> ops{operand(m, 2, "m"), operand(points, 1, "points")};
  return elementwise(ops, 1, [&ops](const std::array<const char*, 2>& at, double* out) {
    storePoint(ops[0].matrix(at[0]).apply(ops[1].point(at[1])), out);
  });
}

py::object det(py::handle m) {
  std::array<Operand, 1> ops{operand(m, 2, "m")};
  return elementwise(ops, 0,
                     [&ops](const std::array<const char*, 1>& at, double* out) { *out = ops[0].matrix(at[0]).det(); });
}

py::object inverse(py::handle m, py::handle delta, py::handle max_iter) {
  std::array<Operand, 1> ops{operand(m, 2, "m")};
  const double shift = asScalar(delta, "delta");
  const auto passes = static_cast<std::uint32_t>(asInteger(max_iter, "max_iter", 0, UINT32_MAX));  // checked range
  return elementwise(ops, 2, [&ops, shift, passes](const std::array<const char*, 1>& at, double* out) {
    storeMatrix(ops[0].matrix(at[0]).inverse(shift, passes), out);
  });
}

py::object translate(py::handle tx, py::handle ty, py::handle tz) {
  std::array<Operand, 3> ops{operand(tx, 0, "tx"), operand(ty, 0, "ty"), operand(tz, 0, "tz")};
  return elementwise(ops, 2, [&ops](const std::array<const char*, 3>& at, double* out) {
    storeMatrix(orvek_kernel::pglTranslate(ops[0].scalar(at[0]), ops[1].scalar(at[1]), ops[2].scalar(at[2])), out);
  });
}

py::object scale(py::handle sx, py::handle sy, py::handle sz) {
  std::array<Operand, 3> ops{operand(sx, 0, "sx"), operand(sy, 0, "sy"), operand(sz, 0, "sz")};
  return elementwise(ops, 2, [&ops](const std::array<const char*, 3>& at, double* out) {
    storeMatrix(orvek_kernel::pglScale(ops[0].scalar(at[0]), ops[1].scalar(at[1]), ops[2].scalar(at[2])), out);
  });
}

py::object rotateZ(py::handle theta) {
  std::array<Operand, 1> ops{operand(theta, 0, "theta")};
  return elementwise(ops, 2, [&ops](const std::array<const char*, 1>& at, double* out) {
    storeMatrix(orvek_kernel::pglRotateZ(ops[0].scalar(at[0])), out);
  });
}

// The benchmarks' yardstick: the plainest C++ loop of fsDistance over two arrays of n points,
// built with the module's own flags, and the seconds it took.
py::tuple cxxFsDistanceLoop(py::handle a, py::handle b) {
  using Points = py::array_t<double, py::array::c_style | py::array::forcecast>;
  const Points pa = Points::ensure(a);
  const Points pb = Points::ensure(b);
  if (!pa || !pb || pa.ndim() != 2 || pb.ndim() != 2 || pa.shape(1) != kSide || pb.shape(1) != kSide ||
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
    py::gil_scoped_release nogil;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) out[i] = orvek_kernel::fsDistance(left[i], right[i]);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return py::make_tuple(std::move(result), seconds);
}

}  // namespace

void bindKernel(py::module_& m) {
  m.def("fs_distance", &fsDistance, py::arg("a"), py::arg("b"),
        "The Fubini–Study distance in radians between broadcast arrays of points (last axis x, y, z, w).");
  m.def("normalize", &normalize, py::arg("a"),
        "Each point scaled onto the unit sphere; (0, 0, 0, 1) for a zero vector.");
  m.def("mul", &mul, py::arg("a"), py::arg("b"),
        "The matrix product a·b (b acts first) of broadcast (…, 4, 4) arrays.");
  m.def("apply", &apply, py::arg("m"), py::arg("points"), "m·p for every point p (not normalised, not divided by w).");
  m.def("det", &det, py::arg("m"), "The determinant of each (4, 4) matrix.");
  m.def("inverse", &inverse, py::arg("m"), py::arg("delta"), py::arg("max_iter"),
        "The Newton–Schulz inverse of m + delta·I after at most max_iter passes.");
  m.def("translate", &translate, py::arg("tx"), py::arg("ty"), py::arg("tz"), "The translation by (tx, ty, tz).");
  m.def("scale", &scale, py::arg("sx"), py::arg("sy"), py::arg("sz"), "The scaling diag(sx, sy, sz, 1).");
  m.def("rotate_z", &rotateZ, py::arg("theta"), "The rotation by theta radians in the x–y plane.");
  m.def("_cxx_fs_distance_loop", &cxxFsDistanceLoop, py::arg("a"), py::arg("b"),
        "Benchmark yardstick: a plain C++ loop of fsDistance over (n, 4) arrays; returns (distances, seconds).");
}

}  // namespace orvek_python
