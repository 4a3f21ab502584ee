// Whole-circuit operations of QuantumCircuit (append, compose, inverse,
// control, assign_parameters, ...) and the module function
// OptimizeQuantumCircuit. The work is in src/operations.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>

#include "circuit/gate.h"
#include "circuit/parameters.h"
#include "circuit/registers.h"
#include "operations/circuit_operations.h"
#include "python/bind_execution_support.h"
#include "python/registration.h"
#include "python/unlocked_section.h"

namespace hfl_python {

namespace ops = operations;

namespace {

using Q = QuantumCircuit;
using Indices = std::vector<int64_t>;

// Reads __name__ from the value's type, so the messages below give the bare class without its
// module: 1j gives "complex".
std::string TypeName(const py::handle& value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// Names (str, or its bytes) to real numbers; anything else is refused with
// a TypeError that says what is taken, before any value is bound.
ops::ParameterBindings BindingsOf(const py::dict& values) {
  // Filled in the dict's own order as (name, number) pairs. A throw at any entry drops the pairs
  // gathered so far, so the caller gets the whole dict or nothing.
  ops::ParameterBindings bindings;
  // numbers.Real accepts int and float, bool too as a subclass of int (True becomes 1.0), and
  // classes registered with it. It refuses str and complex. It is fetched once, ahead of the loop.
  const py::object real_type = py::module_::import("numbers").attr("Real");
  for (const auto& [key, value] : values) {
    // The std::string casts further down take just these two types, so they rely on this check.
    // "a" and b"a" are different keys to Python but give the same name, so one dict can yield two
    // pairs for it.
    if (!py::isinstance<py::str>(key) && !py::isinstance<py::bytes>(key)) {
      throw py::type_error("assign_parameters takes parameter names (str) as keys, not " + TypeName(key) +
                           (py::isinstance<Parameter>(key) ? ": use the parameter's name()" : ""));
    }
    // Tested apart from the cast because pybind11's conversion to double also takes objects that
    // merely offer __float__, which are not real numbers by this rule.
    const bool real = py::isinstance(value, real_type);
    double number = 0.0;
    try {
      // Thrown into the catch just below, so both refusals share one message. The other way there
      // is a real number that does not fit a double: 10**400 passes the type test, fails the cast
      // and is reported as "not int".
      if (!real) throw py::cast_error();
      number = value.cast<double>();
    } catch (const py::cast_error&) {
      throw py::type_error("assign_parameters takes real numbers as values, not " + TypeName(value) + " (for " +
                           key.cast<std::string>() + ")");
    }
    bindings.emplace_back(key.cast<std::string>(), number);
  }
  return bindings;
}

}  // namespace

// The circuit is taken by reference, so pybind11 refuses None with a TypeError before the lambda
// runs.
void RegisterOptimizerFunction(py::module_& m) {
  m.def(
      "OptimizeQuantumCircuit", [](Q& qc) { return ops::OptimizeQuantumCircuit(qc); },
      "Optimizes the quantum circuit", py::arg("QuantumCircuit"));
}

// pybind11 tries overloads in the order they are registered: circuit first, then gate. The first
// argument is named differently in each, so qc= can match only the circuit form and g= only the
// gate form. Index lists left out arrive in ops::Append as empty vectors.
void RegisterAppendMethods(CircuitClass& cls) {
  const char* const doc = "Appends a quantum circuit to the current circuit";
  cls.def(
         "append", [](Q& qc, const Q& other, Indices q, Indices c) { return ops::Append(qc, other, q, c); }, doc,
         py::arg("qc"), py::arg("qubits_vector") = Indices{}, py::arg("cbits_vector") = Indices{})
      .def(
          "append", [](Q& qc, const Gate& g, Indices q, Indices c) { return ops::Append(qc, g, q, c); }, doc,
          py::arg("g"), py::arg("qubits_vector") = Indices{}, py::arg("cbits_vector") = Indices{});
}

// Several lambdas here take arguments they do not pass on, such as wrap and annotated, so calls
// that name them are still accepted. Methods bound as plain function pointers, such as repeat,
// have no py::arg and so take their arguments by position only.
void RegisterCircuitOperations(CircuitClass& cls) {
  const char* const compose_doc =
      "Composes a new quantum circuit from the current circuit. The circuit itself is extended, also when inplace "
      "is False: it is returned then, and None is returned when inplace is True";
  cls.def(
         "compose",
         [](Q& qc, const Q& other, Indices q, Indices c, bool front, bool inplace, bool) {
           ops::Compose(qc, other, q, c, front);
           // The null pointer takes on the type of SharedHandle's result, and pybind11 hands a
           // null one to Python as None. The choice comes after Compose, so it affects only what
           // is returned, not what is done to the circuit.
           return inplace ? nullptr : qc.SharedHandle();
         },
         compose_doc, py::arg("other"), py::arg("qubits") = Indices{}, py::arg("clbits") = Indices{},
         py::arg("front") = false, py::arg("inplace") = false, py::arg("wrap") = false)
      .def(
          "compose",
          [](Q& qc, const Gate& g, Indices q, Indices c, bool front, bool inplace, bool) {
            // front changes the composition and is passed on, while inplace is used only for the
            // return value, as in the circuit overload.
            ops::Compose(qc, g, q, c, front);
            return inplace ? nullptr : qc.SharedHandle();
          },
          compose_doc, py::arg("g"), py::arg("qubits") = Indices{}, py::arg("clbits") = Indices{},
          py::arg("front") = false, py::arg("inplace") = false, py::arg("wrap") = false);

  cls.def(
      "has_register",
      [](const Q& qc, const py::args& args) {
        // The first argument that is a register decides the answer and later ones are not looked
        // at; other objects are skipped. has_register(5, a, b) with registers a and b answers for
        // a alone.
        for (const py::handle arg : args) {
          if (py::isinstance<QuantumRegister>(arg)) return ops::HasRegister(qc, arg.cast<const QuantumRegister&>());
          if (py::isinstance<AncillaRegister>(arg)) return ops::HasRegister(qc, arg.cast<const AncillaRegister&>());
          if (py::isinstance<ClassicalRegister>(arg)) {
            return ops::HasRegister(qc, arg.cast<const ClassicalRegister&>());
          }
        }
        // Reached when no argument is a register, also for a call with no arguments: the answer is
        // then False, not an error.
        return false;
      },
      "Checks whether a given register is in the circuit.");
  cls.def(
      "inverse", [](const Q& qc, bool) { return ops::Inverse(qc); }, "Inverts a quantum circuit",
      py::arg("annotated") = false);
  cls.def(
      "num_connected_components", [](const Q& qc, bool unitary_only) { return ops::NumConnectedComponents(qc, unitary_only); },
      "Returns the total number of non-entangled subcircuits can the circuit be factored to",
      py::arg("unitary_only") = false);
  cls.def("num_nonlocal_gates", &ops::NumNonlocalGates,
          "Returns the number of non-local gates (i.e. involving 2+ qubits) including conditional local gates.");
  cls.def("num_unitary_factors", &ops::NumUnitaryFactors,
          "Returns the number of tensor factors in the unitary (quantum) part of the circuit.");
  // Bound to the same function as num_unitary_factors, so the two names give the same number for a
  // circuit.
  cls.def("num_tensor_factors", &ops::NumUnitaryFactors,
          "Returns the number of tensor factors in the unitary (quantum) part of the circuit.");
  cls.def("qubit_duration", &ops::QubitDuration,
          "Returns the duration between the first start and last stop time of non-delay instructions for the given "
          "qubit in milliseconds");
  cls.def("qubit_start_time", &ops::QubitStartTime,
          "Returns the start time of the first non-delay instruction of the given qubit in milliseconds");
  cls.def("qubit_end_time", &ops::QubitEndTime,
          "Returns the stop time of the last non-delay instruction of the given qubit in milliseconds");
  // The default here is inplace = true, unlike compose and assign_parameters, where it is false.
  cls.def(
      "remove_final_measurements",
      [](Q& qc, bool inplace) { return ops::RemoveFinalMeasurements(qc, inplace); },
      "Removes measurements and barriers on all qubits, if there are no gate instructions following them",
      py::arg("inplace") = true);
  cls.def("repeat", &ops::Repeat, "Returns a new quantum circuit with reps repetitions of this circuit");
  cls.def("reverse_bits", &ops::ReverseBits, "Returns a quantum circuit with with reversed bit order");
  cls.def("reverse_ops", &ops::ReverseOps, "Returns a quantum circuit with a reversed order of the instructions");
  // Parameters after py::args are keyword-only in pybind11: to_gate(label="x") sets the label,
  // whereas to_gate("x") puts the text in the ignored positional arguments and the label stays
  // empty.
  cls.def(
      "to_gate", [](const Q& qc, const py::args&, const std::string& label) { return ops::ToGate(qc, label); },
      "Return the quantum circuit as a gate, if possible", py::arg("label") = "");
  cls.def(
      "control",
      [](const Q& qc, int32_t n, const std::string& label, const std::string& ctrl_state, bool) {
        // The controlled forms are made without the lock, from a copy of the
        // circuit taken with it.
        return ops::Control(qc, n, label, ctrl_state, UnlockedWalk());
      },
      "Returns the quantum circuit a controlled gate", py::arg("num_ctrl_qubits") = 1, py::arg("label") = "",
      py::arg("ctrl_state") = "", py::arg("annotated") = false);
  cls.def(
      "assign_parameters",
      [](Q& qc, const py::dict& values, bool inplace, bool, bool) {
        // BindingsOf runs as an argument, so it has finished or thrown before AssignParameters is
        // entered: a bad key or value leaves the circuit as it was. flat_input and strict are not
        // passed on.
        return ops::AssignParameters(qc, BindingsOf(values), inplace);
      },
      "Assigns parameters of a circuit with values.", py::arg("dict_parameters"), py::arg("inplace") = false,
      py::arg("flat_input") = false, py::arg("strict") = true);
}

}  // namespace hfl_python
