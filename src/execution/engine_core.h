// The holder of one simulation engine with the bookkeeping of the run that
// uses it. A core is shared by the result of its run and by the circuit whose
// engine-core link points at it; it lives as long as either holds it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/engine_class.h"

class JobV1;
namespace HalcyonForge {
class Result;
}

class EngineCore {
 public:
  // The job and result of the latest run on this core; never kept alive by it.
  std::weak_ptr<JobV1> job;
  std::weak_ptr<HalcyonForge::Result> result;
  std::unique_ptr<EngineClass> engine;
  // Largest state size seen after an instruction, in bytes.
  uint64_t peak_memory = 0;
  // Largest weight that truncation cut from one shot's state in the latest run.
  double discarded_weight = 0.0;
  // The bond limit cut weight in some shot of the latest run.
  bool bond_limit_cut = false;
  // A complete shot has prepared the state; later shots resume at the first measurement.
  bool state_prepared = false;
  // Held by whichever thread drives or reads the engine: shots, result
  // read-outs and classical-bit resizing never overlap.
  std::mutex mutex;
};

// Fills core with a new engine of the requested precision for num_qubits
// qubits and num_clbits classical bits. Engine construction failures pass to
// the caller; the core then has no engine.
void CreateEngineCore(EngineCore& core, uint64_t num_qubits, uint64_t num_clbits, const std::shared_ptr<JobV1>& job,
                      const std::shared_ptr<HalcyonForge::Result>& result, bool double_precision,
                      const EngineSettings& settings);

// The same, for a new shared core.
std::shared_ptr<EngineCore> MakeEngineCore(uint64_t num_qubits, uint64_t num_clbits, const std::shared_ptr<JobV1>& job,
                                           const std::shared_ptr<HalcyonForge::Result>& result, bool double_precision,
                                           const EngineSettings& settings);
