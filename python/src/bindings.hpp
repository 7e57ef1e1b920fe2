#pragma once
/// The parts of the module orvek._orvek, each adding its names to the module.

#include <pybind11/pybind11.h>

namespace orvek_python {

/// fs_distance, normalize, mul, apply, det, inverse and the transform constructors.
void bindKernel(pybind11::module_& m);

/// World, with its snapshots.
void bindWorld(pybind11::module_& m);

/// SpatialIndex.
void bindIndex(pybind11::module_& m);

}  // namespace orvek_python
