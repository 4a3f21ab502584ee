// Turns a circuit's instruction list into calls on the simulation engine.
#pragma once
#include <cstdint>

#include "circuit/instruction.h"

class EngineClass;
class EngineCore;
struct RunContext;

// Multiplies the engine's whole state by e^{i phase}.
void ApplyGlobalPhase(EngineClass& engine, double phase);

// Walks list from position start. With nested false it first restores the
// engine's pre-measurement backup when one is held, and takes that backup
// just before the first measurement or reset of the run's circuit. limit 0
// walks to the end; otherwise the walk stops once `limit` instructions have
// been applied (consecutive measurements then run one by one).
void ApplyCircuitOperations(EngineCore& core, const RunContext& context, const InstructionList& list, int64_t start,
                            bool nested, uint64_t limit);

// Calls the run's interruption check when about 50 ms have passed since this
// thread last called one, so that a check that takes the interpreter lock costs
// nothing measurable per gate or shot.
void CheckInterruption(const RunContext& context);
