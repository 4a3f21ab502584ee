// Placeholder: filled in by its binding work.
#include "python/registration.h"

namespace hfl_python {
void RegisterModuleFunctions(py::module_&) {}
void RegisterJobStatus(py::module_&) {}
void RegisterJobV1(py::module_&) {}
void RegisterResult(py::module_&) {}
void RegisterOptions(py::module_&) {}
void RegisterQubitProperties(py::module_&) {}
void RegisterBackendV2(py::module_&) {}
}  // namespace hfl_python
