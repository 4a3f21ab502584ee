// Placeholder: filled in by its binding work.
#include "python/registration.h"

namespace hfl_python {
void RegisterCircuitCore(CircuitClass&) {}
}  // namespace hfl_python
