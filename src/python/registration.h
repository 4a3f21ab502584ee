// Registration steps of the module, called in a fixed order by the module
// entry (module.cpp). Each step registers one class and its callables, or one
// group of methods of QuantumCircuit.
#pragma once
#include <pybind11/pybind11.h>

#include "python/checked_casters.h"

#include <memory>

#include "circuit/quantum_circuit.h"

class OpenQASM;

namespace hfl_python {

namespace py = pybind11;
using CircuitClass = py::class_<QuantumCircuit, std::shared_ptr<QuantumCircuit>>;

// Installs the output sink that forwards the core's text to Python's print.
void InstallPythonOutputSink();

// Once every class is registered: makes the classes' instance set-up give up
// a value that another holder owns when it runs out of memory
// (instance_ownership.cpp).
void GuardHalfMadeInstances(py::module_& m);

// At import, before the classes: the give-back of freed memory, on a thread
// of its own, set up and ended at exit (give_back_python.cpp).
void GiveBackOnItsOwnThread();

// bind_parameters.cpp
void RegisterParameter(py::module_& m);
void RegisterParameterVector(py::module_& m);
// bind_execution.cpp: job_monitor (and, once the optimiser exists, OptimizeQuantumCircuit)
void RegisterModuleFunctions(py::module_& m);
void RegisterJobStatus(py::module_& m);
// bind_registers.cpp
void RegisterRegisters(py::module_& m);
// bind_execution.cpp
void RegisterJobV1(py::module_& m);
void RegisterResult(py::module_& m);
void RegisterOptions(py::module_& m);
void RegisterQubitProperties(py::module_& m);
void RegisterBackendV2(py::module_& m);
// bind_provider.cpp
void RegisterProvider(py::module_& m);
// bind_qasm.cpp: the OpenQASM 2.0 loader class
void RegisterQasm2(py::module_& m);
// bind_openqasm.cpp: the OpenQASM 3 loader class
void RegisterOpenQASM(py::module_& m);
// The loads of OpenQASM.load / loads with their keyword arguments (bind_openqasm.cpp).
std::shared_ptr<QuantumCircuit> LoadOpenQASMFile(OpenQASM& loader, const std::string& filename,
                                                 const std::string& include_path, bool strict, double global_phase,
                                                 const py::kwargs& kwargs);
std::shared_ptr<QuantumCircuit> LoadOpenQASMString(OpenQASM& loader, const std::string& text,
                                                   const std::string& include_path, bool strict,
                                                   double global_phase, const py::kwargs& kwargs);
// bind_gate_classes.cpp: Gate and the seventy gate classes
void RegisterGateClasses(py::module_& m);

// QuantumCircuit's members, registered in this order.
void RegisterCircuitCore(CircuitClass& cls);         // bind_circuit_core.cpp
void RegisterCircuitStateFile(CircuitClass& cls);    // bind_provider.cpp: the state-file constructor
void RegisterGateMethods(CircuitClass& cls);         // bind_gate_methods.cpp
void RegisterMeasurementMethods(CircuitClass& cls);  // bind_gate_methods.cpp
void RegisterCircuitOutput(CircuitClass& cls);       // bind_circuit_output.cpp
void RegisterMultiControlledMethods(CircuitClass& cls);  // bind_multi_controlled.cpp: mcp ... c4x
void RegisterCircuitQasmLoading(CircuitClass& cls);  // bind_qasm.cpp: from_qasm_file, from_qasm_str
// bind_circuit_operations.cpp: append; compose ... assign_parameters; OptimizeQuantumCircuit
void RegisterAppendMethods(CircuitClass& cls);
void RegisterCircuitOperations(CircuitClass& cls);
void RegisterOptimizerFunction(py::module_& m);

}  // namespace hfl_python
