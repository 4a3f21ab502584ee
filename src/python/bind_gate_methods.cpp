// Gate, measurement, reset, barrier and Pauli-string methods of QuantumCircuit.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/gate.h"
#include "circuit/registers.h"
#include "gates/gate_methods.h"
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
  cls.def("barrier", py::overload_cast<Q&, std::string>(&gates::barrier), barrier_doc, py::arg("label") = "")
      .def("barrier", py::overload_cast<Q&, const QuantumRegister&, std::string>(&gates::barrier), barrier_doc,
           py::arg("qr"), py::arg("label") = "")
      .def("barrier", py::overload_cast<Q&, const AncillaRegister&, std::string>(&gates::barrier), barrier_doc,
           py::arg("ar"), py::arg("label") = "")
      .def("barrier", py::overload_cast<Q&, const QubitList&, std::string>(&gates::barrier), barrier_doc,
           py::arg("qubit_list"), py::arg("label") = "");

  cls.def("measure_active", &gates::measure_active, "Measures all active qubits", py::arg("inPlace") = true)
      .def("measure_all", &gates::measure_all, "Measures all qubits", py::arg("inPlace") = true,
           py::arg("add_bits") = true);

  const char* const measure_doc =
      "Perform Pauli-Z measurement on qubit and project it to the corresponding classical register";
  cls.def("measure", py::overload_cast<Q&, uint64_t, uint64_t, std::string>(&gates::measure),
          "Perform Pauli-Z measurement on qubit and project it to the given classical register.", py::arg("qubit"),
          py::arg("classical_bit"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, uint64_t, std::string>(&gates::measure), measure_doc, py::arg("qubit"),
           py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const QuantumRegister&, std::string>(&gates::measure), measure_doc,
           py::arg("qr"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const QuantumRegister&, const ClassicalRegister&, std::string>(&gates::measure),
           measure_doc, py::arg("qr"), py::arg("cr"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const AncillaRegister&, std::string>(&gates::measure), measure_doc,
           py::arg("ar"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const AncillaRegister&, const ClassicalRegister&, std::string>(&gates::measure),
           measure_doc, py::arg("ar"), py::arg("cr"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const QubitList&, std::string>(&gates::measure), measure_doc,
           py::arg("qubit_list"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const QubitList&, const QubitList&, std::string>(&gates::measure), measure_doc,
           py::arg("qubit_list"), py::arg("cbit_list"), py::arg("label") = "");

  cls.def("pauli", &gates::pauli, "Performs Pauli operations (I-X-Y-Z) on a list of qubits", py::arg("qubit_list"),
          py::arg("pauli_operator"), py::arg("label") = "");

  // Registered here, with the other non-unitary instructions; its place among
  // the class's names does not affect which overload a call selects.
  const char* const reset_doc = "Resets a qubit or a list of qubits to state |0>?";
  cls.def("reset", py::overload_cast<Q&, uint64_t, std::string>(&gates::reset), reset_doc, py::arg("qubit"),
          py::arg("label") = "")
      .def("reset", py::overload_cast<Q&, const QubitList&, std::string>(&gates::reset), reset_doc, py::arg("qubit_list"),
           py::arg("label") = "")
      .def("reset", py::overload_cast<Q&, const QuantumRegister&, std::string>(&gates::reset), reset_doc, py::arg("qr"),
           py::arg("label") = "")
      .def("reset", py::overload_cast<Q&, const AncillaRegister&, std::string>(&gates::reset), reset_doc, py::arg("ar"),
           py::arg("label") = "");
}

}  // namespace hfl_python
