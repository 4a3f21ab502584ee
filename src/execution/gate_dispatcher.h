// Turns a circuit's instruction list into calls on the simulation engine.
#pragma once
#include <cstdint>

#include "circuit/instruction.h"

class EngineClass;
class EngineCore;
struct RunContext;

// Multiplies the engine's whole state by e^{i phase}.
void ApplyGlobalPhase(EngineClass& engine, double phase);

// The start of a whole walk that goes on from the state before the first
// measurement (the engine's backup) at that measurement.
inline constexpr int64_t kResumeAtFirstMeasurement = -1;

// Walks list from top-level position start, or with start
// kResumeAtFirstMeasurement restores the engine's backup and walks on from
// the first measurement (context.measurements), where a walk from the start
// takes that backup. limit 0 walks to the end; otherwise the walk stops once
// its top-level position reaches `limit` (the measurements it holds in a
// batch then go to the engine).
void ApplyCircuitOperations(EngineCore& core, const RunContext& context, const InstructionList& list, int64_t start,
                            bool nested, uint64_t limit);

// Calls the run's interruption check when about 50 ms have passed since this
// thread last called one, so that a check that takes the interpreter lock costs
// nothing measurable per gate or shot.
void CheckInterruption(const RunContext& context);
