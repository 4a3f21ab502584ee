// HalcyonForgeProvider, and the QuantumCircuit constructor that restores a
// saved simulation state.
#include <pybind11/stl.h>

#include <csignal>
#include <memory>
#include <string>

#include "circuit/global_phase.h"
#include "execution/backend.h"
#include "execution/provider.h"
#include "execution/system_state_file.h"
#include "python/file_name.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"
#include "python/unlocked_section.h"

namespace hfl_python {

namespace {

// Whether Ctrl-C reached the main thread and Python has not acted on it yet
// (always false elsewhere). Needs the interpreter lock.
bool InterruptArrived() { return PyOS_InterruptOccurred() != 0; }

// Freeing a provider joins its usage-report sender, which may be finishing a
// post; no Python thread needs to wait for that, so the interpreter lock is
// let go meanwhile (and taken back as every section without it takes it
// back: a thread that finds the interpreter finalising parks). The sender
// never calls Python. The wait is bounded, and Ctrl-C ends it at once:
// during the program the interrupt is handed back to Python, which raises
// KeyboardInterrupt as usual; at exit it just lets the exit go on.
struct ProviderDeleter {
  void operator()(HalcyonForgeProvider* provider) const {
    if (PyGILState_Check() && !InterpreterFinalizing()) {
      provider->teardown_interrupted = [] {
        const bool arrived = WithInterpreterLock(InterruptArrived);
        if (arrived) PyErr_SetInterruptEx(SIGINT);
        return arrived;
      };
      WithoutInterpreterLock([provider] { delete provider; });
    } else if (PyGILState_Check()) {
      // The finalising thread keeps the lock while it waits.
      provider->teardown_interrupted = InterruptArrived;
      delete provider;
    } else {
      delete provider;
    }
  }
};

std::shared_ptr<HalcyonForgeProvider> MakeProvider() {
  return std::shared_ptr<HalcyonForgeProvider>(new HalcyonForgeProvider(), ProviderDeleter());
}

}  // namespace

void RegisterProvider(py::module_& m) {
  py::class_<HalcyonForgeProvider, std::shared_ptr<HalcyonForgeProvider>> cls(m, "HalcyonForgeProvider");
  cls.def(py::init(&MakeProvider));
  cls.def("__str__", [](const HalcyonForgeProvider& self) -> py::object { return py::str(self.Repr()); });
  cls.def("__repr__", [](const HalcyonForgeProvider& self) -> py::object { return py::str(self.Repr()); });
  cls.def(
      "backends",
      [](const HalcyonForgeProvider& self, const std::string& /*name*/, const py::kwargs& /*kwargs*/) {
        return self.backends();
      },
      "Get the list of supported backends", py::arg("name") = "");
  cls.def(
      "get_backend",
      [](HalcyonForgeProvider& self, const std::string& name, const py::kwargs& kwargs) {
        bool has_precision = false;
        std::string precision;
        if (kwargs.contains("precision")) {
          has_precision = true;
          py::object value = kwargs["precision"];
          // Anything but a str is refused like an unknown word.
          if (py::isinstance<py::str>(value)) precision = value.cast<std::string>();
        }
        return self.get_backend(name, has_precision, precision);
      },
      "Get the backend", py::arg("name") = "");
  cls.def(py::pickle(
      [](const HalcyonForgeProvider&) { return py::tuple(); },
      [](const py::tuple& state) {
        if (!state.empty()) throw std::runtime_error("Invalid state information passed!");
        return MakeProvider();
      }));
}

void RegisterCircuitStateFile(CircuitClass& cls) {
  cls.def(py::init([](const FileName& simulation_state_file, const std::string& name, double global_phase) {
            // The stored global phase is the circuit's; the argument is only
            // checked, as a phase is wherever it is given.
            RequireFinitePhase(global_phase);
            return RestoreCircuitFromStateFile(simulation_state_file.path, name, Unlocked(), CheckInterrupt);
          }),
          py::arg("simulation_state_file"), py::arg("name") = "", py::arg("global_phase") = 0.0);
}

}  // namespace hfl_python
