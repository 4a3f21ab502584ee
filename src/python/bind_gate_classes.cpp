// Python class Gate and the gate classes derived from it.
#include <cstdint>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/gate.h"
#include "circuit/gate_names.h"
#include "circuit/registers.h"
#include "python/registration.h"

namespace hfl_python {

namespace {
template <typename GateClass>
void RegisterGateClass(py::module_& m, const char* python_name) {
  py::class_<GateClass, Gate, std::shared_ptr<GateClass>>(m, python_name)
      .def(py::init([]() { return std::make_shared<GateClass>(); }));
}

struct GateClassRegistration {
  int32_t order;  // place in the registration; 0: not registered
  const char* python_name;
  void (*add)(py::module_&, const char*);
};

constexpr GateClassRegistration kGateClasses[] = {
#define HFL_GATE_CLASS(CppClass, python_name, order) {order, python_name, &RegisterGateClass<CppClass>},
#include "circuit/gate_table.def"
};

constexpr int32_t kGateClassOrders[] = {
#define HFL_GATE_CLASS(CppClass, python_name, order) order,
#include "circuit/gate_table.def"
};
static_assert(IsRegistrationOrder(kGateClassOrders), "the class places of the gate table repeat or skip a number");
}  // namespace

void RegisterGateClasses(py::module_& m) {
  auto text = [](const Gate& gate) -> py::object { return py::str(gate.ToString()); };
  py::class_<Gate, std::shared_ptr<Gate>>(m, "Gate")
      .def_readonly("num_qubits", &Gate::num_qubits)
      .def_readonly("num_clbits", &Gate::num_clbits)
      .def_readonly("label", &Gate::label)
      .def_readonly("name", &Gate::name)
      .def_readonly("params", &Gate::params)
      .def_readonly("mutable", &Gate::is_mutable)
      .def_readonly("unit", &Gate::unit)
      .def_readonly("duration", &Gate::duration)
      .def("__str__", text)
      .def("__repr__", text)
      .def("condition", &Gate::condition, "Returns the 'if' condition associated with the gate")
      // The registered name has a trailing "(": it is the method's name in
      // the API, and callers use it as it stands.
      .def("condition_bits(", &Gate::condition_bits, "Returns the classical bits associated with the 'if' condition")
      .def(
          "is_parameterized", [](const Gate& gate) { return gate.is_parameterized; },
          "Returns true if the circuit is parameterized.")
      // The register is taken by shared ownership, so a condition never outlives
      // the register it reads; None matches no overload, as for any register argument.
      .def(
          "c_if",
          [](Gate& gate, const std::shared_ptr<ClassicalRegister>& cr, uint64_t val) { gate.c_if(cr, val); },
          "Implments the IF test", py::arg("cr").none(false), py::arg("val"))
      .def(
          "c_if", [](Gate& gate, uint64_t clbit, uint64_t val) { gate.c_if(clbit, val); }, "Implments the IF test",
          py::arg("clbit"), py::arg("val"));

  // In the order of the table's class column.
  for (const GateClassRegistration& entry : ListedInOrder(kGateClasses, &GateClassRegistration::order)) {
    entry.add(m, entry.python_name);
  }
}

}  // namespace hfl_python
