// The extension module orvek._orvek; the package orvek re-exports its names.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "errors.hpp"
#include "orvek_kernel/version.hpp"

PYBIND11_MODULE(_orvek, m) {
  m.doc() = "orvek: points of P³, the Fubini–Study metric, PGL4 transforms and worlds of entities, on numpy arrays.";
  m.attr("__version__") = orvek_kernel::VERSION_STRING;
  orvek_python::bindErrors(m);
  orvek_python::bindKernel(m);
  orvek_python::bindWorld(m);
  orvek_python::bindIndex(m);
}
