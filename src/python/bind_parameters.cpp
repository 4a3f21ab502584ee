// Python classes Parameter and ParameterVector.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/parameters.h"
#include "python/registration.h"

namespace hfl_python {

// The text forms add an index that name() leaves out: for Parameter("theta"), str() gives
// theta[0], repr() gives Parameter(theta[0]) and name() gives theta. name is a method, so Python
// code must call it.
void RegisterParameter(py::module_& m) {
  py::class_<Parameter, std::shared_ptr<Parameter>>(m, "Parameter")
      .def(py::init([](const std::string& name) {
        // Runs before the object is built, so a name for which the check throws never becomes a
        // Parameter.
        CheckParameterName(name);
        return Parameter(name);
      }))
      .def(
          "__str__", [](const Parameter& p) -> py::object { return py::str(p.name + "[0]"); },
          "Returns the name of the parameter.")
      .def(
          "__repr__", [](const Parameter& p) -> py::object { return py::str("Parameter(" + p.name + "[0])"); },
          "Returns the name of the parameter.")
      .def(
          "name", [](const Parameter& p) { return p.name; }, "Returns the name of the parameter.");
}

// No __iter__ or __len__ is defined here. A Python for loop therefore falls back on __getitem__
// with 0, 1, 2 and so on, and ends only when GetItem throws something that reaches Python as
// IndexError.
void RegisterParameterVector(py::module_& m) {
  py::class_<ParameterVector, std::shared_ptr<ParameterVector>>(m, "ParameterVector")
      .def(py::init<const std::string&, int64_t>(), py::arg("name"), py::arg("length"))
      .def(
          "name", [](const ParameterVector& v) { return v.name; }, "Returns the name of the parameter vector")
      .def("resize", &ParameterVector::Resize, "Resizes the parameter vector", py::arg("length"))
      .def("params", &ParameterVector::Params, "Returns the list of parameters")
      .def("__getitem__", &ParameterVector::GetItem, "Get item at the specified index")
      .def("__str__", [](const ParameterVector& v) -> py::object { return py::str(v.ToString()); })
      .def("__repr__", [](const ParameterVector& v) -> py::object { return py::str(v.Repr()); })
      .def("index", &ParameterVector::Index,
           "Returns the index number related to a given parameter, if present in the vector", py::arg("value"));
}

}  // namespace hfl_python
