/*
 * Turns a LibraryError thrown anywhere in the module into a Python exception. bindErrors creates
 * the SnapshotError type once, in a function-local static so the translator lambda can reach it
 * without capturing anything. It then registers a translator that rethrows the pending exception,
 * catches only LibraryError and hands it to setError. Any other exception leaves the translator
 * unhandled, so pybind11's other translators deal with it.
 */
#include "errors.hpp"

#include <stdexcept>
#include <string_view>

namespace orvek_python {

namespace py = pybind11;

namespace {

// The tag type of the Python exception SnapshotError; never thrown in C++.
struct SnapshotRefused {};

// Every Snapshot* code counts as a refusal; OutOfMemory and BufferTooSmall do not. The return
// after the switch covers a value outside the listed enumerators.
bool isSnapshotRefusal(orvek_ecs::Error error) {
  using orvek_ecs::Error;
  switch (error) {
    case Error::SnapshotTruncated:
    case Error::SnapshotTooLong:
    case Error::SnapshotBadMagic:
    case Error::SnapshotVersion:
    case Error::SnapshotChecksum:
    case Error::SnapshotCorrupt: return true;
    case Error::OutOfMemory:
    case Error::BufferTooSmall: return false;
  }
  return false;
}

// Sets the Python exception for `failure`; runs with the GIL held.
void setError(const LibraryError& failure, PyObject* snapshot_error) {
  const std::string name(orvek_ecs::errorName(failure.error));
  if (failure.error == orvek_ecs::Error::OutOfMemory) {
    PyErr_SetString(PyExc_MemoryError, (failure.context + ": out of memory").c_str());
    return;
  }
  // Example: BufferTooSmall with context "restore" becomes a RuntimeError reading "restore: "
  // followed by its name.
  if (!isSnapshotRefusal(failure.error)) {
    PyErr_SetString(PyExc_RuntimeError, (failure.context + ": " + name).c_str());
    return;
  }
  // The instance is built first so that its reason attribute can be set before PyErr_SetObject
  // raises it.
  const py::handle type(snapshot_error);
  const py::object error = type(failure.context + ": snapshot refused: " + name);
  error.attr("reason") = name;
  PyErr_SetObject(snapshot_error, error.ptr());
}

}  // namespace

void raiseOverflow(const std::string& message) { throw std::overflow_error(message); }

void bindErrors(py::module_& m) {
  // The static outlives this call, so the type object stays reachable from the translator for the
  // module's lifetime.
  static py::exception<SnapshotRefused> snapshot_error(m, "SnapshotError", PyExc_ValueError);
  snapshot_error.attr("__doc__") =
      "A snapshot that World.restore refused; `reason` names the check that failed (an orvek_ecs::Error).";
  snapshot_error.attr("reason") = py::none();
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const LibraryError& failure) {
      setError(failure, snapshot_error.ptr());
    }
  });
}

}  // namespace orvek_python
