// The Python class OpenQASM: the OpenQASM 3 loader and interpreter.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <mutex>
#include <vector>

#include "circuit/errors.h"
#include "circuit/global_phase.h"
#include "execution/run_settings.h"
#include "python/bind_execution_support.h"
#include "python/file_name.h"
#include "python/interpreter_lock.h"
#include "python/parameter_inputs.h"
#include "python/registration.h"
#include "qasm3/openqasm.h"

namespace hfl_python {

namespace {

// Ctrl-C is looked at between statements while a program runs, and only then.
struct InterruptScope {
  OpenQASM& loader;
  explicit InterruptScope(OpenQASM& l) : loader(l) { loader.interrupt_check = [] { CheckInterrupt(); }; }
  ~InterruptScope() { loader.interrupt_check = nullptr; }
};

// The program inputs of the keyword arguments; reads "quiet" into the
// process-wide setting when asked to.
std::vector<ParameterInput> ReadLoadKeywords(const py::kwargs& kwargs, bool read_quiet) {
  std::vector<ParameterInput> inputs;
  ParseParameterInputs(kwargs, inputs);
  if (read_quiet) {
    bool quiet = false;
    if (kwargs.contains("quiet")) {
      py::object value = kwargs["quiet"];
      if (value.is_none()) {
        quiet = false;
      } else if (py::isinstance<py::bool_>(value) || py::isinstance<py::int_>(value)) {
        quiet = PyObject_IsTrue(value.ptr()) == 1;
      } else {
        throw RunTimeError("Invalid input for \"quiet\". Try either True or False.");
      }
    }
    GetRunSettings().quiet = quiet;
  }
  return inputs;
}

// A load touches no Python object, so it runs without the interpreter lock:
// other Python threads go on meanwhile, and a watchdog among them can stop a
// runaway program with Ctrl-C. Its reports and prints take the lock
// themselves. Another thread's load by the same loader is waited for (Ctrl-C
// ends the wait); a load on the same thread, started by Python code that this
// one runs (a signal handler, a print's sys.stdout), is refused.
// Each load interprets the program with an interpreter of its own, which the
// circuit keeps: it holds the program's variables and declarations, whose
// output bits (stored values, `output` registers) a run of the circuit
// counts, as a file run counts them. So every road that loads one text gives
// one circuit, and two loads by one loader share nothing (inputs neither).
std::shared_ptr<QuantumCircuit> LoadProgram(OpenQASM& loader, std::vector<ParameterInput> inputs,
                                            const std::function<std::shared_ptr<QuantumCircuit>(OpenQASM&)>& load) {
  auto program = std::make_shared<OpenQASM>();
  std::shared_ptr<QuantumCircuit> circuit = WithoutInterpreterLock([&] {
    const std::lock_guard<ReleasingMutex> in_use(loader.in_use);
    program->inputs = std::move(inputs);
    // What the loader's caller has read already (from_qasm_file's OpenQASM
    // 2.0 attempt), for this load and not beyond it.
    program->source_files = loader.source_files;
    InterruptScope interrupts(*program);
    std::shared_ptr<QuantumCircuit> made = load(*program);
    program->source_files = nullptr;
    return made;
  });
  // The loader started the phase at the global_phase given and added the
  // program's gphase statements to it.
  circuit->openqasm_program = std::move(program);
  return circuit;
}

}  // namespace

std::shared_ptr<QuantumCircuit> LoadOpenQASMFile(OpenQASM& loader, const std::string& filename,
                                                 const std::string& include_path, bool strict, double global_phase,
                                                 const py::kwargs& kwargs) {
  RequireFinitePhase(global_phase);
  return LoadProgram(loader, ReadLoadKeywords(kwargs, true), [&](OpenQASM& program) {
    return program.LoadFile(filename, include_path, strict, global_phase);
  });
}

std::shared_ptr<QuantumCircuit> LoadOpenQASMString(OpenQASM& loader, const std::string& text,
                                                   const std::string& include_path, bool strict, double global_phase,
                                                   const py::kwargs& kwargs) {
  RequireFinitePhase(global_phase);
  return LoadProgram(loader, ReadLoadKeywords(kwargs, false), [&](OpenQASM& program) {
    return program.LoadString(text, include_path, strict, global_phase);
  });
}

void RegisterOpenQASM(py::module_& m) {
  py::class_<OpenQASM, std::shared_ptr<OpenQASM>>(m, "OpenQASM")
      .def(py::init<>())
      .def(
          "load",
          [](OpenQASM& self, const FileName& filename, const FileName& include_path,
             const std::string& /*include_input_directory*/, bool strict, double global_phase, py::kwargs kwargs) {
            return LoadOpenQASMFile(self, filename.path, include_path.path, strict, global_phase, kwargs);
          },
          "Loads a OpenQASM file", py::arg("filename"), py::arg("include_path") = "",
          py::arg("include_input_directory") = "append", py::arg("strict") = false, py::arg("global_phase") = 0.0)
      .def(
          "loads",
          [](OpenQASM& self, const std::string& text, const FileName& include_path,
             const std::string& /*include_input_directory*/, bool strict, double global_phase, py::kwargs kwargs) {
            return LoadOpenQASMString(self, text, include_path.path, strict, global_phase, kwargs);
          },
          "Loads OpenQASM instructions form a character string", py::arg("openqasmstring"),
          py::arg("include_path") = "", py::arg("include_input_directory") = "append", py::arg("strict") = false,
          py::arg("global_phase") = 0.0);
}

}  // namespace hfl_python
