#pragma once
/// World.snapshot, World.restore, World.digest and orvek.SnapshotError.

#include <pybind11/pybind11.h>

#include "py_world.hpp"

namespace orvek_python {

/// Adds the snapshot methods to `world` and SnapshotError to `m`.
void bindSnapshots(pybind11::module_& m, pybind11::class_<PyWorld>& world);

}  // namespace orvek_python
