// World snapshots from Python: bytes out, bytes in (kept by the world), a digest.
#include "snapshot_bindings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "orvek_ecs/error.hpp"

namespace orvek_python {

namespace py = pybind11;

namespace {

// The tag type of the Python exception SnapshotError; never thrown in C++.
struct SnapshotRefused {};

using Shared = std::shared_lock<std::shared_mutex>;
using Exclusive = std::unique_lock<std::shared_mutex>;

// The enumerator's name: what SnapshotError.reason holds.
std::string reasonOf(orvek_ecs::Error error) {
  using orvek_ecs::Error;
  switch (error) {
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::BufferTooSmall: return "BufferTooSmall";
    case Error::SnapshotTruncated: return "SnapshotTruncated";
    case Error::SnapshotTooLong: return "SnapshotTooLong";
    case Error::SnapshotBadMagic: return "SnapshotBadMagic";
    case Error::SnapshotVersion: return "SnapshotVersion";
    case Error::SnapshotChecksum: return "SnapshotChecksum";
    case Error::SnapshotCorrupt: return "SnapshotCorrupt";
  }
  return "Error " + std::to_string(static_cast<int>(error));
}

py::bytes snapshot(const PyWorld& self) {
  std::vector<std::byte> bytes;
  const bool written = unlocked<Shared>(self.mutex, [&] {
    bytes.resize(self.world.snapshotSize());
    const auto length = self.world.writeSnapshot(bytes);
    if (!length) return false;
    bytes.resize(*length);
    return true;
  });
  if (!written) throw std::bad_alloc();  // the buffer was sized by snapshotSize, so only memory can fail
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::size_t restore(PyWorld& self, py::handle data, const py::object& error_type) {
  // A copy, taken while the GIL keeps the caller's buffer still: the restored names point into
  // it, and the world owns it from here on.
  std::vector<std::byte> bytes;
  {
    const py::buffer buffer = py::reinterpret_borrow<py::buffer>(data);
    const py::buffer_info info = buffer.request();
    const auto length = static_cast<std::size_t>(info.size * info.itemsize);
    bytes.resize(length);
    if (length > 0) std::memcpy(bytes.data(), info.ptr, length);
  }
  std::optional<orvek_ecs::Error> failure;
  const std::size_t count = unlocked<Exclusive>(self.mutex, [&]() -> std::size_t {
    const auto restored = self.world.restoreSnapshot(std::span<const std::byte>(bytes));
    if (!restored) {
      failure = restored.error();
      return 0;
    }
    // The new entities' names point into `bytes`; the old names are no longer used.
    self.snapshot.swap(bytes);
    self.names.clear();
    return *restored;
  });
  if (failure) {
    if (*failure == orvek_ecs::Error::OutOfMemory) throw std::bad_alloc();
    const std::string reason = reasonOf(*failure);
    py::object error = error_type("snapshot refused: " + reason);
    error.attr("reason") = reason;
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw py::error_already_set();
  }
  return count;
}

}  // namespace

void bindSnapshots(py::module_& m, py::class_<PyWorld>& world) {
  const py::object error_type = py::exception<SnapshotRefused>(m, "SnapshotError", PyExc_ValueError);
  error_type.attr("__doc__") = "A snapshot that World.restore refused; `reason` names the check that failed.";
  error_type.attr("reason") = py::none();
  world.def("snapshot", &snapshot, "The world's entities and id counter as bytes.")
      .def(
          "restore", [error_type](PyWorld& self, py::buffer data) { return restore(self, data, error_type); },
          py::arg("data"),
          "Replaces the entities and the id counter with a snapshot's; the world keeps its own copy of the "
          "bytes. A refused snapshot raises SnapshotError and leaves the world as it was.")
      .def(
          "digest",
          [](const PyWorld& self) { return unlocked<Shared>(self.mutex, [&] { return self.world.digest(); }); },
          "A 64-bit digest of everything a snapshot holds.");
}

}  // namespace orvek_python
