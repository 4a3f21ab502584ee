// Internal to the gate-method bindings: the registration steps that
// RegisterGateMethods and RegisterMeasurementMethods call.
#pragma once
#include "python/registration.h"

#ifndef HFL_UNPAREN
#define HFL_UNPAREN(...) __VA_ARGS__
#endif

namespace hfl_python {

// bind_gate_methods_single.cpp: h ... z, p, r, rv, rx ... u3, delay, unitary.
void RegisterSingleQubitGateMethods(CircuitClass& cls);
// bind_gate_methods_multi.cpp: the two-qubit gates, then ccx ... rccx and toffoli.
void RegisterMultiQubitGateMethods(CircuitClass& cls);

}  // namespace hfl_python
