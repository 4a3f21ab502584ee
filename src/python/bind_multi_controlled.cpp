// Multi-controlled gate methods of QuantumCircuit (mcp ... c4x). Their work is
// in src/operations; these bodies only convert arguments.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/gate.h"
#include "circuit/parameters.h"
#include "operations/multi_controlled.h"
#include "python/registration.h"

namespace hfl_python {

namespace {

using Q = QuantumCircuit;
using P = const Parameter&;
using Controls = std::vector<int64_t>;

namespace ops = operations;

// The registrations of one list-controlled X-like gate: controls, target,
// ancilla_qubits and mode (both ignored), label.
template <class Fn>
void DefListGate(CircuitClass& cls, const char* name, const char* doc, Fn fn) {
  // The callable is copied into the binding because pybind11 keeps the lambda long after
  // DefListGate has returned; a reference capture would dangle. The two ignored parameters have no
  // name but keep their places, so positional calls still line up: in mcx([0, 1], 2, [],
  // "noancilla", "a") the label is the fifth argument. Ignored does not mean unconverted:
  // ancilla_qubits must still be a sequence of integers and mode a string, so None for
  // ancilla_qubits raises TypeError.
  cls.def(
      name,
      [fn](Q& qc, Controls controls, uint64_t target, const Controls&, const std::string&, const std::string& label) {
        // The controls arrive as a vector built from the Python sequence for this one call, so
        // moving them on saves a copy and leaves the caller's list untouched.
        return fn(qc, std::move(controls), target, label);
      },
      doc, py::arg("control_qubits"), py::arg("target_qubit"), py::arg("ancilla_qubits") = Controls{},
      py::arg("mode") = "noancilla", py::arg("label") = "");
}

// One-angle rotations with use_basis_gates (ignored); float form first unless parameter_first.
template <class FnNumeric, class FnSymbolic>
void DefRotation(CircuitClass& cls, const char* name, const char* doc, FnNumeric numeric, FnSymbolic symbolic,
                 bool parameter_first) {
  // The outer lambda may capture by reference since it runs before DefRotation returns. The inner
  // one outlives it and so holds its own copy of numeric. As lambda is a reserved word in Python,
  // a caller gives the angle by position or through **{"lambda": x}, not as a plain keyword.
  auto def_numeric = [&] {
    cls.def(
        name,
        [numeric](Q& qc, double lambda, Controls controls, uint64_t target, bool, const std::string& label) {
          return numeric(qc, lambda, std::move(controls), target, label);
        },
        doc, py::arg("lambda"), py::arg("control_qubits"), py::arg("target_qubit"),
        py::arg("use_basis_gates") = false, py::arg("label") = "");
  };
  // Takes a Parameter by reference where def_numeric takes a double; names, defaults and argument
  // order are the same, so a caller can swap a number for a Parameter without changing the rest of
  // the call.
  auto def_symbolic = [&] {
    cls.def(
        name,
        [symbolic](Q& qc, P lambda, Controls controls, uint64_t target, bool, const std::string& label) {
          return symbolic(qc, lambda, std::move(controls), target, label);
        },
        doc, py::arg("lambda"), py::arg("control_qubits"), py::arg("target_qubit"),
        py::arg("use_basis_gates") = false, py::arg("label") = "");
  };
  // pybind11 tries the overloads of one name in the order they were defined, and lists them in
  // that order in the docstring and in the TypeError for a call that fits none. With
  // parameter_first true, as for mcr1, the Parameter form comes first; with false, as for mcrx,
  // the double form does.
  if (parameter_first) {
    def_symbolic();
    def_numeric();
  } else {
    def_numeric();
    def_symbolic();
  }
}

}  // namespace

// Adds the methods to a class that already exists. Parameter is looked up when a method is called,
// but the signature text is made here, so registering Parameter later would leave its C++ type
// name in the docstrings.
void RegisterMultiControlledMethods(CircuitClass& cls) {
  {
    const char* const doc = "Implements the multicontrol phase gate";
    // Written out instead of going through DefRotation because mcp has no use_basis_gates: its
    // fourth argument is the label, where the rotations take the flag. The Parameter form is
    // defined first, as for mcr1.
    cls.def(
           "mcp",
           [](Q& qc, P lambda, Controls controls, uint64_t target, const std::string& label) {
             return ops::MCP(qc, lambda, std::move(controls), target, label);
           },
           doc, py::arg("lambda"), py::arg("control_qubits"), py::arg("target_qubit"), py::arg("label") = "")
        .def(
            "mcp",
            [](Q& qc, double lambda, Controls controls, uint64_t target, const std::string& label) {
              return ops::MCP(qc, lambda, std::move(controls), target, label);
            },
            doc, py::arg("lambda"), py::arg("control_qubits"), py::arg("target_qubit"), py::arg("label") = "");
  }
  // Each ops function is wrapped in two lambdas that fix the angle type, so the template receives
  // one callable per form and the call inside is resolved by the type of a. The final true keeps
  // the Parameter form first.
  DefRotation(
      cls, "mcr1", "Implements the multicontrol R1 rotation",
      [](Q& qc, double a, Controls c, uint64_t t, const std::string& l) { return ops::MCR1(qc, a, std::move(c), t, l); },
      [](Q& qc, P a, Controls c, uint64_t t, const std::string& l) { return ops::MCR1(qc, a, std::move(c), t, l); },
      true);
  DefRotation(
      cls, "mcrx", "Implements the multicontrol X rotation",
      [](Q& qc, double a, Controls c, uint64_t t, const std::string& l) { return ops::MCRX(qc, a, std::move(c), t, l); },
      [](Q& qc, P a, Controls c, uint64_t t, const std::string& l) { return ops::MCRX(qc, a, std::move(c), t, l); },
      false);
  DefRotation(
      cls, "mcry", "Implements the multicontrol Y rotation",
      [](Q& qc, double a, Controls c, uint64_t t, const std::string& l) { return ops::MCRY(qc, a, std::move(c), t, l); },
      [](Q& qc, P a, Controls c, uint64_t t, const std::string& l) { return ops::MCRY(qc, a, std::move(c), t, l); },
      false);
  DefRotation(
      cls, "mcrz", "Implements the multicontrol Z rotation",
      [](Q& qc, double a, Controls c, uint64_t t, const std::string& l) { return ops::MCRZ(qc, a, std::move(c), t, l); },
      [](Q& qc, P a, Controls c, uint64_t t, const std::string& l) { return ops::MCRZ(qc, a, std::move(c), t, l); },
      false);
  {
    const char* const doc = "Implements the multicontrol U3 rotation";
    // Each overload takes its three angles in one form, all numbers or all Parameters; there is
    // none for a mix. use_basis_gates is accepted and dropped, as in DefRotation.
    cls.def(
           "mcu3",
           [](Q& qc, double theta, double phi, double lambda, Controls controls, uint64_t target, bool,
              const std::string& label) {
             return ops::MCU3(qc, theta, phi, lambda, std::move(controls), target, label);
           },
           doc, py::arg("theta"), py::arg("phi"), py::arg("lambda"), py::arg("control_qubits"),
           py::arg("target_qubit"), py::arg("use_basis_gates") = false, py::arg("label") = "")
        .def(
            "mcu3",
            [](Q& qc, P theta, P phi, P lambda, Controls controls, uint64_t target, bool, const std::string& label) {
              return ops::MCU3(qc, theta, phi, lambda, std::move(controls), target, label);
            },
            doc, py::arg("theta"), py::arg("phi"), py::arg("lambda"), py::arg("control_qubits"),
            py::arg("target_qubit"), py::arg("use_basis_gates") = false, py::arg("label") = "");
  }
  const char* const mcx_doc = "Implements the multicontrol X gate";
  // One callable serves both names below; DefListGate takes it by value, so each registration owns
  // a copy.
  auto mcx = [](Q& qc, Controls c, uint64_t t, const std::string& l) { return ops::MCX(qc, std::move(c), t, l); };
  // Here mct is another name for the multicontrol X gate, not a controlled T: that one is mctgate,
  // further down, which calls ops::MCT.
  DefListGate(cls, "mct", mcx_doc, mcx);
  DefListGate(cls, "mcx", mcx_doc, mcx);
  DefListGate(cls, "mcy", "Implements the multicontrol Y gate",
              [](Q& qc, Controls c, uint64_t t, const std::string& l) { return ops::MCY(qc, std::move(c), t, l); });
  DefListGate(cls, "mcz", "Implements the multicontrol Z gate",
              [](Q& qc, Controls c, uint64_t t, const std::string& l) { return ops::MCZ(qc, std::move(c), t, l); });
  DefListGate(cls, "mch", "Implements the multicontrol H gate",
              [](Q& qc, Controls c, uint64_t t, const std::string& l) { return ops::MCH(qc, std::move(c), t, l); });
  DefListGate(cls, "mcsgate", "Implements the multicontrol S gate",
              [](Q& qc, Controls c, uint64_t t, const std::string& l) { return ops::MCS(qc, std::move(c), t, l); });
  DefListGate(cls, "mctgate", "Implements the multicontrol T gate",
              [](Q& qc, Controls c, uint64_t t, const std::string& l) { return ops::MCT(qc, std::move(c), t, l); });

  const char* const gms_doc = "Implements the MS or the Global Molmer-Sorensen gate";
  // Both names get both overloads, double first, so ms and gms behave alike. The gate has no
  // separate target: qubit_list holds every qubit it acts on, and is passed on by reference
  // without a move.
  for (const char* name : {"ms", "gms"}) {
    cls.def(
           name,
           [](Q& qc, double theta, const Controls& qubits, const std::string& label) {
             return ops::GMS(qc, theta, qubits, label);
           },
           gms_doc, py::arg("theta"), py::arg("qubit_list"), py::arg("label") = "")
        .def(
            name,
            [](Q& qc, P theta, const Controls& qubits, const std::string& label) {
              return ops::GMS(qc, theta, qubits, label);
            },
            gms_doc, py::arg("theta"), py::arg("qubit_list"), py::arg("label") = "");
  }

  const char* const rcccx_doc = "Implements the triple controlled X rotation gate";
  // Two names for one operation. With a fixed number of controls each is an argument of its own,
  // in the order controls then target: rc3x(0, 1, 2, 3) has controls 0, 1 and 2 and target 3.
  // Being unsigned, a negative qubit is refused with TypeError during conversion, while the list
  // gates take signed controls and hand them to ops as they are.
  for (const char* name : {"rcccx", "rc3x"}) {
    cls.def(
        name,
        [](Q& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, const std::string& label) {
          return ops::RCCCX(qc, c1, c2, c3, t, label);
        },
        rcccx_doc, py::arg("control_qubit1"), py::arg("control_qubit2"), py::arg("control_qubit3"),
        py::arg("target_qubit"), py::arg("label") = "");
  }
  cls.def(
      "c3sqrtx",
      [](Q& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, const std::string& label) {
        return ops::C3SqrtX(qc, c1, c2, c3, t, label);
      },
      "Implements the triple controlled square root of X gate", py::arg("control_qubit1"), py::arg("control_qubit2"),
      py::arg("control_qubit3"), py::arg("target_qubit"), py::arg("label") = "");
  cls.def(
      "c3x",
      [](Q& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, const std::string& label) {
        return ops::C3X(qc, c1, c2, c3, t, label);
      },
      "Implements the three controlled X gate", py::arg("control_qubit1"), py::arg("control_qubit2"),
      py::arg("control_qubit3"), py::arg("target_qubit"), py::arg("label") = "");
  // Same layout with one more control, so the target moves to fifth place: c4x(0, 1, 2, 3, 4) acts
  // on qubit 4.
  cls.def(
      "c4x",
      [](Q& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t c4, uint64_t t, const std::string& label) {
        return ops::C4X(qc, c1, c2, c3, c4, t, label);
      },
      "Implments the four controlled X gate", py::arg("control_qubit1"), py::arg("control_qubit2"),
      py::arg("control_qubit3"), py::arg("control_qubit4"), py::arg("target_qubit"), py::arg("label") = "");
}

}  // namespace hfl_python
