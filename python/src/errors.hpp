#pragma once
/// How the module reports failures: every library `Error` goes through one translator.
///
/// Code anywhere in the module, the GIL held or not, throws `LibraryError`; the translator
/// registered by `bindErrors` turns it into the Python exception once the call unwinds:
/// `Error::OutOfMemory` is a MemoryError, a refused snapshot an `orvek.SnapshotError` whose
/// `reason` is `errorName(error)`, anything else a RuntimeError. Argument faults are pybind11's
/// own exception types (`py::value_error`, `py::type_error`) and counters that would pass their
/// limit `std::overflow_error` (OverflowError), both thrown before anything changes.

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "orvek_ecs/error.hpp"

namespace orvek_python {

/// A library error on its way out of the module; `context` says what failed ("restore").
struct LibraryError {
  orvek_ecs::Error error;
  std::string context;
};

/// Throws `LibraryError{error, context}`.
[[noreturn]] inline void raise(orvek_ecs::Error error, std::string context) {
  throw LibraryError{error, std::move(context)};
}

/// Throws the OverflowError for a counter of the library that `message` says would pass its limit.
[[noreturn]] void raiseOverflow(const std::string& message);

/// Adds `SnapshotError` to `m` and registers the translator of `LibraryError`.
void bindErrors(pybind11::module_& m);

}  // namespace orvek_python
