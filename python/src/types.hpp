#pragma once
/// Python objects that the module checks itself, named in the signatures the way the stubs
/// (orvek/_orvek.pyi) type them: `fs_distance(a: ArrayLike, b: ArrayLike) -> ndarray | float`
/// rather than pybind11's `handle` and `object`.

#include <pybind11/pybind11.h>

namespace orvek_python {

namespace detail {
// Every object passes: the module converts or refuses it with a ValueError naming the argument.
inline int anyObject(PyObject* /*unused*/) { return 1; }
}  // namespace detail

#define ORVEK_PYTHON_ANY_OBJECT(Type)                        \
  class Type : public pybind11::object {                     \
   public:                                                   \
    PYBIND11_OBJECT_DEFAULT(Type, object, detail::anyObject) \
  };

/// Anything numpy turns into an array.
ORVEK_PYTHON_ANY_OBJECT(ArrayLike)
/// A Python int, or anything with `__index__`, checked for its range.
ORVEK_PYTHON_ANY_OBJECT(IntLike)
/// An int, or None for the default.
ORVEK_PYTHON_ANY_OBJECT(OptionalInt)
/// A real number.
ORVEK_PYTHON_ANY_OBJECT(FloatLike)
/// A bytes-like object: anything with the buffer protocol.
ORVEK_PYTHON_ANY_OBJECT(BytesLike)
/// `World.create`'s argument: names (str or bytes) or a count.
ORVEK_PYTHON_ANY_OBJECT(NamesOrCount)
/// An array result that is a float when it has no axes.
ORVEK_PYTHON_ANY_OBJECT(ArrayOrFloat)
/// An int, or None when there is none.
ORVEK_PYTHON_ANY_OBJECT(OptionalId)
/// A pair of arrays: entity ids (uint64) and their distances (float64).
ORVEK_PYTHON_ANY_OBJECT(IdsAndDistances)
/// Compressed rows of matches: offsets (int64), entity ids (uint64), distances (float64).
ORVEK_PYTHON_ANY_OBJECT(OffsetsIdsAndDistances)
/// Pairs of entity ids (uint64, uint64) and their distances (float64).
ORVEK_PYTHON_ANY_OBJECT(PairsAndDistances)
/// An `orvek.World`, checked by the callee (which keeps the Python object).
ORVEK_PYTHON_ANY_OBJECT(WorldObject)

#undef ORVEK_PYTHON_ANY_OBJECT

}  // namespace orvek_python

namespace pybind11::detail {

#define ORVEK_PYTHON_TYPE_NAME(Type, text)         \
  template <>                                      \
  struct handle_type_name<orvek_python::Type> {    \
    static constexpr auto name = const_name(text); \
  };

ORVEK_PYTHON_TYPE_NAME(ArrayLike, "ArrayLike")
ORVEK_PYTHON_TYPE_NAME(IntLike, "int")
ORVEK_PYTHON_TYPE_NAME(OptionalInt, "int | None")
ORVEK_PYTHON_TYPE_NAME(FloatLike, "float")
ORVEK_PYTHON_TYPE_NAME(BytesLike, "Buffer")
ORVEK_PYTHON_TYPE_NAME(NamesOrCount, "Iterable[str | bytes] | int")
ORVEK_PYTHON_TYPE_NAME(ArrayOrFloat, "ndarray | float")
ORVEK_PYTHON_TYPE_NAME(OptionalId, "int | None")
ORVEK_PYTHON_TYPE_NAME(WorldObject, "World")
ORVEK_PYTHON_TYPE_NAME(OffsetsIdsAndDistances,
                       "tuple[numpy.ndarray[numpy.int64], numpy.ndarray[numpy.uint64], numpy.ndarray[numpy.float64]]")
ORVEK_PYTHON_TYPE_NAME(PairsAndDistances,
                       "tuple[numpy.ndarray[numpy.uint64], numpy.ndarray[numpy.uint64], numpy.ndarray[numpy.float64]]")
ORVEK_PYTHON_TYPE_NAME(IdsAndDistances, "tuple[numpy.ndarray[numpy.uint64], numpy.ndarray[numpy.float64]]")

#undef ORVEK_PYTHON_TYPE_NAME

}  // namespace pybind11::detail
