// Two- and three-qubit gate methods of QuantumCircuit. Angle gates register
// their all-number form before their all-Parameter form.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/gate.h"
#include "circuit/parameters.h"
#include "gates/gate_methods.h"
#include "python/bind_gate_methods.h"

namespace hfl_python {

namespace {

using Q = QuantumCircuit;
using P = const Parameter&;

// Naming the full signature in overload_cast picks one function out of the gates:: overloads of
// that name; if the signature changes there, this stops compiling instead of binding another
// overload. first and second become the Python keywords, so they are part of the API.
#define HFL_TWO_QUBIT_FIXED(method, doc, first, second)                                                     \
  cls.def(#method, py::overload_cast<Q&, uint64_t, uint64_t, std::string>(&gates::method), doc, py::arg(first),     \
          py::arg(second), py::arg("label") = "")

// The angle precedes the qubits, as in cp(0.5, 0, 1), and its keyword is theta for every gate
// bound through this macro. That holds for crz and cu1 too, although the single-qubit rz calls its
// angle phi and u1 calls it lambda.
#define HFL_TWO_QUBIT_ONE_ANGLE(method, doc, first, second)                                                 \
  cls.def(#method, py::overload_cast<Q&, double, uint64_t, uint64_t, std::string>(&gates::method), doc,              \
          py::arg("theta"), py::arg(first), py::arg(second), py::arg("label") = "")                          \
      .def(#method, py::overload_cast<Q&, P, uint64_t, uint64_t, std::string>(&gates::method), doc, py::arg("theta"), \
           py::arg(first), py::arg(second), py::arg("label") = "")

// Takes the function's address without overload_cast, so each gate used here must have exactly one
// overload in gates::. A second one would make the address ambiguous and break the build.
#define HFL_THREE_QUBIT(method, doc, first, second, third)                                                  \
  cls.def(#method, &gates::method, doc, py::arg(first), py::arg(second), py::arg(third), py::arg("label") = "")

}  // namespace

// Each method name is registered in one place with its number form first. Both qubits of a pair
// are single indices: unlike the single-qubit methods, these have no register or list forms.
void RegisterMultiQubitGateMethods(CircuitClass& cls) {
  HFL_TWO_QUBIT_FIXED(cx, "Implements the controlled-x gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_FIXED(cy, "Implements the controlled-y gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_FIXED(cz, "Implements the controlled-z gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_FIXED(ch, "Implements the controlled-h gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_FIXED(cnot, "Implements the controlled-not gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_ONE_ANGLE(cp, "Implements the controlled-phase gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_FIXED(cs, "Implements the controlled-s gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_FIXED(csdg, "Implements the controlled-sdg gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_FIXED(csx, "Implements the controlled-sx gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_ONE_ANGLE(crx, "Implements the controlled-rx gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_ONE_ANGLE(cry, "Implements the controlled-ry gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_ONE_ANGLE(crz, "Implements the controlled-rz gate", "control_qubit", "target_qubit");
  {
    // The braces keep this doc apart from the one declared for cu3 below.
    const char* const doc = "Implements the controlled-u gate";
    // cu takes four angles, with gamma after lambda, so it can't use the one-angle macro. The
    // forms are all numbers or all Parameters; none is declared for a mix. As lambda is a reserved
    // word in Python, callers pass that angle by position or through a dictionary, as in
    // **{"lambda": 0.5}.
    cls.def("cu", py::overload_cast<Q&, double, double, double, double, uint64_t, uint64_t, std::string>(&gates::cu), doc,
            py::arg("theta"), py::arg("phi"), py::arg("lambda"), py::arg("gamma"), py::arg("control_qubit"),
            py::arg("target_qubit"), py::arg("label") = "")
        .def("cu", py::overload_cast<Q&, P, P, P, P, uint64_t, uint64_t, std::string>(&gates::cu), doc, py::arg("theta"),
             py::arg("phi"), py::arg("lambda"), py::arg("gamma"), py::arg("control_qubit"), py::arg("target_qubit"),
             py::arg("label") = "");
  }
  // From here to swap the keywords are qubit1 and qubit2 instead of control and target, so a call
  // by keyword can't be carried over from cx to dcx unchanged.
  HFL_TWO_QUBIT_FIXED(dcx, "Implements the dcx gate", "qubit1", "qubit2");
  HFL_TWO_QUBIT_FIXED(ecr, "Implements the ecr gate", "qubit1", "qubit2");
  HFL_TWO_QUBIT_FIXED(iswap, "Implements the iswap gate", "qubit1", "qubit2");
  HFL_TWO_QUBIT_ONE_ANGLE(rxx, "Implements the rxx gate", "qubit1", "qubit2");
  HFL_TWO_QUBIT_ONE_ANGLE(ryy, "Implements the ryy gate", "qubit1", "qubit2");
  HFL_TWO_QUBIT_ONE_ANGLE(rzx, "Implements the rzx gate", "qubit1", "qubit2");
  HFL_TWO_QUBIT_ONE_ANGLE(rzz, "Implements the rzz gate", "qubit1", "qubit2");
  HFL_TWO_QUBIT_FIXED(swap, "Implements the swap gate", "qubit1", "qubit2");
  // Back to the control and target keywords. cu1 and cr1 are bound to separate gates:: functions,
  // so a change to one doesn't reach the other through this binding.
  HFL_TWO_QUBIT_ONE_ANGLE(cu1, "Implements the controlled-u1 gate", "control_qubit", "target_qubit");
  HFL_TWO_QUBIT_ONE_ANGLE(cr1, "Implements the controlled-r1 gate (which is the same as the controlled-u1 gate)",
                          "control_qubit", "target_qubit");
  {
    const char* const doc = "Implements the controlled-u3 gate";
    // Same layout as cu without gamma: three angles, then control and target. Going from cu to cu3
    // by position therefore moves the control qubit from the fifth place to the fourth.
    cls.def("cu3", py::overload_cast<Q&, double, double, double, uint64_t, uint64_t, std::string>(&gates::cu3), doc,
            py::arg("theta"), py::arg("phi"), py::arg("lambda"), py::arg("control_qubit"), py::arg("target_qubit"),
            py::arg("label") = "")
        .def("cu3", py::overload_cast<Q&, P, P, P, uint64_t, uint64_t, std::string>(&gates::cu3), doc, py::arg("theta"),
             py::arg("phi"), py::arg("lambda"), py::arg("control_qubit"), py::arg("target_qubit"),
             py::arg("label") = "");
  }

  // Both controls come first and the target last, so ccx(0, 1, 2) has qubit 2 as its target.
  HFL_THREE_QUBIT(ccx, "Implements the controlled-controlled-x gate", "control_qubit1", "control_qubit2",
                  "target_qubit");
  HFL_THREE_QUBIT(ccz, "Implements the controlled-controlled-z gate", "control_qubit1", "control_qubit2",
                  "target_qubit");
  // One control and two targets: cswap(0, 1, 2) passes qubit 0 as the control and qubits 1 and 2
  // as the targets. The keywords differ from those of ccx, though the number of arguments is the
  // same.
  HFL_THREE_QUBIT(cswap, "Implements the controlled-swap gate", "control_qubit", "target_qubit1", "target_qubit2");
  // fredkin keeps ccx's argument names: the first is the control, the other two are exchanged.
  HFL_THREE_QUBIT(fredkin, "Implements the controlled-swap gate", "control_qubit1", "control_qubit2",
                  "target_qubit");
  // rccx carries cswap's docstring: callers that read help() see that text.
  HFL_THREE_QUBIT(rccx, "Implements the controlled-swap gate", "control_qubit1", "control_qubit2", "target_qubit");
  // toffoli is registered after the multi-controlled methods; a single-overload
  // name is found the same wherever it is registered.
  HFL_THREE_QUBIT(toffoli, "Implements the controlled-controlled-x gate", "control_qubit1", "control_qubit2",
                  "target_qubit");
}

}  // namespace hfl_python
