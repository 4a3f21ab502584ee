// The OpenQASM 2.0 loader class `qasm2` and the circuit's static loaders
// from_qasm_file / from_qasm_str, which try OpenQASM 2.0 first.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "circuit/errors.h"
#include "circuit/global_phase.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "python/bind_execution_support.h"
#include "python/file_name.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"
#include "qasm/qasm2_loader.h"
#include "qasm/source_files.h"
#include "qasm3/file_run.h"
#include "qasm3/openqasm.h"

namespace hfl_python {

namespace {

// An OpenQASM 2.0 load touches no Python object, so it runs without the
// interpreter lock: other Python threads go on meanwhile, and Ctrl-C is
// looked at between statements. Its reports take the lock themselves.
// Another thread's load on the same loader is waited for (Ctrl-C ends the
// wait); a load on the same thread, started by Python code that this one
// runs, is refused.
template <class Load>
std::shared_ptr<QuantumCircuit> LoadQasm2WithoutLock(qasm2& loader, Load&& load) {
  return WithoutInterpreterLock([&] {
    const std::lock_guard<ReleasingMutex> in_use(loader.in_use);
    loader.interrupt_check = [] { CheckInterrupt(); };
    struct Uninstall {
      qasm2& loader;
      ~Uninstall() { loader.interrupt_check = nullptr; }
    } uninstall{loader};
    return load();
  });
}

// Lets a loader read the files read already (those of the caller's look at
// the file) for the length of a load, and not keep them after it.
class FilesForOneLoad {
 public:
  FilesForOneLoad(QASMCommon& loader, std::shared_ptr<SourceFiles> files) : loader_(loader) {
    loader_.source_files = std::move(files);
  }
  ~FilesForOneLoad() { loader_.source_files.reset(); }
  FilesForOneLoad(const FilesForOneLoad&) = delete;
  FilesForOneLoad& operator=(const FilesForOneLoad&) = delete;

 private:
  QASMCommon& loader_;
};

// The OpenQASM 3 road of the static loaders: the load of OpenQASM.load(s),
// strict, with a report of its own. The circuit keeps the program it was
// interpreted with, as there.
std::shared_ptr<QuantumCircuit> LoadOpenQasm3File(const std::string& path, double global_phase,
                                                  const py::kwargs& kwargs, std::shared_ptr<SourceFiles> files) {
  OpenQASM loader;
  std::shared_ptr<QuantumCircuit> circuit;
  try {
    FilesForOneLoad read(loader, std::move(files));
    circuit = LoadOpenQASMFile(loader, path, "", true, global_phase, kwargs);
  } catch (const py::error_already_set&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // MemoryError, which no text of the program caused
  } catch (const std::exception&) {
    throw RunTimeError("Error importing OpenQASM 3 file: ");
  }
  return circuit;
}

std::shared_ptr<QuantumCircuit> LoadOpenQasm3Text(const std::string& text, double global_phase,
                                                  const py::kwargs& kwargs) {
  OpenQASM loader;
  std::shared_ptr<QuantumCircuit> circuit;
  try {
    circuit = LoadOpenQASMString(loader, text, "", true, global_phase, kwargs);
  } catch (const py::error_already_set&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // MemoryError, which no text of the program caused
  } catch (const std::exception&) {
    throw RunTimeError("Error loading OpenQASM file: ");
  }
  return circuit;
}

std::shared_ptr<QuantumCircuit> FromQasmFile(const FileName& name, double global_phase, const py::kwargs& kwargs) {
  const std::string& path = name.path;
  RequireFinitePhase(global_phase);
  // The file is read once: its header chooses the dialect of the load that
  // reads the same text.
  auto files = std::make_shared<SourceFiles>();
  SourceFiles::Text text;
  WithoutInterpreterLock([&] { text = files->Program(path); });
  if (text && QasmHeaderDialect(*text) == 3) return LoadOpenQasm3File(path, global_phase, kwargs, std::move(files));
  // Strict: every other file is OpenQASM 2.0 with its header and qelib1.inc.
  // A file without a header is refused here, not read as an OpenQASM 3
  // program (which made an empty file a circuit of reserved qubits).
  std::shared_ptr<QuantumCircuit> circuit;
  {
    qasm2 loader;
    FilesForOneLoad read(loader, std::move(files));
    try {
      circuit = LoadQasm2WithoutLock(loader, [&] { return loader.LoadQuiet(path, "", "append"); });
    } catch (const py::error_already_set&) {
      throw;
    } catch (const ExitInProgress&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;  // MemoryError, which no text of the program caused
    } catch (const std::exception& error) {
      PrintLine(error.what());
      throw RunTimeError("Error importing QASM2 file: ");
    }
  }
  circuit->global_phase = global_phase;
  return circuit;
}

std::shared_ptr<QuantumCircuit> FromQasmStr(const std::string& text, double global_phase, const py::kwargs& kwargs) {
  RequireFinitePhase(global_phase);
  const int dialect = QasmHeaderDialect(text);
  if (dialect == 3) return LoadOpenQasm3Text(text, global_phase, kwargs);
  // A text that neither says it is OpenQASM 2.0 nor includes qelib1.inc goes
  // on to OpenQASM 3 when the 2.0 attempt fails. What that attempt printed
  // (its report) is then held back and shown only if OpenQASM 3 fails too,
  // ahead of that attempt's own text, in the order the attempts ran: an
  // OpenQASM 3 program without a header loads silently.
  const bool may_fall_back = dialect != 2 && !QasmIncludesQelib1(text);
  std::optional<HeldOutput> qasm2_output;
  if (may_fall_back) qasm2_output.emplace();
  std::shared_ptr<QuantumCircuit> circuit;
  {
    qasm2 loader;
    try {
      circuit = LoadQasm2WithoutLock(loader, [&] { return loader.loads(text, "", "append", true); });
    } catch (const py::error_already_set&) {
      if (qasm2_output) qasm2_output->Replay();
      throw;
    } catch (const ExitInProgress&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;  // nor is it a sign that the text is OpenQASM 3
    } catch (const std::exception&) {
      // A text that includes qelib1.inc ends here with the report printed,
      // header or not.
      if ((loader.error_code != QasmError::kNotQasm2 && dialect == 2) || QasmIncludesQelib1(text)) {
        throw RunTimeError("Error loading QASM2 file: ");
      }
    }
  }
  if (circuit) {
    if (qasm2_output) qasm2_output->Replay();
    circuit->global_phase = global_phase;
    return circuit;
  }
  if (qasm2_output) qasm2_output->Stop();
  HeldOutput qasm3_output;
  try {
    circuit = LoadOpenQasm3Text(text, global_phase, kwargs);
  } catch (const py::error_already_set&) {
    // Ctrl-C: the OpenQASM 2.0 attempt's report would name a fault that
    // was never the answer.
    qasm3_output.Stop();
    qasm3_output.Replay();
    throw;
  } catch (const ExitInProgress&) {
    throw;
  } catch (...) {
    qasm3_output.Stop();
    if (qasm2_output) qasm2_output->Replay();
    qasm3_output.Replay();
    throw;
  }
  qasm3_output.Replay();
  return circuit;
}

}  // namespace

void RegisterQasm2(py::module_& m) {
  py::class_<qasm2, std::unique_ptr<qasm2>>(m, "qasm2")
      .def(py::init<>())
      .def(
          "load",
          [](qasm2& self, const FileName& filename, const FileName& include_path,
             const std::string& include_input_directory, bool strict) {
            return LoadQasm2WithoutLock(
                self, [&] { return self.load(filename.path, include_path.path, include_input_directory, strict); });
          },
          "Loads a QASM2 file", py::arg("filename"), py::arg("include_path") = "",
          py::arg("include_input_directory") = "append", py::arg("strict") = false)
      .def(
          "loads",
          [](qasm2& self, const std::string& text, const FileName& include_path,
             const std::string& include_input_directory, bool strict) {
            return LoadQasm2WithoutLock(
                self, [&] { return self.loads(text, include_path.path, include_input_directory, strict); });
          },
          "Loads QASM2 instructions form a character string", py::arg("qasm2string"), py::arg("include_path") = "",
          py::arg("include_input_directory") = "append", py::arg("strict") = false);
}

void RegisterCircuitQasmLoading(CircuitClass& cls) {
  cls.def_static("from_qasm_file", &FromQasmFile, "Import a QASM source code from a file and create a quantum circuit",
                 py::arg("path"), py::arg("global_phase") = 0.0);
  cls.def_static("from_qasm_str", &FromQasmStr, "Import a QASM source code from text and create a quantum circuit",
                 py::arg("qasm_str"), py::arg("global_phase") = 0.0);
}

}  // namespace hfl_python
