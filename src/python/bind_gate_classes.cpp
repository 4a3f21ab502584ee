// Python class Gate and the seventy gate classes derived from it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "circuit/gate.h"
#include "circuit/registers.h"
#include "python/registration.h"

namespace hfl_python {

namespace {
template <typename GateClass>
void RegisterGateClass(py::module_& m, const char* python_name) {
  py::class_<GateClass, Gate, std::shared_ptr<GateClass>>(m, python_name)
      .def(py::init([]() { return std::make_shared<GateClass>(); }));
}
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

  RegisterGateClass<HGate>(m, "HGate");
  RegisterGateClass<XGate>(m, "XGate");
  RegisterGateClass<IGate>(m, "IGate");
  RegisterGateClass<TGate>(m, "TGate");
  RegisterGateClass<SGate>(m, "SGate");
  RegisterGateClass<TdgGate>(m, "TdgGate");
  RegisterGateClass<SdgGate>(m, "SdgGate");
  RegisterGateClass<SXGate>(m, "SXGate");
  RegisterGateClass<SXdgGate>(m, "SXdgGate");
  RegisterGateClass<YGate>(m, "YGate");
  RegisterGateClass<ZGate>(m, "ZGate");
  RegisterGateClass<PhaseGate>(m, "PhaseGate");
  RegisterGateClass<RGate>(m, "RGate");
  RegisterGateClass<RVGate>(m, "RvGate");
  RegisterGateClass<RXGate>(m, "RXGate");
  RegisterGateClass<RYGate>(m, "RYGate");
  RegisterGateClass<RZGate>(m, "RZGate");
  RegisterGateClass<UnitaryGate>(m, "UnitaryGate");
  RegisterGateClass<UGate>(m, "UGate");
  RegisterGateClass<U0Gate>(m, "U0Gate");
  RegisterGateClass<U1Gate>(m, "U1Gate");
  RegisterGateClass<U2Gate>(m, "U2Gate");
  RegisterGateClass<U3Gate>(m, "U3Gate");
  RegisterGateClass<CXGate>(m, "CXGate");
  RegisterGateClass<CYGate>(m, "CYGate");
  RegisterGateClass<CZGate>(m, "CZGate");
  RegisterGateClass<CHGate>(m, "CHGate");
  RegisterGateClass<CSGate>(m, "CSGate");
  RegisterGateClass<CSdgGate>(m, "CSdgGate");
  RegisterGateClass<CSXGate>(m, "CSXGate");
  RegisterGateClass<CPGate>(m, "CPGate");
  RegisterGateClass<CRXGate>(m, "CRXGate");
  RegisterGateClass<CRYGate>(m, "CRYGate");
  RegisterGateClass<CRZGate>(m, "CRZGate");
  RegisterGateClass<CUGate>(m, "CUGate");
  RegisterGateClass<RXXGate>(m, "RXXGate");
  RegisterGateClass<RYYGate>(m, "RYYGate");
  RegisterGateClass<RZXGate>(m, "RZXGate");
  RegisterGateClass<RZZGate>(m, "RZZGate");
  RegisterGateClass<DCXGate>(m, "DCXGate");
  RegisterGateClass<ECRGate>(m, "ECRGate");
  RegisterGateClass<ISWAPGate>(m, "ISWAPGate");
  RegisterGateClass<SWAPGate>(m, "SWAPGate");
  RegisterGateClass<CU1Gate>(m, "CU1Gate");
  RegisterGateClass<CU3Gate>(m, "CU3Gate");
  RegisterGateClass<CCXGate>(m, "CCXGate");
  RegisterGateClass<MCXGate>(m, "MCXGate");
  RegisterGateClass<MCYGate>(m, "MCYGate");
  RegisterGateClass<MCZGate>(m, "MCZGate");
  RegisterGateClass<MCSGate>(m, "MCSGate");
  RegisterGateClass<MCTGate>(m, "MCTGate");
  RegisterGateClass<MCHGate>(m, "MCHGate");
  RegisterGateClass<MCR1Gate>(m, "MCR1Gate");
  RegisterGateClass<MCU3Gate>(m, "MCU3Gate");
  RegisterGateClass<CCZGate>(m, "CCZGate");
  RegisterGateClass<CSWAPGate>(m, "CSWAPGate");
  RegisterGateClass<PAULIGate>(m, "PAULIGate");
  RegisterGateClass<RCCXGate>(m, "RCCXGate");
  RegisterGateClass<MCPGate>(m, "MCPGate");
  RegisterGateClass<MCRXGate>(m, "MCRXGate");
  RegisterGateClass<MCRYGate>(m, "MCRYGate");
  RegisterGateClass<MCRZGate>(m, "MCRZGate");
  RegisterGateClass<GMSGate>(m, "GMSGate");
  RegisterGateClass<RCCCXGate>(m, "RCCCXGate");
  RegisterGateClass<C3SQRTX>(m, "C3SQRTX");
  RegisterGateClass<MeasGate>(m, "MeasGate");
  RegisterGateClass<ResetGate>(m, "ResetGate");
  RegisterGateClass<UserGate>(m, "UserGate");
  RegisterGateClass<DelayGate>(m, "DelayGate");
  RegisterGateClass<BarrierGate>(m, "BarrierGate");
}

}  // namespace hfl_python
