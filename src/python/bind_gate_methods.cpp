// Placeholder: filled in by its binding work.
#include "python/registration.h"

namespace hfl_python {
void RegisterGateMethods(CircuitClass&) {}
void RegisterMeasurementMethods(CircuitClass&) {}
}  // namespace hfl_python
