// A classical register added behind every bit a circuit has, after its
// layout: measure_all's "meas", the bit that an attach lands discarded
// outcomes on.
#pragma once
#include <memory>

#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"

// Gives reg (named with a name no register of qc carries, sized, its marks
// set) the bits after qc's last one, and keeps it for good. What can fail
// (MemoryError, the linked engine's count, which hold holds) fails before qc
// changes, and reg then gives its range back; afterwards nothing fails.
void AddRegisterBehindBits(QuantumCircuit& qc, const std::shared_ptr<ClassicalRegister>& reg,
                           const LinkedEngineHold& hold);
