// The OpenQASM 2.0 loader class `qasm2` and the circuit's static loaders
// from_qasm_file / from_qasm_str, which try OpenQASM 2.0 first and give
// what is no OpenQASM 2.0 to OpenQASM 3.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <new>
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

// Lets a loader read the files read already (those of the road's first
// load) for the length of a load, and not keep them after it.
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

// The OpenQASM 2.0 attempt of from_qasm_file and from_qasm_str, which
// tells the dialect as a file run does (qasm2::LoadEitherDialect): the
// circuit of an OpenQASM 2.0 program, or null for one that is no OpenQASM
// 2.0. One at fault has its report printed, the text its load prints on
// every road, and raises `refusal`.
std::shared_ptr<QuantumCircuit> LoadIfQasm2(const std::string& source, bool is_file, std::shared_ptr<SourceFiles> files,
                                            const char* refusal) {
  qasm2 loader;
  FilesForOneLoad read(loader, std::move(files));
  try {
    return LoadQasm2WithoutLock(loader, [&] { return loader.LoadEitherDialect(source, is_file); });
  } catch (const py::error_already_set&) {
    throw;
  } catch (const ExitInProgress&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // MemoryError, which no text of the program caused
  } catch (const std::exception& error) {
    PrintText(FailedLoadReport(loader, error));
    throw RunTimeError(refusal);
  }
}

std::shared_ptr<QuantumCircuit> FromQasmFile(const FileName& name, double global_phase, const py::kwargs& kwargs) {
  const std::string& path = name.path;
  RequireFinitePhase(global_phase);
  // The file is read once, by the first load: the OpenQASM 3 load reads the
  // same text.
  auto files = std::make_shared<SourceFiles>();
  std::shared_ptr<QuantumCircuit> circuit = LoadIfQasm2(path, true, files, "Error importing QASM2 file: ");
  if (!circuit) return LoadOpenQasm3File(path, global_phase, kwargs, std::move(files));
  circuit->global_phase = global_phase;
  return circuit;
}

std::shared_ptr<QuantumCircuit> FromQasmStr(const std::string& text, double global_phase, const py::kwargs& kwargs) {
  RequireFinitePhase(global_phase);
  std::shared_ptr<QuantumCircuit> circuit = LoadIfQasm2(text, false, nullptr, "Error loading QASM2 file: ");
  if (!circuit) return LoadOpenQasm3Text(text, global_phase, kwargs);
  circuit->global_phase = global_phase;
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
