// World snapshots from Python: bytes out, bytes in (kept by the world), a digest, pickling.
#include "snapshot_bindings.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "errors.hpp"
#include "locks.hpp"
#include "orvek_ecs/error.hpp"
#include "types.hpp"

namespace orvek_python {

namespace py = pybind11;

namespace {

// The snapshot written straight into the bytes object returned.
py::bytes snapshot(const PyWorld& self) {
  return unlocked<Shared>(self.mutex, [&] {
    const std::size_t size = self.world.snapshotSize();
    // A bytes object may be filled in until it is handed out.
    auto bytes = withGil([size] {
      return py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(size)));
    });
    if (!bytes) {
      withGil([] { throw py::error_already_set(); });
    }
    const std::span<std::byte> out(reinterpret_cast<std::byte*>(PyBytes_AS_STRING(bytes.ptr())), size);
    if (!self.world.writeSnapshot(out)) {
      withGil([&bytes] { bytes = py::bytes(); });  // sized by snapshotSize, so this cannot happen
      raise(orvek_ecs::Error::BufferTooSmall, "snapshot");
    }
    return bytes;
  });
}

// A C-contiguous copy of any bytes-like object (strided, reversed, multi-dimensional, of any
// item size), read through the buffer protocol without going outside the buffer.
std::vector<std::byte> contiguousCopy(py::handle data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_FULL_RO) != 0) {
    PyErr_Clear();
    throw py::type_error("data: expected a bytes-like object, got " +
                         py::str(py::type::handle_of(data)).cast<std::string>());
  }
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
  std::vector<std::byte> bytes(static_cast<std::size_t>(view.len));
  if (view.len > 0 && PyBuffer_ToContiguous(bytes.data(), &view, view.len, 'C') != 0) throw py::error_already_set();
  return bytes;
}

std::size_t restore(PyWorld& self, const BytesLike& data) {
  // A copy, taken while the GIL keeps the caller's buffer still: the restored names point into
  // it, and the world owns it from here on.
  std::vector<std::byte> bytes = contiguousCopy(data);
  return unlocked<Exclusive>(self.mutex, [&]() -> std::size_t {
    const auto restored = self.world.restoreSnapshot(std::span<const std::byte>(bytes));
    if (!restored) raise(restored.error(), "restore");
    // The new entities' names point into `bytes`; the old names are no longer used.
    self.snapshot.swap(bytes);
    self.names.clear();
    return *restored;
  });
}

}  // namespace

void bindSnapshots(py::class_<PyWorld>& world) {
  world.def("snapshot", &snapshot, "The world's entities and id counter as bytes.")
      .def("restore", &restore, py::arg("data"),
           "Replaces the entities and the id counter with a snapshot's (any bytes-like object; the world "
           "keeps its own copy) and returns the number of entities. A refused snapshot raises SnapshotError "
           "and leaves the world as it was.")
      .def(
          "digest",
          [](const PyWorld& self) { return unlocked<Shared>(self.mutex, [&] { return self.world.digest(); }); },
          "A 64-bit digest of everything a snapshot holds.")
      .def(py::pickle([](const PyWorld& self) { return py::make_tuple(snapshot(self)); },
                      [](const py::tuple& state) {
                        if (state.size() != 1) throw py::value_error("World state: expected (snapshot,)");
                        auto restored = std::make_unique<PyWorld>();
                        restore(*restored, BytesLike(state[0]));
                        return restored;
                      }));
}

}  // namespace orvek_python
