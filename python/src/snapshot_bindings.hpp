#pragma once
/// World.snapshot, World.restore, World.digest, and pickling a World through its snapshot.

#include <pybind11/pybind11.h>

#include "py_world.hpp"

namespace orvek_python {

/// Adds the snapshot methods and pickle support to `world`.
void bindSnapshots(pybind11::class_<PyWorld>& world);

}  // namespace orvek_python
