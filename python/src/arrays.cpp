/*
 * Turns Python arguments into checked float64 arrays and plain values, and lines operands up for
 * element-wise loops. `operand` converts an argument and records the strides of its trailing point
 * or matrix axes; `broadcast` then aligns the leading axes of several operands by numpy's rules
 * and gives each operand zero strides where it is repeated, so `forEachElement` can walk them
 * together; `countOf` and `withCore` size the result. Malformed input is a ValueError naming the
 * argument and, where it helps, the shapes.
 */
#include "arrays.hpp"

#include <algorithm>
#include <string>

namespace orvek_python {

namespace {

// Formats a shape as Python prints a tuple: () for no axes, (3,) for one, (2, 4) for two.
std::string shapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(a.shape(i));
  }
  if (a.ndim() == 1) text += ",";
  return text + ")";
}

// Any core other than 1 or 2 is described as a number.
const char* coreText(int core) {
  switch (core) {
    case 1: return "a point: an array whose last axis has length 4";
    case 2: return "a matrix: an array whose last two axes have length 4";
    default: return "a number";
  }
}

// numpy dtype kind letters for bool, signed, unsigned and floating; complex and other kinds are
// refused.
bool isReal(char kind) { return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f'; }

// np.asarray(obj) without a dtype, or a ValueError naming the argument.
py::array anyArray(py::handle obj, const char* name) {
  py::array raw = py::array::ensure(obj);
  if (!raw) throw py::value_error(std::string(name) + ": expected an array of numbers");
  return raw;
}

}  // namespace

py::array_t<double> asFloat64(py::handle obj, const char* name) {
  const py::array raw = anyArray(obj, name);
  const char kind = raw.dtype().kind();
  // Checked before conversion so the message names the dtype that was given.
  if (!isReal(kind)) {
    throw py::value_error(std::string(name) + ": expected real numbers, got dtype " +
                          py::str(raw.dtype()).cast<std::string>());
  }
  auto converted = py::array_t<double, py::array::forcecast>::ensure(raw);
  if (!converted) throw py::value_error(std::string(name) + ": cannot be converted to float64");
  return converted;
}

double asScalar(py::handle obj, const char* name) {
  const py::array_t<double> a = asFloat64(obj, name);
  // Only a 0-dimensional array passes: 2.5 does, while [2.5], of shape (1,), is refused.
  if (a.ndim() != 0) throw py::value_error(std::string(name) + ": expected a number, got shape " + shapeText(a));
  return *a.data();
}

std::int64_t asInteger(py::handle obj, const char* name, std::int64_t lo, std::int64_t hi) {
  const py::array raw = anyArray(obj, name);
  const char kind = raw.dtype().kind();
  // Floating and bool dtypes are refused even for whole values, so 3.0 and True are not integers
  // here.
  if (raw.ndim() != 0 || (kind != 'i' && kind != 'u')) {
    throw py::value_error(std::string(name) + ": expected an integer");
  }
  // Through Python's own integers, which hold any value; then the range.
  const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Long(obj.ptr()));
  if (!value) throw py::error_already_set();
  // Compared as Python integers, so a value such as 2**70 is reported as out of range instead of
  // wrapping first.
  const bool low = value < py::int_(lo);
  const bool high = value > py::int_(hi);
  if (low || high) {
    throw py::value_error(std::string(name) + ": " + py::repr(value).cast<std::string>() + " is outside [" +
                          std::to_string(lo) + ", " + std::to_string(hi) + "]");
  }
  // Cannot overflow: the value lies in [lo, hi], both int64.
  return value.cast<std::int64_t>();
}

std::vector<std::uint64_t> asIds(py::handle obj, const char* name) {
  const py::array raw = anyArray(obj, name);
  const char kind = raw.dtype().kind();
  if (raw.size() == 0 && isReal(kind)) return {};  // [] is float64 to numpy, and lists no id
  if (kind != 'i' && kind != 'u') {
    throw py::value_error(std::string(name) + ": expected integer identifiers, got dtype " +
                          py::str(raw.dtype()).cast<std::string>());
  }
  // Signed identifiers are checked for negatives before the unsigned copy, so -1 is refused rather
  // than becoming 2^64 - 1.
  if (kind == 'i') {
    const auto signed_ids = py::array_t<std::int64_t, py::array::forcecast | py::array::c_style>::ensure(raw);
    if (!signed_ids) throw py::value_error(std::string(name) + ": cannot be read as identifiers");
    const std::int64_t* first = signed_ids.data();
    const std::int64_t* last = first + signed_ids.size();
    if (std::any_of(first, last, [](std::int64_t id) { return id < 0; })) {
      throw py::value_error(std::string(name) + ": identifiers are not negative");
    }
    std::vector<std::uint64_t> ids(static_cast<std::size_t>(signed_ids.size()));
    std::transform(first, last, ids.begin(), [](std::int64_t id) { return static_cast<std::uint64_t>(id); });
    return ids;
  }
  const auto ids = py::array_t<std::uint64_t, py::array::forcecast | py::array::c_style>::ensure(raw);
  if (!ids) throw py::value_error(std::string(name) + ": cannot be read as identifiers");
  return std::vector<std::uint64_t>(ids.data(), ids.data() + ids.size());
}

Operand operand(py::handle obj, int core, const char* name) {
  Operand op;
  op.array = asFloat64(obj, name);
  op.core = core;
  op.data = reinterpret_cast<const char*>(op.array.data());
  const py::ssize_t ndim = op.array.ndim();
  // Example: core 2 with shape (3, 4, 4) fits; shape (4,) fails since it has fewer axes than the
  // core.
  bool fits = ndim >= core;
  for (py::ssize_t axis = ndim - core; fits && axis < ndim; ++axis) fits = op.array.shape(axis) == kSide;
  if (!fits) {
    throw py::value_error(std::string(name) + ": expected " + coreText(core) + ", got shape " + shapeText(op.array));
  }
  // Strides are in bytes; a C-ordered (5, 4) point array gives col_stride 8.
  if (core >= 1) op.col_stride = op.array.strides(ndim - 1);
  if (core == 2) op.row_stride = op.array.strides(ndim - 2);
  return op;
}

// Example: points of shape (3, 1, 4) and matrices of shape (2, 4, 4) have leading shapes (3, 1)
// and (2,); the result is (3, 2), the 1 taking the other operand's 2.
std::vector<py::ssize_t> broadcast(const std::vector<Operand*>& operands) {
  std::size_t dims = 0;
  for (const Operand* op : operands) {
    dims = std::max(dims, static_cast<std::size_t>(op->array.ndim() - op->core));
  }
  std::vector<py::ssize_t> shape(dims, 1);
  // Right-aligned, as numpy aligns shapes: axis d of the result is axis d - (dims - lead) of an operand.
  for (const Operand* op : operands) {
    const auto lead = static_cast<std::size_t>(op->array.ndim() - op->core);
    for (std::size_t i = 0; i < lead; ++i) {
      const py::ssize_t extent = op->array.shape(static_cast<py::ssize_t>(i));
      py::ssize_t& target = shape[dims - lead + i];
      if (extent == target || extent == 1) continue;
      if (target != 1) {
        std::string text = "operands do not broadcast:";
        for (const Operand* other : operands) text += " " + shapeText(other->array);
        throw py::value_error(text);
      }
      target = extent;
    }
  }
  for (Operand* op : operands) {
    const auto lead = static_cast<std::size_t>(op->array.ndim() - op->core);
    op->lead_strides.assign(dims, 0);
    for (std::size_t i = 0; i < lead; ++i) {
      const auto axis = static_cast<py::ssize_t>(i);
      // Axes of extent 1, and axes the operand lacks, keep stride 0, so the same element is read
      // again along them.
      if (op->array.shape(axis) != 1) op->lead_strides[dims - lead + i] = op->array.strides(axis);
    }
  }
  return shape;
}

std::size_t countOf(const std::vector<py::ssize_t>& shape) noexcept {
  std::size_t count = 1;
  // An empty shape gives 1, the single element of a 0-dimensional result; any zero extent gives 0.
  for (const py::ssize_t extent : shape) count *= static_cast<std::size_t>(extent);
  return count;
}

// Example: (3, 2) with core 1 gives (3, 2, 4).
std::vector<py::ssize_t> withCore(std::vector<py::ssize_t> shape, int core) {
  for (int i = 0; i < core; ++i) shape.push_back(kSide);
  return shape;
}

orvek_kernel::HomVec4 readPoint(py::handle obj, const char* name) {
  const Operand op = operand(obj, 1, name);
  // Leading axes are refused: only one point of shape (4,) passes.
  if (op.array.ndim() != 1) {
    throw py::value_error(std::string(name) + ": expected one point of shape (4,), got shape " + shapeText(op.array));
  }
  return op.point(op.data);
}

py::object scalarOrArray(py::array_t<double> result) {
  if (result.ndim() == 0) return py::float_(*result.data());
  return result;
}

}  // namespace orvek_python
