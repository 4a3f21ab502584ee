// Gate, measurement, reset, barrier and Pauli-string methods of QuantumCircuit.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/gate.h"
#include "circuit/registers.h"
#include "python/bind_gate_methods.h"

namespace hfl_python {

void RegisterGateMethods(CircuitClass& cls) {
  RegisterSingleQubitGateMethods(cls);
  RegisterMultiQubitGateMethods(cls);
}

void RegisterMeasurementMethods(CircuitClass& cls) {
  using Q = QuantumCircuit;
  using QubitList = std::vector<int64_t>;
  const char* const barrier_doc = "Implements the barrier gate";
  cls.def("barrier", py::overload_cast<std::string>(&Q::barrier), barrier_doc, py::arg("label") = "")
      .def("barrier", py::overload_cast<const QuantumRegister&, std::string>(&Q::barrier), barrier_doc,
           py::arg("qr"), py::arg("label") = "")
      .def("barrier", py::overload_cast<const AncillaRegister&, std::string>(&Q::barrier), barrier_doc,
           py::arg("ar"), py::arg("label") = "")
      .def("barrier", py::overload_cast<const QubitList&, std::string>(&Q::barrier), barrier_doc,
           py::arg("qubit_list"), py::arg("label") = "");

  cls.def("measure_active", &Q::measure_active, "Measures all active qubits", py::arg("inPlace") = true)
      .def("measure_all", &Q::measure_all, "Measures all qubits", py::arg("inPlace") = true,
           py::arg("add_bits") = true);

  const char* const measure_doc =
      "Perform Pauli-Z measurement on qubit and project it to the corresponding classical register";
  cls.def("measure", py::overload_cast<uint64_t, uint64_t, std::string>(&Q::measure),
          "Perform Pauli-Z measurement on qubit and project it to the given classical register.", py::arg("qubit"),
          py::arg("classical_bit"), py::arg("label") = "")
      .def("measure", py::overload_cast<uint64_t, std::string>(&Q::measure), measure_doc, py::arg("qubit"),
           py::arg("label") = "")
      .def("measure", py::overload_cast<const QuantumRegister&, std::string>(&Q::measure), measure_doc,
           py::arg("qr"), py::arg("label") = "")
      .def("measure", py::overload_cast<const QuantumRegister&, const ClassicalRegister&, std::string>(&Q::measure),
           measure_doc, py::arg("qr"), py::arg("cr"), py::arg("label") = "")
      .def("measure", py::overload_cast<const AncillaRegister&, std::string>(&Q::measure), measure_doc,
           py::arg("ar"), py::arg("label") = "")
      .def("measure", py::overload_cast<const AncillaRegister&, const ClassicalRegister&, std::string>(&Q::measure),
           measure_doc, py::arg("ar"), py::arg("cr"), py::arg("label") = "")
      .def("measure", py::overload_cast<const QubitList&, std::string>(&Q::measure), measure_doc,
           py::arg("qubit_list"), py::arg("label") = "")
      .def("measure", py::overload_cast<const QubitList&, const QubitList&, std::string>(&Q::measure), measure_doc,
           py::arg("qubit_list"), py::arg("cbit_list"), py::arg("label") = "");

  cls.def("pauli", &Q::pauli, "Performs Pauli operations (I-X-Y-Z) on a list of qubits", py::arg("qubit_list"),
          py::arg("pauli_operator"), py::arg("label") = "");

  // Registered here, with the other non-unitary instructions; its place among
  // the class's names does not affect which overload a call selects.
  const char* const reset_doc = "Resets a qubit or a list of qubits to state |0>?";
  cls.def("reset", py::overload_cast<uint64_t, std::string>(&Q::reset), reset_doc, py::arg("qubit"),
          py::arg("label") = "")
      .def("reset", py::overload_cast<const QubitList&, std::string>(&Q::reset), reset_doc, py::arg("qubit_list"),
           py::arg("label") = "")
      .def("reset", py::overload_cast<const QuantumRegister&, std::string>(&Q::reset), reset_doc, py::arg("qr"),
           py::arg("label") = "")
      .def("reset", py::overload_cast<const AncillaRegister&, std::string>(&Q::reset), reset_doc, py::arg("ar"),
           py::arg("label") = "");
}

}  // namespace hfl_python
