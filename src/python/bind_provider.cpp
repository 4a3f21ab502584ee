// Placeholder: filled in by its binding work.
#include "python/registration.h"

namespace hfl_python {
void RegisterProvider(py::module_&) {}
void RegisterCircuitStateFile(CircuitClass&) {}
}  // namespace hfl_python
