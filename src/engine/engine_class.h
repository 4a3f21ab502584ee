// Abstract interface through which the execution layer drives a simulation.
// One engine is used by one thread at a time; the engine takes no locks.
#pragma once
#include <complex>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine_settings.h"

class EngineClass {
 public:
  // Pending relabelling of qubits (the circuit's final layout); applied and
  // emptied by ApplyQubitRemap or RestoreNaturalQubitOrder. Read-outs read
  // the qubits through it and leave it pending.
  std::vector<uint64_t> qubit_remap;
  // Shot being run, and the shot that guide_bitstrings[0] belongs to.
  uint64_t shot_index = 0;
  uint64_t first_shot_index = 0;
  // Guide bit strings of this engine's shots (run option guide).
  std::vector<std::string> guide_bitstrings;

  EngineClass() = default;
  // A copy is driven by nobody yet: it takes no interruption check along.
  EngineClass(const EngineClass& other)
      : qubit_remap(other.qubit_remap), shot_index(other.shot_index), first_shot_index(other.first_shot_index),
        guide_bitstrings(other.guide_bitstrings), engine_settings_(other.engine_settings_) {}
  EngineClass& operator=(const EngineClass&) = delete;
  virtual ~EngineClass() = default;

  // The check that the engine looks at inside its long operations (a two-
  // qubit gate's update of large blocks, a whole-chain canonicalisation, the
  // sweeps after a measurement, a read-out's contraction), between steps
  // that each leave the state whole: a gate's update is dropped whole, a
  // sweep leaves the chain in another gauge and still marked as owing the
  // rest, and a read-out changes at most the gauge (a canonicalisation cut
  // short runs again at the next read-out). What the check throws ends the
  // operation. It is called only on the thread that drives the engine, at
  // each such point: a check that costs (one that takes Python's lock) looks
  // at the clock itself. The one who drives the engine sets it for the
  // length of a call (InterruptionScope) and the previous one comes back
  // after.
  class InterruptionScope {
   public:
    InterruptionScope(EngineClass& engine, std::function<void()> check)
        : engine_(engine), previous_(std::move(engine.interruption_check_)) {
      engine_.interruption_check_ = std::move(check);
    }
    ~InterruptionScope() { engine_.interruption_check_ = std::move(previous_); }
    InterruptionScope(const InterruptionScope&) = delete;
    InterruptionScope& operator=(const InterruptionScope&) = delete;

   private:
    EngineClass& engine_;
    std::function<void()> previous_;
  };

  // Settings copied from the run; the execution layer sets them before a run
  // (again for every run of an engine that is reused incrementally).
  void SetEngineSettings(const EngineSettings& settings) { engine_settings_ = settings; }
  const EngineSettings& GetEngineSettings() const { return engine_settings_; }

  virtual std::string GetEngineName() const = 0;
  virtual void LogStatus(const std::string& status) = 0;
  // Two hooks that do nothing today; they keep their places in the interface
  // (and their names) for engines that callers may already derive.
  virtual void ReservedHookA() = 0;
  virtual void ReservedHookB() = 0;
  virtual void PrintQubitMaps(const std::string& prefix) = 0;
  virtual std::string GetMemoryReport() const = 0;
  virtual uint64_t GetStateMemorySize() const = 0;
  virtual void InitializeState(uint64_t bond_limit, double global_phase) = 0;
  virtual bool HasBackup() const = 0;
  virtual void RestoreNaturalQubitOrder() = 0;
  virtual uint64_t GetQubitPosition(uint64_t qubit) const = 0;
  virtual void ReorderQubits(const std::vector<uint64_t>& order) = 0;
  virtual std::vector<uint64_t> GetQubitIndexVector() const = 0;
  virtual void SetSkipBackwardSweep(bool skip) = 0;
  virtual void ResetQubit(uint64_t position) = 0;
  virtual void ApplyIdentity(uint64_t position) = 0;
  virtual void ApplyX(uint64_t position) = 0;
  virtual void ApplyT(uint64_t position) = 0;
  virtual void ApplyS(uint64_t position) = 0;
  virtual void ApplyTdg(uint64_t position) = 0;
  virtual void ApplySdg(uint64_t position) = 0;
  virtual void ApplyH(uint64_t position) = 0;
  virtual int32_t ApplySwap(uint64_t position_a, uint64_t position_b) = 0;
  virtual int32_t ApplyCZ(uint64_t position_a, uint64_t position_b) = 0;
  virtual int32_t ApplyCX(uint64_t position_a, uint64_t position_b) = 0;
  virtual int32_t ApplyNoQubitOperation(int32_t gate_id) = 0;
  // The precision of the state; gate matrices are applied through the
  // PrecisionEngine of that precision.
  virtual bool IsDoublePrecision() const = 0;
  // The lower-case "qubits" is the established name of this operation; engines
  // and callers rely on it, so it stays.
  virtual void Measurequbits(const std::vector<uint64_t>& qubits, const std::vector<uint64_t>& clbits) = 0;
  virtual uint64_t MeasureQubit(uint64_t position, uint64_t end_position) = 0;
  virtual void TakeBackup() = 0;
  virtual void RestoreBackup() = 0;
  virtual uint64_t GetNumberOfQubits() const = 0;
  virtual uint64_t GetNumberOfClbits() const = 0;
  virtual void SetNumberOfClbits(uint64_t count) = 0;
  virtual void ResetState(uint64_t bond_limit) = 0;
  virtual void ClearState() = 0;
  virtual void DiscardBackup() = 0;
  // Turns the state TakeBackup kept by the global phase e^{i phase} (nothing
  // without one): a circuit that grows while it runs may meet a phase
  // statement after its first measurement, and the state before that
  // measurement, whose amplitudes the stored bit strings get, carries the
  // circuit's whole phase on every road.
  virtual void TurnBackupPhase(double phase) = 0;
  virtual void RelabelQubits(const std::vector<uint64_t>& layout) = 0;
  virtual std::string GetClassicalRegisterText() const = 0;
  virtual int64_t GetClbitValue(uint64_t clbit) const = 0;
  // Sets a classical bit, as a run does after InitializeState for the bits
  // its circuit starts holding 1.
  virtual void SetClbitValue(uint64_t clbit, int64_t value) = 0;
  virtual std::string GetMeasuredBitstring() const = 0;
  virtual std::vector<std::complex<double>> GetStatevector() = 0;
  virtual void GetProbabilities(const std::vector<uint64_t>& qubits, std::vector<double>& probabilities) = 0;
  // Bytes that GetProbabilities of qubits holds at its peak besides the 2^k
  // values it returns.
  virtual double ProbabilitiesWorkspaceBytes(const std::vector<uint64_t>& qubits) {
    (void)qubits;
    return 0.0;
  }
  virtual void GetDensityMatrix(const std::vector<uint64_t>& qubits,
                                std::vector<std::vector<std::complex<double>>>& rows) = 0;
  virtual std::complex<double> GetPauliExpectationValue(const std::vector<uint64_t>& qubits,
                                                        const std::string& paulis) = 0;
  virtual std::complex<double> GetAmplitude(const std::string& bitstring) = 0;
  // The whole state in one block owned by the caller.
  virtual std::vector<uint8_t> CreateSnapshot() = 0;
  virtual void LoadSnapshot(const std::vector<uint8_t>& block) = 0;
  virtual void LoadStatevector(uint64_t num_qubits, const std::vector<std::complex<double>>& amplitudes) = 0;
  virtual void CopyStateFromEngine(const EngineClass* source) = 0;
  virtual void SaveSystemState(std::ostream& out) = 0;
  virtual void LoadSystemState(std::istream& in) = 0;
  // Probability weight that truncation has dropped from the state since it was
  // prepared: 1 minus the product, over every two-site update that cut
  // singular values, of the kept share of the block's squared singular values.
  // 0 for an exact state.
  virtual double GetDiscardedWeight() const { return 0.0; }
  // Whether the bond limit, not only the singular-value cut, dropped weight.
  virtual bool BondLimitCut() const { return false; }

  // Applies and empties qubit_remap without moving any qubit: the position
  // maps keep tracking where every qubit is.
  virtual void ApplyQubitRemap() {
    RelabelQubits(qubit_remap);
    qubit_remap.clear();
  }

  // Runs independent pieces of work on the engine's threads, one workspace per
  // thread. Each task may call the engine's one- and two-qubit gate
  // operations on sites that no other task touches, with two-qubit gates
  // only on neighbouring positions; the state afterwards is bit for bit the
  // one of running the tasks one after the other. An exception of a task is
  // passed on once the tasks under way have ended; no task starts after it.
  virtual void ApplyConcurrently(const std::vector<std::function<void()>>& tasks) {
    for (const auto& task : tasks) task();
  }

  // Direct sampling of a measurement-only tail from the state that TakeBackup
  // kept. CanSampleBackup tells whether a backup is held; DrawSeed takes the
  // seed of one sampling stream from the engine's own generator;
  // SampleBackup draws count joint outcomes (0 or 1 per listed qubit; shot k's
  // values at outcomes[k * qubits.size() + i]) without changing the engine,
  // so several threads may call it at once, each with a generator of its own.
  virtual bool CanSampleBackup() const { return false; }
  virtual uint64_t DrawSeed() { return 0; }
  virtual void SampleBackup(const std::vector<uint64_t>& qubits, std::mt19937_64& generator, uint64_t count,
                            std::vector<uint8_t>& outcomes) const {
    (void)qubits, (void)generator, (void)count, (void)outcomes;
    throw std::logic_error("This engine cannot sample its backup");
  }

 protected:
  EngineSettings engine_settings_;
  std::function<void()> interruption_check_;
};

// An engine of one precision (T = float or double): matrix gates are handed to
// it in that precision only.
template <typename T>
class PrecisionEngine : public EngineClass {
 public:
  PrecisionEngine() = default;
  PrecisionEngine(const PrecisionEngine&) = default;
  PrecisionEngine& operator=(const PrecisionEngine&) = delete;

  bool IsDoublePrecision() const final { return sizeof(T) == sizeof(double); }
  // A 2 x 2 column-major matrix on the qubit at position.
  virtual int32_t ApplyOneQubitGate(const std::complex<T>* data, uint64_t rows, uint64_t cols,
                                    uint64_t position) = 0;
  // A two-qubit operation (gate_code) and, where the code reads one, its 4 x 4
  // column-major matrix, on the qubits at position1 (low bit) and position2.
  virtual int32_t ApplyTwoQubitGate(const std::complex<T>* data, uint64_t rows, uint64_t cols, int32_t gate_code,
                                    uint64_t position1, uint64_t position2) = 0;
};

// The floor of the two-qubit truncation in each precision: a singular value
// is cut where its square is below this share of its block's weight (the
// sum of the squares of all its values), whatever the bond limit.
constexpr double SquaredSingularValueFloor(bool double_precision) { return double_precision ? 1e-8 : 1e-6; }

// Builds a CpuCoreEngine<double> when double_precision is set, else a
// CpuCoreEngine<float>. The engine has no sites until InitializeState or
// ResetState runs.
std::unique_ptr<EngineClass> CreateCpuCoreEngine(bool double_precision, uint64_t num_qubits, uint64_t num_clbits,
                                                 const EngineSettings& settings);
