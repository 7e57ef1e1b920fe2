#pragma once
/// numpy arrays in and out of the module: conversion, shape checks, broadcasting and loads.
///
/// Points are float64 arrays whose last axis has length 4 (x, y, z, w); matrices are (4, 4)
/// arrays indexed m[row, col]. The axes in front of those ("leading" axes) broadcast against
/// each other by numpy's rules. Every malformed input is a ValueError that names the argument.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "orvek_kernel/hom_vec4.hpp"
#include "orvek_kernel/pgl4.hpp"

namespace orvek_python {

namespace py = pybind11;

/// The length of each trailing axis of a point or a matrix.
inline constexpr py::ssize_t kSide = 4;

/// `obj` as a float64 array. Booleans, integers and floating values convert (as numpy's
/// astype does); strings, objects, complex values and ragged nests are a ValueError.
py::array_t<double> asFloat64(py::handle obj, const char* name);

/// A 0-dimensional real number argument, as a double.
double asScalar(py::handle obj, const char* name);

/// An integer argument in [lo, hi]; anything else is a ValueError.
std::int64_t asInteger(py::handle obj, const char* name, std::int64_t lo, std::int64_t hi);

/// `obj` as a flat array of entity identifiers (non-negative integers of any integer dtype).
std::vector<std::uint64_t> asIds(py::handle obj, const char* name);

/// An argument read as a grid of values, each with `core` trailing axes of length 4:
/// 0 for numbers, 1 for points, 2 for matrices.
struct Operand {
  py::array_t<double> array;              ///< the converted array; keeps `data` alive
  const char* data = nullptr;             ///< its first byte
  int core = 0;                           ///< trailing axes of length 4
  py::ssize_t col_stride = 0;             ///< bytes between coordinates (matrix columns)
  py::ssize_t row_stride = 0;             ///< bytes between matrix rows
  std::vector<py::ssize_t> lead_strides;  ///< bytes per step of each broadcast leading axis

  /// The number at `at` (core 0).
  double scalar(const char* at) const noexcept { return load(at); }

  /// The point at `at` (core 1).
  orvek_kernel::HomVec4 point(const char* at) const noexcept {
    return orvek_kernel::HomVec4::init(load(at), load(at + col_stride), load(at + 2 * col_stride),
                                       load(at + 3 * col_stride));
  }

  /// The matrix at `at` (core 2): entry (row, col) is m[row, col] of the array.
  orvek_kernel::PGL4 matrix(const char* at) const noexcept {
    orvek_kernel::PGL4 m{};
    for (std::size_t col = 0; col < 4; ++col) {
      for (std::size_t row = 0; row < 4; ++row) {
        const py::ssize_t offset =
            static_cast<py::ssize_t>(row) * row_stride + static_cast<py::ssize_t>(col) * col_stride;
        m.data[col * 4 + row] = load(at + offset);
      }
    }
    return m;
  }

 private:
  // numpy arrays need not be aligned (frombuffer at an odd offset), so every load is a copy.
  static double load(const char* at) noexcept {
    double value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
};

/// `obj` converted and checked: at least `core` axes, the last `core` of length 4.
Operand operand(py::handle obj, int core, const char* name);

/// The broadcast shape of the operands' leading axes; fills each operand's `lead_strides`
/// (0 along an axis it is broadcast over). Shapes that do not broadcast are a ValueError.
std::vector<py::ssize_t> broadcast(const std::vector<Operand*>& operands);

/// The number of elements of `shape`.
std::size_t countOf(const std::vector<py::ssize_t>& shape) noexcept;

/// `shape` followed by `core` axes of length 4.
std::vector<py::ssize_t> withCore(std::vector<py::ssize_t> shape, int core);

/// Calls `visit(flat, at)` for every element of the broadcast `shape` in C order, `flat`
/// counting from 0 and `at[k]` the element's first byte in operand k.
template <std::size_t N, class Visit>
void forEachElement(const std::vector<py::ssize_t>& shape, const std::array<const Operand*, N>& ops, Visit&& visit) {
  if (countOf(shape) == 0) return;
  std::array<const char*, N> at{};
  for (std::size_t k = 0; k < N; ++k) at[k] = ops[k]->data;
  const std::size_t dims = shape.size();
  if (dims == 0) {
    visit(std::size_t{0}, at);
    return;
  }
  std::array<py::ssize_t, N> inner{};
  for (std::size_t k = 0; k < N; ++k) inner[k] = ops[k]->lead_strides[dims - 1];
  std::vector<py::ssize_t> index(dims, 0);
  std::size_t flat = 0;
  for (;;) {
    std::array<const char*, N> cursor = at;
    for (py::ssize_t i = 0; i < shape[dims - 1]; ++i) {
      visit(flat++, cursor);
      for (std::size_t k = 0; k < N; ++k) cursor[k] += inner[k];
    }
    // Odometer over the outer axes, last first.
    std::size_t axis = dims - 1;
    for (;;) {
      if (axis == 0) return;
      --axis;
      if (++index[axis] < shape[axis]) {
        for (std::size_t k = 0; k < N; ++k) at[k] += ops[k]->lead_strides[axis];
        break;
      }
      for (std::size_t k = 0; k < N; ++k) at[k] -= ops[k]->lead_strides[axis] * (shape[axis] - 1);
      index[axis] = 0;
    }
  }
}

/// Stores `m` at out[0..15] as a C-ordered (4, 4) block: m[row, col] = entry (row, col).
inline void storeMatrix(const orvek_kernel::PGL4& m, double* out) noexcept {
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) out[row * 4 + col] = m.data[col * 4 + row];
  }
}

/// Stores `v` at out[0..3] as (x, y, z, w).
inline void storePoint(orvek_kernel::HomVec4 v, double* out) noexcept {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  out[3] = v.w;
}

/// A 0-dimensional result as a Python float, any other as the array itself.
py::object scalarOrArray(py::array_t<double> result);

/// The one point of shape (4,) that `obj` holds; any other shape is a ValueError.
orvek_kernel::HomVec4 readPoint(py::handle obj, const char* name);

/// `values` as an array of `shape` (all of them by default) whose elements are read as `As`
/// (bool from bytes, say), owning the vector's storage: the result is written once, where it
/// was computed, and the array takes it over without a copy.
template <class T, class As = T>
py::array_t<As> adopt(std::vector<T>&& values, std::vector<py::ssize_t> shape = {}) {
  static_assert(sizeof(T) == sizeof(As));
  if (shape.empty()) shape.push_back(static_cast<py::ssize_t>(values.size()));
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  const auto* data = reinterpret_cast<const As*>(owned->data());
  // The capsule frees the vector when the array goes.
  const py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
  owned.release();
  return py::array_t<As>(std::move(shape), {}, data, owner);
}

}  // namespace orvek_python
