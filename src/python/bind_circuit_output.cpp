// QuantumCircuit: the text drawing (__str__, __repr__, draw) and the
// OpenQASM 2.0 / 3 export (qasm, qasm3).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "circuit/quantum_circuit.h"
#include "python/bind_execution_support.h"
#include "python/file_name.h"
#include "python/registration.h"
#include "python/unlocked_section.h"
#include "text/drawing_output.h"
#include "text/qasm_writer.h"

namespace hfl_python {

namespace {

// A long circuit's drawing or text takes seconds and gigabytes to make: the
// writers copy the circuit with the lock, looking for Ctrl-C without running
// Python code, and make the drawing or text, and write the file, from the
// copy without it.
std::string CircuitText(const QuantumCircuit& circuit) { return CircuitDrawingText(circuit, UnlockedWalk()); }

//
// Only filename, plot_barriers, idle_wires and fold shape the drawing; the
// other arguments are accepted for compatibility and converted like the rest.
void Draw(const QuantumCircuit& circuit, const std::string& /*output*/, double /*scale*/, const FileName& filename,
          const py::dict& /*style*/, bool /*interactive*/, bool plot_barriers, bool /*reverse_bits*/,
          const std::string& /*justify*/, const std::string& /*vertical_compression*/, bool idle_wires,
          bool /*with_layout*/, int32_t fold, bool /*initial_state*/, bool /*cregbundle*/,
          const std::vector<int64_t>& /*wire_order*/) {
  DrawCircuit(circuit, filename.path, plot_barriers, idle_wires, fold, UnlockedWalk());
}

std::string Qasm2(const QuantumCircuit& circuit, bool formatted, const FileName& filename,
                  const std::string& /*encoding*/) {
  return ExportQasm(circuit, QasmDialect::kOpenQasm2, formatted, filename.path, UnlockedWalk());
}

std::string Qasm3(const QuantumCircuit& circuit, bool formatted, const FileName& filename,
                  const std::string& /*encoding*/) {
  return ExportQasm(circuit, QasmDialect::kOpenQasm3, formatted, filename.path, UnlockedWalk());
}

}  // namespace

void RegisterCircuitOutput(CircuitClass& cls) {
  cls.def("__str__", &CircuitText);
  cls.def("__repr__", &CircuitText);
  cls.def("qasm", &Qasm2, "Obtains a QASM 2.0 equivalent code for the quantum circuit", py::arg("formatted") = false,
          py::arg("filename") = "", py::arg("encoding") = "");
  cls.def("qasm3", &Qasm3, "Obtains a OpenQASM 3 equivalent code for the quantum circuit",
          py::arg("formatted") = false, py::arg("filename") = "", py::arg("encoding") = "");
  cls.def("draw", &Draw, "Draws the quantum circuit", py::arg("output") = "text", py::arg("scale") = 1.0,
          py::arg("filename") = "", py::arg("style") = py::dict(), py::arg("interactive") = false,
          py::arg("plot_barriers") = true, py::arg("reverse_bits") = false, py::arg("justify") = "left",
          py::arg("vertical_compression") = "medium", py::arg("idle_wires") = true, py::arg("with_layout") = true,
          py::arg("fold") = 80, py::arg("initial_state") = false, py::arg("cregbundle") = true,
          py::arg("wire_order") = std::vector<int64_t>{});
}

}  // namespace hfl_python
