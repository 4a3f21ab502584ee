// The Python class OpenQASM: the OpenQASM 3 loader and interpreter.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/errors.h"
#include "execution/run_settings.h"
#include "python/bind_execution_support.h"
#include "python/parameter_inputs.h"
#include "python/registration.h"
#include "qasm3/openqasm.h"

namespace hfl_python {

namespace {

// Ctrl-C is looked at between statements while a program runs, and only then.
struct InterruptScope {
  OpenQASM& loader;
  explicit InterruptScope(OpenQASM& l) : loader(l) { loader.interrupt_check = [] { CheckInterrupt(); }; }
  ~InterruptScope() { loader.interrupt_check = nullptr; }
};

void ReadLoadKeywords(OpenQASM& loader, const py::kwargs& kwargs, bool read_quiet) {
  std::vector<ParameterInput> inputs;
  ParseParameterInputs(kwargs, inputs);
  if (read_quiet) {
    bool quiet = false;
    if (kwargs.contains("quiet")) {
      py::object value = kwargs["quiet"];
      if (value.is_none()) {
        quiet = false;
      } else if (py::isinstance<py::bool_>(value) || py::isinstance<py::int_>(value)) {
        quiet = PyObject_IsTrue(value.ptr()) == 1;
      } else {
        throw RunTimeError("Invalid input for \"quiet\". Try either True or False.");
      }
    }
    GetRunSettings().quiet = quiet;
  }
  for (auto& in : inputs) loader.inputs.push_back(std::move(in));
}

}  // namespace

std::shared_ptr<QuantumCircuit> LoadOpenQASMFile(OpenQASM& loader, const std::string& filename,
                                                 const std::string& include_path, bool strict, double global_phase,
                                                 const py::kwargs& kwargs) {
  ReadLoadKeywords(loader, kwargs, true);
  InterruptScope interrupts(loader);
  return loader.LoadFile(filename, include_path, strict, global_phase);
}

std::shared_ptr<QuantumCircuit> LoadOpenQASMString(OpenQASM& loader, const std::string& text,
                                                   const std::string& include_path, bool strict, double global_phase,
                                                   const py::kwargs& kwargs) {
  ReadLoadKeywords(loader, kwargs, false);
  InterruptScope interrupts(loader);
  return loader.LoadString(text, include_path, strict, global_phase);
}

void RegisterOpenQASM(py::module_& m) {
  py::class_<OpenQASM, std::shared_ptr<OpenQASM>>(m, "OpenQASM")
      .def(py::init<>())
      .def(
          "load",
          [](OpenQASM& self, const std::string& filename, const std::string& include_path,
             const std::string& /*include_input_directory*/, bool strict, double global_phase, py::kwargs kwargs) {
            return LoadOpenQASMFile(self, filename, include_path, strict, global_phase, kwargs);
          },
          "Loads a OpenQASM file", py::arg("filename"), py::arg("include_path") = "",
          py::arg("include_input_directory") = "append", py::arg("strict") = false, py::arg("global_phase") = 0.0)
      .def(
          "loads",
          [](OpenQASM& self, const std::string& text, const std::string& include_path,
             const std::string& /*include_input_directory*/, bool strict, double global_phase, py::kwargs kwargs) {
            return LoadOpenQASMString(self, text, include_path, strict, global_phase, kwargs);
          },
          "Loads OpenQASM instructions form a character string", py::arg("openqasmstring"),
          py::arg("include_path") = "", py::arg("include_input_directory") = "append", py::arg("strict") = false,
          py::arg("global_phase") = 0.0);
}

}  // namespace hfl_python
