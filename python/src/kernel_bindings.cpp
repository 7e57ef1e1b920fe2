// The kernel's functions over numpy arrays: each element is the C++ function's result, bit for bit.
#include <cstdint>
#include <vector>

#include "arrays.hpp"
#include "bindings.hpp"
#include "orvek_kernel/fs_metric.hpp"
#include "orvek_kernel/hom_vec4.hpp"
#include "orvek_kernel/pgl4.hpp"
#include "orvek_kernel/transforms.hpp"
#include "types.hpp"

namespace orvek_python {

namespace {

using orvek_kernel::HomVec4;
using orvek_kernel::PGL4;

// Applies `fn` to every element of the broadcast operands with the GIL released; `fn` gets
// the operands' element addresses and writes `out_core`-shaped results at the given place.
template <std::size_t N, class Fn>
py::array_t<double> elementwise(std::array<Operand, N>& ops, int out_core, Fn&& fn) {
  // broadcast takes mutable pointers while forEachElement takes const ones, so both views of the
  // same operands are built.
  std::vector<Operand*> pointers;
  std::array<const Operand*, N> reads{};
  for (std::size_t k = 0; k < N; ++k) {
    pointers.push_back(&ops[k]);
    reads[k] = &ops[k];
  }
  const std::vector<py::ssize_t> shape = broadcast(pointers);
  // The output shape is the broadcast leading shape followed by out_core axes of length kSide.
  py::array_t<double> result(withCore(shape, out_core));
  double* out = result.mutable_data();
  std::size_t width = 1;
  // width is the number of doubles per result: 1 for a scalar, kSide for a point, kSide·kSide for
  // a matrix.
  for (int i = 0; i < out_core; ++i) width *= static_cast<std::size_t>(kSide);
  {
    // The GIL is released only around the loop. The result array and the operands already exist,
    // so the loop touches only raw buffers.
    py::gil_scoped_release nogil;
    forEachElement(shape, reads,
                   [&](std::size_t flat, const std::array<const char*, N>& at) { fn(at, out + flat * width); });
  }
  return result;
}

ArrayOrFloat fsDistance(const ArrayLike& a, const ArrayLike& b) {
  // Both operands take one core axis, so a and b broadcast over their leading axes only.
  std::array<Operand, 2> ops{operand(a, 1, "a"), operand(b, 1, "b")};
  // An out core of 0 gives one double per element; scalarOrArray then decides whether Python sees
  // a float or the array.
  return ArrayOrFloat(scalarOrArray(elementwise(ops, 0, [&ops](const std::array<const char*, 2>& at, double* out) {
    *out = orvek_kernel::fsDistance(ops[0].point(at[0]), ops[1].point(at[1]));
  })));
}

py::array_t<double> normalize(const ArrayLike& a) {
  std::array<Operand, 1> ops{operand(a, 1, "a")};
  return elementwise(ops, 1, [&ops](const std::array<const char*, 1>& at, double* out) {
    storePoint(ops[0].point(at[0]).normalize(), out);
  });
}

py::array_t<double> mul(const ArrayLike& a, const ArrayLike& b) {
  // Both operands take two core axes, so only their leading axes broadcast; each element is the
  // product of one matrix pair.
  std::array<Operand, 2> ops{operand(a, 2, "a"), operand(b, 2, "b")};
  return elementwise(ops, 2, [&ops](const std::array<const char*, 2>& at, double* out) {
    storeMatrix(PGL4::mul(ops[0].matrix(at[0]), ops[1].matrix(at[1])), out);
  });
}

py::array_t<double> apply(const ArrayLike& m, const ArrayLike& points) {
  std::array<Operand, 2> ops{operand(m, 2, "m"), operand(points, 1, "points")};
  return elementwise(ops, 1, [&ops](const std::array<const char*, 2>& at, double* out) {
    storePoint(ops[0].matrix(at[0]).apply(ops[1].point(at[1])), out);
  });
}

ArrayOrFloat det(const ArrayLike& m) {
  std::array<Operand, 1> ops{operand(m, 2, "m")};
  return ArrayOrFloat(scalarOrArray(elementwise(
      ops, 0, [&ops](const std::array<const char*, 1>& at, double* out) { *out = ops[0].matrix(at[0]).det(); })));
}

py::array_t<double> inverse(const ArrayLike& m, const FloatLike& delta, const IntLike& max_iter) {
  std::array<Operand, 1> ops{operand(m, 2, "m")};
  // delta and max_iter are read once, with the GIL held, and captured by value, so the loop
  // without the GIL reads no Python object.
  const double shift = asScalar(delta, "delta");
  // The checked range is exactly the range of uint32_t, so the cast keeps the value.
  const auto passes = static_cast<std::uint32_t>(asInteger(max_iter, "max_iter", 0, UINT32_MAX));  // checked range
  return elementwise(ops, 2, [&ops, shift, passes](const std::array<const char*, 1>& at, double* out) {
    storeMatrix(ops[0].matrix(at[0]).inverse(shift, passes), out);
  });
}

py::array_t<double> translate(const ArrayLike& tx, const ArrayLike& ty, const ArrayLike& tz) {
  // Scalar operands have no core axes, so all three broadcast together. Example: tx of shape (3,),
  // ty a float and tz of shape (2, 1) give a (2, 3) stack of matrices.
  std::array<Operand, 3> ops{operand(tx, 0, "tx"), operand(ty, 0, "ty"), operand(tz, 0, "tz")};
  return elementwise(ops, 2, [&ops](const std::array<const char*, 3>& at, double* out) {
    storeMatrix(orvek_kernel::pglTranslate(ops[0].scalar(at[0]), ops[1].scalar(at[1]), ops[2].scalar(at[2])), out);
  });
}

py::array_t<double> scale(const ArrayLike& sx, const ArrayLike& sy, const ArrayLike& sz) {
  std::array<Operand, 3> ops{operand(sx, 0, "sx"), operand(sy, 0, "sy"), operand(sz, 0, "sz")};
  return elementwise(ops, 2, [&ops](const std::array<const char*, 3>& at, double* out) {
    storeMatrix(orvek_kernel::pglScale(ops[0].scalar(at[0]), ops[1].scalar(at[1]), ops[2].scalar(at[2])), out);
  });
}

py::array_t<double> rotateZ(const ArrayLike& theta) {
  std::array<Operand, 1> ops{operand(theta, 0, "theta")};
  return elementwise(ops, 2, [&ops](const std::array<const char*, 1>& at, double* out) {
    storeMatrix(orvek_kernel::pglRotateZ(ops[0].scalar(at[0])), out);
  });
}

}  // namespace

// Registers each kernel function under its Python name; all of them go through elementwise except
// where a float may be returned instead of an array.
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
}

}  // namespace orvek_python
