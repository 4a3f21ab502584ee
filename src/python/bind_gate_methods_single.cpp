// Single-qubit gate methods of QuantumCircuit. Overloads are registered in the
// order pybind11 must try them: a fixed gate by qubit, QuantumRegister,
// AncillaRegister, then list; an angle gate with numbers then Parameters for
// the three single forms, then the two list forms.
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/gate.h"
#include "circuit/parameters.h"
#include "circuit/registers.h"
#include "gates/gate_methods.h"
#include "python/bind_gate_methods.h"

namespace hfl_python {

namespace {

using Q = QuantumCircuit;
using QubitList = std::vector<int64_t>;
using P = const Parameter&;

// One overload: ANGLE_TYPES and ANGLE_ARGS are parenthesised lists.
#define HFL_ANGLE_FORM(method, doc, ANGLE_TYPES, ANGLE_ARGS, QubitType, qubit_arg)                                 \
  cls.def(#method, py::overload_cast<Q&, HFL_UNPAREN ANGLE_TYPES, QubitType, std::string>(&gates::method), doc,           \
          HFL_UNPAREN ANGLE_ARGS, py::arg(qubit_arg), py::arg("label") = "")

// ANGLE_TYPES and ANGLE_ARGS are passed on still in their parentheses, and HFL_ANGLE_FORM removes
// them. bind_gate_methods.cpp defines a macro of this name with other parameters, so the two
// sources must stay separate translation units.
#define HFL_ANGLE_SINGLE_FORMS(method, doc, ANGLE_TYPES, ANGLE_ARGS)                                               \
  HFL_ANGLE_FORM(method, doc, ANGLE_TYPES, ANGLE_ARGS, uint64_t, "qubit");                                         \
  HFL_ANGLE_FORM(method, doc, ANGLE_TYPES, ANGLE_ARGS, const QuantumRegister&, "qr");                              \
  HFL_ANGLE_FORM(method, doc, ANGLE_TYPES, ANGLE_ARGS, const AncillaRegister&, "ar")

// The standard order: numbers (qubit, qr, ar), Parameters (qubit, qr, ar),
// numbers with a list, Parameters with a list.
#define HFL_ANGLE_GATE(method, doc, NUMBER_TYPES, PARAMETER_TYPES, ANGLE_ARGS)                                     \
  HFL_ANGLE_SINGLE_FORMS(method, doc, NUMBER_TYPES, ANGLE_ARGS);                                                   \
  HFL_ANGLE_SINGLE_FORMS(method, doc, PARAMETER_TYPES, ANGLE_ARGS);                                                \
  HFL_ANGLE_FORM(method, doc, NUMBER_TYPES, ANGLE_ARGS, const QubitList&, "qubit_vector");                         \
  HFL_ANGLE_FORM(method, doc, PARAMETER_TYPES, ANGLE_ARGS, const QubitList&, "qubit_vector")


// One chained statement that registers four overloads and leaves the final semicolon to the
// caller. pybind11 tries them in this order, first without implicit conversions and then with
// them, and takes the first that accepts the arguments.
#define HFL_FIXED_GATE(method, doc)                                                                                \
  cls.def(#method, py::overload_cast<Q&, uint64_t, std::string>(&gates::method), doc, py::arg("qubit"),                    \
          py::arg("label") = "")                                                                                   \
      .def(#method, py::overload_cast<Q&, const QuantumRegister&, std::string>(&gates::method), doc, py::arg("qr"),        \
           py::arg("label") = "")                                                                                  \
      .def(#method, py::overload_cast<Q&, const AncillaRegister&, std::string>(&gates::method), doc, py::arg("ar"),        \
           py::arg("label") = "")                                                                                  \
      .def(#method, py::overload_cast<Q&, const QubitList&, std::string>(&gates::method), doc, py::arg("qubit_vector"),    \
           py::arg("label") = "")

// delay: duration, the qubit argument, then unit and label.
#define HFL_DELAY_FORM(DurationType, QubitType, qubit_arg)                                                         \
  cls.def("delay", py::overload_cast<Q&, DurationType, QubitType, std::string, std::string>(&gates::delay), delay_doc,     \
          py::arg("duration"), py::arg(qubit_arg), py::arg("unit") = "dt", py::arg("label") = "")

}  // namespace

// All overloads of one name are registered together, so the order of the lines for different gates
// doesn't affect which overload a call selects; the order inside each macro does.
void RegisterSingleQubitGateMethods(CircuitClass& cls) {
  HFL_FIXED_GATE(h, "Implements the Hadamard gate");
  HFL_FIXED_GATE(x, "Implements the x gate");
  // i and id are bound to two separate gates:: functions, not to one function under two names.
  HFL_FIXED_GATE(i, "Implements the identity gate");
  HFL_FIXED_GATE(id, "Implements the identity gate");
  HFL_FIXED_GATE(t, "Implements the t gate");
  HFL_FIXED_GATE(s, "Implements the s gate");
  HFL_FIXED_GATE(tdg, "Implements the tdg gate");
  HFL_FIXED_GATE(sdg, "Implements the sdg gate");
  HFL_FIXED_GATE(sx, "Implements the sx gate");
  HFL_FIXED_GATE(sxdg, "Implements the sxdg gate");
  HFL_FIXED_GATE(y, "Implements the y gate");
  HFL_FIXED_GATE(z, "Implements the z gate");

  // The parentheses keep a list together as one macro argument. Here HFL_UNPAREN (double) leaves
  // double, and the first form becomes overload_cast<Q&, double, uint64_t,
  // std::string>(&gates::p). The macro registers eight overloads: three with a number, three with
  // a Parameter, then the two list forms.
  HFL_ANGLE_GATE(p, "Implements the phase gate", (double), (P), (py::arg("theta")));

  // r alone registers its Parameter forms ahead of the numeric ones; the order
  // decides which overload a call meets first, and callers see it in help().
  {
    const char* const doc = "Implements the rotation gate r";
    // Written out form by form because HFL_ANGLE_GATE fixes the order. r(0.1, 0.2, 0) still
    // reaches the numeric form: in pybind11's first pass, without conversions, a float isn't a
    // Parameter, so the three forms here are passed over.
    HFL_ANGLE_SINGLE_FORMS(r, doc, (P, P), (py::arg("theta"), py::arg("phi")));
    HFL_ANGLE_SINGLE_FORMS(r, doc, (double, double), (py::arg("theta"), py::arg("phi")));
    // The list forms keep the same reversed order, Parameters before numbers.
    HFL_ANGLE_FORM(r, doc, (P, P), (py::arg("theta"), py::arg("phi")), const QubitList&, "qubit_vector");
    HFL_ANGLE_FORM(r, doc, (double, double), (py::arg("theta"), py::arg("phi")), const QubitList&, "qubit_vector");
  }

  // The two type lists and the argument list must have the same length, three here; pybind11
  // refuses at compile time a number of py::arg entries that differs from the function's
  // parameters.
  HFL_ANGLE_GATE(rv, "Implements the rv gate", (double, double, double), (P, P, P),
                 (py::arg("vx"), py::arg("vy"), py::arg("vz")));
  HFL_ANGLE_GATE(rx, "Implements the rx gate", (double), (P), (py::arg("theta")));
  HFL_ANGLE_GATE(ry, "Implements the ry gate", (double), (P), (py::arg("theta")));
  // The keyword is phi here but theta for rx and ry, so code that calls these three by keyword has
  // to treat rz apart.
  HFL_ANGLE_GATE(rz, "Implements the rz gate", (double), (P), (py::arg("phi")));
  HFL_ANGLE_GATE(u, "Implements the u gate", (double, double, double), (P, P, P),
                 (py::arg("theta"), py::arg("phi"), py::arg("lambda")));
  // gamma must be given although the text calls the gate an identity: it has no default, so u0(0)
  // matches no overload.
  HFL_ANGLE_GATE(u0, "Implements the U0 gate, which is the same as the identity gate", (double), (P),
                 (py::arg("gamma")));
  // lambda is a reserved word in Python, so this angle is passed by position or through a
  // dictionary, as in **{"lambda": 0.5}. The same goes for r1, u, u2 and u3.
  HFL_ANGLE_GATE(u1, "Implements the u1 gate", (double), (P), (py::arg("lambda")));
  HFL_ANGLE_GATE(r1, "Implements the r1 gate (which is the same as the u1 gate)", (double), (P),
                 (py::arg("lambda")));
  // The two angles are phi and lambda, without the theta that comes first in u and u3, so
  // positional arguments don't line up between u2 and u3.
  HFL_ANGLE_GATE(u2, "Implements the u2 gate", (double, double), (P, P), (py::arg("phi"), py::arg("lambda")));
  HFL_ANGLE_GATE(u3, "Implements the u3 gate", (double, double, double), (P, P, P),
                 (py::arg("theta"), py::arg("phi"), py::arg("lambda")));

  {
    // HFL_DELAY_FORM refers to this variable by name, so it can't be renamed on its own.
    const char* const delay_doc = "Adds a delay to the execution for the given qubit";
    // Integer durations are tried before Parameters for each single form. The qubit comes second,
    // then unit and label: delay(100, 0) uses the unit "dt" and an empty label.
    HFL_DELAY_FORM(int32_t, uint64_t, "qubit");
    HFL_DELAY_FORM(int32_t, const QuantumRegister&, "qr");
    HFL_DELAY_FORM(int32_t, const AncillaRegister&, "ar");
    HFL_DELAY_FORM(P, uint64_t, "qubit");
    HFL_DELAY_FORM(P, const QuantumRegister&, "qr");
    HFL_DELAY_FORM(P, const AncillaRegister&, "ar");
    // A list element is a signed 64-bit integer while the single form takes an unsigned one, so a
    // negative index is refused by the conversion there but passes it inside a list.
    HFL_DELAY_FORM(int32_t, const QubitList&, "qubit_vector");
    HFL_DELAY_FORM(P, const QubitList&, "qubit_vector");
  }

  // Bound by plain address, which requires gates::unitary to have a single overload. The four
  // matrix elements come before the qubit, which is the fifth argument.
  cls.def("unitary", &gates::unitary, "Implements a unitary matrix operator", py::arg("element00"), py::arg("element0"),
          py::arg("element10"), py::arg("element11"), py::arg("qubit"), py::arg("label") = "");
}

}  // namespace hfl_python
