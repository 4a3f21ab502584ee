// Module entry point and registration order of HalcyonForgeLib.
#include <pybind11/pybind11.h>

#include <exception>
#include <new>

#include "circuit/errors.h"
#include "circuit/fork_handlers.h"
#include "circuit/releasing_mutex.h"
#include "circuit/thread_data.h"
#include "engine/engine_runtimes.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"
#include "python/version_gate.h"

namespace py = pybind11;
using namespace hfl_python;

// Memory that runs out reaches Python as the MemoryError Python itself
// raises, never with the C++ library's name of its exception for a message
// ("std::bad_alloc"); a refusal that names what it wanted keeps its words.
static void TranslateOutOfMemory(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const OutOfMemory& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
}

static void pybind11_init_HalcyonForgeLib(py::module_& m) {
  ReserveThreadData();
  // Before the program can set an address-space limit. Under a limit too
  // small for the libraries' buffers, the module still imports; runs then
  // raise MemoryError.
  try {
    PrepareEngineRuntimes();
  } catch (const std::bad_alloc&) {
  }
  RecordMainThread();
  InstallPythonOutputSink();
  py::register_local_exception_translator(TranslateOutOfMemory);
  // A child forked while other threads run finds the module's locks free.
  InstallForkHandlers();
  // A thread that holds the interpreter lock lets it go while it waits for
  // an engine or a loader that another thread holds (that thread may be
  // asking for it), and Ctrl-C ends the wait.
  SetMutexWait(&WaitForMutex);
  // Before the job queues' exit hook, so that it is ended after them.
  GiveBackOnItsOwnThread();
  RegisterParameter(m);
  RegisterParameterVector(m);
  RegisterModuleFunctions(m);
  RegisterOptimizerFunction(m);
  RegisterJobStatus(m);
  RegisterRegisters(m);
  RegisterJobV1(m);
  RegisterResult(m);
  RegisterOptions(m);
  RegisterQubitProperties(m);
  RegisterBackendV2(m);
  RegisterProvider(m);
  RegisterQasm2(m);
  RegisterOpenQASM(m);
  RegisterGateClasses(m);

  CircuitClass circuit(m, "QuantumCircuit");
  RegisterCircuitCore(circuit);
  RegisterCircuitStateFile(circuit);
  RegisterGateMethods(circuit);
  RegisterMeasurementMethods(circuit);
  RegisterCircuitOutput(circuit);
  RegisterMultiControlledMethods(circuit);
  RegisterAppendMethods(circuit);
  RegisterCircuitQasmLoading(circuit);
  RegisterCircuitOperations(circuit);
  GuardHalfMadeInstances(m);

  m.attr("__version__") = "0.12.2";
  m.attr("__credits__") = "HalcyonForgeLib: quantum circuits and a matrix-product-state simulator for Python.";
  m.attr("__author__") = "The HalcyonForgeLib developers";
}

static py::module_::module_def halcyonforge_module_def;

extern "C" PYBIND11_EXPORT PyObject* PyInit_HalcyonForgeLib() {
  static const char* const compiled_version = "3.11";
  const char* runtime_version = Py_GetVersion();
  if (!InterpreterVersionAccepted(runtime_version, compiled_version)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 compiled_version, runtime_version);
    return nullptr;
  }
  py::detail::get_internals();
  auto m = py::module_::create_extension_module("HalcyonForgeLib", nullptr, &halcyonforge_module_def);
  try {
    pybind11_init_HalcyonForgeLib(m);
    return m.ptr();
  } catch (const std::bad_alloc&) {
    // Under an address-space limit too small for the module itself.
    PyErr_NoMemory();
    return nullptr;
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}
