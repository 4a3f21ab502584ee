// The shots of a circuit, which replay its instructions: one after the other
// on the job's engine core, or, for many shots, the first on the job's core
// and the others drawn from the state before the first measurement (a circuit
// that ends in measurements only), or walked from that state on threads of
// the shot pool (shot_pool.h), each with an engine holding a copy of it.
#pragma once
#include <complex>
#include <cstdint>
#include <string>

class EngineCore;
struct MeasurementStore;
struct RunContext;

struct ShotOutcome {
  std::string bitstring;
  std::complex<double> amplitude{0.0, 0.0};
};

// One shot: prepares the state (unless the core is prepared and the circuit
// measures nothing), walks the instructions from `start` (limit 0: all of
// them), and reads the measured bits and, on request, their amplitude.
ShotOutcome RunOneShot(EngineCore& core, const RunContext& context, bool compute_amplitude, int64_t start,
                       uint64_t limit);
// The walk of RunOneShot without the reading: a caller that wants only a few
// of many classical bits reads them from the engine itself.
void WalkOneShot(EngineCore& core, const RunContext& context, int64_t start, uint64_t limit);

// Runs `shots` shots and stores every outcome in shot order. An exception of
// any shot, on this thread or on a shot thread, ends the run and reaches the
// caller with the shots before it stored; the shot threads are always joined
// first.
void RunShots(EngineCore& core, const RunContext& context, const MeasurementStore& store, uint64_t shots);
