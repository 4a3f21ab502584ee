// Placeholder: filled in by its binding work.
#include "python/registration.h"

namespace hfl_python {
void RegisterGateClasses(py::module_&) {}
}  // namespace hfl_python
