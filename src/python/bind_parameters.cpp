// Placeholder: filled in by its binding work.
#include "python/registration.h"

namespace hfl_python {
void RegisterParameter(py::module_&) {}
void RegisterParameterVector(py::module_&) {}
}  // namespace hfl_python
