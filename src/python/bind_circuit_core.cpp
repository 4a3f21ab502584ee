// QuantumCircuit: constructors, read-only members, properties and the
// counting queries.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "circuit/circuit_queries.h"
#include "circuit/quantum_circuit.h"
#include "circuit/text_helpers.h"
#include "operations/circuit_operations.h"
#include "python/registration.h"

namespace hfl_python {

namespace {

// Global indices covered by a list of registers, register by register.
template <typename RegisterList>
std::vector<int64_t> CoveredIndices(const RegisterList& registers) {
  // Registers of start 0, size 2 and start 2, size 3 give 0, 1, 2, 3, 4. An empty register adds
  // nothing, and indices are neither sorted nor freed of duplicates.
  std::vector<int64_t> indices;
  for (const auto& reg : registers) {
    for (int64_t i = 0; i < reg->size; ++i) indices.push_back(static_cast<int64_t>(reg->start) + i);
  }
  return indices;
}

// Accepts quantum, ancilla and classical registers in any mix and passes them on in argument
// order. Any other object throws before a circuit is created, which pybind11 raises as ValueError
// in Python.
std::shared_ptr<QuantumCircuit> FromRegisterArguments(const py::args& args, const std::string& name,
                                                      double global_phase) {
  std::vector<RegisterObject> registers;
  registers.reserve(args.size());
  for (const py::handle argument : args) {
    // isinstance also holds for subclasses, so the first matching branch decides how a register is
    // wrapped. The shared_ptr cast shares the register with its Python object rather than copying
    // it.
    if (py::isinstance<QuantumRegister>(argument)) {
      registers.emplace_back(argument.cast<std::shared_ptr<QuantumRegister>>());
    } else if (py::isinstance<AncillaRegister>(argument)) {
      registers.emplace_back(argument.cast<std::shared_ptr<AncillaRegister>>());
    } else if (py::isinstance<ClassicalRegister>(argument)) {
      registers.emplace_back(argument.cast<std::shared_ptr<ClassicalRegister>>());
    } else {
      throw std::invalid_argument("Invalid argument passed to constructor.");
    }
  }
  return QuantumCircuit::CreateFromRegisterObjects(registers, name, global_phase);
}

}  // namespace

void RegisterCircuitCore(CircuitClass& cls) {
  // ---- constructors (the state-file form is registered with the state-file code) ----
  cls.def(py::init([](uint64_t num_qubits, uint64_t num_cbits, const std::string& name, double global_phase,
                      const py::dict&) {
            // pybind11 tries overloads in the order they are registered: QuantumCircuit(3, 2)
            // matches here, while QuantumCircuit(3) lacks num_cbits and goes on to the next form.
            // The metadata argument must be a dict, and its contents are not kept.
            return std::make_shared<QuantumCircuit>(num_qubits, num_cbits, name, global_phase);
          }),
          py::arg("num_qubits"), py::arg("num_cbits"), py::arg("name") = "", py::arg("global_phase") = 0.0,
          py::arg("metadata") = py::dict());
  cls.def(py::init([](uint64_t num_qubits, const std::string& name, double global_phase, const py::dict&) {
            return QuantumCircuit::CreateWithQubitCount(num_qubits, name, global_phase);
          }),
          py::arg("num_qubits"), py::arg("name") = "", py::arg("global_phase") = 0.0,
          py::arg("metadata") = py::dict());
  // The catch-all form has to come after the two counting forms, since *args matches positional
  // arguments of any type. Arguments after *args are keyword-only, so a name is given as name="a".
  cls.def(py::init([](const py::args& args, const std::string& name, double global_phase, const py::dict&) {
            return FromRegisterArguments(args, name, global_phase);
          }),
          py::arg("name") = "", py::arg("global_phase") = 0.0, py::arg("metadata") = py::dict());

  // ---- read-only members ----
  cls.def_readonly("num_qubits", &QuantumCircuit::num_qubits);
  // def_readonly refuses assignment from Python but reads the member anew on each access, so later
  // changes to the circuit show.
  cls.def_readonly("num_ancillas", &QuantumCircuit::num_ancillas);
  cls.def_readonly("num_clbits", &QuantumCircuit::num_clbits);
  cls.def_readonly("header", &QuantumCircuit::header);
  cls.def_readonly("instances", &QuantumCircuit::instances);
  cls.def_readonly("global_phase", &QuantumCircuit::global_phase);
  cls.def_readonly("prefix", &QuantumCircuit::prefix);
  cls.def_readonly("name", &QuantumCircuit::name);

  // ---- properties ----
  cls.def_property_readonly("op_start_times", [](const QuantumCircuit&) { return GetTimestamp(); });
  // The three index properties build a new list on each access, so changing the returned list does
  // not touch the circuit.
  cls.def_property_readonly("ancillas",
                            [](const QuantumCircuit& c) { return CoveredIndices(c.ancilla_registers); });
  cls.def_property_readonly("clbits",
                            [](const QuantumCircuit& c) { return CoveredIndices(c.classical_registers); });
  cls.def_property_readonly("qubits",
                            [](const QuantumCircuit& c) { return CoveredIndices(c.quantum_registers); });
  cls.def_property_readonly("layout", [](const QuantumCircuit&) { return py::none(); });
  // Walks the whole list, nested records included, on each access. Names count once and number
  // texts not at all: "theta", "theta" and "0.5" give 1.
  cls.def_property_readonly("num_parameters", [](const QuantumCircuit& c) { return operations::NumParameters(c); });
  // A new empty dict each time, so an entry written into it is gone at the next access.
  cls.def_property_readonly("calibrations", [](const QuantumCircuit&) { return py::dict(); });

  // ---- queries and list maintenance ----
  cls.def("depth", &QuantumCircuit::depth, "Obtains the depth of the circuit");
  cls.def("width", &QuantumCircuit::width, "Obtains the width of the circuit");
  cls.def("clear", &QuantumCircuit::clear, "Deletes all quantum gates added to the circuit");
  cls.def("size", &QuantumCircuit::size,
          "Returns to the total number of gate operations in the circuit, excepting for barrier gates");
  // Python may leave out the name, which then arrives as an empty string, the same value that
  // AssignParameters passes for its copy.
  cls.def("copy", &QuantumCircuit::copy, "Creates a copy of the quantum circuit", py::arg("name") = "");
  cls.def("copy_empty_like", &QuantumCircuit::copy_empty_like,
          "Creates a copy of the quantum circuit, excluding the quantum gates", py::arg("name") = "");
  cls.def(
      "count_ops",
      [](const QuantumCircuit& c) {
        py::dict counts;
        // A Python dict keeps insertion order, so the entries appear in the order count_ops yields
        // them.
        for (const auto& [name, count] : c.count_ops()) counts[py::str(name)] = count;
        return counts;
      },
      "Provides a summary of all gate instructions");
  // The counter is shared by all circuits, so the result does not depend on the object it is
  // called on.
  cls.def(
      "cls_instances", [](const QuantumCircuit&) { return circuit_instance_counter.load(); },
      "Obtain the number of instances of the quantum circuit");
  cls.def(
      "cls_prefix", [](const QuantumCircuit&) { return std::string("circuit_"); },
      "The prefix text used in automatic creation of circuit names");
  cls.def(
      "AddClBits",
      [](QuantumCircuit& c, uint64_t num_clbits, const std::string& reg_name) {
        // The check must precede the narrowing cast: 2147483647 passes, while 2147483648 would no
        // longer fit int32_t and could turn negative. Negative Python numbers never get here, as
        // they do not convert to uint64_t and pybind11 raises TypeError.
        if (num_clbits > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
          throw std::invalid_argument("Invalid number of classical bits passed.");
        }
        c.AddClBits(static_cast<int32_t>(num_clbits), reg_name);
      },
      "Adds classical Register Bits", py::arg("num_clbits"), py::arg("reg_name") = "");
  cls.def(
      "GetCircuitComplexity", [](const QuantumCircuit& c) { return GetCircuitComplexity(&c); },
      "Returns a number proportional to the simulation complexity of the ciruit");
}

}  // namespace hfl_python
