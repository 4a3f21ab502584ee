#include <pybind11/pybind11.h>

#include "circuit/output_sink.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"

namespace hfl_python {

void InstallPythonOutputSink() {
  SetOutputSink([](const std::string& text) {
    WithInterpreterLock([&] { py::print(text); });
  });
  // Progress lines carry their own line ends and overwrite each other.
  SetTextSink([](const std::string& text) {
    WithInterpreterLock([&] { py::print(text, py::arg("end") = ""); });
  });
}

}  // namespace hfl_python
