// Gate, measurement, reset, barrier and Pauli-string methods of QuantumCircuit.
// The gate methods are registered from the gate table's method columns, in
// the order their order column gives; each method's overloads in the order
// pybind11 must try them: a one-qubit gate by qubit, QuantumRegister,
// AncillaRegister, then list, an angle gate with numbers before Parameters.
#include <cstdint>

#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/gate.h"
#include "circuit/gate_names.h"
#include "circuit/parameters.h"
#include "circuit/registers.h"
#include "gates/gate_methods.h"
#include "python/registration.h"

namespace hfl_python {

namespace {

using Q = QuantumCircuit;
using QubitList = std::vector<int64_t>;
using P = const Parameter&;

// The angle's name is dropped and each angle becomes a double, so an angle list turns into a type
// list of the same length: for theta and phi, HFL_ANGLES_AS gives double, double with this macro
// and P, P with HFL_SYMBOL_TYPE.
#define HFL_NUMBER_TYPE(a) double
#define HFL_SYMBOL_TYPE(a) P
// #a makes the angle's name in the gate table its Python keyword, theta giving py::arg("theta"),
// so renaming an angle there breaks callers that pass it by keyword.
#define HFL_PY_ARG(a) py::arg(#a)

// One overload of a one-qubit angle gate: TYPE maps an angle to its type.
#define HFL_ANGLE_FORM(method, doc, TYPE, ANGLES, QubitType, qubit_arg)                                    \
  cls.def(#method,                                                                                         \
          py::overload_cast<Q&, HFL_ANGLES_AS(TYPE, ANGLES), QubitType, std::string>(&gates::method), doc, \
          HFL_ANGLES_AS(HFL_PY_ARG, ANGLES), py::arg(qubit_arg), py::arg("label") = "")

// Expands to three statements, the last without its semicolon, and expects a CircuitClass named
// cls in scope. Use it inside braces: after an unbraced if, just the first statement would depend
// on the condition. The list form is kept out so that both list forms can follow all six single
// forms.
#define HFL_ANGLE_SINGLE_FORMS(method, doc, TYPE, ANGLES)                  \
  HFL_ANGLE_FORM(method, doc, TYPE, ANGLES, uint64_t, "qubit");            \
  HFL_ANGLE_FORM(method, doc, TYPE, ANGLES, const QuantumRegister&, "qr"); \
  HFL_ANGLE_FORM(method, doc, TYPE, ANGLES, const AncillaRegister&, "ar")

// The standard order: FIRST (qubit, qr, ar), SECOND (qubit, qr, ar), FIRST
// with a list, SECOND with a list.
#define HFL_ANGLE_FORMS_IN_ORDER(method, doc, FIRST, SECOND, ANGLES)            \
  HFL_ANGLE_SINGLE_FORMS(method, doc, FIRST, ANGLES);                           \
  HFL_ANGLE_SINGLE_FORMS(method, doc, SECOND, ANGLES);                          \
  HFL_ANGLE_FORM(method, doc, FIRST, ANGLES, const QubitList&, "qubit_vector"); \
  HFL_ANGLE_FORM(method, doc, SECOND, ANGLES, const QubitList&, "qubit_vector")

// delay: duration, the qubit argument, then unit and label.
#define HFL_DELAY_FORM(DurationType, QubitType, qubit_arg)                                                  \
  cls.def("delay", py::overload_cast<Q&, DurationType, QubitType, std::string, std::string>(&gates::delay), \
          delay_doc, py::arg("duration"), py::arg(qubit_arg), py::arg("unit") = "dt", py::arg("label") = "")

// HFL_OWN_METHOD pastes a row's method name onto RegisterOwn_, so this function's suffix must
// match the method column of its row. A hand-written function is needed because the angle macros
// have no place for an integer duration or for the extra unit string.
void RegisterOwn_delay(CircuitClass& cls) {
  // HFL_DELAY_FORM uses the name delay_doc directly instead of taking it as a parameter, so this
  // variable must keep its name and stay in scope for all the forms below.
  const char* const delay_doc = "Adds a delay to the execution for the given qubit";
  // The duration is a 32-bit integer: pybind11's integer conversion refuses a Python float or a
  // value outside that range, and the call moves on to the next overload. As unit comes before
  // label, delay(100, 0, "ns") sets the unit; a label alone has to be passed by keyword.
  HFL_DELAY_FORM(int32_t, uint64_t, "qubit");
  HFL_DELAY_FORM(int32_t, const QuantumRegister&, "qr");
  HFL_DELAY_FORM(int32_t, const AncillaRegister&, "ar");
  HFL_DELAY_FORM(P, uint64_t, "qubit");
  HFL_DELAY_FORM(P, const QuantumRegister&, "qr");
  HFL_DELAY_FORM(P, const AncillaRegister&, "ar");
  // The list forms come last, integer before Parameter as above. pybind11 copies the Python
  // sequence into a vector through pybind11/stl.h; without that include the vector argument would
  // have no conversion from a list.
  HFL_DELAY_FORM(int32_t, const QubitList&, "qubit_vector");
  HFL_DELAY_FORM(P, const QubitList&, "qubit_vector");
}

void RegisterOwn_unitary(CircuitClass& cls) {
  // The plain address compiles as long as gates::unitary has one overload; adding a second calls
  // for py::overload_cast here. pybind11 checks at compile time that the number of py::arg entries
  // matches the function's parameters, the circuit itself not counted.
  cls.def("unitary", &gates::unitary, "Implements a unitary matrix operator", py::arg("element00"),
          py::arg("element0"), py::arg("element10"), py::arg("element11"), py::arg("qubit"), py::arg("label") = "");
}

// A gate method's registration; order: its place among them (0: not registered).
struct GateMethodRegistration {
  // The array follows the rows of the gate table, so this number, not the position in the array,
  // decides when add runs.
  int32_t order;
  void (*add)(CircuitClass&);
};

// Wraps a statement in a lambda that captures nothing, which is what lets it convert to the plain
// function pointer in add. The variadic part takes the whole statement, commas included, and the
// macro supplies the closing semicolon.
#define HFL_REGISTRATION(order, ...) {order, [](CircuitClass& cls) { __VA_ARGS__; }},

// Each method row of the gate table becomes one entry holding all the overloads of that method.
// The macro parameters must match the row's columns one for one, even those dropped here, such as
// Key and GateClass. Every row is compiled, including one with order 0, so its gates:: functions
// must exist. For the same reason an angle row needs both its double and its Parameter overloads
// whatever parameters_first says: that if is an ordinary one, and both branches are compiled.
const GateMethodRegistration kGateMethods[] = {
#define HFL_FIXED_METHOD(Key, GateClass, own, method, order, matrix, finish_empty, doc)                            \
  HFL_REGISTRATION(                                                                                                \
      order, cls.def(#method, py::overload_cast<Q&, uint64_t, std::string>(&gates::method), doc, py::arg("qubit"), \
                     py::arg("label") = "")                                                                        \
                 .def(#method, py::overload_cast<Q&, const QuantumRegister&, std::string>(&gates::method), doc,    \
                      py::arg("qr"), py::arg("label") = "")                                                        \
                 .def(#method, py::overload_cast<Q&, const AncillaRegister&, std::string>(&gates::method), doc,    \
                      py::arg("ar"), py::arg("label") = "")                                                        \
                 .def(#method, py::overload_cast<Q&, const QubitList&, std::string>(&gates::method), doc,          \
                      py::arg("qubit_vector"), py::arg("label") = ""))

#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, parameters_first, doc) \
  HFL_REGISTRATION(order, if (parameters_first) {                                                              \
    HFL_ANGLE_FORMS_IN_ORDER(method, doc, HFL_SYMBOL_TYPE, HFL_NUMBER_TYPE, ANGLES);                           \
  } else {                                                                                                     \
    HFL_ANGLE_FORMS_IN_ORDER(method, doc, HFL_NUMBER_TYPE, HFL_SYMBOL_TYPE, ANGLES);                           \
  })

#define HFL_PAIR_METHOD(Key, GateClass, own, method, order, matrix, first, second, doc)                            \
  HFL_REGISTRATION(order, cls.def(#method, py::overload_cast<Q&, uint64_t, uint64_t, std::string>(&gates::method), \
                                  doc, py::arg(first), py::arg(second), py::arg("label") = ""))

#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, first, second, doc) \
  HFL_REGISTRATION(                                                                                              \
      order,                                                                                                     \
      cls.def(#method,                                                                                           \
              py::overload_cast<Q&, HFL_ANGLES_AS(HFL_NUMBER_TYPE, ANGLES), uint64_t, uint64_t, std::string>(    \
                  &gates::method),                                                                               \
              doc, HFL_ANGLES_AS(HFL_PY_ARG, ANGLES), py::arg(first), py::arg(second), py::arg("label") = "")    \
          .def(#method,                                                                                          \
               py::overload_cast<Q&, HFL_ANGLES_AS(HFL_SYMBOL_TYPE, ANGLES), uint64_t, uint64_t, std::string>(   \
                   &gates::method),                                                                              \
               doc, HFL_ANGLES_AS(HFL_PY_ARG, ANGLES), py::arg(first), py::arg(second), py::arg("label") = ""))

#define HFL_TRIPLE_METHOD(Key, GateClass, own, method, order, first, second, third, doc)                         \
  HFL_REGISTRATION(order, cls.def(#method, &gates::method, doc, py::arg(first), py::arg(second), py::arg(third), \
                                  py::arg("label") = ""))

#define HFL_OWN_METHOD(Key, GateClass, own, method, order) {order, &RegisterOwn_##method},

#include "circuit/gate_table.def"
};
#undef HFL_REGISTRATION

}  // namespace

// In the order of the table's method column.
void RegisterGateMethods(CircuitClass& cls) {
  // The pointer to member tells ListedInOrder which field holds the place, so the same helper
  // serves this table and the gate classes. Changing the order between methods leaves overload
  // selection alone as long as no two rows share a method name; the order inside one entry does
  // matter.
  for (const GateMethodRegistration& entry : ListedInOrder(kGateMethods, &GateMethodRegistration::order)) {
    entry.add(cls);
  }
}

// pybind11 writes each signature text when def runs, so the register classes should be bound
// before this call if help() is to show their Python names.
void RegisterMeasurementMethods(CircuitClass& cls) {
  const char* const barrier_doc = "Implements the barrier gate";
  // The form without qubits comes first, so barrier() and barrier("a") both end here, the string
  // being the label. No form declares a bare index: a barrier on qubit 3 alone is written
  // barrier([3]).
  cls.def("barrier", py::overload_cast<Q&, std::string>(&gates::barrier), barrier_doc, py::arg("label") = "")
      .def("barrier", py::overload_cast<Q&, const QuantumRegister&, std::string>(&gates::barrier), barrier_doc,
           py::arg("qr"), py::arg("label") = "")
      .def("barrier", py::overload_cast<Q&, const AncillaRegister&, std::string>(&gates::barrier), barrier_doc,
           py::arg("ar"), py::arg("label") = "")
      .def("barrier", py::overload_cast<Q&, const QubitList&, std::string>(&gates::barrier), barrier_doc,
           py::arg("qubit_list"), py::arg("label") = "");

  // pybind11 can't see default arguments of the C++ functions, so the defaults written here are
  // the ones Python callers get.
  cls.def("measure_active", &gates::measure_active, "Measures all active qubits", py::arg("inPlace") = true)
      .def("measure_all", &gates::measure_all, "Measures all qubits", py::arg("inPlace") = true,
           py::arg("add_bits") = true);

  // Shared by every measure overload except the one with an explicit classical bit. pybind11 joins
  // the texts of all overloads under one name, so help() repeats it.
  const char* const measure_doc =
      "Perform Pauli-Z measurement on qubit and project it to the corresponding classical register";
  // measure(0, 1) matches this form, with 1 as the classical bit. measure(0) lacks the required
  // classical_bit and measure(0, "m") has a string in its place, so both fall through to the next
  // form, where "m" is the label. In the same way measure([0, 1], [2, 3]) passes over the form
  // with one list, since a list is no label, and reaches the last one. The binding hands both
  // lists on without comparing their lengths.
  cls.def("measure", py::overload_cast<Q&, uint64_t, uint64_t, std::string>(&gates::measure),
          "Perform Pauli-Z measurement on qubit and project it to the given classical register.", py::arg("qubit"),
          py::arg("classical_bit"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, uint64_t, std::string>(&gates::measure), measure_doc, py::arg("qubit"),
           py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const QuantumRegister&, std::string>(&gates::measure), measure_doc,
           py::arg("qr"), py::arg("label") = "")
      .def("measure",
           py::overload_cast<Q&, const QuantumRegister&, const ClassicalRegister&, std::string>(&gates::measure),
           measure_doc, py::arg("qr"), py::arg("cr"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const AncillaRegister&, std::string>(&gates::measure), measure_doc,
           py::arg("ar"), py::arg("label") = "")
      .def("measure",
           py::overload_cast<Q&, const AncillaRegister&, const ClassicalRegister&, std::string>(&gates::measure),
           measure_doc, py::arg("ar"), py::arg("cr"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const QubitList&, std::string>(&gates::measure), measure_doc,
           py::arg("qubit_list"), py::arg("label") = "")
      .def("measure", py::overload_cast<Q&, const QubitList&, const QubitList&, std::string>(&gates::measure),
           measure_doc, py::arg("qubit_list"), py::arg("cbit_list"), py::arg("label") = "");

  // The qubit list comes before the operator, and positional callers depend on that order.
  cls.def("pauli", &gates::pauli, "Performs Pauli operations (I-X-Y-Z) on a list of qubits", py::arg("qubit_list"),
          py::arg("pauli_operator"), py::arg("label") = "");

  // Registered here, with the other non-unitary instructions; its place among
  // the class's names does not affect which overload a call selects.
  const char* const reset_doc = "Resets a qubit or a list of qubits to state |0>?";
  // Here the list form is tried before the two register forms, while barrier and measure try
  // theirs last.
  cls.def("reset", py::overload_cast<Q&, uint64_t, std::string>(&gates::reset), reset_doc, py::arg("qubit"),
          py::arg("label") = "")
      .def("reset", py::overload_cast<Q&, const QubitList&, std::string>(&gates::reset), reset_doc,
           py::arg("qubit_list"), py::arg("label") = "")
      .def("reset", py::overload_cast<Q&, const QuantumRegister&, std::string>(&gates::reset), reset_doc, py::arg("qr"),
           py::arg("label") = "")
      .def("reset", py::overload_cast<Q&, const AncillaRegister&, std::string>(&gates::reset), reset_doc, py::arg("ar"),
           py::arg("label") = "");
}

}  // namespace hfl_python
